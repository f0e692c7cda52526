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
#' Maps are drawn to be published: the axes sit on the frame of the region's
#' box, labelled with plain numbers (never `2e+05`); the key's title gives
#' the unit; the cells are clipped to the region's outline (the outside is
#' painted in the background colour where the outline is known as rings);
#' a map in longitude and latitude gets sf's aspect ratio, 1 / cos(the
#' mid-latitude); and every contour level is labelled once, upright, inside
#' the frame.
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
#' @param scale `"linear"` (the default) or `"log"`: colours (and in one
#'   dimension the y axis) on the scale of the density or of its logarithm,
#'   which shows the low densities far from the mass; the key is then
#'   labelled at powers of ten. Cells of density 0 get the lowest colour.
#' @param key_title The key's title (one string or a plotmath expression).
#'   By default "density per km^2" when the unit of the coordinates is
#'   known (from the CRS of sf input or the unit of a spatstat window;
#'   densities of coordinates in metres are shown per km^2), "per unit^2"
#'   of another unit, "density" without one; "marginal density" in three or
#'   more dimensions; "intensity" in place of "density" with
#'   `intensity = TRUE`.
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
                                    dims = NULL, intensity = FALSE, scale = c("linear", "log"),
                                    key_title = NULL, ...) {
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
  scale <- check_scale(scale)
  key_title <- check_key_title(key_title)
  labels <- axis_labels(x$x)
  graphical <- graphical_arguments(if (d == 1L) "plot" else "image", ...)
  units <- density_units(x)
  if (d == 1L) {
    return(invisible(plot_curve(x, grid, points, main, xlab %||% labels[1],
                                ylab %||% key_title %||%
                                  density_title(units, 1L, scale, value_name(intensity)),
                                levels, scale, graphical, intensity)))
  }
  raster <- useRaster && raster_supported()
  if (d == 2L) {
    key_title <- key_title %||% density_title(units, 2L, scale, value_name(intensity))
    return(invisible(plot_map(x, grid, points, col, main, xlab %||% labels[1],
                              ylab %||% labels[2], levels, key, outline, raster, graphical,
                              scale, key_title, units, intensity)))
  }
  dims <- check_dims(dims %||% seq_len(min(d, 4L)), d)
  key_title <- key_title %||%
    density_title(units, 2L, scale, paste("marginal", value_name(intensity)))
  invisible(plot_marginals(x, dims, grid, points, col, main, labels, levels, key, raster,
                           graphical, scale, key_title, units, intensity = intensity))
}

# ---- one dimension -------------------------------------------------------------------

plot_curve <- function(fit, grid, points, main, xlab, ylab, levels, scale, graphical,
                       intensity = FALSE) {
  xs <- seq(fit$region$lower, fit$region$upper, length.out = grid)
  values <- density_grid(fit, list(xs), intensity = intensity)
  ys <- ifelse(values$inside, values$density, NA_real_)
  shown <- if (scale == "log") ifelse(ys > 0, ys, NA_real_) else ys
  do.call(function(...) {
    graphics::plot(xs, shown, type = "l", main = main, xlab = xlab, ylab = ylab, axes = FALSE,
                   log = if (scale == "log") "y" else "", ...)
  }, graphical)
  graphics::axis(1, at = graphics::axTicks(1), labels = plain_numbers(graphics::axTicks(1)))
  y_ticks <- graphics::axTicks(2)
  y_labels <- if (scale == "log") plain_numbers_each(y_ticks) else plain_numbers(y_ticks)
  graphics::axis(2, at = y_ticks, labels = y_labels)
  graphics::box()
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
                     graphical, scale = "linear", key_title = "density", units = NULL,
                     intensity = FALSE) {
  r <- fit$region
  xs <- cell_centres(r$lower[1], r$upper[1], grid)
  ys <- cell_centres(r$lower[2], r$upper[2], grid)
  values <- density_grid(fit, list(xs, ys), intensity = intensity)
  density <- matrix(values$density, grid, grid)
  inside <- matrix(values$inside, grid, grid)
  z <- ifelse(inside, density, NA_real_)
  colour <- colour_scale(density, graphical$zlim, scale, units)
  graphical$zlim <- NULL
  frame <- draw_map(xs, ys, colour$z(edge_filled(z, outline && paints_outside(r))), r$lower, r$upper, colour$zlim, col, main, xlab, ylab,
                    key, key_title, raster, graphical,
                    asp = map_aspect(fit$crs, graphical$ylim %||% c(r$lower[2], r$upper[2])),
                    colour = colour)
  thresholds <- density_thresholds(values$density, levels)
  contours <- draw_level_contours(xs, ys, density, thresholds)
  finish_map(r, xs, ys, inside, frame, outline, contours,
             if (points) function() {
               graphics::points(fit$x, pch = 20, cex = 0.35,
                                col = grDevices::adjustcolor("white", 0.7))
             })
  list(x = xs, y = ys, z = z, levels = thresholds)
}

