# The region constructors for shapes: balls, boxes, polygons and
# intersections of half-spaces. Each region keeps a plain description of
# its shape (`shape`), which the estimator tests in compiled code, beside
# its R tests, which run the same arithmetic in the same order.

#' Regions for density estimation
#'
#' A region is a bounded subset of d-dimensional space together with a
#' bounding box that contains it. The density estimator grows its trees
#' over the box and estimates, for every leaf, how much of the leaf lies
#' inside the region.
#'
#' * `region_ball()`: the closed ball of radius `radius` around `center`.
#' * `region_box()`: the closed axis-aligned box `[lower, upper]`.
#' * `region_polygon()`: a polygon in the plane, with one or more rings
#'   (closed chains of vertices; the edge from a ring's last vertex back to
#'   its first is implied). Several rings describe holes and separate
#'   pieces. With `rule = "evenodd"` a point is inside when a ray from it
#'   crosses the boundary an odd number of times, so a ring inside another
#'   is a hole whatever its direction; with `rule = "winding"` when the
#'   boundary winds around it a non-zero number of times, so a hole must run
#'   the other way round than the ring around it. The two agree for rings
#'   that neither cross nor contain one another.
#' * `region_halfspaces()`: the points of the box `[lower, upper]` with
#'   `A %*% x <= b`, row by row. An intersection of half-spaces may be
#'   unbounded, hence the box.
#' * `region_function()`: the points of the box `[lower, upper]` at which the
#'   R function `f` answers `TRUE`.
#'
#' The shapes (balls, boxes, polygons, half-spaces) and their combinations
#' with `&`, `|` and `!` are tested by the estimator in the package's own
#' compiled code: they need no compiler and are about as fast as a
#' [region_cpp()] region. A region that mixes them with [region_function()]
#' or [region_cpp()] regions is tested through R (its compiled parts from R).
#' The compiled test and [contains()] give the same verdict on every point.
#'
#' @section Boundaries:
#' Every region is closed: points on its boundary count as inside, points
#' outside its bounding box and points with a missing coordinate are
#' outside. Precisely:
#' * box: `lower <= x & x <= upper` in every coordinate, exactly.
#' * ball: the squared distance is summed in double precision, coordinate by
#'   coordinate, after every difference `x - center` and the radius are
#'   multiplied by the power of two that brings the radius into `[1, 2)`; a
#'   point is inside when that sum is at most the scaled radius squared. The
#'   scaling changes no bit of the usual arithmetic but keeps it from
#'   overflowing or underflowing, so a ball of radius `1e200` does not
#'   contain `(1e200, 1e200)`, and scaling a ball and a point by a power of
#'   two does not change the verdict.
#' * half-spaces: each row of `A` and the point are scaled by powers of two
#'   in the same way before the products `A %*% x` are summed in order;
#'   `b` is scaled alike.
#' * polygon: exact. A point is on the boundary when it lies exactly on an
#'   edge (vertices included), and the crossings are counted exactly: there
#'   is no rounding in the orientation tests. The coordinates are first
#'   scaled by the power of two that brings the largest vertex coordinate
#'   into `[1, 2)`; this is exact for every coordinate that is 0 or at least
#'   `2^-485` (about `1e-146`) times that largest one in absolute value,
#'   while tinier coordinates may be rounded.
#'
#' A region with no volume (a polygon that encloses no area, an
#' intersection of boxes that only touch, a ball too small to change its
#' centre's coordinates) is refused with an error of class
#' `"cobaltWren_no_volume"`: every density on it would be 0.
#'
#' @section Structure:
#' A region is a plain list (class `"cobaltWren_region"`) with the fields
#' `dim`, `lower`, `upper` (the bounding box), `contains` (a function of one
#' point), `contains_rows` (a function of a matrix of points as rows, or
#' `NULL`), `cpp` (for a compiled region, its C++ source; see
#' [region_cpp()]), `shape` (for the package's shapes and their
#' combinations, a plain list describing the shape, which the estimator
#' tests natively) and `label`. It survives [saveRDS()] and can be sent to
#' cluster workers; [validate_region()] checks one read back from a file.
#'
#' @param center Numeric vector: the centre of the ball; its length is the
#'   dimension.
#' @param radius One positive finite number.
#' @param lower,upper Numeric vectors of finite values, one per dimension,
#'   with `lower < upper` in every coordinate: the corners of the box.
#' @param x,y The polygon's vertices, in one of these forms:
#'   * `x` and `y` numeric vectors of the same length: the coordinates, with
#'     `NA` (in both) between rings;
#'   * `x` alone, a 2-column numeric matrix, or a data frame or list with
#'     numeric `x` and `y`, again with `NA` rows between rings;
#'   * `x` alone, a list of rings, each a 2-column numeric matrix or a data
#'     frame or list with `x` and `y`.
#'
#'   Every ring has at least 3 vertices; a closing vertex equal to the
#'   ring's first may be given or left out.
#' @param rule `"evenodd"` (default) or `"winding"`: the fill rule of a
#'   polygon.
#' @param A Numeric matrix with one row per half-space and one column per
#'   dimension (a vector is taken as one row).
#' @param b Numeric vector with one bound per row of `A`.
#' @param f For `region_function()`: an R function. With
#'   `vectorised = FALSE`, a function of one point (a numeric vector of length
#'   d) returning `TRUE` or `FALSE`; with `vectorised = TRUE`, a function of a
#'   numeric matrix (one point per row) returning one `TRUE` or `FALSE` per
#'   row. Numbers are accepted too (0 is outside); `NA` is an error. `f` is
#'   called only for points inside the box.
#' @param vectorised `TRUE` when `f` takes a matrix of points. The estimator
#'   then calls it with the points of many leaves at once instead of once per
#'   point, which is much faster.
#' @return A region: a list of class `"cobaltWren_region"`.
#' @seealso [region_cpp()] for a compiled region, [contains()],
#'   [region_intersect()], [validate_region()].
#' @examples
#' disc <- region_ball(c(0, 0), 1)
#' disc
#' contains(disc, rbind(c(0, 0), c(1, 0), c(1, 1)))
#'
#' square <- region_box(c(0, 0), c(1, 1))
#' triangle <- region_polygon(x = c(0, 1, 0), y = c(0, 0, 1))
#' contains(triangle, c(0.5, 0.5))    # on the hypotenuse: inside
#'
#' # a square with a square hole, and a separate triangle: three rings
#' frame <- region_polygon(list(cbind(c(0, 4, 4, 0), c(0, 0, 4, 4)),
#'                              cbind(c(1, 3, 3, 1), c(1, 1, 3, 3)),
#'                              list(x = c(5, 6, 5), y = c(0, 0, 1))))
#' contains(frame, rbind(c(0.5, 2), c(2, 2), c(5.2, 0.2)))
#' # the same rings separated by NA
#' frame2 <- region_polygon(c(0, 4, 4, 0, NA, 1, 3, 3, 1, NA, 5, 6, 5),
#'                          c(0, 0, 4, 4, NA, 1, 1, 3, 3, NA, 0, 0, 1))
#' identical(contains(frame2, c(2, 2)), FALSE)
#'
#' # the strip 0 <= x1 - x2 <= 1 within a box
#' strip <- region_halfspaces(rbind(c(1, -1), c(-1, 1)), c(1, 0),
#'                            lower = c(-2, -2), upper = c(2, 2))
#' contains(strip, c(1, 0.5))
#'
#' annulus <- region_function(function(p) sum(p^2) >= 0.25,
#'                            lower = c(-1, -1), upper = c(1, 1))
#' contains(annulus & disc, c(0.8, 0))
#' @name regions
#' @order 1
NULL

