# Regions from the windows and polygons of the spatial packages: spatstat's
# owin (and the window of a ppp) and sf's polygons. Each becomes one of the
# package's shapes, so the estimator tests it in compiled code.

#' Regions from spatial objects
#'
#' `as_region()` turns the windows and polygons of the spatial packages into
#' regions for [forest_density()], [contains()] and [probability()]:
#'
#' * a spatstat window (`owin`), or the window of a point pattern (`ppp`):
#'   a rectangle becomes [region_box()]; a polygonal window, with its holes
#'   and separate pieces, becomes [region_polygon()] with all its rings and
#'   the winding rule, which is spatstat's own rule (spatstat keeps outer
#'   boundaries anticlockwise and holes clockwise and adds up the winding
#'   numbers of all rings); a binary mask becomes a mask region in which a
#'   point of the window's frame has the value of the pixel whose centre is
#'   nearest, as in spatstat's `inside.owin()`;
#' * sf geometries of type POLYGON or MULTIPOLYGON, as an `sf` object (its
#'   geometry column), an `sfc` or a single `sfg`: every polygon becomes a
#'   [region_polygon()] of its rings with the even-odd rule, so that its
#'   holes are holes whatever the orientation of the rings (sf does not
#'   guarantee one), and the polygons of a multipolygon and of all
#'   features are joined by [region_union()]. Empty geometries are left out;
#'   Z and M coordinates are dropped. sf's own tests use straight edges only
#'   for projected coordinates: with longitude and latitude (a geographic
#'   CRS) the region is the polygon drawn with straight edges in degrees, and
#'   a warning of class `"cobaltWren_longlat"` says so; project the data
#'   first with `sf::st_transform()`.
#' * a region is returned as it is.
#'
#' A region made from sf geometries keeps their coordinate reference system
#' in its field `crs` (spatstat windows have none). A fit made with it
#' keeps it too, and the fit's later uses with sf input ([predict()],
#' [probability()]) and a fit of sf points in such a region compare the
#' CRSs: coordinates in different ones are refused with an error of class
#' `"cobaltWren_crs_mismatch"` that names both, to be transformed with
#' `sf::st_transform()` first.
#'
#' The result is one of the package's shapes (or their union), tested in the
#' package's compiled code like any other. Like every region it is closed:
#' points on the boundary are inside. spatstat's `inside.owin()` also
#' counts points up to about `1.5e-8` outside a window's frame as inside;
#' the region does not.
#'
#' @param x A spatstat `owin` or `ppp`, an sf `sf`, `sfc` or `sfg` object of
#'   polygons, or a region.
#' @param ... Not used: an argument given here is an error.
#' @return A region (see [regions]). Its label says where it came from.
#' @seealso [forest_density()], which takes a `ppp` with its window, or an
#'   `owin` or sf polygon as its region directly.
#' @references
#' Baddeley, A. and Turner, R. (2005). spatstat: An R package for analyzing
#' spatial point patterns. *Journal of Statistical Software*, 12(6), 1-42.
#'
#' Pebesma, E. (2018). Simple Features for R: Standardized Support for
#' Spatial Vector Data. *The R Journal*, 10(1), 439-446.
#' @examples
#' # a square with a square hole, as an sf polygon (needs sf)
#' if (requireNamespace("sf", quietly = TRUE)) {
#'   frame <- sf::st_polygon(list(cbind(c(0, 4, 4, 0, 0), c(0, 0, 4, 4, 0)),
#'                                cbind(c(1, 1, 3, 3, 1), c(1, 3, 3, 1, 1))))
#'   region <- as_region(frame)
#'   region
#'   contains(region, rbind(c(0.5, 0.5), c(2, 2)))
#' }
#' # the window of a spatstat point pattern (needs spatstat.data)
#' if (requireNamespace("spatstat.data", quietly = TRUE)) {
#'   chorley <- spatstat.data::chorley
#'   window <- as_region(chorley)
#'   window
#' }
#' @export
as_region <- function(x, ...) UseMethod("as_region")