# What every map draws over its cells and contour lines, in this order:
# with `outline`, the outside of the region painted in the background
# colour (cells that straddle the boundary are drawn whole, and contour
# lines may run half a cell beyond it) and the region's outline; then the
# points (`draw_points()`, or NULL) and the labels of the contours.
finish_map <- function(region, xs, ys, inside, frame, outline, contours, draw_points = NULL) {
  if (outline) {
    mask_outside(region, frame)
    draw_outline(region, xs, ys, inside)
  }
  if (!is.null(draw_points)) draw_points()
  draw_contour_labels(contours, frame)
  unclip()
  invisible()
}

# The cells to draw: with `fill`, the blank cells beside the region (whose
# centres lie outside it) take the mean of their neighbours inside, so that
# the cells reach the outline once the outside is painted over.
edge_filled <- function(z, fill = TRUE) {
  if (!fill || !anyNA(z)) return(z)
  n <- nrow(z)
  m <- ncol(z)
  padded <- matrix(NA_real_, n + 2L, m + 2L)
  padded[1L + seq_len(n), 1L + seq_len(m)] <- z
  total <- count <- matrix(0, n, m)
  for (di in -1:1) {
    for (dj in -1:1) {
      if (di == 0L && dj == 0L) next
      v <- padded[1L + seq_len(n) + di, 1L + seq_len(m) + dj]
      seen <- !is.na(v)
      total[seen] <- total[seen] + v[seen]
      count <- count + seen
    }
  }
  edge <- is.na(z) & count > 0
  z[edge] <- total[edge] / count[edge]
  z
}

