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

# ---- walks ---------------------------------------------------------------------

# The start of each chain, one per row: a point (a vector, see check_point())
# or a matrix of them. Column names are kept: f sees them at its first calls.
check_walk_starts <- function(x, arg, call = sys.call(-1L)) {
  if (!is.matrix(x)) {
    x <- check_point(x, arg, call)
    starts <- matrix(x, nrow = 1L)
    colnames(starts) <- names(x)
    return(starts)
  }
  if (!is.numeric(x) || any(!is.finite(x))) {
    got <- describe(x)
    if (is.numeric(x)) {
      got <- paste(got, if (anyNA(x)) "with missing values" else "with infinite values")
    }
    abort_bad_input(sprintf(paste("`%s` must be a numeric vector of finite values or a matrix",
                                  "of them with one row per chain, not %s."), arg, got),
                    call = call)
  }
  if (nrow(x) == 0L) {
    abort_bad_input(sprintf("`%s` must have at least one row (one start per chain), not %s.", arg,
                            describe(x)), call = call)
  }
  storage.mode(x) <- "double"
  dimnames(x) <- if (!is.null(colnames(x))) list(NULL, colnames(x))
  x
}

# One start for every chain, or as many starts as chains.
check_starts_per_chain <- function(starts, chains, call = sys.call(-1L)) {
  if (nrow(starts) == 1L) return(starts[rep(1L, chains), , drop = FALSE])
  if (nrow(starts) != chains) {
    abort_bad_input(sprintf("`start` has %d rows, one start per chain, but `chains` is %d.",
                            nrow(starts), chains), call = call)
  }
  starts
}

check_attempt_limit <- function(x, arg, call = sys.call(-1L)) {
  ok <- is.numeric(x) && length(x) == 1L && !is.na(x) && x >= 1 &&
    (is.infinite(x) || (x == floor(x) && x <= 2^53))
  if (!ok) abort_arg(arg, "one whole number from 1 to 2^53, or Inf", x, call)
  as.double(x)
}

check_walk_cluster <- function(x, arg, call = sys.call(-1L)) {
  if (identical(x, "future")) {
    require_suggested("future.apply", sprintf("`%s = \"future\"`", arg), call)
    return(x)
  }
  if (!is.null(x) && !inherits(x, "cluster")) {
    abort_arg(arg, "NULL, a cluster from parallel::makeCluster() or \"future\"", x, call)
  }
  x
}

# ---- regions -------------------------------------------------------------------

check_region <- function(x, arg, call = sys.call(-1L)) {
  if (!is_region(x)) {
    abort_arg(arg, "a region (built with region_ball(), region_box(), region_cpp(), ...)", x, call)
  }
  x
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
  validate_region(region, arg, call)
}

# Every rule a density obeys. forest_density() applies them to its
# arguments, and predict(), summary() and plot() to the fit they are given,
# so a fit read from a file or edited by hand is refused exactly as its
# arguments would have been, before anything is grown. `names` are the
# parts as the user sees them (density_part_names()). A NULL `n_mc` is the
# default for the region at `max_depth` (default_n_mc()). Returns the parts
# in the types the estimator takes.
check_density_parts <- function(x, region, n_trees, max_depth, n_mc, random_split, seed,
                                names = density_part_names(), call = sys.call(-1L)) {
  region <- check_density_region(region, names[["region"]], call)
  x <- check_training_points(x, region, names[["x"]], call)
  n_trees <- check_whole(n_trees, names[["n_trees"]], min = 1, call = call)
  max_depth <- if (is.null(max_depth)) {
    default_max_depth(nrow(x))
  } else {
    check_whole(max_depth, names[["max_depth"]], min = 0, max = 62, call = call)
  }
  if (!is.null(n_mc)) n_mc <- check_whole(n_mc, names[["n_mc"]], min = 1, call = call)
  random_split <- check_flag(random_split, names[["random_split"]], call = call)
  if (is.null(n_mc)) n_mc <- default_n_mc(region, max_depth, random_split)
  seed <- check_whole(seed, names[["seed"]], min = -.Machine$integer.max, call = call)
  check_forest_memory(n_trees, max_depth, region, n_mc, nrow(x), call = call)
  check_density_scale(region, nrow(x), max_depth, n_mc, random_split, names, call)
  list(x = x, region = region,
       settings = list(n_trees = n_trees, max_depth = max_depth, n_mc = n_mc,
                       random_split = random_split),
       seed = seed)
}

