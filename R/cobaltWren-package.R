#' cobaltWren: density estimation inside bounded regions and level-set sampling
#'
#' Two numerical services over points in d-dimensional space.
#'
#' * [forest_density()] estimates the density of points that live inside a
#'   bounded region: a disk, an annulus, a polygon, a polytope or any set
#'   given by an R function or a compiled C++ condition. A forest of random
#'   partition trees is grown over the region's bounding box, and every leaf
#'   is weighted by a Monte Carlo estimate of the part of it inside the
#'   region, so no mass leaks over the boundary. [predict()][predict.cobaltWren_density]
#'   evaluates the estimate, bit for bit reproducibly from a seed, here or
#'   spread over the workers of a `parallel` cluster; [summary()][summary.cobaltWren_density]
#'   and [plot()][plot.cobaltWren_density] describe and draw it.
#' * Regions are values: [region_ball()], [region_box()], [region_polygon()],
#'   [region_halfspaces()], [region_function()] and [region_cpp()] build
#'   them, `&`, `|` and `!` (or [region_intersect()], [region_union()] and
#'   [region_complement()]) combine them and [contains()] tests points.
#'   A region built with [region_cpp()] is compiled on first use, so the
#'   Monte Carlo tests run without entering R.
#' * [sample_level_set()] walks near the zero set of a function with Gaussian
#'   steps, driven by R's own random-number generator; the result prints and
#'   plots ([plot()][plot.cobaltWren_walk]) with its level set.
#'
#' * Spatial data come in as they are: [as_region()] reads spatstat windows
#'   and sf polygons, [forest_density()] takes a spatstat point pattern with
#'   its window, sf points or a table with `coords`; a fit goes out as a
#'   data frame, a spatstat image or a terra raster
#'   ([as.data.frame()][as.data.frame.cobaltWren_density]), and
#'   [probability()] integrates it over a subregion.
#'
#' Start with `vignette("cobaltWren")`, and `vignette("spatial")` for
#' spatstat and sf users; `demo("density", package = "cobaltWren")` and
#' `demo("spatial", package = "cobaltWren")` write example plots.
#'
#' The estimate is a probability density on its region (it integrates to 1
#' over the region), not an intensity: multiply it by the number of points
#' for an intensity.
#'
#' @section Options:
#' * `cobaltWren.max_forest_bytes`: the most memory, in bytes, that one call
#'   of the estimator may take for its trees, their indexes and its working
#'   copies, evaluated at the training points (default `2^32`, 4 GiB).
#'   [forest_density()] refuses settings above it before anything is grown.
#' * `cobaltWren.cache_dir`: where the compiled units of [region_cpp()]
#'   regions are kept across sessions. `NULL` (the default) means
#'   `tools::R_user_dir("cobaltWren", "cache")`; a path moves the cache
#'   there; `FALSE` turns it off, so that every session compiles its
#'   conditions again. A unit is kept under a key of everything it was built
#'   from (its source, the R, Rcpp and cobaltWren versions, the compiler and
#'   flags of R's configuration, the platform), so a unit that no longer fits
#'   is never loaded; a damaged entry is built again. Units already in the
#'   cache load without a compiler. [predict()][predict.cobaltWren_density]
#'   on a cluster hands the setting to its workers.
#' * `cobaltWren.cache_max_bytes`: the most disk space the cache may take
#'   (default `256 * 2^20`, 256 MiB; a unit takes about 0.5 MiB). Past it,
#'   the least recently used units are removed when a new one is added.
#'
#' @keywords internal
#' @useDynLib cobaltWren, .registration = TRUE
#' @importFrom Rcpp sourceCpp
#' @importFrom stats fitted logLik nobs
"_PACKAGE"