# The map of `z` over the box [lower, upper], with equal scales on both
# axes (or `asp`) and the key to its right, inside the plot's own
# coordinates (as spatstat draws its ribbons), so that anything added later
# lands where the map says. The axes sit on the frame of the box, however
# much room the aspect ratio leaves around it, and the axis titles and the
# title beside them. `colour` is the colour scale (colour_scale()); NULL
# labels the key with `zlim`'s values.
#   The caller's `xlim` and `ylim` (in `graphical`) choose the part shown.
#   Returns the frame: its `xlim` and `ylim`.
draw_map <- function(xs, ys, z, lower, upper, zlim, col, main, xlab, ylab, key, key_title,
                     raster, graphical, asp = 1, colour = NULL) {
  xlim <- graphical$xlim %||% c(lower[1], upper[1])
  ylim <- graphical$ylim %||% c(lower[2], upper[2])
  graphical[c("xlim", "ylim")] <- NULL
  size <- max(abs(diff(xlim)), abs(diff(ylim) * if (is.na(asp)) 1 else asp))
  do.call(function(...) {
    graphics::image(xs, ys, z, col = col, zlim = zlim,
                    xlim = c(xlim[1], xlim[2] + if (key) 0.25 * size else 0), ylim = ylim,
                    asp = asp, axes = FALSE, main = "", xlab = "", ylab = "",
                    useRaster = raster, ...)
  }, graphical)
  frame <- list(xlim = sort(xlim), ylim = sort(ylim))
  mask_beyond_frame(frame, lower, upper)
  gap <- frame_gap_lines(frame)
  x_ticks <- inner_ticks(frame$xlim[1], frame$xlim[2])
  y_ticks <- inner_ticks(frame$ylim[1], frame$ylim[2])
  graphics::axis(1, at = x_ticks, labels = plain_numbers(x_ticks), pos = frame$ylim[1])
  mgp <- graphics::par("mgp")
  # The y axis's numbers read upright when they fit in the margin, else
  # along the axis.
  y_labels <- plain_numbers(y_ticks)
  y_label_lines <- max(graphics::strwidth(y_labels, units = "inches",
                                          cex = graphics::par("cex.axis"))) /
    (graphics::par("csi") * graphics::par("mex"))
  upright <- mgp[2] + y_label_lines + 1.4 <= graphics::par("mar")[2] + gap$left
  graphics::axis(2, at = y_ticks, labels = y_labels, pos = frame$xlim[1],
                 las = if (upright) 1 else 0)
  # Lines of the margin count outwards from the plot region's edge, which
  # lies `gap` lines beyond the frame.
  graphics::title(xlab = xlab, line = mgp[1] - gap$bottom)
  graphics::title(ylab = ylab, line = (if (upright) mgp[2] + y_label_lines + 0.4 else mgp[1]) -
                    gap$left)
  graphics::title(main = main, line = (if (key) 1.9 else 1) - gap$top)
  graphics::rect(xlim[1], ylim[1], xlim[2], ylim[2], border = "grey60")
  if (key) draw_key(xlim[2] + size * c(0.05, 0.1), ylim, zlim, col, key_title, raster, colour)
  # What the caller draws next on the map stays inside the frame, until
  # unclip().
  graphics::clip(frame$xlim[1], frame$xlim[2], frame$ylim[1], frame$ylim[2])
  frame
}

unclip <- function() {
  usr <- graphics::par("usr")
  graphics::clip(usr[1], usr[2], usr[3], usr[4])
}

# Paints the cells of the box [lower, upper] that lie beyond the frame (a
# part of the box chosen by `xlim` or `ylim`) in the background colour, so
# that they reach neither the key nor the margins.
mask_beyond_frame <- function(frame, lower, upper) {
  box <- c(lower[1], upper[1], lower[2], upper[2])
  strips <- rbind(c(box[1], frame$xlim[1], box[3], box[4]),
                  c(frame$xlim[2], box[2], box[3], box[4]),
                  c(box[1], box[2], box[3], frame$ylim[1]),
                  c(box[1], box[2], frame$ylim[2], box[4]))
  strips <- strips[strips[, 2] > strips[, 1] & strips[, 4] > strips[, 3], , drop = FALSE]
  if (!nrow(strips)) return(invisible())
  graphics::rect(strips[, 1], strips[, 3], strips[, 2], strips[, 4], col = background_colour(),
                 border = NA)
  invisible()
}

# The device's background colour, white where it is transparent.
background_colour <- function() {
  background <- graphics::par("bg")
  if (identical(background, "transparent") || is.na(background)) "white" else background
}

# The margin lines between the edges of the plot region and the frame of
# the map, which an aspect ratio may have pushed apart.
frame_gap_lines <- function(frame) {
  usr <- graphics::par("usr")
  pin <- graphics::par("pin")
  line <- graphics::par("csi") * graphics::par("mex")
  per_x <- (usr[2] - usr[1]) / pin[1]
  per_y <- (usr[4] - usr[3]) / pin[2]
  list(bottom = max(0, (frame$ylim[1] - usr[3]) / per_y / line),
       left = max(0, (frame$xlim[1] - usr[1]) / per_x / line),
       top = max(0, (usr[4] - frame$ylim[2]) / per_y / line))
}

