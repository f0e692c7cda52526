#' Plot a forest density estimate
#'
#' In two dimensions, a heat map of the density over the region's bounding
#' box on a `grid` x `grid` lattice, blank outside the region, with the
#' training points on top. In one dimension, the density as a curve over the
#' box, blank outside the region, with the training points as a rug. In
#' three or more dimensions, a pairs plot of the training points coloured by
#' their fitted density. Base graphics only; the forest is grown once for
#' the whole lattice.
#'
#' @param x A `"cobaltWren_density"` object from [forest_density()].
#' @param grid Lattice points per axis (a whole number between 2 and 2000);
#'   the default is 512 in one dimension and 100 otherwise.
#' @param points Draw the training points.
#' @param col Colours of the heat map (or of the points in a pairs plot),
#'   from low to high density.
#' @param main,xlab,ylab Title and axis labels; the axis labels default to
#'   the column names of the training points (or `x1`, `x2`, ...).
#' @param ... Further graphical parameters for [graphics::image()],
#'   [graphics::plot()] or [graphics::pairs()]: their arguments and those of
#'   [graphics::par()]. Other arguments are left out with one warning of
#'   class `"cobaltWren_unused_arguments"` that names them.
#' @return Invisibly, what was drawn: in 2-D a list with the lattice `x`,
#'   `y` and the density matrix `z` (`NA` outside the region), in 1-D a list
#'   with `x` and `y`, otherwise the fitted densities at the training points.
#' @examples
#' set.seed(1)
#' angle <- runif(400, 0, 2 * pi)
#' radius <- sqrt(runif(400, 0.25, 1))
#' pts <- cbind(radius * cos(angle), radius * sin(angle))
#' annulus <- region_ball(c(0, 0), 1) &
#'   region_complement(region_ball(c(0, 0), 0.5), c(-1, -1), c(1, 1))
#' fit <- forest_density(pts, annulus, n_trees = 10, n_mc = 30)
#' plot(fit, grid = 60)
#' @export
plot.cobaltWren_density <- function(x, grid = if (x$region$dim == 1L) 512L else 100L,
                                    points = TRUE, col = grDevices::hcl.colors(64, "viridis"),
                                    main = "Forest density estimate", xlab = NULL, ylab = NULL,
                                    ...) {
  x <- check_density_object(x, "x")
  grid <- check_whole(grid, "grid", min = 2, max = 2000)
  points <- check_flag(points, "points")
  r <- x$region
  labels <- axis_labels(x$x)
  drawing <- c("plot", "image", "pairs")[min(r$dim, 3L)]
  graphical <- graphical_arguments(drawing, ...)
  if (r$dim == 1L) {
    xs <- seq(r$lower, r$upper, length.out = grid)
    ys <- lattice_densities(x, matrix(xs, ncol = 1L))
    do.call(function(...) {
      graphics::plot(xs, ys, type = "l", main = main, xlab = xlab %||% labels[1],
                     ylab = ylab %||% "density", ...)
    }, graphical)
    if (points) graphics::rug(x$x[, 1])
    return(invisible(list(x = xs, y = ys)))
  }
  if (r$dim == 2L) {
    xs <- seq(r$lower[1], r$upper[1], length.out = grid)
    ys <- seq(r$lower[2], r$upper[2], length.out = grid)
    lattice <- cbind(rep(xs, times = grid), rep(ys, each = grid))
    z <- matrix(lattice_densities(x, lattice), nrow = grid, ncol = grid)
    do.call(function(...) {
      graphics::image(xs, ys, z, col = col, asp = 1, main = main, xlab = xlab %||% labels[1],
                      ylab = ylab %||% labels[2], ...)
    }, graphical)
    if (points) {
      graphics::points(x$x, pch = 20, cex = 0.35, col = grDevices::adjustcolor("white", 0.7))
    }
    return(invisible(list(x = xs, y = ys, z = z)))
  }
  fitted <- masked_density_values(x, x$x)
  shade <- col[pmax(1L, ceiling(length(col) * fitted / max(fitted, .Machine$double.xmin)))]
  do.call(function(...) {
    graphics::pairs(x$x, labels = labels, col = shade, pch = 20, main = main, ...)
  }, graphical)
  invisible(fitted)
}

# Densities over a lattice as predict() gives them, but NA outside the
# region (blank in the plot); rows outside are not evaluated.
lattice_densities <- function(fit, lattice) {
  inside <- contains(fit$region, lattice)
  values <- rep(NA_real_, nrow(lattice))
  if (any(inside)) values[inside] <- density_values(fit, lattice[inside, , drop = FALSE])
  values
}

# The arguments of `...` that `drawing` (plot, image or pairs) can take:
# its default method's own arguments and the graphical parameters. The
# others are left out with one warning that names them, instead of a
# warning from every low-level call they would reach.
graphical_arguments <- function(drawing, ...) {
  nms <- dots_names(...)
  if (length(nms) == 0L) return(list())
  usable <- c(names(formals(utils::getS3method(drawing, "default"))), names(graphics::par()))
  unused <- !nzchar(nms) | !(nms %in% setdiff(usable, "..."))
  warn_unused_arguments(nms[unused], "plot",
                        c("grid", "points", "col", "main", "xlab", "ylab", usable),
                        call = sys.call(-1L))
  list(...)[!unused]
}
