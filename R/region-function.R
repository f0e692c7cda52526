# Regions given by an R function, the mark that routes an R function to the
# estimator's batched path, and the rule for what such a function may
# answer.

#' @rdname regions
#' @order 6
#' @export
region_function <- function(f, lower, upper, vectorised = FALSE) {
  f_name <- substitute(f)
  f <- check_function(f, "f")
  box <- check_box(lower, upper)
  vectorised <- check_flag(vectorised, "vectorised")
  lower <- box$lower
  upper <- box$upper
  label <- sprintf("%s R function%s within box %s", if (vectorised) "vectorised" else "pointwise",
                   if (is.name(f_name)) paste0(" `", as.character(f_name), "`") else "",
                   format_box(lower, upper))
  if (vectorised) {
    rows <- function(m) {
      inside <- rows_in_box(m, lower, upper)
      if (!any(inside)) return(inside)
      points <- if (all(inside)) m else m[inside, , drop = FALSE]
      inside[inside] <- as_verdicts(f(points), points)
      inside
    }
    return(new_region(lower, upper, contains = point_from_rows(rows), contains_rows = rows,
                      label = label))
  }
  contains <- function(x) point_in_box(x, lower, upper) && as_verdict(f(x), x)
  new_region(lower, upper, contains = pointwise_test(contains, f, lower, upper), label = label)
}

# Marks the per-point test of a region_function() region so that the
# estimator can call the user's `f` itself, skipping this closure: it then
# tests the box and reads f's answer as the test does, and leaves every
# answer it cannot read at once to as_verdict(). The attributes carry what
# that takes; the test's enclosure binds the same `f`, which the estimator
# calls as `f(x)` from a frame enclosed there, as the test would.
pointwise_test <- function(test, f, lower, upper) {
  structure(test, class = c("cobaltWren_region_function", "function"), f = f, lower = lower,
            upper = upper)
}

#' Mark an R membership function as vectorised over points
#'
#' The density estimator tests many Monte Carlo points in every leaf of every
#' tree. An ordinary R membership function is called once per point, and the
#' cost of entering R's evaluator dominates. A function marked with
#' `vectorised_predicate()` is instead called with the points of many leaves
#' at once, as the rows of one numeric matrix (up to 1 MiB of coordinates,
#' from one tree), and must answer for every row at once.
#'
#' The points are drawn exactly as for the per-point path (same random draws,
#' in the same order), so a vectorised function that gives the same verdicts
#' as its per-point counterpart gives the same densities, bit for bit. The
#' matrices it is called with may be kept: a matrix is reused only while
#' nothing else refers to it.
#'
#' @param f An R function of one argument: a numeric matrix with one point per
#'   row (as many columns as dimensions, no dimnames). It must return a
#'   logical (or numeric) vector with one element per row. `FALSE` (or `0`)
#'   means outside; anything else, `NA` included, counts as inside.
#' @return `f` with class `"cobaltWren_vectorised"` added, otherwise
#'   unchanged (a builtin function is first wrapped in a closure, since
#'   builtins cannot carry a class).
#' @seealso [region_function()] with `vectorised = TRUE`, which builds a
#'   region (with a bounding box) from such a function; regions built by the
#'   package's constructors are vectorised already.
#' @examples
#' in_disc <- vectorised_predicate(function(m) m[, 1]^2 + m[, 2]^2 <= 1)
#' in_disc(rbind(c(0, 0), c(1, 1)))
#' inherits(in_disc, "cobaltWren_vectorised")
#' @export
vectorised_predicate <- function(f) {
  f <- check_function(f, "f")
  if (is.primitive(f)) {
    builtin <- f
    f <- function(points) builtin(points)
  }
  class(f) <- unique(c("cobaltWren_vectorised", oldClass(f), "function"))
  f
}

# A function's answer as a verdict: TRUE or FALSE, or a number (0 is
# outside). Anything else, NA included, is refused: the region's tests must
# say which side a point is on. `source` names the test in the message.
as_verdict <- function(v, x, source = "function `f`") {
  if (isTRUE(v)) return(TRUE)
  if (isFALSE(v)) return(FALSE)
  if (is.numeric(v) && length(v) == 1L && !is.na(v)) return(v != 0)
  abort(sprintf("The region's %s must return TRUE or FALSE, but at the point %s it returned %s.",
                source, format_point(x), describe(v)),
        "cobaltWren_bad_verdict")
}

# The same for a vectorised answer: one verdict per row of `points`.
as_verdicts <- function(v, points, source = "vectorised function `f`") {
  n <- nrow(points)
  if ((is.logical(v) || is.numeric(v)) && length(v) == n && !anyNA(v)) {
    return(as.vector(v != 0))
  }
  if ((is.logical(v) || is.numeric(v)) && length(v) == n) {
    i <- which(is.na(v))[1L]
    problem <- sprintf("NA for the point %s (row %d)", format_point(points[i, ]), i)
  } else {
    problem <- describe(v)
  }
  abort(sprintf(paste("The region's %s must return one TRUE or FALSE per row of its %d-row",
                      "matrix, but it returned %s."), source, n, problem),
        "cobaltWren_bad_verdict")
}
