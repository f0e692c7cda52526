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
#' Start with `vignette("cobaltWren")`; `demo("density", package =
#' "cobaltWren")` writes example plots.
#'
#' @section Options:
#' * `cobaltWren.max_forest_bytes`: the most memory, in bytes, that one call
#'   of the estimator may take for its trees, their indexes and its working
#'   copies, evaluated at the training points (default `2^32`, 4 GiB).
#'   [forest_density()] refuses settings above it before anything is grown.
#'
#' @keywords internal
#' @useDynLib cobaltWren, .registration = TRUE
#' @importFrom Rcpp sourceCpp
"_PACKAGE"