#' @rdname regions
#' @order 2
#' @export
region_ball <- function(center, radius) {
  call <- sys.call()
  center <- check_finite_vector(center, "center")
  radius <- check_number(radius, "radius", min = 0, open_min = TRUE, finite = TRUE)
  lower <- center - radius
  upper <- center + radius
  if (!all(is.finite(lower) & is.finite(upper))) {
    abort_bad_input(sprintf(paste("The ball's bounding box `center` +/- `radius` must be finite,",
                                  "but it overflows the double range (about 1.8e308) in",
                                  "coordinate %d."),
                            which(!(is.finite(lower) & is.finite(upper)))[1L]), call = call)
  }
  if (any(!(lower < upper))) {
    j <- which(!(lower < upper))[1L]
    abort_no_volume(sprintf(paste("The ball has no volume in floating point: `center` +/- `radius`",
                                  "rounds to the centre %s in coordinate %d."),
                            format_number(center[j]), j), call)
  }
  shape <- list(kind = "ball", center = center, radius = radius)
  new_shape_region(shape, lower, upper,
                   sprintf("ball of radius %s around %s", format_number(radius),
                           format_point(center)))
}

#' @rdname regions
#' @order 3
#' @export
region_box <- function(lower, upper) {
  box <- check_box(lower, upper)
  shape <- list(kind = "box", lower = box$lower, upper = box$upper)
  new_shape_region(shape, box$lower, box$upper, sprintf("box %s", format_box(box$lower, box$upper)))
}

