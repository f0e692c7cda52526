#' Mark an R membership function as vectorised over points
#'
#' The density estimator tests many Monte Carlo points in every leaf of every
#' tree. An ordinary R membership function is called once per point, and the
#' cost of entering R's evaluator dominates. A function marked with
#' `vectorised_predicate()` is instead called once per leaf, with all of the
#' leaf's points as the rows of one numeric matrix, and must answer for every
#' row at once.
#'
#' The points are drawn exactly as for the per-point path (same random draws,
#' in the same order), so a vectorised function that gives the same verdicts
#' as its per-point counterpart gives the same densities, bit for bit.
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

is_vectorised_predicate <- function(f) is.function(f) && inherits(f, "cobaltWren_vectorised")
