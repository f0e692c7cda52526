#' Plot a forest density estimate
#'
#' * In two dimensions, a map of the density over the region's bounding box
#'   on a `grid` x `grid` lattice of cells, blank outside the region, with a
#'   colour key, the region's outline and the training points on top, and
#'   optionally the contours of the highest-density regions.
#' * In one dimension, the density as a curve over the box, blank outside
#'   the region, with the training points as a rug.
#' * In three or more dimensions, the marginal density of every pair of the
#'   coordinates `dims` (the density integrated over the other coordinates,
#'   by quasi-Monte Carlo over their box), one map per pair, with one
#'   colour key for all: they show where the mass is.
#'
#' The forest is grown once, and the whole lattice evaluated in one call.
#' The region's outline is drawn from its rings for polygons (also from
#' [as_region()]), boxes, disks and their unions, and as the contour of
#' its membership on the lattice for other regions.
#'
#' A highest-density region at probability level p is the smallest part of
#' the region that holds the mass p: the points where the density is at
#' least the threshold c_p whose superlevel set has mass p. With `levels`,
#' the thresholds are found on the lattice (its cells sorted by density,
#' their mass added up from the densest) and their contours drawn, labelled
#' with the levels; in one dimension, the thresholds are drawn as dashed
#' lines.
#'
#' @param x A `"cobaltWren_density"` object from [forest_density()].
#' @param grid Lattice cells per axis (a whole number between 2 and 2000);
#'   by default 512 in one dimension, 100 in two and 40 for each marginal map.
#' @param points Draw the training points.
#' @param col Colours of the map, from low to high density.
#' @param main,xlab,ylab Title and axis labels; the axis labels default to
#'   the column names of the training points (or `x1`, `x2`, ...).
#' @param levels `NULL` (no contours) or probabilities strictly between 0 and
#'   1, such as `c(0.5, 0.9)`: draw the highest-density regions that hold
#'   these shares of the mass.
#' @param key Draw the colour key.
#' @param outline Draw the region's outline (two dimensions only).
#' @param useRaster Draw the map as one raster image (no seams between the
#'   cells) where the device can; `FALSE` draws rectangles.
#' @param intensity `TRUE` to map the intensity, the density times the
#'   number of training points (as `spatstat.explore::density.ppp()` gives
#'   it), with the key titled "intensity"; `FALSE` (the default) for the
#'   density.
#' @param dims For three or more dimensions: the coordinates whose pairs are
#'   shown (at least 2 whole numbers), by default the first four.
#' @param ... Further graphical parameters for [graphics::image()] or
#'   [graphics::plot()]: their arguments and those of [graphics::par()].
#'   For maps, `zlim` fixes the colour scale and its key (to compare maps on
#'   one scale) and `xlim` and `ylim` the part shown. Other arguments are
#'   left out with one warning of class `"cobaltWren_unused_arguments"` that
#'   names them.
#' @return Invisibly, what was drawn. In 2-D a list with the cell centres
#'   `x`, `y`, the density matrix `z` (`NA` outside the region) and the
#'   thresholds `levels` (named by their probability, `NULL` without
#'   `levels`). In 1-D a list with `x`, `y` and `levels`. Otherwise a list of
#'   the marginal maps, each a list with `dims`, `x`, `y`, `z` and `levels`.
#' @seealso [as.data.frame.cobaltWren_density()] for the same lattice as
#'   data, e.g. for ggplot2; [probability()] for the mass of a subregion;
#'   `spatstat.explore::density.ppp()` with `edge = TRUE` and the package
#'   sparr for the edge-corrected kernel estimates often drawn beside it
#'   (see [forest_density()] for references).
#' @references
#' Hyndman, R. J. (1996). Computing and graphing highest density regions.
#' *The American Statistician*, 50(2), 120-126.
#' @examples
#' set.seed(1)
#' angle <- runif(400, 0, 2 * pi)
#' radius <- sqrt(runif(400, 0.25, 1))
#' pts <- cbind(radius * cos(angle), radius * sin(angle))
#' annulus <- region_ball(c(0, 0), 1) &
#'   region_complement(region_ball(c(0, 0), 0.5), c(-1, -1), c(1, 1))
#' fit <- forest_density(pts, annulus, n_trees = 10, n_mc = 30)
#' plot(fit, grid = 60)
#'
#' # points gathered near (0.6, 0.6), with the regions holding 50% and 90%
#' near <- cbind(0.6 + rnorm(400, sd = 0.2), 0.6 + rnorm(400, sd = 0.2))
#' near <- near[contains(annulus, near), ]
#' plot(forest_density(near, annulus, n_trees = 10, n_mc = 30), grid = 60,
#'      levels = c(0.5, 0.9))
#' @export
plot.cobaltWren_density <- function(x, grid = NULL, points = TRUE,
                                    col = grDevices::hcl.colors(64, "viridis"),
                                    main = "Forest density estimate", xlab = NULL, ylab = NULL,
                                    levels = NULL, key = TRUE, outline = TRUE, useRaster = TRUE,
                                    dims = NULL, intensity = FALSE, ...) {
  x <- check_density_object(x, "x")
  intensity <- check_flag(intensity, "intensity")
  d <- x$region$dim
  grid <- if (is.null(grid)) c(512L, 100L, 40L)[min(d, 3L)] else grid
  grid <- check_whole(grid, "grid", min = 2, max = 2000)
  points <- check_flag(points, "points")
  key <- check_flag(key, "key")
  outline <- check_flag(outline, "outline")
  useRaster <- check_flag(useRaster, "useRaster")
  levels <- check_levels(levels)
  labels <- axis_labels(x$x)
  graphical <- graphical_arguments(if (d == 1L) "plot" else "image", ...)
  if (d == 1L) {
    return(invisible(plot_curve(x, grid, points, main, xlab %||% labels[1],
                                ylab %||% value_name(intensity), levels, graphical, intensity)))
  }
  raster <- useRaster && raster_supported()
  if (d == 2L) {
    return(invisible(plot_map(x, grid, points, col, main, xlab %||% labels[1],
                              ylab %||% labels[2], levels, key, outline, raster, graphical,
                              intensity)))
  }
  dims <- check_dims(dims %||% seq_len(min(d, 4L)), d)
  invisible(plot_marginals(x, dims, grid, points, col, main, labels, levels, key, raster,
                           graphical, intensity = intensity))
}