# The parts of a density under the names its user knows them by: the
# arguments of forest_density(), or the fields of the fit `object`
# (`object$x`, `object$settings$n_trees`, ...).
density_part_names <- function(object = NULL) {
  parts <- c("x", "region", "n_trees", "max_depth", "n_mc", "random_split", "seed")
  names(parts) <- parts
  if (is.null(object)) return(parts)
  in_settings <- parts %in% c("n_trees", "max_depth", "n_mc", "random_split")
  parts[] <- paste0(object, "$", ifelse(in_settings, "settings$", ""), parts)
  parts
}

# A fit as forest_density() makes it, whatever happened to it since; returns
# it with its parts in the estimator's types.
check_density_object <- function(object, arg = "object", call = sys.call(-1L)) {
  if (!inherits(object, "cobaltWren_density") || !is.list(object) ||
      !all(c("x", "region", "settings", "seed") %in% names(object))) {
    abort_arg(arg, "a density from forest_density()", object, call)
  }
  settings <- object[["settings"]]
  setting_names <- c("n_trees", "max_depth", "n_mc", "random_split")
  if (!is.list(settings) || !all(setting_names %in% names(settings))) {
    abort_arg(paste0(arg, "$settings"),
              "a list of `n_trees`, `max_depth`, `n_mc` and `random_split`", settings, call)
  }
  parts <- check_density_parts(object[["x"]], object[["region"]], settings[["n_trees"]],
                               settings[["max_depth"]], settings[["n_mc"]],
                               settings[["random_split"]], object[["seed"]],
                               density_part_names(arg), call)
  object[names(parts)] <- parts
  if (!is.null(object[["warp"]])) object$warp <- check_warp(object[["warp"]], object, arg, call)
  if (!is.null(object[["mixture"]])) {
    object$mixture <- check_mixture(object[["mixture"]], object, arg, call)
  }
  object
}

# The estimator divides each leaf's count by n_train x the leaf's effective
# volume, in doubles. Past the ends of the double range that arithmetic no
# longer holds: a box volume or an n_train x volume beyond the largest
# double makes densities 0, and leaves whose widths or one-point effective
# volumes fall below the smallest normal double lose their precision (or
# become 0). Midpoint splits halve lower + upper of a cell, which overflows
# for coordinates beyond half the largest double. Such scales are refused.
check_density_scale <- function(region, n_train, max_depth, n_mc, random_split,
                                names = density_part_names(), call = sys.call(-1L)) {
  largest <- .Machine$double.xmax
  smallest <- .Machine$double.xmin
  volume <- box_volume(region$lower, region$upper)
  widths <- region$upper - region$lower
  refuse <- function(problem, advice) {
    abort_bad_input(sprintf("The bounding box of `%s`, %s, %s. %s", names[["region"]],
                            format_box(region$lower, region$upper), problem, advice),
                    "cobaltWren_bad_scale", call)
  }
  rescale <- "Rescale the coordinates (measure them in other units) to bring the box's volume nearer 1."
  fewer <- sprintf("Lower `%s` or `%s`, or rescale the coordinates.", names[["max_depth"]],
                   names[["n_mc"]])
  if (!is.finite(volume)) {
    refuse(sprintf("has a volume beyond the largest double (%s)", format_number(largest)), rescale)
  }
  if (volume < smallest) {
    refuse(sprintf("has volume %s, below the smallest normal double (%s)", format_number(volume),
                   format_number(smallest)), rescale)
  }
  if (!is.finite(n_train * volume)) {
    refuse(sprintf(paste("has volume %s: times the %d training points of `%s` that is beyond the",
                         "largest double (%s), and every density would be 0"),
                   format_number(volume), n_train, names[["x"]], format_number(largest)),
           rescale)
  }
  thin <- which(widths * 2^-max_depth < smallest)
  if (length(thin)) {
    j <- thin[1L]
    refuse(sprintf(paste("is %s wide in coordinate %d: halved %d times (`%s`) that is below the",
                         "smallest normal double (%s)"),
                   format_number(widths[j]), j, max_depth, names[["max_depth"]],
                   format_number(smallest)), fewer)
  }
  one_point <- volume * 2^-max_depth / n_mc
  if (one_point < smallest) {
    refuse(sprintf(paste("has volume %s: one Monte Carlo point of %d (`%s`) in a leaf at depth %d",
                         "(`%s`) stands for a volume of %s, below the smallest normal double (%s)"),
                   format_number(volume), n_mc, names[["n_mc"]], max_depth, names[["max_depth"]],
                   format_number(one_point), format_number(smallest)), fewer)
  }
  if (!random_split && !all(is.finite(2 * pmax(abs(region$lower), abs(region$upper))))) {
    refuse(sprintf(paste("has coordinates beyond half the largest double (%s): midpoint splits",
                         "add a cell's lower and upper bound, which would overflow"),
                   format_number(largest / 2)),
           sprintf("Use random splits (`%s = TRUE`) or rescale the coordinates.",
                   names[["random_split"]]))
  }
  invisible(volume)
}

