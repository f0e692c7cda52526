# Argument checks: everything the package refuses, in one place. Each check
# names the argument, says what it got and what was expected, and returns
# the value in the type the native code takes. `call` is the user's call of
# the exported function, for the condition.

# ---- single values ---------------------------------------------------------

check_whole <- function(x, arg, min = 0, max = .Machine$integer.max, call = sys.call(-1L)) {
  ok <- is.numeric(x) && length(x) == 1L && !is.na(x) && x >= min && x <= max &&
    x == floor(x)
  if (!ok) {
    abort_arg(arg, sprintf("one whole number between %s and %s", format(min), format(max)), x,
              call)
  }
  as.integer(x)
}

check_number <- function(x, arg, min = -Inf, open_min = FALSE, finite = FALSE,
                         call = sys.call(-1L)) {
  ok <- is.numeric(x) && length(x) == 1L && !is.na(x) &&
    (if (open_min) x > min else x >= min) && (!finite || is.finite(x))
  if (!ok) {
    bound <- if (is.finite(min)) {
      sprintf(" %s %s", if (open_min) ">" else ">=", format_number(min))
    } else {
      ""
    }
    expected <- sprintf("one %snumber%s", if (finite) "finite " else "", bound)
    abort_arg(arg, expected, x, call)
  }
  as.double(x)
}

check_flag <- function(x, arg, call = sys.call(-1L)) {
  if (!is.logical(x) || length(x) != 1L || is.na(x)) abort_arg(arg, "TRUE or FALSE", x, call)
  x
}

check_function <- function(x, arg, call = sys.call(-1L)) {
  if (!is.function(x)) abort_arg(arg, "a function", x, call)
  x
}

# ---- points and boxes --------------------------------------------------------

check_point <- function(x, arg, call = sys.call(-1L)) {
  if (!is.numeric(x) || !is.null(dim(x)) || anyNA(x) || any(!is.finite(x))) {
    abort_arg(arg, "a numeric vector of finite values", x, call)
  }
  storage.mode(x) <- "double"  # keeps names
  x
}

check_finite_vector <- function(x, arg, len = NULL, call = sys.call(-1L)) {
  ok <- is.numeric(x) && is.null(dim(x)) && length(x) >= 1L && all(is.finite(x)) &&
    (is.null(len) || length(x) == len)
  if (!ok) {
    size <- if (is.null(len)) "" else sprintf("of length %d ", len)
    abort_arg(arg, sprintf("a numeric vector %swith finite values", size), x, call)
  }
  as.double(unname(x))
}

# A box with finite corners and positive width in every coordinate: the
# estimator needs a box of positive volume to sample from.
check_box <- function(lower, upper, len = NULL, call = sys.call(-1L)) {
  lower <- check_finite_vector(lower, "lower", len, call)
  upper <- check_finite_vector(upper, "upper", length(lower), call)
  bad <- which(!(lower < upper))
  if (length(bad)) {
    j <- bad[1L]
    abort_bad_input(sprintf(
      "`upper` must be greater than `lower` in every coordinate, but in coordinate %d `lower` is %s and `upper` is %s.",
      j, format_number(lower[j]), format_number(upper[j])), call = call)
  }
  list(lower = lower, upper = upper)
}

# ---- regions -------------------------------------------------------------------

check_region <- function(x, arg, call = sys.call(-1L)) {
  if (!is_region(x)) {
    abort_arg(arg, "a region (built with region_ball(), region_box(), region_cpp(), ...)", x, call)
  }
  x
}

# Anything that could end the expression and start a statement, a comment,
# a preprocessor line or a line splice in the generated source.
cpp_forbidden <- c(";", "{", "}", "#", "//", "/*", "<%", "%>", "%:", "??")

