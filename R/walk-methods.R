# Methods for the matrix that sample_level_set() returns. The object stays a
# plain numeric matrix underneath (with the walk's settings in attribute
# "walk"), so `[`, nrow(), rowSums() and friends work as usual; subsetting
# drops the class and gives a plain matrix.

# The points alone: no class, no walk attribute.
walk_points <- function(x) {
  m <- unclass(x)
  attr(m, "walk") <- NULL
  m
}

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
    lines <- c(lines, sprintf("  band: |f| < %s, step_sd %s, start (%s)",
                              num_text(settings$tolerance), num_text(settings$step_sd),
                              paste(num_text(settings$start), collapse = ", ")))
  }
  lines
}

#' @rdname format.cobaltWren_walk
#' @export
print.cobaltWren_walk <- function(x, n = 6L, ...) {
  n <- check_count(n, "n")
  cat(format(x), sep = "\n")
  pts <- walk_points(x)
  if (nrow(pts) > 0L) {
    print(pts[seq_len(min(n, nrow(pts))), , drop = FALSE])
    if (nrow(pts) > n) cat(sprintf("# ... with %d more point%s\n", nrow(pts) - n,
                                   if (nrow(pts) - n == 1L) "" else "s"))
  }
  invisible(x)
}