# ---- one dimension -------------------------------------------------------------------

plot_curve <- function(fit, grid, points, main, xlab, ylab, levels, graphical,
                       intensity = FALSE) {
  xs <- seq(fit$region$lower, fit$region$upper, length.out = grid)
  values <- density_grid(fit, list(xs), intensity = intensity)
  ys <- ifelse(values$inside, values$density, NA_real_)
  do.call(function(...) {
    graphics::plot(xs, ys, type = "l", main = main, xlab = xlab, ylab = ylab, ...)
  }, graphical)
  thresholds <- density_thresholds(values$density, levels)
  if (length(thresholds)) {
    graphics::abline(h = thresholds, lty = 2, col = "grey40")
    graphics::text(fit$region$upper, thresholds, names(thresholds), pos = 3, cex = 0.75,
                   col = "grey30", xpd = NA)
  }
  if (points) graphics::rug(fit$x[, 1])
  list(x = xs, y = ys, levels = thresholds)
}

# ---- two dimensions ------------------------------------------------------------------

plot_map <- function(fit, grid, points, col, main, xlab, ylab, levels, key, outline, raster,
                     graphical, intensity = FALSE) {
  r <- fit$region
  xs <- cell_centres(r$lower[1], r$upper[1], grid)
  ys <- cell_centres(r$lower[2], r$upper[2], grid)
  values <- density_grid(fit, list(xs, ys), intensity = intensity)
  density <- matrix(values$density, grid, grid)
  z <- ifelse(matrix(values$inside, grid, grid), density, NA_real_)
  zlim <- graphical$zlim %||% density_range(density)
  graphical$zlim <- NULL
  draw_map(xs, ys, z, r$lower, r$upper, zlim, col, main, xlab, ylab, key, value_name(intensity),
           raster, graphical)
  if (outline) draw_outline(r, xs, ys, matrix(values$inside, grid, grid))
  thresholds <- density_thresholds(values$density, levels)
  draw_level_contours(xs, ys, density, thresholds)
  if (points) {
    graphics::points(fit$x, pch = 20, cex = 0.35, col = grDevices::adjustcolor("white", 0.7))
  }
  list(x = xs, y = ys, z = z, levels = thresholds)
}