check_cpp_condition <- function(condition, d, call = sys.call(-1L)) {
  if (!is.character(condition) || length(condition) != 1L || is.na(condition) ||
      !nzchar(trimws(condition))) {
    abort_arg("condition", "one non-empty string holding a C++ expression in `x`", condition, call)
  }
  bad <- function(what) {
    abort_bad_input(sprintf("`condition` must be one C++ expression in `x`; %s.", what),
                    "cobaltWren_bad_condition", call)
  }
  found <- cpp_forbidden[vapply(cpp_forbidden, grepl, logical(1), x = condition, fixed = TRUE)]
  if (length(found)) {
    bad(sprintf(paste("it may not contain `%s` (no statements, blocks, comments or",
                      "preprocessor lines: `;`, `{`, `}`, `#`, `//`, `/*` and a",
                      "backslash-newline are refused)"), found[1L]))
  }
  if (grepl("\\\\[[:blank:]\r]*(\n|$)", condition)) {
    bad("it may not contain a backslash at the end of a line (a line splice)")
  }
  chars <- strsplit(condition, "", fixed = TRUE)[[1L]]
  for (pair in list(c("(", ")"), c("[", "]"))) {
    depth <- cumsum((chars == pair[1L]) - (chars == pair[2L]))
    if (any(depth < 0L) || (length(depth) && depth[length(depth)] != 0L)) {
      bad(sprintf("its `%s` and `%s` do not balance", pair[1L], pair[2L]))
    }
  }
  index <- regmatches(condition, gregexpr("\\bx[[:space:]]*\\[[[:space:]]*[0-9]+[[:space:]]*\\]",
                                          condition, perl = TRUE))[[1L]]
  if (length(index)) {
    k <- as.numeric(gsub("[^0-9]", "", index))
    if (any(k >= d)) {
      bad(sprintf("it reads `%s`, but the region has %d dimension%s (`x[0]` to `x[%d]`)",
                  index[k >= d][1L], d, if (d == 1L) "" else "s", d - 1L))
    }
  }
  condition
}

# A region object carries only source code and R functions; an external
# pointer anywhere in it is an address in this process and would arrive on a
# cluster worker as a null pointer.
check_portable_region <- function(region, arg, call = sys.call(-1L)) {
  if (!is_portable_region(region)) {
    abort_bad_input(sprintf(paste(
      "`%s` holds an external pointer: a bare external pointer cannot be sent to cluster",
      "workers; build the region with region_cpp() so that workers can recompile it from its",
      "source."), arg), "cobaltWren_not_portable", call)
  }
  region
}

# ---- densities -------------------------------------------------------------------

check_density_region <- function(region, arg, call = sys.call(-1L)) {
  if (typeof(region) == "externalptr") {
    abort_bad_input(sprintf(paste0(
      "`%s` must be a region, not an external pointer: write the condition as C++ source ",
      "with region_cpp(), which compiles it and can recompile it on cluster workers."), arg),
      "cobaltWren_bad_region", call)
  }
  if (!is_region(region)) {
    abort_bad_input(sprintf(paste0(
      "`%s` must be a region built with region_ball(), region_box(), region_polygon(), ",
      "region_halfspaces(), region_function() or region_cpp(), not %s."), arg,
      if (is.function(region)) "a function (wrap it with region_function())" else describe(region)),
      "cobaltWren_bad_region", call)
  }
  region
}

check_density_object <- function(object, call = sys.call(-1L)) {
  if (!inherits(object, "cobaltWren_density") || !is.list(object) ||
      !all(c("x", "region", "settings", "seed") %in% names(object))) {
    abort_arg("object", "a density from forest_density()", object, call)
  }
  invisible(object)
}

check_cluster <- function(x, arg, call = sys.call(-1L)) {
  if (!is.null(x) && !inherits(x, "cluster")) {
    abort_arg(arg, "NULL or a cluster from parallel::makeCluster()", x, call)
  }
  x
}