#' @export
as_region.default <- function(x, ...) {
  abort_bad_input(sprintf(paste(
    "`x` must be a region, a spatstat owin or ppp, or sf POLYGON or MULTIPOLYGON geometries",
    "(an sf, sfc or sfg object), not %s."), describe_object(x)),
    "cobaltWren_bad_region", sys.call())
}

#' @export
as_region.cobaltWren_region <- function(x, ...) {
  check_dots_empty("as_region", ..., call = sys.call())
  validate_region(x, "x", sys.call())
  x
}

#' @export
as_region.owin <- function(x, ...) {
  call <- sys.call()
  check_dots_empty("as_region", ..., call = call)
  owin_region(x, "x", call)
}

#' @export
as_region.ppp <- function(x, ...) {
  call <- sys.call()
  check_dots_empty("as_region", ..., call = call)
  owin_region(x$window, "x$window", call)
}

#' @export
as_region.sf <- function(x, ...) {
  call <- sys.call()
  check_dots_empty("as_region", ..., call = call)
  require_suggested("sf", "as_region() of an sf object", call)
  sfc_region(sf::st_geometry(x), call)
}

#' @export
as_region.sfc <- function(x, ...) {
  call <- sys.call()
  check_dots_empty("as_region", ..., call = call)
  require_suggested("sf", "as_region() of an sfc object", call)
  sfc_region(x, call)
}

#' @export
as_region.sfg <- function(x, ...) {
  call <- sys.call()
  check_dots_empty("as_region", ..., call = call)
  require_suggested("sf", "as_region() of an sfg object", call)
  sfc_region(sf::st_sfc(x), call)
}

# Whether `x` is one of the spatial objects as_region() turns into a region.
is_spatial_region <- function(x) inherits(x, c("owin", "ppp", "sf", "sfc", "sfg"))

describe_object <- function(x) {
  if (is.object(x) && !is.atomic(x)) {
    return(sprintf("an object of class %s", paste0("\"", class(x), "\"", collapse = "/")))
  }
  describe(x)
}

# ---- spatstat windows ----------------------------------------------------------

# The region of an owin. Its fields are read directly (they are documented
# in spatstat's owin.object), so that no spatstat package is needed.
owin_region <- function(w, arg, call) {
  bad <- function(what) {
    abort_bad_input(sprintf("`%s` is not a valid spatstat window (owin): %s.", arg, what),
                    "cobaltWren_bad_window", call)
  }
  if (!inherits(w, "owin") || !is.list(w)) bad(sprintf("it is %s", describe_object(w)))
  range_ok <- function(r) is.numeric(r) && length(r) == 2L && all(is.finite(r)) && r[1] < r[2]
  if (!range_ok(w$xrange) || !range_ok(w$yrange)) {
    bad("its `xrange` and `yrange` must be increasing pairs of finite numbers")
  }
  lower <- as.double(c(w$xrange[1], w$yrange[1]))
  upper <- as.double(c(w$xrange[2], w$yrange[2]))
  type <- w$type
  if (!is.character(type) || length(type) != 1L || is.na(type)) bad("it has no `type`")
  region <- switch(type,
    rectangle = region_box(lower, upper),
    polygonal = {
      rings <- w$bdry
      ring_ok <- function(b) {
        is.list(b) && is.numeric(b$x) && is.numeric(b$y) && length(b$x) == length(b$y)
      }
      if (!is.list(rings) || length(rings) == 0L || !all(vapply(rings, ring_ok, logical(1)))) {
        bad("its `bdry` must be a list of rings, each a list of numeric `x` and `y`")
      }
      with_context(sprintf("The boundary of `%s`", arg), call,
                   region_polygon(lapply(rings, function(b) list(x = b$x, y = b$y)),
                                  rule = "winding"))
    },
    mask = {
      if (!is.matrix(w$m) || !is.numeric(w$xcol) || !is.numeric(w$yrow) ||
          length(w$xcol) != ncol(w$m) || length(w$yrow) != nrow(w$m)) {
        bad("its `m` must be a matrix with a pixel centre in `xcol` for every column and in `yrow` for every row")
      }
      with_context(sprintf("The mask of `%s`", arg), call,
                   region_mask(w$m, w$xcol[1L], w$yrow[1L], w$xstep, w$ystep, lower, upper,
                               call = call))
    },
    bad(sprintf("its type must be \"rectangle\", \"polygonal\" or \"mask\", not %s",
                encodeString(type, quote = "\""))))
  region$label <- sprintf("spatstat window (%s): %s", type, region$label)
  region$spatial <- w  # for Window() of a fit
  region
}