# The map of `z` over the box [lower, upper], with equal scales on both
# axes and the key to its right, inside the plot's own coordinates (as
# spatstat draws its ribbons), so that anything added later lands where the
# map says.
#   The caller's `xlim` and `ylim` (in `graphical`) choose the part shown.
draw_map <- function(xs, ys, z, lower, upper, zlim, col, main, xlab, ylab, key, key_title,
                     raster, graphical, asp = 1) {
  xlim <- graphical$xlim %||% c(lower[1], upper[1])
  ylim <- graphical$ylim %||% c(lower[2], upper[2])
  graphical[c("xlim", "ylim")] <- NULL
  size <- max(abs(diff(xlim)), abs(diff(ylim)))
  do.call(function(...) {
    graphics::image(xs, ys, z, col = col, zlim = zlim,
                    xlim = c(xlim[1], xlim[2] + if (key) 0.25 * size else 0), ylim = ylim,
                    asp = asp, axes = FALSE, main = main, xlab = xlab, ylab = ylab,
                    useRaster = raster, ...)
  }, graphical)
  graphics::axis(1, at = inner_ticks(min(xlim), max(xlim)))
  graphics::axis(2, at = inner_ticks(min(ylim), max(ylim)))
  graphics::rect(xlim[1], ylim[1], xlim[2], ylim[2], border = "grey60")
  if (key) draw_key(xlim[2] + size * c(0.05, 0.1), ylim, zlim, col, key_title, raster)
}

# A vertical colour key over [x[1], x[2]] x [y[1], y[2]] in user
# coordinates, labelled on its right.
draw_key <- function(x, y, zlim, col, title, raster) {
  if (raster) {
    graphics::rasterImage(grDevices::as.raster(matrix(rev(col), ncol = 1L)), x[1], y[1], x[2],
                          y[2], interpolate = FALSE)
  } else {
    steps <- seq(y[1], y[2], length.out = length(col) + 1L)
    graphics::rect(x[1], steps[-length(steps)], x[2], steps[-1L], col = col, border = NA)
  }
  graphics::rect(x[1], y[1], x[2], y[2], border = "grey30")
  ticks <- inner_ticks(zlim[1], zlim[2])
  at <- y[1] + (ticks - zlim[1]) / (zlim[2] - zlim[1]) * (y[2] - y[1])
  graphics::axis(4, at = at, labels = format(ticks, trim = TRUE), pos = x[2], las = 1,
                 cex.axis = 0.75, tcl = -0.3, mgp = c(3, 0.4, 0))
  graphics::text(mean(x), y[2], title, pos = 3, cex = 0.75, xpd = NA)
}

inner_ticks <- function(from, to) {
  ticks <- pretty(c(from, to))
  ticks[ticks >= from - 1e-9 * abs(to - from) & ticks <= to + 1e-9 * abs(to - from)]
}

density_range <- function(density) {
  top <- max(density)
  c(0, if (top > 0) top else 1)
}

# The region's outline: its rings where it has them, else the contour of
# its membership, on a lattice of about 500 x 500 points for a region that
# tests many points per call, on the map's own lattice (`inside`) for one
# that tests a point per R call.
draw_outline <- function(region, xs, ys, inside) {
  rings <- region_rings(region$shape)
  if (!is.null(rings)) {
    for (ring in rings) graphics::polygon(ring$x, ring$y, border = "grey15", col = NA, lwd = 1)
    return(invisible())
  }
  n <- length(xs) * max(1L, 500L %/% length(xs))
  if (n > length(xs) && region_kind(region) != "function") {
    xs <- cell_centres(region$lower[1], region$upper[1], n)
    ys <- cell_centres(region$lower[2], region$upper[2], n)
    inside <- matrix(contains(region, grid_points(list(xs, ys))), n, n)
  }
  graphics::contour(xs, ys, inside + 0, levels = 0.5, drawlabels = FALSE, add = TRUE,
                    col = "grey15", lwd = 1)
}

