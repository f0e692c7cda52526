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
#'   [graphics::plot()] or [graphics::pairs()].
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
  check_density_object(x)
  grid <- check_whole(grid, "grid", min = 2, max = 2000)
  points <- check_flag(points, "points")
  r <- x$region
  labels <- axis_labels(x$x)
  if (r$dim == 1L) {
    xs <- seq(r$lower, r$upper, length.out = grid)
    lattice <- matrix(xs, ncol = 1L)
    ys <- density_values(x, lattice)
    ys[!points_in_region(r, lattice)] <- NA
    graphics::plot(xs, ys, type = "l", main = main, xlab = xlab %||% labels[1],
                   ylab = ylab %||% "density", ...)
    if (points) graphics::rug(x$x[, 1])
    return(invisible(list(x = xs, y = ys)))
  }
  if (r$dim == 2L) {
    xs <- seq(r$lower[1], r$upper[1], length.out = grid)
    ys <- seq(r$lower[2], r$upper[2], length.out = grid)
    lattice <- cbind(rep(xs, times = grid), rep(ys, each = grid))
    z <- density_values(x, lattice)
    z[!points_in_region(r, lattice)] <- NA
    z <- matrix(z, nrow = grid, ncol = grid)
    graphics::image(xs, ys, z, col = col, asp = 1, main = main, xlab = xlab %||% labels[1],
                    ylab = ylab %||% labels[2], ...)
    if (points) {
      graphics::points(x$x, pch = 20, cex = 0.35, col = grDevices::adjustcolor("white", 0.7))
    }
    return(invisible(list(x = xs, y = ys, z = z)))
  }
  fitted <- density_values(x, x$x)
  shade <- col[pmax(1L, ceiling(length(col) * fitted / max(fitted, .Machine$double.xmin)))]
  graphics::pairs(x$x, labels = labels, col = shade, pch = 20, main = main, ...)
  invisible(fitted)
}

#' Plot the points of a level-set walk
#'
#' In two dimensions, the recorded points over the curve `f = 0`, drawn as a
#' contour of `f` evaluated on a `grid` x `grid` lattice over the plotting
#' region around the points (`grid^2` calls of `f`). In one dimension, the coordinate against
#' the step. In three or more dimensions, a pairs plot of the points.
#'
#' @param x A `"cobaltWren_walk"` matrix from [sample_level_set()].
#' @param grid Lattice points per axis for the contour of `f`.
#' @param contour Draw the contour `f = 0` (2-D only).
#' @param main Title.
#' @param ... Further graphical parameters for [graphics::plot()] or
#'   [graphics::pairs()].
#' @return `x`, invisibly.
#' @examples
#' set.seed(1)
#' pts <- sample_level_set(300, function(p) sum(p^2) - 1, start = c(1, 0),
#'                         step_sd = 0.05, tolerance = 0.02, progress = FALSE)
#' plot(pts, grid = 50)
#' @export
plot.cobaltWren_walk <- function(x, grid = 100L, contour = TRUE, main = "Level-set walk", ...) {
  grid <- check_whole(grid, "grid", min = 2, max = 2000)
  contour <- check_flag(contour, "contour")
  pts <- walk_points(x)
  labels <- axis_labels(pts)
  if (nrow(pts) == 0L || ncol(pts) == 0L) {
    graphics::plot.new()
    graphics::title(main = main, sub = "no points recorded")
    return(invisible(x))
  }
  if (ncol(pts) == 1L) {
    graphics::plot(seq_len(nrow(pts)), pts[, 1], type = "l", main = main, xlab = "recorded point",
                   ylab = labels[1], ...)
    return(invisible(x))
  }
  if (ncol(pts) > 2L) {
    graphics::pairs(pts, labels = labels, pch = 20, cex = 0.4, main = main, ...)
    return(invisible(x))
  }
  xs <- padded_range(pts[, 1])
  ys <- padded_range(pts[, 2])
  graphics::plot(pts, type = "n", asp = 1, xlim = xs, ylim = ys, main = main, xlab = labels[1],
                 ylab = labels[2], ...)
  f <- attr(x, "walk")$f
  if (contour && is.function(f)) {
    # Over the whole plotting region, which asp = 1 may have widened.
    usr <- graphics::par("usr")
    gx <- seq(usr[1], usr[2], length.out = grid)
    gy <- seq(usr[3], usr[4], length.out = grid)
    values <- vapply(seq_len(grid * grid), function(k) {
      value <- f(c(gx[(k - 1L) %% grid + 1L], gy[(k - 1L) %/% grid + 1L]))
      if (is.numeric(value) && length(value) == 1L) as.double(value) else NA_real_
    }, numeric(1))
    if (any(is.finite(values))) {
      graphics::contour(gx, gy, matrix(values, grid, grid), levels = 0, drawlabels = FALSE,
                        add = TRUE, col = "grey45", lwd = 1.5)
    }
  }
  graphics::points(pts, pch = 20, cex = 0.5, col = "#1f6fb4")
  invisible(x)
}

# The range of `v` widened by a tenth on each side (or by 1 when all values
# are equal), so that the contour around the points is visible.
padded_range <- function(v) {
  r <- range(v)
  pad <- if (r[2] > r[1]) 0.1 * (r[2] - r[1]) else 1
  c(r[1] - pad, r[2] + pad)
}

axis_labels <- function(m) {
  labels <- colnames(m)
  if (is.null(labels)) labels <- paste0("x", seq_len(ncol(m)))
  labels
}

`%||%` <- function(a, b) if (is.null(a)) b else a