# A vertical colour key over [x[1], x[2]] x [y[1], y[2]] in user
# coordinates, labelled on its right with plain numbers in the key's unit
# (colour_scale()), its title above.
draw_key <- function(x, y, zlim, col, title, raster, colour = NULL) {
  if (raster) {
    graphics::rasterImage(grDevices::as.raster(matrix(rev(col), ncol = 1L)), x[1], y[1], x[2],
                          y[2], interpolate = FALSE)
  } else {
    steps <- seq(y[1], y[2], length.out = length(col) + 1L)
    graphics::rect(x[1], steps[-length(steps)], x[2], steps[-1L], col = col, border = NA)
  }
  graphics::rect(x[1], y[1], x[2], y[2], border = "grey30")
  ticks <- if (is.null(colour)) {
    list(at = inner_ticks(zlim[1], zlim[2]), labels = plain_numbers(inner_ticks(zlim[1], zlim[2])))
  } else {
    colour$ticks(zlim)
  }
  at <- y[1] + (ticks$at - zlim[1]) / (zlim[2] - zlim[1]) * (y[2] - y[1])
  graphics::axis(4, at = at, labels = ticks$labels, pos = x[2], las = 1, cex.axis = 0.75,
                 tcl = -0.3, mgp = c(3, 0.4, 0))
  # The title above the key, centred on it unless it would leave the
  # device on the right.
  width <- graphics::strwidth(title, cex = 0.75)
  centre <- min(mean(x), graphics::grconvertX(0.995, "ndc", "user") - width / 2)
  graphics::text(centre, y[2] + graphics::strheight("M", cex = 0.75), title, adj = c(0.5, 0),
                 cex = 0.75, xpd = NA)
}

# Numbers as people write them: no exponent, thousands separated, with the
# digits that their spacing (or a single number's size) needs.
plain_numbers <- function(v) {
  if (!length(v)) return(character(0))
  u <- sort(unique(v[is.finite(v)]))
  step <- if (length(u) > 1L) min(diff(u)) else abs(u[1])
  digits <- if (length(u) && is.finite(step) && step > 0) -floor(log10(step)) + 1 else 0
  digits <- max(0, min(15, digits))
  out <- formatC(v, format = "f", digits = digits, big.mark = ",")
  if (digits > 0) {
    out <- sub("0+$", "", out)
    out <- sub("\\.$", "", out)
  }
  out[out == "-0"] <- "0"
  out
}

# The unit of the coordinates: the unit of the fit's CRS or of its spatstat
# window, "degree" for longitude and latitude, NULL when unknown.
density_units <- function(fit) {
  crs <- fit$crs
  if (!is.null(crs) && requireNamespace("sf", quietly = TRUE)) {
    if (isTRUE(sf::st_is_longlat(crs))) return("degree")
    unit <- tryCatch(crs$units, error = function(e) NULL)
    if (is.character(unit) && length(unit) == 1L && !is.na(unit) && nzchar(unit)) return(unit)
  }
  unit <- fit$units
  if (is.character(unit) && length(unit) == 1L && !is.na(unit) && nzchar(unit)) unit else NULL
}

# Densities per square metre are shown per square kilometre.
metre_names <- c("m", "metre", "metres", "meter", "meters")

# The key's title: "density per km^2" (the unit of the coordinates,
# squared in two dimensions), "density" without a unit.
density_title <- function(units, d, scale, what = "density") {
  if (!is.null(units) && units %in% metre_names) units <- "km"
  if (!is.null(units) && units %in% c("kilometre", "kilometres", "kilometer", "kilometers")) {
    units <- "km"
  }
  title <- if (is.null(units)) {
    what
  } else if (d == 1L) {
    sprintf("%s per %s", what, units)
  } else {
    bquote(.(what) ~ "per" ~ .(units)^.(d))
  }
  if (scale == "log") {
    title <- if (is.character(title)) paste(title, "(log scale)") else
      bquote(.(title) ~ "(log scale)")
  }
  title
}