# The closed curves that bound a plane shape, when they are known exactly:
# polygons, boxes, disks and unions of these. NULL for other shapes.
region_rings <- function(shape) {
  if (is.null(shape)) return(NULL)
  switch(shape$kind,
         polygon = {
           ring <- rep(seq_along(shape$rings), shape$rings)
           lapply(seq_along(shape$rings), function(k) {
             list(x = shape$x[ring == k], y = shape$y[ring == k])
           })
         },
         box = if (length(shape$lower) == 2L) {
           list(list(x = c(shape$lower[1], shape$upper[1], shape$upper[1], shape$lower[1]),
                     y = c(shape$lower[2], shape$lower[2], shape$upper[2], shape$upper[2])))
         },
         ball = if (length(shape$center) == 2L) {
           angle <- seq(0, 2 * pi, length.out = 721L)[-721L]
           list(list(x = shape$center[1] + shape$radius * cos(angle),
                     y = shape$center[2] + shape$radius * sin(angle)))
         },
         union = {
           parts <- lapply(shape$parts, region_rings)
           if (!any(vapply(parts, is.null, logical(1)))) unlist(parts, recursive = FALSE)
         },
         NULL)
}

draw_level_contours <- function(xs, ys, density, thresholds) {
  if (!length(thresholds)) return(invisible())
  graphics::contour(xs, ys, density, levels = thresholds, labels = names(thresholds),
                    add = TRUE, col = "white", lwd = 1.3, labcex = 0.8)
}

# The density thresholds of the highest-density regions holding the shares
# `levels` of the mass, from densities on cells of equal size: the cells
# sorted from the densest, the threshold is the density of the cell at
# which their mass reaches the share. Named by the levels ("50%").
density_thresholds <- function(density, levels) {
  if (!length(levels)) return(NULL)
  sorted <- sort(density[density > 0], decreasing = TRUE)
  if (!length(sorted)) return(NULL)
  mass <- cumsum(sorted)
  thresholds <- vapply(levels, function(p) sorted[which(mass >= p * mass[length(mass)])[1L]],
                       numeric(1))
  stats::setNames(thresholds, paste0(format_number(100 * levels), "%"))
}

# ---- three or more dimensions --------------------------------------------------------

# The marginal density of each pair of `dims` on a grid x grid lattice:
# the density integrated over the other coordinates by quasi-Monte Carlo
# (the Halton points of their box), all pairs in one call of the estimator.
# A cell whose points all lie outside the region is blank.
plot_marginals <- function(fit, dims, grid, points, col, main, labels, levels, key, raster,
                           graphical, n_other = 32L, intensity = FALSE) {
  r <- fit$region
  d <- r$dim
  pairs <- utils::combn(dims, 2L, simplify = FALSE)
  other_points <- halton_points(n_other, d - 2L)
  blocks <- lapply(pairs, function(pair) {
    other <- setdiff(seq_len(d), pair)
    lattice <- grid_points(list(cell_centres(r$lower[pair[1]], r$upper[pair[1]], grid),
                                cell_centres(r$lower[pair[2]], r$upper[pair[2]], grid)))
    block <- matrix(0, nrow(lattice) * n_other, d)
    block[, pair] <- lattice[rep(seq_len(nrow(lattice)), each = n_other), ]
    scaled <- sweep(sweep(other_points, 2L, r$upper[other] - r$lower[other], `*`), 2L,
                    r$lower[other], `+`)
    block[, other] <- scaled[rep(seq_len(n_other), times = nrow(lattice)), , drop = FALSE]
    block
  })
  values <- densities_with_mask(fit, do.call(rbind, blocks))
  values$density <- values$density * value_scale(fit, intensity)
  cells <- grid * grid
  maps <- lapply(seq_along(pairs), function(k) {
    rows <- (k - 1L) * cells * n_other + seq_len(cells * n_other)
    other <- setdiff(seq_len(d), pairs[[k]])
    volume <- box_volume(r$lower[other], r$upper[other])
    marginal <- volume * colMeans(matrix(values$density[rows], n_other))
    seen <- colSums(matrix(values$inside[rows], n_other)) > 0
    pair <- pairs[[k]]
    list(dims = pair, x = cell_centres(r$lower[pair[1]], r$upper[pair[1]], grid),
         y = cell_centres(r$lower[pair[2]], r$upper[pair[2]], grid),
         density = matrix(marginal, grid, grid),
         z = matrix(ifelse(seen, marginal, NA_real_), grid, grid),
         levels = density_thresholds(marginal, levels))
  })
  zlim <- graphical$zlim %||% density_range(unlist(lapply(maps, `[[`, "density")))
  graphical$zlim <- NULL
  k <- length(dims)
  panels <- max(1L, k - 1L)
  old <- graphics::par(mfrow = c(panels, panels), mar = c(3.6, 3.6, 1, 1), oma = c(0, 0, 2.5, 0),
                       mgp = c(2.2, 0.7, 0))
  on.exit(graphics::par(old))
  for (row in seq_len(panels)) {
    for (column in seq_len(panels)) {
      i <- row
      j <- column + 1L
      if (j <= i) {
        graphics::plot.new()
        if (key && row == panels && column == 1L) {
          draw_panel_key(zlim, col, raster, if (intensity) "marginal intensity")
        }
        next
      }
      map <- maps[[which(vapply(pairs, function(p) identical(p, dims[c(i, j)]), logical(1)))]]
      a <- map$dims[1]
      b <- map$dims[2]
      draw_map(map$x, map$y, map$z, r$lower[c(a, b)], r$upper[c(a, b)], zlim, col, "",
               labels[a], labels[b], key && k == 2L, value_name(intensity), raster, graphical,
               asp = NA)
      draw_level_contours(map$x, map$y, map$density, map$levels)
      if (points) {
        graphics::points(fit$x[, a], fit$x[, b], pch = 20, cex = 0.3,
                         col = grDevices::adjustcolor("white", 0.6))
      }
    }
  }
  graphics::mtext(main, side = 3, outer = TRUE, line = 0.8, font = 2)
  lapply(maps, function(map) map[c("dims", "x", "y", "z", "levels")])
}

