# The points of forest_density() and predict() from the forms spatial and
# tabular data come in: a spatstat point pattern (ppp, whose window is the
# default region), sf point geometries, and matrices or data frames whose
# coordinate columns are chosen with `coords` (or, for predict(), found by
# the training columns' names). What comes out is a matrix or a data frame
# of coordinates, which the checks of checks.R then read as before.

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