# The colours of a map: `zlim` (the caller's, in the fit's own units, or
# the range of the densities), the values drawn (`z()`: the densities, or
# their logarithms on the log scale) and the key's ticks in the key's unit
# (per square kilometre for coordinates in metres, else per unit of the
# coordinates).
colour_scale <- function(density, zlim, scale, units) {
  factor <- if (!is.null(units) && units %in% metre_names) 1e6 else 1
  if (scale == "linear") {
    zlim <- zlim %||% density_range(density)
    return(list(zlim = zlim, z = function(z) z, ticks = function(zlim) {
      at <- inner_ticks(zlim[1] * factor, zlim[2] * factor)
      list(at = at / factor, labels = plain_numbers(at))
    }))
  }
  positive <- density[is.finite(density) & density > 0]
  zlim <- if (!is.null(zlim)) {
    # A lower limit of 0 (or less) stands for the smallest positive density.
    low <- if (zlim[1] > 0) zlim[1] else if (length(positive)) min(positive) else 1e-300
    log10(c(low, max(low, zlim[2])))
  } else if (length(positive)) {
    range(log10(positive))
  } else {
    c(0, 1)
  }
  if (zlim[2] <= zlim[1]) zlim <- zlim[1] + c(-0.5, 0.5)
  list(zlim = zlim,
       z = function(z) ifelse(is.na(z), NA_real_, log10(pmax(z, 10^zlim[1]))),
       ticks = function(zlim) {
         shift <- log10(factor)
         powers <- seq(ceiling(zlim[1] + shift), floor(zlim[2] + shift))
         steps <- if (length(powers) >= 3L) 1 else c(1, 2, 5)
         at <- sort(unique(as.vector(outer(steps, 10^seq(floor(zlim[1] + shift),
                                                          ceiling(zlim[2] + shift))))))
         at <- at[log10(at) >= zlim[1] + shift - 1e-9 & log10(at) <= zlim[2] + shift + 1e-9]
         list(at = log10(at) - shift, labels = plain_numbers_each(at))
       })
}

# Plain numbers, each with its own digits (for the ticks of a log scale).
plain_numbers_each <- function(v) vapply(v, plain_numbers, character(1))

