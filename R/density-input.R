# The points of forest_density() and predict() from the forms spatial and
# tabular data come in: a spatstat point pattern (ppp, whose window is the
# default region), sf point geometries, and matrices or data frames whose
# coordinate columns are chosen with `coords` (or, for predict(), found by
# the training columns' names). What comes out is a matrix or a data frame
# of coordinates, which as_point_table() below reads as a double matrix
# (integer64 decoded exactly, dates and factors refused); the columns of
# predict()'s points are matched to the training columns here too.

# The training points and the region of forest_density(). `region` is NULL
# when the caller gave none. `crs` is the coordinate reference system the
# points or the region came with (sf objects have one, spatstat objects and
# tables none), NULL without one; `units` the name of the unit of length
# that a spatstat window gives, NULL without one.
density_training_input <- function(x, region, coords, call) {
  crs <- NULL
  units <- NULL
  if (inherits(x, "ppp")) {
    refuse_coords_for(coords, "a ppp", call)
    warn_marks_unused(x, call)
    if (is.null(region)) region <- as_region(x$window)
    units <- owin_unit_name(x$window)
    x <- ppp_coordinates(x, "x", call)
  } else if (is_sf_points(x)) {
    refuse_coords_for(coords, "sf points", call)
    if (inherits(region, c("sf", "sfc", "sfg"))) check_same_crs(x, region, call)
    crs <- sf_crs_or_null(x)
    x <- sf_point_coordinates(x, "x", call)
  } else if (inherits(x, c("sf", "sfc", "sfg"))) {
    refuse_sf_geometry(x, "x", call)
  }
  if (is.null(region)) {
    abort_bad_input(paste(
      "`region` is missing: give the region the points live in (a region, a spatstat owin or",
      "sf polygons); only a spatstat point pattern (ppp) brings its own window."),
      "cobaltWren_bad_region", call)
  }
  if (inherits(region, "owin")) units <- units %||% owin_unit_name(region)
  if (is_spatial_region(region)) region <- as_region(region)
  if (is_region(region)) {
    check_crs_match(crs, region$crs, "The points `x`", "`region`", "x", call)
    crs <- crs %||% region$crs
    x <- coordinate_columns(x, coords, region$dim, "x", call)
  }
  list(x = x, region = region, crs = crs, units = units)
}

# The points of predict(): `newdata` as a matrix or data frame of
# coordinates. A data frame with every training column's name gives those
# columns, whatever else it holds.
density_newdata_input <- function(newdata, object, coords, call) {
  if (inherits(newdata, "ppp")) {
    refuse_coords_for(coords, "a ppp", call)
    return(ppp_coordinates(newdata, "newdata", call))
  }
  if (is_sf_points(newdata)) {
    refuse_coords_for(coords, "sf points", call)
    check_crs_match(sf_crs_or_null(newdata), object$crs, "`newdata`", "the fit", "newdata",
                    call)
    return(sf_point_coordinates(newdata, "newdata", call))
  }
  if (inherits(newdata, c("sf", "sfc", "sfg"))) refuse_sf_geometry(newdata, "newdata", call)
  d <- object$region$dim
  if (is.null(coords) && is.data.frame(newdata)) {
    train_names <- colnames(object$x)
    if (is.null(column_names_problem(train_names)) &&
        is.null(column_names_problem(names(newdata))) && all(train_names %in% names(newdata))) {
      return(newdata[train_names])
    }
  }
  points <- coordinate_columns(newdata, coords, d, "newdata", call)
  # Chosen columns stand for the training columns, in their order.
  if (!is.null(coords) && !is.null(colnames(object$x))) colnames(points) <- colnames(object$x)
  points
}

refuse_coords_for <- function(coords, what, call) {
  if (!is.null(coords)) {
    abort_bad_input(sprintf("`coords` chooses columns of a table, but the points are %s: leave it out.",
                            what), call = call)
  }
}

# ---- tables --------------------------------------------------------------------

