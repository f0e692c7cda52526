# Regions: bounded subsets of d-dimensional space, as plain lists so they
# survive saveRDS() and travel to cluster workers. Every region lies inside
# its bounding box: its tests answer FALSE outside [lower, upper].

#' Test which points lie inside a region
#'
#' `contains()` is the package's one membership test: [predict()][predict.cobaltWren_density]
#' uses it to set densities outside the region to 0, [plot()][plot.cobaltWren_density]
#' to leave cells outside blank and [forest_density()] to find training
#' points outside the region.
#'
#' @param region A region (see [regions]).
#' @param points One point as a numeric vector of length `region$dim`, or
#'   several as the rows of a numeric matrix (or data frame) with
#'   `region$dim` columns.
#' @return A logical vector without `NA`: one element for a single point,
#'   one per row for a matrix. Points on the boundary are inside; points
#'   with a missing coordinate are outside (for the package's own regions).
#'   A region's tests must answer `TRUE` or `FALSE` (numbers are taken as
#'   `FALSE` for 0 and `TRUE` otherwise); any other answer, `NA` included, is
#'   an error of class `"cobaltWren_bad_verdict"`.
#' @examples
#' disc <- region_ball(c(0, 0), 1)
#' contains(disc, c(0.5, 0.5))
#' contains(disc, rbind(c(0, 1), c(0, 1.01)))
#' @export
contains <- function(region, points) {
  region <- check_region(region, "region")
  d <- region$dim
  if (is.data.frame(points)) points <- as.matrix(points)
  if (is.matrix(points) && is.numeric(points) && ncol(points) == d) {
    return(rows_inside(region, points))
  }
  if (is.numeric(points) && is.null(dim(points)) && length(points) == d) {
    x <- as.double(points)
    return(as_verdict(region$contains(x), x, "test `contains`"))
  }
  abort_arg("points", sprintf("a numeric vector of length %d or a numeric matrix with %d column%s",
                              d, d, if (d == 1L) "" else "s"), points)
}

#' Test whether an object is a region
#'
#' @param x Any R object.
#' @return `TRUE` when `x` is a region built by one of the `region_*()`
#'   constructors or combinators, `FALSE` otherwise.
#' @examples
#' is_region(region_ball(c(0, 0), 1))
#' is_region(function(x) TRUE)
#' @export
is_region <- function(x) inherits(x, "cobaltWren_region")

#' @export
format.cobaltWren_region <- function(x, ...) {
  kind <- if (!is.null(x$cpp)) {
    "compiled C++ predicate"
  } else if (!is.null(x$contains_rows)) {
    "R predicate, vectorised over points"
  } else {
    "R predicate, one point per call"
  }
  c(sprintf("<cobaltWren region> %d-D, %s", x$dim, kind),
    sprintf("  %s", x$label),
    sprintf("  bounding box: %s", format_box(x$lower, x$upper)))
}

#' @export
print.cobaltWren_region <- function(x, ...) {
  cat(format(x, ...), sep = "\n")
  invisible(x)
}

# A region as its constructors make it: a saved or edited one is checked
# before anything is grown from it. Returns the region invisibly.
validate_region <- function(region, arg = "region", call = sys.call(-1L)) {
  invalid <- function(what) {
    abort_bad_input(sprintf("`%s` is not a valid region: %s.", arg, what), "cobaltWren_bad_region",
                    call)
  }
  if (!is_region(region) || !is.list(region)) {
    invalid(sprintf("it must be a list of class \"cobaltWren_region\", not %s", describe(region)))
  }
  d <- region[["dim"]]
  if (!(is.numeric(d) && !is.object(d) && length(d) == 1L && is.finite(d) && d >= 1 &&
        d == floor(d) && d <= .Machine$integer.max)) {
    invalid(sprintf("its `dim` must be one whole number >= 1, not %s", describe(d)))
  }
  for (corner in c("lower", "upper")) {
    v <- region[[corner]]
    if (!(is.numeric(v) && !is.object(v) && is.null(dim(v)) && length(v) == d &&
          all(is.finite(v)))) {
      invalid(sprintf("its `%s` must be %d finite number%s, one per dimension, not %s", corner, d,
                      if (d == 1) "" else "s", describe(v)))
    }
  }
  wrong <- which(!(region[["lower"]] < region[["upper"]]))
  if (length(wrong)) {
    j <- wrong[1L]
    invalid(sprintf("its `lower` must be below its `upper` in every coordinate, not %s and %s in coordinate %d",
                    format_number(region[["lower"]][j]), format_number(region[["upper"]][j]), j))
  }
  if (!is.function(region[["contains"]])) {
    invalid(sprintf("its `contains` must be a function, not %s", describe(region[["contains"]])))
  }
  rows <- region[["contains_rows"]]
  if (!is.null(rows) && !is.function(rows)) {
    invalid(sprintf("its `contains_rows` must be NULL or a function, not %s", describe(rows)))
  }
  invisible(region)
}

new_region <- function(lower, upper, contains, contains_rows = NULL, cpp = NULL, label) {
  structure(list(dim = length(lower), lower = lower, upper = upper, contains = contains,
                 contains_rows = contains_rows, cpp = cpp, label = label),
            class = "cobaltWren_region")
}

# The verdicts for the rows of the numeric matrix `m`: the region's
# vectorised test when it has one, else its per-point test row by row. The
# tests see the bare coordinates, as the estimator hands them over.
rows_inside <- function(region, m) {
  storage.mode(m) <- "double"
  m <- unname(m)
  if (nrow(m) == 0L) return(logical(0))
  if (!is.null(region$contains_rows)) {
    return(as_verdicts(region$contains_rows(m), m, "vectorised test `contains_rows`"))
  }
  vapply(seq_len(nrow(m)), function(i) {
    as_verdict(region$contains(m[i, ]), m[i, ], "test `contains`")
  }, logical(1))
}

# Shared kernels. A region's `contains` and `contains_rows` run the same
# arithmetic in the same order, so the per-point and the vectorised paths of
# the estimator see identical verdicts. Missing coordinates are outside.

rows_in_box <- function(m, lower, upper) {
  inside <- rep(TRUE, nrow(m))
  for (j in seq_along(lower)) inside <- inside & m[, j] >= lower[j] & m[, j] <= upper[j]
  inside & !is.na(inside)
}

point_in_box <- function(x, lower, upper) isTRUE(all(x >= lower & x <= upper))

# The per-point form of a vectorised kernel: one row.
point_from_rows <- function(rows) {
  force(rows)
  function(x) rows(matrix(x, nrow = 1L))
}