# The aspect ratio of a map: 1 for projected coordinates, and for
# longitude and latitude 1 / cos(the mid-latitude), as sf draws them, so
# that a degree of longitude is as long as it is on the ground there.
map_aspect <- function(crs, ylim) {
  if (is.null(crs) || !requireNamespace("sf", quietly = TRUE) || !isTRUE(sf::st_is_longlat(crs))) {
    return(1)
  }
  1 / cos(mean(ylim) * pi / 180)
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

# Paints the part of the frame outside the region in the background
# colour, over the cells and contour lines drawn before it. Where the rings
# bound the inside by the even-odd rule, the frame and the rings are filled
# by that rule as one path; otherwise (unions whose parts' boxes overlap,
# winding-rule polygons of several rings, regions without rings) the
# outside is a raster of the frame, a cell per device pixel (at least 150
# per inch on devices of coarser units), painted where contains() says the
# cell's centre is outside. A region tested by one R call per point is
# left unpainted: that test is too slow for every pixel.
mask_outside <- function(region, frame) {
  background <- background_colour()
  rings <- region_rings(region$shape)
  if (!paints_outside(region)) return(invisible())
  if (!is.null(rings) && rings_fill_evenodd(region$shape)) {
    x <- c(frame$xlim[c(1, 2, 2, 1)], unlist(lapply(rings, function(r) c(NA, r$x))))
    y <- c(frame$ylim[c(1, 1, 2, 2)], unlist(lapply(rings, function(r) c(NA, r$y))))
    graphics::polypath(x, y, rule = "evenodd", col = background, border = NA)
  } else {
    cells <- mask_cells(frame)
    xs <- cell_centres(frame$xlim[1], frame$xlim[2], cells[1])
    ys <- cell_centres(frame$ylim[1], frame$ylim[2], cells[2])
    inside <- matrix(contains(region, grid_points(list(xs, ys))), cells[1], cells[2])
    if (all(inside)) return(invisible())
    paint <- matrix(ifelse(t(inside)[cells[2]:1, , drop = FALSE], "transparent", background),
                    cells[2], cells[1])
    graphics::rasterImage(grDevices::as.raster(paint), frame$xlim[1], frame$ylim[1],
                          frame$xlim[2], frame$ylim[2], interpolate = FALSE)
  }
  graphics::rect(frame$xlim[1], frame$ylim[1], frame$xlim[2], frame$ylim[2], border = "grey60")
  invisible()
}

# Whether mask_outside() paints the outside of the region: by its rings,
# or by a raster where the device draws rasters and the region tests many
# points per call.
paints_outside <- function(region) {
  rings <- region_rings(region$shape)
  (!is.null(rings) && rings_fill_evenodd(region$shape)) ||
    (region_kind(region) != "function" && raster_supported())
}

# The mask's cells across and up the frame: the device's pixels, at least
# 150 per inch, at most 2000 per axis.
mask_cells <- function(frame) {
  per_inch <- max(150, grDevices::dev.size("px") / grDevices::dev.size("in"))
  inches <- c(abs(diff(graphics::grconvertX(frame$xlim, "user", "inches"))),
              abs(diff(graphics::grconvertY(frame$ylim, "user", "inches"))))
  as.integer(pmin(2000, pmax(2, ceiling(inches * per_inch))))
}

# Whether the rings of a shape bound its inside by the even-odd rule: an
# even-odd polygon, a winding-rule polygon of one ring, a box or a disk,
# and a union of such parts whose boxes are disjoint (where parts overlap,
# their overlap would count twice).
rings_fill_evenodd <- function(shape) {
  if (identical(shape$kind, "polygon")) {
    return(!identical(shape$rule, "winding") || length(shape$rings) == 1L)
  }
  if (!identical(shape$kind, "union")) return(TRUE)
  boxes <- lapply(shape$parts, function(part) {
    rings <- region_rings(part)
    c(min(unlist(lapply(rings, `[[`, "x"))), max(unlist(lapply(rings, `[[`, "x"))),
      min(unlist(lapply(rings, `[[`, "y"))), max(unlist(lapply(rings, `[[`, "y"))))
  })
  for (i in seq_along(boxes)) {
    for (j in seq_len(i - 1L)) {
      a <- boxes[[i]]
      b <- boxes[[j]]
      if (a[1] <= b[2] && b[1] <= a[2] && a[3] <= b[4] && b[3] <= a[4]) return(FALSE)
    }
  }
  all(vapply(shape$parts, rings_fill_evenodd, logical(1)))
}

# The contours of `density` at `thresholds` (named by their labels), drawn
# without labels; returns the thresholds with their lines, for
# draw_contour_labels().
draw_level_contours <- function(xs, ys, density, thresholds, col = "white", lwd = 1.3) {
  if (!length(thresholds)) return(invisible())
  graphics::contour(xs, ys, density, levels = thresholds, drawlabels = FALSE, add = TRUE,
                    col = col, lwd = lwd)
  attr(thresholds, "lines") <- grDevices::contourLines(xs, ys, density, levels = thresholds)
  invisible(thresholds)
}

# Labels every level's contour once, upright, on a light box with dark
# text, where its longest line is highest (the levels' tops seldom meet),
# moved inside the frame when it would stick out.
draw_contour_labels <- function(thresholds, frame, cex = 0.75) {
  if (!length(thresholds)) return(invisible())
  lines <- attr(thresholds, "lines") %||% list()
  placed <- list()
  for (k in seq_along(thresholds)) {
    on_level <- Filter(function(l) isTRUE(all.equal(l$level, unname(thresholds[k]))), lines)
    if (!length(on_level)) next
    line <- on_level[[which.max(vapply(on_level, function(l) length(l$x), integer(1)))]]
    label <- names(thresholds)[k]
    w <- graphics::strwidth(label, cex = cex) * 1.3
    h <- graphics::strheight(label, cex = cex) * 1.8
    # Candidate places along the line, the highest first; the first that
    # does not cover a label already placed.
    order <- order(line$y, decreasing = TRUE)
    spot <- NULL
    for (i in order[seq(1L, length(order), length.out = min(length(order), 40L))]) {
      cx <- min(max(line$x[i], frame$xlim[1] + w / 2), frame$xlim[2] - w / 2)
      cy <- min(max(line$y[i], frame$ylim[1] + h / 2), frame$ylim[2] - h / 2)
      clear <- all(vapply(placed, function(p) abs(p[1] - cx) > w || abs(p[2] - cy) > h,
                          logical(1)))
      if (clear) {
        spot <- c(cx, cy)
        break
      }
    }
    if (is.null(spot)) next
    placed[[length(placed) + 1L]] <- spot
    graphics::rect(spot[1] - w / 2, spot[2] - h / 2, spot[1] + w / 2, spot[2] + h / 2,
                   col = grDevices::adjustcolor("white", 0.85), border = NA)
    graphics::text(spot[1], spot[2], label, cex = cex, col = "grey10", font = 2)
  }
  invisible()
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
                           graphical, scale = "linear", key_title = "marginal density",
                           units = NULL, n_other = 32L, intensity = FALSE) {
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
  colour <- colour_scale(unlist(lapply(maps, `[[`, "density")), graphical$zlim, scale, units)
  zlim <- colour$zlim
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
          draw_panel_key(zlim, col, raster, key_title, colour)
        }
        next
      }
      map <- maps[[which(vapply(pairs, function(p) identical(p, dims[c(i, j)]), logical(1)))]]
      a <- map$dims[1]
      b <- map$dims[2]
      frame <- draw_map(map$x, map$y, colour$z(map$z), r$lower[c(a, b)], r$upper[c(a, b)],
                        zlim, col, "", labels[a], labels[b], key && k == 2L, key_title, raster,
                        graphical, asp = NA, colour = colour)
      thresholds <- draw_level_contours(map$x, map$y, map$density, map$levels)
      if (points) {
        graphics::points(fit$x[, a], fit$x[, b], pch = 20, cex = 0.3,
                         col = grDevices::adjustcolor("white", 0.6))
      }
      draw_contour_labels(thresholds, frame)
      unclip()
    }
  }
  graphics::mtext(main, side = 3, outer = TRUE, line = 0.8, font = 2)
  lapply(maps, function(map) map[c("dims", "x", "y", "z", "levels")])
}

