# Regions: bounded subsets of d-dimensional space, as plain lists so they
# survive saveRDS() and travel to cluster workers. Every region lies inside
# its bounding box: its tests answer FALSE outside [lower, upper].

#' Test which points lie inside a region
#'
#' `contains()` is the package's one membership test: [predict()][predict.cobaltWren_density]
#' uses it to set densities outside the region to 0, [plot()][plot.cobaltWren_density]
#' to leave cells outside blank and [forest_density()] to find training
#' points outside the region. The rows of a matrix are tested in compiled
#' code for the package's shapes ([region_ball()], [region_box()],
#' [region_polygon()], [region_halfspaces()], spatial windows and their
#' combinations), by the test the forest uses, with the same verdicts as
#' their R form.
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

# How a region tests its points, read from its fields in one place, for
# every function that treats the kinds differently to switch on:
# - "cpp": a compiled C++ condition (`cpp`, from region_cpp() and its
#   combinations), with `contains_rows` calling the compiled unit;
# - "shape": one of the package's shapes or their combinations (`shape`,
#   the description that the compiled code tests), with its R kernels in
#   `contains` and `contains_rows`;
# - "vectorised": an R test of many rows at once (`contains_rows`);
# - "function": an R test of one point per call (`contains` only).
region_kind <- function(region) {
  if (!is.null(region$cpp)) return("cpp")
  if (!is.null(region$shape)) return("shape")
  if (!is.null(region$contains_rows)) return("vectorised")
  "function"
}

check_region <- function(x, arg, call = sys.call(-1L)) {
  if (!is_region(x)) {
    abort_arg(arg, "a region (built with region_ball(), region_box(), region_cpp(), ...)", x, call)
  }
  x
}

#' Check a region read from a file or edited by hand
#'
#' A region is a plain list, so one read back with [readRDS()], sent from
#' elsewhere or edited by hand may be broken in ways its constructor would
#' have refused. `validate_region()` checks it with the constructors' rules:
#' the fields and their types, the dimension and the bounding box, and, for
#' the package's shapes and their combinations, the stored shape itself,
#' which is built again from its description by its constructor (with every
#' check of that constructor, the one for a region without volume
#' included) and must come out the same, box and all. The R functions a
#' region holds cannot be checked beyond being functions.
#'
#' @param region The object to check.
#' @param arg The name to call it in the message.
#' @param call The call to report in the error (by default the caller's).
#' @return `region`, invisibly, when it is a valid region. Otherwise an
#'   error of class `"cobaltWren_bad_region"` (and
#'   `"cobaltWren_bad_argument"`) that says what is wrong.
#' @examples
#' disc <- region_ball(c(0, 0), 1)
#' validate_region(disc)
#' broken <- disc
#' broken$shape$radius <- -1
#' try(validate_region(broken))
#' @export
validate_region <- function(region, arg = "region", call = sys.call(-1L)) {
  problem <- region_problem(region)
  if (!is.null(problem)) {
    abort_bad_input(sprintf("`%s` is not a valid region: %s.", arg, problem),
                    "cobaltWren_bad_region", call)
  }
  invisible(region)
}

#' Print a region
#'
#' `format()` describes a region in three lines: its dimension and how its
#' membership is tested (a shape in the package's compiled code, a compiled
#' C++ predicate, or an R predicate), its label (what it was made of) and
#' its bounding box. `print()` writes those lines.
#'
#' @param x A region (see [regions]).
#' @param ... Not used.
#' @return `format()`: a character vector of lines. `print()`: `x`,
#'   invisibly.
#' @seealso [regions], [validate_region()].
#' @examples
#' disc <- region_ball(c(0, 0), 1)
#' print(disc)
#' format(disc & region_box(c(0, 0), c(1, 1)))
#' @export
format.cobaltWren_region <- function(x, ...) {
  kind <- switch(region_kind(x),
                 cpp = "compiled C++ predicate",
                 shape = "shape tested in the package's compiled code",
                 vectorised = "R predicate, vectorised over points",
                 "function" = "R predicate, one point per call")
  c(sprintf("<cobaltWren region> %d-D, %s", x$dim, kind),
    sprintf("  %s", x$label),
    sprintf("  bounding box: %s", format_box(x$lower, x$upper)))
}

#' @rdname format.cobaltWren_region
#' @export
print.cobaltWren_region <- function(x, ...) {
  cat(format(x, ...), sep = "\n")
  invisible(x)
}