# Evaluates a constructor; a refusal of bad input is raised again, with its
# classes, as the refusal of `what`.
with_context <- function(what, call, expr) {
  tryCatch(expr, cobaltWren_bad_argument = function(e) {
    e$message <- sprintf("%s is refused: %s", what, conditionMessage(e))
    e$call <- call
    stop(e)
  })
}

# ---- sf polygons ---------------------------------------------------------------

# The region of an sfc of POLYGON and MULTIPOLYGON geometries: each polygon
# by the even-odd rule over its rings, the union of all polygons.
sfc_region <- function(geometry, call) {
  types <- as.character(sf::st_geometry_type(geometry, by_geometry = TRUE))
  empty <- sf::st_is_empty(geometry)
  unsupported <- which(!empty & !(types %in% c("POLYGON", "MULTIPOLYGON")))
  if (length(unsupported)) {
    k <- unsupported[1L]
    abort_bad_input(sprintf(paste(
      "`x` must hold POLYGON or MULTIPOLYGON geometries only, but geometry %d is a %s;",
      "convert it with sf::st_cast() if it bounds an area."), k, types[k]),
      "cobaltWren_bad_region", call)
  }
  if (all(empty)) {
    abort_bad_input("`x` must hold at least one polygon, but all its geometries are empty.",
                    "cobaltWren_bad_region", call)
  }
  if (isTRUE(sf::st_is_longlat(geometry))) {
    warn(paste("`x` has longitude and latitude coordinates (a geographic CRS): the region is the",
               "polygon with straight edges in degrees, and densities are per square degree.",
               "Project it first with sf::st_transform() to work in distances."),
         "cobaltWren_longlat", call)
  }
  polygons <- list()
  feature <- integer()
  for (k in which(!empty)) {
    g <- unclass(geometry[[k]])
    parts <- if (types[k] == "POLYGON") list(g) else g
    parts <- parts[vapply(parts, length, integer(1)) > 0L]
    polygons <- c(polygons, parts)
    feature <- c(feature, rep(k, length(parts)))
  }
  regions <- lapply(seq_along(polygons), function(i) {
    rings <- lapply(polygons[[i]], function(ring) ring[, 1:2, drop = FALSE])
    with_context(sprintf("Polygon %d (of geometry %d) of `x`", i, feature[i]), call,
                 region_polygon(rings, rule = "evenodd"))
  })
  region <- if (length(regions) == 1L) regions[[1L]] else do.call(region_union, regions)
  n_rings <- sum(vapply(polygons, length, integer(1)))
  n_vertices <- sum(vapply(regions, function(r) length(r$shape$x), integer(1)))
  region$label <- sprintf("sf %s: %d polygon%s, %d ring%s, %d vertices (even-odd rule%s)",
                          paste(unique(types[!empty]), collapse = "/"), length(polygons),
                          if (length(polygons) == 1L) "" else "s", n_rings,
                          if (n_rings == 1L) "" else "s", n_vertices,
                          if (length(polygons) > 1L) " within each polygon, their union" else "")
  # The coordinates mean something only in their CRS: fits and later uses
  # compare it.
  crs <- sf::st_crs(geometry)
  if (!is.na(crs)) region$crs <- crs
  region$spatial <- geometry  # for Window() of a fit
  region
}