# The volume of the box [lower, upper] as the estimator computes it: the
# widths multiplied up from 1.0 in increasing dimension (prod() would
# accumulate in long double and round differently).
box_volume <- function(lower, upper) Reduce(`*`, upper - lower, 1.0)

check_cluster <- function(x, arg, call = sys.call(-1L)) {
  if (is.null(x)) return(NULL)
  if (identical(x, "future")) {
    require_suggested("future.apply", sprintf("`%s = \"future\"`", arg), call)
    return(x)
  }
  if (!inherits(x, "cluster") || !is.list(x)) {
    abort_arg(arg, "NULL, a cluster from parallel::makeCluster() or \"future\"", x, call)
  }
  if (length(x) == 0L) {
    abort_bad_input(sprintf("`%s` must have at least one worker, not 0.", arg),
                    "cobaltWren_bad_cluster", call)
  }
  not_node <- which(!vapply(unclass(x), is.list, logical(1)))
  if (length(not_node)) {
    abort_bad_input(sprintf("`%s` must hold cluster nodes only, but its element %d is %s.", arg,
                            not_node[1L], describe(unclass(x)[[not_node[1L]]])),
                    "cobaltWren_bad_cluster", call)
  }
  x
}

# A package of Suggests that a feature needs, or a classed error saying how
# to get it.
require_suggested <- function(package, feature, call = sys.call(-1L)) {
  if (requireNamespace(package, quietly = TRUE)) return(invisible(TRUE))
  abort(sprintf("%s needs the package %s, which is not installed; install it with install.packages(\"%s\").",
                feature, package, package),
        "cobaltWren_missing_package", call)
}

# The training points of a density, as a double matrix, every one of them
# finite and inside the region's bounding box.
check_training_points <- function(x, region, arg = "x", call = sys.call(-1L)) {
  x <- as_point_matrix(x, region$dim, arg, one_point = FALSE, call = call)
  if (nrow(x) == 0L) {
    abort_bad_input(sprintf("`%s` must have at least one row (one training point), not 0.", arg),
                    "cobaltWren_bad_points", call)
  }
  bad <- !is.finite(x)
  if (any(bad)) {
    at <- first_bad_cell(bad)
    abort_bad_input(sprintf("`%s` must hold finite values only, not %s (row %d, column %d).", arg,
                            format_number(x[at[1], at[2]]), at[1], at[2]),
                    "cobaltWren_bad_points", call)
  }
  outside <- !rows_in_box(x, region$lower, region$upper)
  if (any(outside)) {
    abort_bad_input(sprintf(paste0(
      "`%s` must lie inside the bounding box of the region (%s), but %d of %d rows lie outside ",
      "(the first is row %d). Points outside the box would lower every density: drop them, ",
      "e.g. with `x[contains(region, x), , drop = FALSE]`, or use a larger region."),
      arg, format_box(region$lower, region$upper), sum(outside), nrow(x), which(outside)[1]),
      "cobaltWren_outside_box", call)
  }
  x
}

# Training points inside the box but outside the region are allowed, but
# most of their mass is lost; forest_density() says so once.
warn_training_outside_region <- function(x, region, call = sys.call(-1L)) {
  inside <- contains(region, x)
  if (!all(inside)) {
    warn(sprintf(paste0(
      "%d of %d training points lie outside the region (the first is row %d); ",
      "their share of the mass is mostly lost."), sum(!inside), nrow(x), which(!inside)[1]),
      "cobaltWren_outside_region", call)
  }
  invisible(inside)
}

check_eval_points <- function(newdata, object, call = sys.call(-1L)) {
  d <- object$region$dim
  points <- as_point_table(newdata, d, "newdata", one_point = TRUE, call = call)
  points <- match_training_columns(points, colnames(object$x), call)
  check_point_columns(points, d, "newdata", call)
  if (anyNA(points)) {
    at <- first_bad_cell(is.na(points))
    abort_bad_input(sprintf("`newdata` must not hold missing values, not %s (row %d, column %d).",
                            format_number(points[at[1], at[2]]), at[1], at[2]),
                    "cobaltWren_bad_points", call)
  }
  points
}

