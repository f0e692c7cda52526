# A fit evaluated on a grid of cells: as a data frame, a spatstat image or a
# terra raster, and for plot(). Every grid is evaluated by density_grid(),
# in one call of the estimator, the region's membership included.

#' Densities on a grid: data frames, spatstat images and terra rasters
#'
#' Evaluate a fit at the centres of a regular grid of cells over its
#' region's bounding box, in one call of the estimator, and return the
#' result in the form the next step needs:
#'
#' * `as.data.frame()`: one row per cell, with the cell centre's coordinates
#'   (`x` in one dimension, `x` and `y` in two, `x1`, `x2`, ... in more),
#'   `density` (0 outside the region; `intensity` with `intensity = TRUE`) and `inside` (whether the centre lies
#'   inside the region), ready for `ggplot2::geom_raster()`;
#' * `as.im()`: a spatstat image (class `"im"`) on spatstat's own pixel grid
#'   for the bounding box or for the window `W` (as `spatstat.geom::as.mask()`
#'   makes it from `eps`, `dimyx` or `xy`), `NA` outside the region, so
#'   that `spatstat.geom::integral()` integrates over the region;
#' * `as_spatraster()`: a terra `SpatRaster` with one layer `density`, `NA`
#'   outside the region.
#'
#' Values are probability densities on the region (they integrate to 1 over
#' it); with `intensity = TRUE` they are intensities, the density times the
#' number of training points, which integrate to that number (the column of
#' the data frame and the raster's layer are then called `intensity`).
#'
#' @param x,X A `"cobaltWren_density"` object from [forest_density()] (two-
#'   dimensional for `as.im()` and `as_spatraster()`).
#' @param row.names,optional Not used; there for the generic.
#' @param grid Cells per axis: one whole number for every axis, or one per
#'   dimension (`c(nx, ny)`), each from 1 to 4096, with at most 2^24 cells in
#'   all.
#' @param W A window (anything `spatstat.geom::as.owin()` takes): the image
#'   covers its frame and is `NA` outside it too. By default the region's
#'   bounding box.
#' @param eps,dimyx,xy The pixel grid, as `spatstat.geom::as.mask()` takes
#'   them: the pixel size (`eps`, one number or `c(width, height)`), the
#'   number of pixels (`dimyx`, one number or `c(rows, columns)`: rows
#'   along y first) or the pixel centres (`xy`). By default 128 x 128
#'   pixels (`spatstat.options("npixel")`).
#' @param intensity `TRUE` for intensities (the number of training points
#'   times the density), as `spatstat.explore::density.ppp()` gives them;
#'   `FALSE` (the default) for densities.
#' @param crs The coordinate reference system of the raster, in any form
#'   `terra::rast()` takes (`"EPSG:32119"`, a WKT string); `""` for none.
#'   By default (`NULL`) the fit's CRS (see [forest_density()]), none for a
#'   fit without one.
#' @param ... Not used: arguments given here are named in a warning of
#'   class `"cobaltWren_unused_arguments"`.
#' @return `as.data.frame()`: a data frame with `prod(grid)` rows, the first
#'   coordinate varying fastest, with the fit's CRS (an sf `crs`) in its
#'   attribute `"crs"` when the fit has one. `as.im()`: an object of class `"im"`.
#'   `as_spatraster()`: a `SpatRaster`.
#' @seealso [plot.cobaltWren_density()], which draws the same grid with a
#'   colour key; [probability()] for the mass of a subregion.
#' @examples
#' set.seed(1)
#' angle <- runif(300, 0, 2 * pi)
#' radius <- sqrt(runif(300))
#' pts <- cbind(radius * cos(angle), radius * sin(angle))
#' fit <- forest_density(pts, region_ball(c(0, 0), 1), n_trees = 10, n_mc = 30)
#' cells <- as.data.frame(fit, grid = 64)
#' head(cells)
#' sum(cells$density) * (2 / 64)^2    # about 1: the density integrates to 1
#' if (requireNamespace("ggplot2", quietly = TRUE)) {
#'   ggplot2::ggplot(cells, ggplot2::aes(x, y, fill = density)) +
#'     ggplot2::geom_raster() + ggplot2::coord_equal()
#' }
#' if (requireNamespace("spatstat.geom", quietly = TRUE)) {
#'   image <- spatstat.geom::as.im(fit, dimyx = 64)
#'   spatstat.geom::integral(image)
#' }
#' @export
as.data.frame.cobaltWren_density <- function(x, row.names = NULL, optional = FALSE, grid = 100L,
                                             ..., intensity = FALSE) {
  warn_unused_arguments(dots_names(...), "as.data.frame",
                        c("x", "row.names", "optional", "grid", "intensity"))
  x <- check_density_object(x, "x")
  intensity <- check_flag(intensity, "intensity")
  d <- x$region$dim
  cells <- check_grid_cells(grid, d, "grid")
  axes <- lapply(seq_len(d), function(j) {
    cell_centres(x$region$lower[j], x$region$upper[j], cells[j])
  })
  values <- density_grid(x, axes, intensity = intensity)
  coordinates <- as.data.frame(values$points)
  names(coordinates) <- grid_column_names(d)
  coordinates[[value_name(intensity)]] <- values$density
  coordinates$inside <- values$inside
  if (!is.null(x$crs)) attr(coordinates, "crs") <- x$crs
  coordinates
}