# The coordinate columns of a matrix or data frame: those `coords` names or
# numbers, or all of them. A data frame with more columns than `d` and no
# `coords` is refused with the columns it has and how to choose; one with
# `d` columns goes on to the checks, which say how to convert a column that
# is not a number.
coordinate_columns <- function(x, coords, d, arg, call) {
  table <- is.data.frame(x) || is.matrix(x)
  if (!is.null(coords)) {
    if (!table) {
      abort_bad_input(sprintf("`coords` chooses columns of a matrix or data frame, but `%s` is %s.",
                              arg, describe(x)), call = call)
    }
    return(x[, coords_index(coords, x, d, arg, call), drop = FALSE])
  }
  if (!is.data.frame(x) || ncol(x) <= d) return(x)
  numeric_column <- vapply(x, function(column) is.numeric(column) && is.null(dim(column)),
                           logical(1))
  nms <- names(x)
  why <- sprintf("it has %d columns for %d dimension%s", ncol(x), d, if (d == 1L) "" else "s")
  if (!all(numeric_column)) {
    k <- which(!numeric_column)[1L]
    why <- sprintf("%s (column %s is %s)", why, encodeString(nms[k], quote = "'"),
                   class(x[[k]])[1L])
  }
  example <- utils::head(nms[numeric_column], d)
  abort_bad_input(sprintf(paste(
    "`%s` must hold the coordinates only, but %s. Choose the %d coordinate column%s with",
    "`coords`, e.g. `coords = c(%s)`. Its columns: %s."), arg, why, d, if (d == 1L) "" else "s",
    paste0("\"", if (length(example)) example else "x", "\"", collapse = ", "),
    quoted_names(nms)), "cobaltWren_bad_points", call)
}

# The column numbers that `coords` (names or numbers, one per dimension)
# gives in the table `x`.
coords_index <- function(coords, x, d, arg, call) {
  nms <- colnames(x)
  if (!(is.character(coords) || is.numeric(coords)) || !is.null(dim(coords)) ||
      length(coords) != d || anyNA(coords)) {
    abort_arg("coords", sprintf("%d column name%s or number%s of `%s`, one per dimension", d,
                                if (d == 1L) "" else "s", if (d == 1L) "" else "s", arg),
              coords, call)
  }
  index <- if (is.character(coords)) match(coords, nms) else coords
  bad <- which(is.na(index) | index < 1 | index > ncol(x) | index != floor(index))
  if (length(bad)) {
    abort_bad_input(sprintf("`coords` must choose columns of `%s`, but %s is not one of them (%s).",
                            arg, if (is.character(coords)) encodeString(coords[bad[1L]], quote = "'")
                                 else format_number(coords[bad[1L]]),
                            if (is.null(nms)) sprintf("it has %d unnamed columns", ncol(x))
                            else paste("its columns:", quoted_names(nms))),
                    "cobaltWren_bad_points", call)
  }
  index <- as.integer(index)
  if (anyDuplicated(index)) {
    abort_bad_input(sprintf("`coords` must choose %d different columns, not column %d twice.", d,
                            index[anyDuplicated(index)]), "cobaltWren_bad_points", call)
  }
  index
}

# ---- spatstat and sf points ----------------------------------------------------

ppp_coordinates <- function(x, arg, call) {
  if (!is.list(x) || !is.numeric(x$x) || !is.numeric(x$y) || length(x$x) != length(x$y)) {
    abort_bad_input(sprintf("`%s` is not a valid spatstat point pattern: it must have numeric `x` and `y` of equal length.",
                            arg), "cobaltWren_bad_points", call)
  }
  cbind(x = as.double(x$x), y = as.double(x$y))
}

is_sf_points <- function(x) {
  if (inherits(x, "sfg")) return(inherits(x, c("POINT", "MULTIPOINT")))
  if (inherits(x, "sfc")) return(inherits(x, c("sfc_POINT", "sfc_MULTIPOINT")))
  if (!inherits(x, "sf")) return(FALSE)
  column <- attr(x, "sf_column")
  ok <- is.character(column) && length(column) == 1L && column %in% names(x)
  ok && inherits(x[[column]], c("sfc_POINT", "sfc_MULTIPOINT"))
}

# The x and y of sf POINT geometries, as a matrix with columns x and y (the
# names a ppp's points get). Z and M are dropped.
sf_point_coordinates <- function(x, arg, call) {
  require_suggested("sf", sprintf("Reading the sf points of `%s`", arg), call)
  geometry <- if (inherits(x, "sfg")) sf::st_sfc(x) else sf::st_geometry(x)
  if (!inherits(geometry, "sfc_POINT")) {
    abort_bad_input(sprintf(paste("`%s` must hold POINT geometries, one point each, not MULTIPOINT;",
                                  "convert them with sf::st_cast(%s, \"POINT\")."), arg, arg),
                    "cobaltWren_bad_points", call)
  }
  empty <- sf::st_is_empty(geometry)
  if (any(empty)) {
    abort_bad_input(sprintf("`%s` must hold no empty points, but point %d is empty.", arg,
                            which(empty)[1L]), "cobaltWren_bad_points", call)
  }
  xy <- sf::st_coordinates(geometry)
  cbind(x = unname(xy[, 1L]), y = unname(xy[, 2L]))
}