# The columns of `points` in the order of the training columns. Names decide
# only when both sides name every column, each name once, and `points` has
# every training name; otherwise the columns are taken by position, with a
# warning when both sides have names and they differ.
match_training_columns <- function(points, train_names, call = sys.call(-1L)) {
  new_names <- colnames(points)
  train_problem <- column_names_problem(train_names)
  new_problem <- column_names_problem(new_names)
  if (is.null(train_problem) && is.null(new_problem) && all(train_names %in% new_names)) {
    return(points[, train_names, drop = FALSE])
  }
  if (!is.null(train_names) && !is.null(new_names) && ncol(points) == length(train_names) &&
      !identical(train_names, new_names)) {
    why <- if (!is.null(train_problem)) {
      sprintf("the training columns' names %s", train_problem)
    } else if (!is.null(new_problem)) {
      sprintf("the names of `newdata` %s", new_problem)
    } else {
      missing <- setdiff(train_names, new_names)
      sprintf("`newdata` has no column%s %s", if (length(missing) == 1L) "" else "s",
              quoted_names(missing))
    }
    warn(sprintf(paste("The columns of `newdata` (%s) were matched to the training columns (%s)",
                       "by position, not by name: %s."),
                 quoted_names(new_names), quoted_names(train_names), why),
         "cobaltWren_columns_by_position", call)
  }
  points
}

# Why names cannot say which column is which (NULL when they can).
column_names_problem <- function(nms) {
  if (is.null(nms)) return("are missing")
  unnamed <- which(is.na(nms) | !nzchar(nms))
  if (length(unnamed)) return(sprintf("are incomplete (column %d has none)", unnamed[1L]))
  twice <- anyDuplicated(nms)
  if (twice) return(sprintf("are not unique (%s appears twice)", quoted_names(nms[twice])))
  NULL
}

quoted_names <- function(nms) {
  paste(ifelse(is.na(nms), "NA", encodeString(as.character(nms), quote = "'")), collapse = ", ")
}

# Points as a double matrix with `d` columns: see as_point_table().
as_point_matrix <- function(x, d, arg, one_point, call) {
  x <- as_point_table(x, d, arg, one_point, call)
  check_point_columns(x, d, arg, call)
  x
}

check_point_columns <- function(x, d, arg, call) {
  if (ncol(x) != d) {
    abort_bad_input(sprintf("`%s` must have %d column%s, one per dimension of the region, not %s.",
                            arg, d, if (d == 1L) "" else "s", describe(x)),
                    "cobaltWren_bad_points", call)
  }
  invisible(x)
}

# Points as a double matrix, with the column names they came with: a matrix,
# a data frame of numeric columns, or a vector (the points of a 1-D problem,
# or one point of a d-D one when `one_point` is allowed). The values are the
# numbers the data stand for: integer64 (which keeps 64-bit integers in the
# bits of doubles) is converted exactly or refused, and dates, times,
# durations and factors, whose storage is not a coordinate, are refused with
# the conversion to use.
as_point_table <- function(x, d, arg, one_point, call) {
  expected <- "a numeric matrix, a data frame of numeric columns or a numeric vector"
  if (is.data.frame(x)) {
    columns <- lapply(seq_along(x), function(j) {
      column <- x[[j]]
      what <- sprintf("column %s of `%s`", encodeString(names(x)[j], quote = "'"), arg)
      if (!is.numeric(column) || !is.null(dim(column))) {
        abort_bad_input(sprintf("`%s` must have numeric columns only, not column %s (%s)%s.", arg,
                                encodeString(names(x)[j], quote = "'"), class(column)[1],
                                conversion_hint(column)),
                        "cobaltWren_bad_points", call)
      }
      numeric_values(column, what, call)
    })
    return(matrix(as.double(unlist(columns, use.names = FALSE)), nrow = nrow(x),
                  ncol = length(columns), dimnames = list(NULL, names(x))))
  }
  if (is.numeric(x) && is.null(dim(x)) && !is.factor(x)) {
    values <- numeric_values(x, sprintf("`%s`", arg), call)
    return(if (d > 1L && one_point && length(x) == d) {
      matrix(values, nrow = 1L, dimnames = list(NULL, names(x)))
    } else {
      matrix(values, ncol = 1L)
    })
  }
  if (!(is.matrix(x) && is.numeric(x))) {
    abort_bad_input(sprintf("`%s` must be %s, not %s%s.", arg, expected, describe(x),
                            conversion_hint(x)),
                    call = call)
  }
  values <- numeric_values(x, sprintf("`%s`", arg), call)
  matrix(as.double(values), nrow = nrow(x), ncol = ncol(x), dimnames = list(NULL, colnames(x)))
}

