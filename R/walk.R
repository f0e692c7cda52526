#' Sample points near the zero set of a function
#'
#' A random walk with Gaussian steps looks for points `p` where
#' `abs(f(p)) < tolerance`: the band around the level set `f = 0`. Each
#' attempt proposes `current + rnorm(d, 0, step_sd)`. A proposal inside the
#' band is recorded and becomes the current point; otherwise the walk moves
#' to it only when `abs(f)` decreases there, and stays put if not. The start
#' itself is never recorded. Once a point is recorded every later move is a
#' recording, so the rows trace a walk along the band.
#'
#' The steps come from R's normal generator: [set.seed()] before the call
#' reproduces the walk (for an `f` without random side effects). The walk
#' polls for a user interrupt every 100 recorded points (and on every
#' attempt while none is recorded yet), so a start from which the band
#' cannot be reached can be stopped with Ctrl-C / Esc.
#'
#' @param n Number of points to record (a non-negative whole number).
#' @param f Function of one numeric vector of length `length(start)`,
#'   returning one number. Its zero set is the surface walked.
#' @param start Numeric vector: the starting point; its length is the
#'   dimension.
#' @param step_sd Standard deviation of every coordinate of a step (one
#'   non-negative finite number). Small steps follow the band closely but
#'   explore slowly; a step much larger than the band's width makes most
#'   proposals miss it. A step of a few times the band's width (measured in
#'   the coordinates, not in `f`) usually moves well along it.
#' @param tolerance Half-width of the band (one positive number, `Inf`
#'   allowed): a proposal `p` is recorded when `abs(f(p)) < tolerance`.
#' @param progress Show a one-line progress bar on the console (default: in
#'   interactive sessions only). It is redrawn in place with a carriage
#'   return each time the percentage of recorded points rises, and no
#'   newline is written at the end.
#' @return A numeric matrix with `n` rows and `length(start)` columns, of
#'   class `"cobaltWren_walk"`: the recorded points in the order recorded,
#'   with the walk's settings in attribute `"walk"`. It prints with a short
#'   header ([print.cobaltWren_walk()]) and plots over its level set
#'   ([plot.cobaltWren_walk()]); subsetting with `[` gives a plain matrix.
#' @examples
#' set.seed(1)
#' circle <- function(p) sum(p^2) - 1
#' pts <- sample_level_set(200, circle, start = c(1, 0), step_sd = 0.05,
#'                         tolerance = 0.02, progress = FALSE)
#' summary(sqrt(rowSums(pts^2)))
#' @export
sample_level_set <- function(n, f, start, step_sd = 0.1, tolerance = 0.01,
                             progress = interactive()) {
  n <- check_whole(n, "n")
  f <- check_function(f, "f")
  start <- check_point(start, "start")
  step_sd <- check_number(step_sd, "step_sd", min = 0, finite = TRUE)
  tolerance <- check_number(tolerance, "tolerance", min = 0, open_min = TRUE)
  progress <- check_flag(progress, "progress")
  points <- walk_native(f = f, start = start, n_samples = n, step_sd = step_sd,
                        tolerance = tolerance, show_progress = progress)
  structure(points, class = c("cobaltWren_walk", "matrix", "array"),
            walk = list(f = f, start = start, step_sd = step_sd, tolerance = tolerance))
}

# The matrix that sample_level_set() returns stays a plain numeric matrix
# underneath (with the walk's settings in attribute "walk"), so `[`,
# nrow(), rowSums() and friends work as usual; subsetting drops the class
# and gives a plain matrix.

#' Print the points of a level-set walk
#'
#' `format()` describes the walk (points, dimension, band, step size) and
#' `print()` shows that with the first `n` points.
#'
#' @param x A `"cobaltWren_walk"` matrix from [sample_level_set()].
#' @param n Number of points to show.
#' @param ... Not used.
#' @return `format()`: a character vector, one element per line. `print()`:
#'   `x`, invisibly.
#' @examples
#' set.seed(1)
#' pts <- sample_level_set(50, function(p) sum(p^2) - 1, start = c(1, 0),
#'                         step_sd = 0.05, tolerance = 0.02, progress = FALSE)
#' pts
#' pts[1:3, ]
#' @export
format.cobaltWren_walk <- function(x, ...) {
  settings <- attr(x, "walk")
  n <- nrow(x)
  d <- ncol(x)
  lines <- sprintf("<cobaltWren walk> %d point%s in %d dimension%s", n, if (n == 1L) "" else "s",
                   d, if (d == 1L) "" else "s")
  if (is.list(settings)) {
    lines <- c(lines, sprintf("  band: |f| < %s, step_sd %s, start %s",
                              format_number(settings$tolerance), format_number(settings$step_sd),
                              format_point(settings$start)))
  }
  lines
}

#' @rdname format.cobaltWren_walk
#' @export
print.cobaltWren_walk <- function(x, n = 6L, ...) {
  n <- check_whole(n, "n")
  cat(format(x), sep = "\n")
  pts <- walk_points(x)
  if (nrow(pts) > 0L) {
    print(pts[seq_len(min(n, nrow(pts))), , drop = FALSE])
    if (nrow(pts) > n) cat(sprintf("# ... with %d more point%s\n", nrow(pts) - n,
                                   if (nrow(pts) - n == 1L) "" else "s"))
  }
  invisible(x)
}

# The points alone: no class, no walk attribute.
walk_points <- function(x) {
  m <- unclass(x)
  attr(m, "walk") <- NULL
  m
}