check_training_points <- function(x, region, call = sys.call(-1L)) {
  x <- as_point_matrix(x, region$dim, "x", one_point = FALSE, call = call)
  if (nrow(x) == 0L) {
    abort_bad_input("`x` must have at least one row (one training point), not 0.",
                    "cobaltWren_bad_points", call)
  }
  bad <- !is.finite(x)
  if (any(bad)) {
    at <- first_bad_cell(bad)
    abort_bad_input(sprintf("`x` must hold finite values only, not %s (row %d, column %d).",
                            format_number(x[at[1], at[2]]), at[1], at[2]),
                    "cobaltWren_bad_points", call)
  }
  outside <- !rows_in_box(x, region$lower, region$upper)
  if (any(outside)) {
    abort_bad_input(sprintf(paste0(
      "`x` must lie inside the bounding box of the region (%s), but %d of %d rows lie outside ",
      "(the first is row %d). Points outside the box would lower every density: drop them, ",
      "e.g. with `x[contains(region, x), , drop = FALSE]`, or use a larger region."),
      format_box(region$lower, region$upper), sum(outside), nrow(x), which(outside)[1]),
      "cobaltWren_outside_box", call)
  }
  inside <- contains(region, x)
  if (!all(inside)) {
    warn(sprintf(paste0(
      "%d of %d training points lie outside the region (the first is row %d); ",
      "their share of the mass is mostly lost."), sum(!inside), nrow(x), which(!inside)[1]),
      "cobaltWren_outside_region", call)
  }
  x
}

check_eval_points <- function(newdata, object, call = sys.call(-1L)) {
  d <- object$region$dim
  train_names <- colnames(object$x)
  if ((is.matrix(newdata) || is.data.frame(newdata)) && !is.null(train_names) &&
      !is.null(colnames(newdata)) && all(train_names %in% colnames(newdata))) {
    newdata <- newdata[, train_names, drop = FALSE]
  }
  points <- as_point_matrix(newdata, d, "newdata", one_point = TRUE, call = call)
  if (anyNA(points)) {
    at <- first_bad_cell(is.na(points))
    abort_bad_input(sprintf("`newdata` must not hold missing values, not %s (row %d, column %d).",
                            format_number(points[at[1], at[2]]), at[1], at[2]),
                    "cobaltWren_bad_points", call)
  }
  points
}

# Points as a double matrix: a matrix, a data frame of numeric columns, or a
# vector (the points of a 1-D problem, or one point of a d-D one when
# `one_point` is allowed).
as_point_matrix <- function(x, d, arg, one_point, call) {
  expected <- "a numeric matrix, a data frame of numeric columns or a numeric vector"
  if (is.data.frame(x)) {
    numeric_columns <- vapply(x, function(column) is.numeric(column) && is.null(dim(column)),
                              logical(1))
    if (!all(numeric_columns)) {
      first <- which(!numeric_columns)[1]
      abort_bad_input(sprintf("`%s` must have numeric columns only, not column %s (%s).", arg,
                              encodeString(names(x)[first], quote = "'"), class(x[[first]])[1]),
                      "cobaltWren_bad_points", call)
    }
    x <- as.matrix(x)
    if (ncol(x) == 0L) x <- matrix(numeric(0), nrow = nrow(x), ncol = 0L)
  } else if (is.numeric(x) && is.null(dim(x)) && !is.factor(x)) {
    x <- if (d > 1L && one_point && length(x) == d) {
      matrix(x, nrow = 1L, dimnames = list(NULL, names(x)))
    } else {
      matrix(x, ncol = 1L)
    }
  } else if (!(is.matrix(x) && is.numeric(x))) {
    abort_arg(arg, expected, x, call)
  }
  if (ncol(x) != d) {
    abort_bad_input(sprintf("`%s` must have %d column%s, one per dimension of the region, not %s.",
                            arg, d, if (d == 1L) "" else "s", describe(x)),
                    "cobaltWren_bad_points", call)
  }
  storage.mode(x) <- "double"
  x
}

first_bad_cell <- function(bad) {
  k <- which(bad)[1]
  c(row = (k - 1L) %% nrow(bad) + 1L, column = (k - 1L) %/% nrow(bad) + 1L)
}