#' @rdname as.data.frame.cobaltWren_density
#' @exportS3Method spatstat.geom::as.im
as.im.cobaltWren_density <- function(X, W = NULL, ..., eps = NULL, dimyx = NULL, xy = NULL,
                                     intensity = FALSE) {
  warn_unused_arguments(dots_names(...), "as.im", c("X", "W", "eps", "dimyx", "xy", "intensity"))
  require_suggested("spatstat.geom", "as.im() of a density")
  X <- check_density_object(X, "X")
  intensity <- check_flag(intensity, "intensity")
  check_map_dimension(X, "as.im()")
  r <- X$region
  frame <- if (is.null(W)) {
    spatstat.geom::owin(c(r$lower[1], r$upper[1]), c(r$lower[2], r$upper[2]))
  } else {
    spatstat.geom::as.owin(W)
  }
  pixels <- spatstat.geom::as.mask(frame, eps = eps, dimyx = dimyx, xy = xy)
  values <- density_grid(X, list(pixels$xcol, pixels$yrow), within = as.vector(t(pixels$m)),
                         intensity = intensity)
  v <- ifelse(values$inside, values$density, NA_real_)
  spatstat.geom::im(t(matrix(v, length(pixels$xcol), length(pixels$yrow))),
                    xcol = pixels$xcol, yrow = pixels$yrow, xrange = pixels$xrange,
                    yrange = pixels$yrange)
}

#' @rdname as.data.frame.cobaltWren_density
#' @export
as_spatraster <- function(x, grid = 100L, crs = NULL, intensity = FALSE) {
  call <- sys.call()
  require_suggested("terra", "as_spatraster()", call)
  x <- check_density_object(x, "x", call)
  if (is.null(crs)) crs <- if (is.null(x$crs)) "" else x$crs$wkt
  check_map_dimension(x, "as_spatraster()", call)
  intensity <- check_flag(intensity, "intensity", call)
  cells <- check_grid_cells(grid, 2L, "grid", call)
  if (!is.character(crs) || length(crs) != 1L || is.na(crs)) {
    abort_arg("crs", "one string (\"\" for none)", crs, call)
  }
  r <- x$region
  axes <- lapply(1:2, function(j) cell_centres(r$lower[j], r$upper[j], cells[j]))
  values <- density_grid(x, axes, intensity = intensity)
  z <- matrix(ifelse(values$inside, values$density, NA_real_), cells[1], cells[2])
  raster <- tryCatch(
    terra::rast(ncols = cells[1], nrows = cells[2], xmin = r$lower[1], xmax = r$upper[1],
                ymin = r$lower[2], ymax = r$upper[2], crs = crs, nlyrs = 1),
    error = function(e) {
      abort_bad_input(sprintf("`crs` must be a coordinate reference system that terra reads, not %s (%s).",
                              encodeString(crs, quote = "\""), conditionMessage(e)), call = call)
    })
  # A raster's cells run row by row from the top (the largest y).
  terra::values(raster) <- as.vector(z[, rev(seq_len(cells[2]))])
  names(raster) <- value_name(intensity)
  raster
}

# ---- the shared grid -------------------------------------------------------------

# The fit's densities at the points of the grid whose axes are `axes` (one
# vector of coordinates per dimension, the first varying fastest), 0
# outside the region, in one call of the estimator. `within` (one flag per
# point) leaves further points out. Returns the points as a matrix,
# `inside` and `density` (the intensity with `intensity = TRUE`).
density_grid <- function(fit, axes, within = NULL, intensity = FALSE) {
  points <- grid_points(axes)
  values <- densities_with_mask(fit, points, within)
  values$density <- values$density * value_scale(fit, intensity)
  c(list(points = points), values)
}

grid_points <- function(axes) {
  counts <- vapply(axes, length, integer(1))
  points <- matrix(0, prod(counts), length(axes))
  each <- 1
  for (j in seq_along(axes)) {
    points[, j] <- rep(rep(axes[[j]], each = each), length.out = nrow(points))
    each <- each * counts[j]
  }
  points
}

# The densities at the rows of `points` as predict() gives them (0 outside
# the region) and which rows lie inside, with the membership tested once.
densities_with_mask <- function(fit, points, within = NULL) {
  inside <- contains(fit$region, points)
  if (!is.null(within)) inside <- inside & within
  density <- numeric(nrow(points))
  if (any(inside)) density[inside] <- density_values(fit, points[inside, , drop = FALSE])
  list(inside = inside, density = density)
}

# The centres of `n` equal cells over [lower, upper].
cell_centres <- function(lower, upper, n) lower + (seq_len(n) - 0.5) * ((upper - lower) / n)

grid_column_names <- function(d) {
  if (d == 1L) "x" else if (d == 2L) c("x", "y") else paste0("x", seq_len(d))
}

check_grid_cells <- function(grid, d, arg, call = sys.call(-1L)) {
  ok <- is.numeric(grid) && is.null(dim(grid)) && length(grid) %in% c(1L, d) &&
    !anyNA(grid) && all(grid >= 1 & grid <= 4096 & grid == floor(grid))
  if (!ok) {
    abort_arg(arg, sprintf("one whole number from 1 to 4096, or %d of them (one per axis)", d),
              grid, call)
  }
  cells <- rep_len(as.integer(grid), d)
  if (prod(as.double(cells)) > 2^24) {
    abort_bad_input(sprintf("`%s` asks for %s cells, more than 2^24 (16777216); use fewer per axis.",
                            arg, format_number(prod(as.double(cells)))), call = call)
  }
  cells
}

check_map_dimension <- function(fit, what, call = sys.call(-1L)) {
  if (fit$region$dim != 2L) {
    abort_bad_input(sprintf("%s maps two-dimensional densities, but this one is %d-dimensional; use as.data.frame() for a grid in any dimension.",
                            what, fit$region$dim), call = call)
  }
  invisible(fit)
}