# sf geometries that are not points (polygons, lines) are no sample of
# points.
refuse_sf_geometry <- function(x, arg, call) {
  column <- attr(x, "sf_column")
  type <- if (inherits(x, "sfg")) {
    class(x)[2L]
  } else if (inherits(x, "sfc")) {
    class(x)[1L]
  } else if (is.character(column) && length(column) == 1L && column %in% names(x)) {
    class(x[[column]])[1L]
  } else {
    "an sf object without its geometry column"
  }
  abort_bad_input(sprintf(paste("`%s` must hold sf POINT geometries to be points, not %s; polygons",
                                "belong in `region`."), arg, sub("^sfc_", "", type)),
                  "cobaltWren_bad_points", call)
}

# Points and polygons in different coordinate reference systems cannot be
# compared.
check_same_crs <- function(points, polygons, call) {
  require_suggested("sf", "Comparing the CRS of sf points and polygons", call)
  crs_of <- function(x) if (inherits(x, "sfg")) sf::NA_crs_ else sf::st_crs(x)
  a <- crs_of(points)
  b <- crs_of(polygons)
  if (!is.na(a) && !is.na(b) && a != b) {
    abort_bad_input(sprintf(paste("The points `x` (CRS %s) and `region` (CRS %s) must be in the same",
                                  "coordinate reference system; transform one with sf::st_transform()."),
                            a$input %||% "unknown", b$input %||% "unknown"),
                    "cobaltWren_crs_mismatch", call)
  }
  invisible()
}

# ---- coordinate reference systems ----------------------------------------------

# The CRS of an sf object (sf, sfc), NULL for none (an sfg, or NA).
sf_crs_or_null <- function(x) {
  if (inherits(x, "sfg")) return(NULL)
  crs <- sf::st_crs(x)
  if (is.na(crs)) NULL else crs
}

# A CRS as a message names it: what it was given as ("EPSG:3857"), else
# its name in its WKT.
crs_name <- function(crs) {
  input <- crs$input
  if (is.character(input) && length(input) == 1L && !is.na(input) && nzchar(input)) return(input)
  name <- tryCatch(crs$Name, error = function(e) NULL)
  if (is.character(name) && length(name) == 1L && !is.na(name) && nzchar(name)) name else "unknown"
}

# Coordinates in two CRSs cannot be compared: `a` (that of `what_a`, the
# caller's argument `arg`) and `b` (that of `what_b`) must be the same where
# both are known (NULL is unknown).
check_crs_match <- function(a, b, what_a, what_b, arg, call) {
  if (is.null(a) || is.null(b)) return(invisible())
  require_suggested("sf", "Comparing coordinate reference systems", call)
  if (a != b) {
    abort_bad_input(sprintf(paste(
      "%s (CRS %s) and %s (CRS %s) must be in the same coordinate reference system;",
      "transform `%s` first with sf::st_transform(%s, \"%s\")."), what_a, crs_name(a), what_b,
      crs_name(b), arg, arg, crs_name(b)), "cobaltWren_crs_mismatch", call)
  }
  invisible()
}

# The name of a spatstat window's unit of length (its `units`, a
# "unitname": singular, plural, multiplier), NULL when it has none.
owin_unit_name <- function(w) {
  units <- if (is.list(w)) w$units
  singular <- if (is.list(units)) units$singular else if (is.character(units)) units[1L]
  multiplier <- if (is.list(units)) units$multiplier else 1
  if (!is.character(singular) || length(singular) != 1L || is.na(singular) ||
      !nzchar(singular) || singular == "unit") {
    return(NULL)
  }
  if (is.numeric(multiplier) && length(multiplier) == 1L && isTRUE(multiplier != 1)) {
    return(paste(format_number(multiplier), singular))
  }
  singular
}

# ---- points as a double matrix ---------------------------------------------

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

# ---- predict()'s columns -------------------------------------------------------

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