new_region <- function(lower, upper, contains, contains_rows = NULL, cpp = NULL, label,
                       shape = NULL) {
  structure(list(dim = length(lower), lower = lower, upper = upper, contains = contains,
                 contains_rows = contains_rows, cpp = cpp, shape = shape, label = label),
            class = "cobaltWren_region")
}

# The verdicts for the rows of the numeric matrix `m`: the region's
# vectorised test when it has one, else its per-point test row by row. The
# tests see the bare coordinates, as the estimator hands them over.
rows_inside <- function(region, m) {
  storage.mode(m) <- "double"
  m <- unname(m)
  if (nrow(m) == 0L) return(logical(0))
  switch(region_kind(region),
         shape = shape_rows_inside(region, m),
         cpp = ,
         vectorised = as_verdicts(region$contains_rows(m), m, "vectorised test `contains_rows`"),
         "function" = vapply(seq_len(nrow(m)), function(i) {
           as_verdict(region$contains(m[i, ]), m[i, ], "test `contains`")
         }, logical(1)))
}

# A shape's verdicts by the forest's compiled test, which runs the same
# arithmetic in the same order as the shape's R kernels and so gives the same
# verdicts, at the cost of the forest's own tests. Rows with a missing or
# infinite coordinate go to the R kernels.
shape_rows_inside <- function(region, m) {
  verdicts <- shape_rows_native(shape_predicate(region), m)
  rest <- which(is.na(verdicts))
  if (length(rest)) {
    kept <- m[rest, , drop = FALSE]
    verdicts[rest] <- as_verdicts(region$contains_rows(kept), kept, "vectorised test `contains_rows`")
  }
  verdicts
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

# ---- validation --------------------------------------------------------------

# What is wrong with `region`, in a phrase, or NULL when nothing is.
region_problem <- function(region, depth = 1L) {
  if (!is_region(region) || !is.list(region)) {
    return(sprintf("it is %s, not a list of class \"cobaltWren_region\"", describe(region)))
  }
  fields <- c("dim", "lower", "upper", "contains", "contains_rows", "cpp", "label")
  missing_fields <- setdiff(fields, names(region))
  if (length(missing_fields)) return(sprintf("it has no field `%s`", missing_fields[1L]))
  d <- region[["dim"]]
  if (!is.numeric(d) || length(d) != 1L || is.na(d) || d < 1 || d != floor(d)) {
    return(sprintf("its `dim` must be one whole number >= 1, not %s", describe(d)))
  }
  box_problem <- constructor_problem(check_box(region[["lower"]], region[["upper"]], d))
  if (!is.null(box_problem)) return(paste("its bounding box is wrong:", box_problem))
  if (!is.function(region[["contains"]])) {
    return(sprintf("its `contains` must be a function, not %s", describe(region[["contains"]])))
  }
  if (!is.null(region[["contains_rows"]]) && !is.function(region[["contains_rows"]])) {
    return(sprintf("its `contains_rows` must be NULL or a function, not %s",
                   describe(region[["contains_rows"]])))
  }
  label <- region[["label"]]
  if (!is.character(label) || length(label) != 1L || is.na(label)) {
    return(sprintf("its `label` must be one string, not %s", describe(label)))
  }
  cpp <- region[["cpp"]]
  if (!is.null(cpp)) {
    condition <- if (is.list(cpp)) cpp$condition
    if (!is.character(condition) || length(condition) != 1L || is.na(condition)) {
      return(sprintf("its `cpp` must be NULL or a list holding one `condition` string, not %s",
                     describe(cpp)))
    }
    if (!is.null(region[["shape"]])) return("it has both a compiled condition and a shape")
  }
  if (!is.null(region[["complement_of"]])) {
    if (depth >= max_shape_depth) return("its complements are nested too deeply")
    inner <- region_problem(region[["complement_of"]], depth + 1L)
    if (!is.null(inner)) return(paste("the region it is the complement of is wrong:", inner))
    if (!identical(region[["complement_of"]]$dim, region[["dim"]])) {
      return("the region it is the complement of has another dimension")
    }
  }
  if (!is.null(region[["shape"]])) return(shape_problem(region))
  NULL
}

# The shape must be what its constructor makes of its own description, and
# the region's box and dimension what the constructor gives it.
shape_problem <- function(region) {
  rebuilt <- tryCatch(region_from_shape(region$shape), error = identity)
  if (inherits(rebuilt, "error")) {
    return(paste("its `shape` is refused:", conditionMessage(rebuilt)))
  }
  if (!identical(rebuilt$shape, region$shape)) {
    return("its `shape` is not what its constructor makes of it")
  }
  if (!identical(rebuilt[c("dim", "lower", "upper")],
                 list(dim = as.integer(region$dim), lower = region$lower, upper = region$upper))) {
    return(sprintf("its bounding box %s and dimension %d are not those of its shape (%s)",
                   format_box(region$lower, region$upper), as.integer(region$dim),
                   format_box(rebuilt$lower, rebuilt$upper)))
  }
  outer <- region$complement_of
  if (!is.null(outer) && !(identical(region$shape$kind, "complement") &&
                           identical(region$shape$part, outer$shape))) {
    return("its `shape` is not the complement of the region it is the complement of")
  }
  NULL
}

# The region a shape description makes, through the constructors.
region_from_shape <- function(shape, depth = 1L) {
  bad <- function(what) abort_bad_input(paste("the shape", what), "cobaltWren_bad_shape")
  if (depth > max_shape_depth) bad(sprintf("is nested more than %d levels deep", max_shape_depth))
  if (!is.list(shape) || !is.character(shape$kind) || length(shape$kind) != 1L ||
      is.na(shape$kind)) {
    bad(sprintf("must be a list with a `kind`, not %s", describe(shape)))
  }
  fields <- shape_fields[[shape$kind]]
  if (is.null(fields)) bad(sprintf("has an unknown kind, %s", encodeString(shape$kind, quote = "\"")))
  if (!identical(sort(names(shape)), sort(c("kind", fields)))) {
    bad(sprintf("of kind \"%s\" must have the fields %s, not %s", shape$kind,
                paste(c("kind", fields), collapse = ", "), paste(names(shape), collapse = ", ")))
  }
  parts <- function(parts) {
    if (!is.list(parts) || length(parts) < 2L) {
      bad(sprintf("of kind \"%s\" must have at least 2 parts", shape$kind))
    }
    lapply(parts, region_from_shape, depth = depth + 1L)
  }
  switch(shape$kind,
         ball = region_ball(shape$center, shape$radius),
         box = region_box(shape$lower, shape$upper),
         halfspaces = region_halfspaces(shape$A, shape$b, shape$lower, shape$upper),
         polygon = {
           n <- length(shape$x)
           rings <- shape$rings
           if (!is.integer(rings) || anyNA(rings) || any(rings < 1L) || sum(rings) != n ||
               !is.numeric(shape$y) || length(shape$y) != n) {
             bad("of kind \"polygon\" must have `rings` (integer ring sizes) adding up to the vertices")
           }
           ring <- rep(seq_along(rings), rings)
           region_polygon(lapply(seq_along(rings), function(k) {
             list(x = shape$x[ring == k], y = shape$y[ring == k])
           }), rule = shape$rule)
         },
         mask = region_mask(shape$m, shape$x0, shape$y0, shape$xstep, shape$ystep, shape$lower,
                            shape$upper),
         intersection = do.call(region_intersect, parts(shape$parts)),
         union = do.call(region_union, parts(shape$parts)),
         product = do.call(region_product, parts(shape$parts)),
         complement = region_complement(region_from_shape(shape$part, depth + 1L),
                                        shape$lower, shape$upper),
         warp = warp_node_region(region_from_shape(shape$part, depth + 1L), shape))
}

shape_fields <- list(ball = c("center", "radius"), box = c("lower", "upper"),
                     halfspaces = c("A", "b", "lower", "upper"),
                     polygon = c("x", "y", "rings", "rule"),
                     mask = c("m", "x0", "y0", "xstep", "ystep", "lower", "upper"),
                     intersection = "parts",
                     union = "parts", complement = c("part", "lower", "upper"),
                     product = "parts", warp = c("knots", "values", "part"))

# Combinations nested deeper than this keep no shape and are tested in R;
# shape_parse.h refuses deeper descriptions.
max_shape_depth <- 100L

# The message of the package's refusal of `expr`, or NULL when it passes.
constructor_problem <- function(expr) {
  tryCatch({
    expr
    NULL
  }, cobaltWren_bad_argument = function(e) sub("[.]$", "", conditionMessage(e)))
}
