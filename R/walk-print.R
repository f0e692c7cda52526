#' Print the points of a level-set walk
#'
#' `format()` describes the walk (points, dimension, band, step size, and
#' its chains when there are several) and `print()` shows that with the
#' first `n` points, of every chain when there are several.
#'
#' @param x A `"cobaltWren_walk"` matrix from [sample_level_set()].
#' @param n Number of points to show (per chain).
#' @param ... Not used.
#' @return `format()`: a character vector, one element per line. `print()`:
#'   `x`, invisibly.
#' @examples
#' set.seed(1)
#' pts <- sample_level_set(50, function(p) sum(p^2) - 1, start = c(1, 0),
#'                         step_sd = 0.05, tolerance = 0.02, progress = FALSE)
#' pts
#' pts[1:3, ]
#' two <- sample_level_set(20, function(p) sum(p^2) - 1,
#'                         start = rbind(c(1, 0), c(-1, 0)), step_sd = 0.05,
#'                         tolerance = 0.02, progress = FALSE)
#' print(two, n = 2)
#' @export
format.cobaltWren_walk <- function(x, ...) {
  settings <- attr(x, "walk")
  n <- nrow(x)
  d <- ncol(x)
  chains <- walk_chain_count(x)
  lines <- sprintf("<cobaltWren walk> %d point%s in %d dimension%s", n, if (n == 1L) "" else "s",
                   d, if (d == 1L) "" else "s")
  if (chains > 1L) {
    per_chain <- tabulate(walk_chain_index(x), chains)
    counts <- if (all(per_chain == per_chain[1L])) {
      sprintf("%d each", per_chain[1L])
    } else {
      paste(per_chain, collapse = ", ")
    }
    lines <- paste0(lines, sprintf(", %d chains (%s)", chains, counts))
  }
  if (!is.list(settings)) return(lines)
  band <- sprintf("  band: |f| < %s, step_sd %s", format_number(settings$tolerance),
                  format_number(settings$step_sd))
  if (chains == 1L) {
    return(c(lines, sprintf("%s, start %s", band, format_point(settings$start))))
  }
  c(lines, band, sprintf("  starts: %s", format_starts(settings$starts)))
}

#' @rdname format.cobaltWren_walk
#' @export
print.cobaltWren_walk <- function(x, n = 6L, ...) {
  n <- check_whole(n, "n")
  cat(format(x), sep = "\n")
  pts <- walk_points(x)
  chain <- walk_chain_index(x)
  shown <- unlist(lapply(split(seq_len(nrow(pts)), factor(chain, seq_len(walk_chain_count(x)))),
                         function(rows) rows[seq_len(min(n, length(rows)))]), use.names = FALSE)
  if (nrow(pts) > 0L) {
    table <- pts[shown, , drop = FALSE]
    if (walk_chain_count(x) > 1L) {
      table <- cbind(chain = chain[shown], table)
      if (is.null(colnames(pts))) colnames(table)[-1L] <- sprintf("[,%d]", seq_len(ncol(pts)))
    }
    print(table)
    hidden <- nrow(pts) - length(shown)
    if (hidden > 0L) {
      cat(sprintf("# ... with %d more point%s\n", hidden, if (hidden == 1L) "" else "s"))
    }
  }
  invisible(x)
}

# The matrix that sample_level_set() returns stays a plain numeric matrix
# underneath (with the walk's settings in attribute "walk"), so `[`,
# nrow(), rowSums() and friends work as usual; subsetting drops the class
# and gives a plain matrix.

# The points alone: no class, no walk attribute.
walk_points <- function(x) {
  m <- unclass(x)
  attr(m, "walk") <- NULL
  m
}

# The chain of every row; a walk made before there were chains is one.
walk_chain_index <- function(x) {
  chain <- attr(x, "walk")$chain
  if (is.null(chain)) rep(1L, nrow(x)) else chain
}

walk_chain_count <- function(x) {
  chains <- attr(x, "walk")$chains
  if (is.null(chains)) 1L else chains
}

# The chains' starts: one when they share it, else the first few.
format_starts <- function(starts, shown = 4L) {
  k <- nrow(starts)
  if (all(apply(starts, 2L, function(column) all(column == column[1L])))) {
    return(sprintf("%s for every chain", format_point(starts[1L, ])))
  }
  listed <- vapply(seq_len(min(k, shown)), function(i) format_point(starts[i, ]), character(1))
  text <- paste(listed, collapse = ", ")
  if (k > shown) text <- sprintf("%s and %d more", text, k - shown)
  text
}
