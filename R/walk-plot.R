#' Plot the points of a level-set walk
#'
#' In two dimensions, the recorded points over the curve `f = 0`, drawn as a
#' contour of `f` evaluated on a `grid` x `grid` lattice over the plotting
#' region around the points (`grid^2` calls of `f`). In one dimension, the
#' coordinate against the step. In three or more dimensions, a pairs plot of
#' the points. A walk of several chains shows each chain in a colour of its
#' own, with a legend.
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
#' three <- sample_level_set(150, function(p) sum(p^2) - 1, start = c(1, 0),
#'                           step_sd = 0.05, tolerance = 0.02, chains = 3,
#'                           progress = FALSE)
#' plot(three, grid = 50)
#' @export
plot.cobaltWren_walk <- function(x, grid = 100L, contour = TRUE, main = "Level-set walk", ...) {
  grid <- check_whole(grid, "grid", min = 2, max = 2000)
  contour <- check_flag(contour, "contour")
  pts <- walk_points(x)
  labels <- axis_labels(pts)
  chain <- walk_chain_index(x)
  chains <- walk_chain_count(x)
  colours <- chain_colours(chains)
  if (nrow(pts) == 0L || ncol(pts) == 0L) {
    graphics::plot.new()
    graphics::title(main = main, sub = "no points recorded")
    return(invisible(x))
  }
  if (ncol(pts) == 1L) {
    step <- sequence(tabulate(chain, chains))
    graphics::plot(range(step), range(pts[, 1]), type = "n", main = main,
                   xlab = "recorded point", ylab = labels[1], axes = FALSE, ...)
    plain_axes()
    for (k in unique(chain)) {
      graphics::lines(step[chain == k], pts[chain == k, 1], col = colours[k])
    }
    chain_legend(chains, colours, level_set = FALSE, chain_lines = TRUE)
    return(invisible(x))
  }
  if (ncol(pts) > 2L) {
    graphics::pairs(pts, labels = labels, pch = 20, cex = 0.4, main = main, col = colours[chain],
                    ...)
    return(invisible(x))
  }
  xs <- padded_range(pts[, 1])
  ys <- padded_range(pts[, 2])
  graphics::plot(pts, type = "n", asp = 1, xlim = xs, ylim = ys, main = main, xlab = labels[1],
                 ylab = labels[2], axes = FALSE, ...)
  plain_axes()
  f <- attr(x, "walk")$f
  drawn <- FALSE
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
                        add = TRUE, col = level_set_colour, lwd = 1.5)
      drawn <- TRUE
    }
  }
  graphics::points(pts, pch = 20, cex = 0.5, col = colours[chain])
  chain_legend(chains, colours, level_set = drawn)
  invisible(x)
}

level_set_colour <- "grey45"

# Axes labelled with plain numbers (no exponents) around the plot's box.
plain_axes <- function() {
  for (side in 1:2) {
    at <- graphics::axTicks(side)
    graphics::axis(side, at = at, labels = plain_numbers(at))
  }
  graphics::box()
}

# One colour per chain; a single chain keeps the plot's usual blue.
chain_colours <- function(chains) {
  if (chains == 1L) "#1f6fb4" else grDevices::hcl.colors(chains, "Dark 3")
}

# The chains' colours (the first eight of them) and, when drawn, the level
# set's line; returns the legend's text. A single chain needs no legend.
chain_legend <- function(chains, colours, level_set, chain_lines = FALSE, shown = 8L) {
  if (chains == 1L) return(invisible(NULL))
  k <- seq_len(min(chains, shown))
  text <- sprintf("chain %d", k)
  if (chains > shown) text[length(text)] <- sprintf("chains %d-%d", shown, chains)
  graphics::legend("topright", legend = c(text, if (level_set) "f = 0"),
                   col = c(colours[k], if (level_set) level_set_colour),
                   pch = c(rep(if (chain_lines) NA else 20, length(k)), if (level_set) NA),
                   lty = c(rep(if (chain_lines) 1 else 0, length(k)), if (level_set) 1),
                   bty = "n", cex = 0.8, inset = 0.01)
  invisible(c(text, if (level_set) "f = 0"))
}

# The range of `v` widened by a tenth on each side (or by 1 when all values
# are equal), so that the contour around the points is visible.
padded_range <- function(v) {
  r <- range(v)
  pad <- if (r[2] > r[1]) 0.1 * (r[2] - r[1]) else 1
  c(r[1] - pad, r[2] + pad)
}
