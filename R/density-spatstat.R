# A fit as the spatial packages' generics see it: its window (Window(),
# as.owin()) and its map drawn by graphics' image() and contour(). Window()
# and as.owin() are registered for spatstat.geom's generics when that
# package loads, so spatstat stays in Suggests.

#' The window of a fit, and its map for image() and contour()
#'
#' `Window()` and `as.owin()` give the spatstat window (`owin`) of a fit
#' whose region came from spatstat or sf input: the window of the point
#' pattern or the `owin` given as `region`, or sf polygons as
#' `spatstat.geom::as.owin()` reads them (their union). A two-dimensional
#' box gives the rectangle. Any other region is refused with an error of
#' class `"cobaltWren_no_window"`.
#'
#' `image()` and `contour()` draw the density of a two-dimensional fit on a
#' `grid` x `grid` lattice of cells over the region's bounding box (blank,
#' `NA`, outside the region) with [graphics::image()] and
#' [graphics::contour()], which take every further argument (`col`, `add`,
#' `levels`, `asp`, ...). [plot()][plot.cobaltWren_density] draws the same
#' lattice with a key, the outline and the highest-density regions.
#'
#' @param X,x A two-dimensional `"cobaltWren_density"` object from
#'   [forest_density()].
#' @param grid Cells per axis, one whole number or one per axis (see
#'   [as.data.frame()][as.data.frame.cobaltWren_density]).
#' @param xlab,ylab Axis labels, by default the training points' column
#'   names.
#' @param ... For `Window()` and `as.owin()`: not used (named in a warning
#'   of class `"cobaltWren_unused_arguments"`). For `image()` and `contour()`:
#'   passed on to [graphics::image()] and [graphics::contour()].
#' @return `Window()`, `as.owin()`: an object of class `"owin"`. `image()`,
#'   `contour()`: invisibly, the lattice drawn, a list with the cell centres
#'   `x`, `y` and the density matrix `z` (`NA` outside the region).
#' @examples
#' set.seed(1)
#' pts <- cbind(runif(300), runif(300))
#' fit <- forest_density(pts, region_box(c(0, 0), c(1, 1)), n_trees = 5, n_mc = 20,
#'                       max_depth = 4)
#' image(fit, grid = 50, asp = 1)
#' contour(fit, grid = 50, add = TRUE)
#' if (requireNamespace("spatstat.geom", quietly = TRUE) &&
#'     requireNamespace("spatstat.data", quietly = TRUE)) {
#'   chorley <- spatstat.geom::unmark(spatstat.data::chorley)
#'   fit_chorley <- forest_density(chorley, n_trees = 5, max_depth = 6)
#'   spatstat.geom::Window(fit_chorley)
#' }
#' @name fit_window
NULL

#' @rdname fit_window
#' @exportS3Method spatstat.geom::Window
Window.cobaltWren_density <- function(X, ...) {
  call <- sys.call()
  warn_unused_arguments(dots_names(...), "Window", "X", call)
  require_suggested("spatstat.geom", "Window() of a density", call)
  X <- check_density_object(X, "X", call)
  region_window(X$region, call)
}

#' @rdname fit_window
#' @param fatal,W Not used; there for spatstat.geom's generic `as.owin()`.
#' @exportS3Method spatstat.geom::as.owin
as.owin.cobaltWren_density <- function(W, ..., fatal = TRUE) {
  call <- sys.call()
  warn_unused_arguments(dots_names(...), "as.owin", c("W", "fatal"), call)
  require_suggested("spatstat.geom", "as.owin() of a density", call)
  W <- check_density_object(W, "W", call)
  region_window(W$region, call)
}

# The owin of a region: the spatial object it was made from, or its box.
region_window <- function(region, call) {
  source <- region$spatial
  if (inherits(source, "owin")) return(source)
  if (inherits(source, "sfc")) {
    require_suggested("sf", "The window of sf polygons", call)
    return(spatstat.geom::as.owin(source))
  }
  if (region$dim == 2L && identical(region$shape$kind, "box")) {
    return(spatstat.geom::owin(c(region$lower[1], region$upper[1]),
                               c(region$lower[2], region$upper[2])))
  }
  abort(sprintf(paste(
    "The fit's region (%s) did not come from a spatstat window or sf polygons, so it has no",
    "spatstat window; fit a ppp, or give the window as `region`."), region_label(region)),
    "cobaltWren_no_window", call)
}

#' @rdname fit_window
#' @importFrom graphics image
#' @export
image.cobaltWren_density <- function(x, grid = 100L, xlab = NULL, ylab = NULL, ...) {
  map <- lattice_map(x, grid, sys.call())
  labels <- axis_labels(map$fit$x)
  graphics::image(map$x, map$y, map$z, xlab = xlab %||% labels[1], ylab = ylab %||% labels[2],
                  ...)
  invisible(map[c("x", "y", "z")])
}

#' @rdname fit_window
#' @importFrom graphics contour
#' @export
contour.cobaltWren_density <- function(x, grid = 100L, xlab = NULL, ylab = NULL, ...) {
  map <- lattice_map(x, grid, sys.call())
  labels <- axis_labels(map$fit$x)
  graphics::contour(map$x, map$y, map$z, xlab = xlab %||% labels[1], ylab = ylab %||% labels[2],
                    ...)
  invisible(map[c("x", "y", "z")])
}

# The density of a 2-D fit on the lattice of cell centres, NA outside the
# region.
lattice_map <- function(fit, grid, call) {
  fit <- check_density_object(fit, "x", call)
  check_map_dimension(fit, "image() and contour()", call)
  cells <- check_grid_cells(grid, 2L, "grid", call)
  r <- fit$region
  axes <- lapply(1:2, function(j) cell_centres(r$lower[j], r$upper[j], cells[j]))
  values <- density_grid(fit, axes)
  z <- matrix(ifelse(values$inside, values$density, NA_real_), cells[1], cells[2])
  list(fit = fit, x = axes[[1]], y = axes[[2]], z = z)
}