# The numbers a numeric vector or matrix stands for, without attributes.
numeric_values <- function(x, what, call) {
  if (inherits(x, "integer64")) return(integer64_values(x, what, call))
  as.vector(unclass(x), "double")
}

# integer64 keeps its values in the bits of doubles: 1 reads as 4.9e-324.
# Its own conversion (bit64's) gives the numbers; one that has no exact double
# (beyond 2^53) would move the point, so it is refused.
integer64_values <- function(x, what, call) {
  require_suggested("bit64", sprintf("Reading the integer64 values of %s", what), call)
  values <- suppressWarnings(as.double(x))
  back <- suppressWarnings(bit64::as.integer64(values))
  known <- !is.na(x)
  inexact <- which(known & (is.na(back) | !(back == x)))
  if (length(inexact)) {
    k <- inexact[1L]
    abort_bad_input(sprintf(paste(
      "%s must hold integer64 values that doubles hold exactly, but value %d (%s) is beyond",
      "2^53 and has no exact double (it would become %s); convert the values with as.numeric()",
      "if that rounding is meant."), what, k, as.character(x[k]), sprintf("%.17g", values[k])),
      "cobaltWren_bad_points", call)
  }
  as.vector(values, "double")
}

# How to turn classes that are numbers in storage but not coordinates into
# coordinates, for the refusal.
conversion_hint <- function(x) {
  if (is.factor(x)) {
    return(paste0(": a factor stores level codes; convert its labels with ",
                  "as.numeric(as.character(.)) if they are numbers"))
  }
  if (inherits(x, "difftime")) {
    return(": convert durations with as.numeric(., units = \"secs\") (or the unit you mean)")
  }
  if (inherits(x, c("Date", "POSIXt"))) {
    return(": convert dates and times with as.numeric(.) (days or seconds since 1970) if that is meant")
  }
  ""
}

first_bad_cell <- function(bad) {
  k <- which(bad)[1]
  c(row = (k - 1L) %% nrow(bad) + 1L, column = (k - 1L) %/% nrow(bad) + 1L)
}

# predict(), summary() and plot() take `...` because their generics do; a
# name given there is almost always a misspelt argument (`new_data` for
# `newdata`), which R would drop without a word. `nms` are the names of the
# arguments in `...` ("" for unnamed ones); `known`, the function's own
# arguments, for a suggestion.
# The names of the arguments in the caller's `...`, "" for unnamed ones,
# without evaluating them.
dots_names <- function(...) {
  nms <- names(substitute(list(...)))[-1L]
  if (is.null(nms)) rep("", ...length()) else nms
}

warn_unused_arguments <- function(nms, fn, known = character(), call = sys.call(-1L)) {
  if (length(nms) == 0L) return(invisible(character()))
  named <- nms[!is.na(nms) & nzchar(nms)]
  items <- vapply(named, function(nm) {
    distance <- if (length(known)) utils::adist(nm, known)[1L, ] else integer()
    close <- known[distance <= 2L & distance == suppressWarnings(min(distance))]
    sprintf("`%s`%s", nm, if (length(close)) sprintf(" (did you mean `%s`?)", close[1L]) else "")
  }, character(1), USE.NAMES = FALSE)
  n_unnamed <- length(nms) - length(named)
  if (n_unnamed > 0L) {
    items <- c(items, sprintf("%d unnamed argument%s", n_unnamed, if (n_unnamed == 1L) "" else "s"))
  }
  several <- length(nms) > 1L
  listed <- if (length(items) > 1L) {
    paste(paste(items[-length(items)], collapse = ", "), "and", items[length(items)])
  } else {
    items
  }
  warn(sprintf("%s() does not use %s%s; %s ignored.", fn,
               if (length(named) && several) "the arguments " else if (length(named)) "the argument " else "",
               listed, if (several) "they were" else "it was"),
       "cobaltWren_unused_arguments", call)
  invisible(nms)
}

# For functions whose `...` is there for their generic's methods only.
check_dots_empty <- function(fn, ..., call = sys.call(-1L)) {
  if (...length() == 0L) return(invisible())
  nms <- dots_names(...)
  given <- ifelse(nzchar(nms), sprintf("`%s`", nms), "an unnamed argument")
  abort_bad_input(sprintf("%s() takes no further arguments, but got %s.", fn,
                          paste(unique(given), collapse = ", ")), call = call)
}