# The key in a panel of its own.
draw_panel_key <- function(zlim, col, raster, title = NULL) {
  graphics::plot.window(c(0, 1), c(0, 1))
  draw_key(c(0.35, 0.5), c(0.1, 0.85), zlim, col, title %||% "marginal density", raster)
}

# ---- arguments -----------------------------------------------------------------------

check_levels <- function(levels, call = sys.call(-1L)) {
  if (is.null(levels)) return(NULL)
  if (!is.numeric(levels) || !is.null(dim(levels)) || length(levels) == 0L || anyNA(levels) ||
      any(levels <= 0 | levels >= 1)) {
    abort_arg("levels", "NULL or probabilities strictly between 0 and 1, such as c(0.5, 0.9)",
              levels, call)
  }
  sort(unique(as.double(levels)))
}

check_dims <- function(dims, d, call = sys.call(-1L)) {
  ok <- is.numeric(dims) && is.null(dim(dims)) && length(dims) >= 2L && !anyNA(dims) &&
    all(dims >= 1 & dims <= d & dims == floor(dims)) && !anyDuplicated(dims)
  if (!ok) {
    abort_arg("dims", sprintf("at least 2 different whole numbers from 1 to %d (coordinates)", d),
              dims, call)
  }
  as.integer(dims)
}

# Whether the current device draws raster images with transparent cells.
raster_supported <- function() {
  identical(grDevices::dev.capabilities("rasterImage")$rasterImage, "yes")
}

# The arguments of `...` that `drawing` (plot or image) can take: its
# default method's own arguments and the graphical parameters. The others
# are left out with one warning that names them, instead of a warning from
# every low-level call they would reach.
graphical_arguments <- function(drawing, ...) {
  nms <- dots_names(...)
  if (length(nms) == 0L) return(list())
  own <- c("grid", "points", "col", "main", "xlab", "ylab", "levels", "key", "outline",
           "useRaster", "dims", "intensity")
  usable <- setdiff(c(names(formals(utils::getS3method(drawing, "default"))),
                      names(graphics::par())), c("...", own, "axes", "add", "x", "y", "z"))
  unused <- !nzchar(nms) | !(nms %in% usable)
  warn_unused_arguments(nms[unused], "plot", c(own, usable), call = sys.call(-1L))
  list(...)[!unused]
}