# The key in a panel of its own.
# `y`: the key's bottom and top in the panel's coordinates, by default
# most of its height.
draw_panel_key <- function(zlim, col, raster, title = NULL, colour = NULL, y = c(0.1, 0.85)) {
  graphics::plot.window(c(0, 1), c(0, 1))
  draw_key(c(0.35, 0.5), y, zlim, col, title %||% "marginal density", raster, colour)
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

check_scale <- function(scale, call = sys.call(-1L)) {
  if (identical(scale, c("linear", "log"))) return("linear")
  if (!is.character(scale) || length(scale) != 1L || is.na(scale) ||
      !(scale %in% c("linear", "log"))) {
    abort_arg("scale", "\"linear\" or \"log\"", scale, call)
  }
  scale
}

check_key_title <- function(key_title, call = sys.call(-1L)) {
  ok <- is.null(key_title) || is.expression(key_title) || is.call(key_title) ||
    is.name(key_title) || (is.character(key_title) && length(key_title) == 1L &&
                             !is.na(key_title))
  if (!ok) abort_arg("key_title", "NULL, one string or a plotmath expression", key_title, call)
  key_title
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
           "useRaster", "dims", "intensity", "scale", "key_title")
  usable <- setdiff(c(names(formals(utils::getS3method(drawing, "default"))),
                      names(graphics::par())), c("...", own, "axes", "add", "x", "y", "z"))
  unused <- !nzchar(nms) | !(nms %in% usable)
  warn_unused_arguments(nms[unused], "plot", c(own, usable), call = sys.call(-1L))
  list(...)[!unused]
}