#' @rdname regions
#' @order 4
#' @export
region_polygon <- function(x, y = NULL, rule = c("evenodd", "winding")) {
  call <- sys.call()
  rule <- match.arg(rule)
  rings <- polygon_rings(x, y, call)
  shape <- list(kind = "polygon", x = rings$x, y = rings$y, rings = rings$rings, rule = rule)
  index <- polygon_index(shape)
  if (!polygon_encloses_area(index)) {
    abort_no_volume(paste("`x` and `y` must span a polygon of positive area, but its boundary",
                          "encloses no area (all of it lies on lines that it runs along back and",
                          "forth)."), call)
  }
  rows <- function(m) polygon_rows_inside(index, m)
  n <- length(rings$x)
  label <- sprintf("polygon with %d vertices%s (%s rule)", n,
                   if (length(rings$rings) > 1L) sprintf(" in %d rings", length(rings$rings)) else "",
                   if (rule == "winding") "winding" else "even-odd")
  new_region(c(min(rings$x), min(rings$y)), c(max(rings$x), max(rings$y)),
             contains = point_from_rows(rows), contains_rows = rows, shape = shape, label = label)
}

#' @rdname regions
#' @order 5
#' @export
region_halfspaces <- function(A, b, lower, upper) {
  if (is.numeric(A) && is.null(dim(A))) A <- matrix(A, nrow = 1L)
  if (!is.numeric(A) || !is.matrix(A) || nrow(A) < 1L || ncol(A) < 1L || !all(is.finite(A))) {
    abort_arg("A", "a numeric matrix of finite values (one row per half-space)", A)
  }
  storage.mode(A) <- "double"
  A <- unname(A)
  b <- check_finite_vector(b, "b", nrow(A))
  box <- check_box(lower, upper, ncol(A))
  shape <- list(kind = "halfspaces", A = A, b = b, lower = box$lower, upper = box$upper)
  new_shape_region(shape, box$lower, box$upper,
                   sprintf("%d half-space%s A x <= b within box %s", nrow(A),
                           if (nrow(A) == 1L) "" else "s", format_box(box$lower, box$upper)))
}

# A region of one of the shapes above, with its R tests built from its
# description.
new_shape_region <- function(shape, lower, upper, label) {
  rows <- switch(shape$kind,
                 ball = ball_rows_test(shape),
                 box = function(m) rows_in_box(m, shape$lower, shape$upper),
                 halfspaces = halfspaces_rows_test(shape))
  new_region(lower, upper, contains = point_from_rows(rows), contains_rows = rows, shape = shape,
             label = label)
}

abort_no_volume <- function(message, call) {
  abort_bad_input(paste(message, "The region would have no volume, so every density on it would be 0."),
                  "cobaltWren_no_volume", call)
}

# ---- the tests -------------------------------------------------------------------
# The same operations in the same order as shape_contains() in
# shape_geometry.h. Missing coordinates are outside.

ball_rows_test <- function(shape) {
  center <- shape$center
  scale <- 2^-as.double(binary_exponent(shape$radius))
  scaled_radius <- shape$radius * scale
  radius2 <- scaled_radius * scaled_radius
  function(m) {
    s <- 0
    for (j in seq_along(center)) {
      u <- (m[, j] - center[j]) * scale
      s <- s + u * u
    }
    inside <- s <= radius2
    inside & !is.na(inside)
  }
}

halfspaces_rows_test <- function(shape) {
  lower <- shape$lower
  upper <- shape$upper
  point_scale <- 2^-as.double(binary_exponent(max(abs(c(lower, upper)))))
  row_scale <- 2^-as.double(vapply(seq_len(nrow(shape$A)), function(i) {
    binary_exponent(max(abs(shape$A[i, ])))
  }, integer(1)))
  A <- shape$A * row_scale
  b <- (shape$b * row_scale) * point_scale
  function(m) {
    inside <- rows_in_box(m, lower, upper)
    x <- m * point_scale
    for (i in seq_len(nrow(A))) {
      s <- 0
      for (j in seq_len(ncol(A))) s <- s + A[i, j] * x[, j]
      inside <- inside & s <= b[i]
    }
    inside & !is.na(inside)
  }
}

# The e with 2^e <= m < 2^(e + 1), for m > 0, limited to [-1022, 1023] so
# that 2^-e is a double (0 for m = 0): what C's frexp() gives, less one.
binary_exponent <- function(m) {
  if (!(m > 0)) return(0L)
  e <- floor(log2(m))
  while (2^e > m) e <- e - 1
  while (2^(e + 1) <= m) e <- e + 1
  as.integer(min(max(e, -1022), 1023))
}
