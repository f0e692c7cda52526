# The region constructors for shapes: balls, boxes, polygons and
# intersections of half-spaces. Each gives a per-point test and a vectorised
# one that run the same arithmetic (see the kernels in region.R).

#' Regions for density estimation
#'
#' A region is a bounded subset of d-dimensional space together with a
#' bounding box that contains it. The density estimator grows its trees
#' over the box and estimates, for every leaf, how much of the leaf lies
#' inside the region.
#'
#' * `region_ball()`: the closed ball of radius `radius` around `center`.
#' * `region_box()`: the closed axis-aligned box `[lower, upper]`.
#' * `region_polygon()`: a simple or self-intersecting polygon in the plane,
#'   with vertices `(x[i], y[i])`; the edge from the last vertex back to the
#'   first is implied. With `rule = "evenodd"` a point is inside when a ray
#'   from it crosses the boundary an odd number of times; with
#'   `rule = "winding"` when the boundary winds around it a non-zero number
#'   of times (the two agree for polygons that do not cross themselves).
#' * `region_halfspaces()`: the points of the box `[lower, upper]` with
#'   `A %*% x <= b`, row by row. An intersection of half-spaces may be
#'   unbounded, hence the box.
#' * `region_function()`: the points of the box `[lower, upper]` at which the
#'   R function `f` answers `TRUE`.
#'
#' Every region is closed: points on its boundary count as inside (for the
#' polygon: points whose distance to an edge is exactly zero in floating-point
#' arithmetic). Points outside the bounding box, and points with a missing
#' coordinate, are outside every region. Use [contains()] to test points, and
#' [region_intersect()] and friends (or `&`, `|`, `!`) to combine regions.
#' A region is a plain list (class `"cobaltWren_region"`) with the fields
#' `dim`, `lower`, `upper` (the bounding box), `contains` (a function of one
#' point), `contains_rows` (a function of a matrix of points as rows, or
#' `NULL`), `cpp` (for a compiled region, its C++ source; see [region_cpp()])
#' and `label`; it survives [saveRDS()] and can be sent to cluster workers.
#'
#' @param center Numeric vector: the centre of the ball; its length is the
#'   dimension.
#' @param radius One positive finite number.
#' @param lower,upper Numeric vectors of finite values, one per dimension,
#'   with `lower < upper` in every coordinate: the corners of the box.
#' @param x,y Numeric vectors of the same length (at least 3): the vertices'
#'   coordinates. A closing vertex equal to the first may be given or left
#'   out.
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
#'   [region_intersect()].
#' @examples
#' disc <- region_ball(c(0, 0), 1)
#' disc
#' contains(disc, rbind(c(0, 0), c(1, 0), c(1, 1)))
#'
#' square <- region_box(c(0, 0), c(1, 1))
#' triangle <- region_polygon(x = c(0, 1, 0), y = c(0, 0, 1))
#' contains(triangle, c(0.5, 0.5))    # on the hypotenuse: inside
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
  center <- check_finite_vector(center, "center")
  radius <- check_number(radius, "radius", min = 0, open_min = TRUE, finite = TRUE)
  r2 <- radius * radius
  rows <- function(m) {
    s <- 0
    for (j in seq_along(center)) s <- s + (m[, j] - center[j]) * (m[, j] - center[j])
    inside <- s <= r2
    inside & !is.na(inside)
  }
  new_region(center - radius, center + radius, contains = point_from_rows(rows),
             contains_rows = rows,
             label = sprintf("ball of radius %s around %s", format_number(radius),
                             format_point(center)))
}

#' @rdname regions
#' @order 3
#' @export
region_box <- function(lower, upper) {
  box <- check_box(lower, upper)
  lower <- box$lower
  upper <- box$upper
  new_region(lower, upper,
             contains = function(x) point_in_box(x, lower, upper),
             contains_rows = function(m) rows_in_box(m, lower, upper),
             label = sprintf("box %s", format_box(lower, upper)))
}

#' @rdname regions
#' @order 4
#' @export
region_polygon <- function(x, y, rule = c("evenodd", "winding")) {
  call <- sys.call()
  rule <- match.arg(rule)
  x <- check_finite_vector(x, "x")
  y <- check_finite_vector(y, "y", length(x))
  n <- length(x)
  if (n > 1L && x[n] == x[1L] && y[n] == y[1L]) {
    x <- x[-n]
    y <- y[-n]
    n <- n - 1L
  }
  if (n < 3L) abort_arg("x", "the coordinates of at least 3 vertices", x, call)
  if (min(x) == max(x) || min(y) == max(y)) {
    abort_bad_input(paste("`x` and `y` must span a polygon of positive area, not lie on one line",
                          "parallel to an axis."), call = call)
  }
  box <- list(lower = c(min(x), min(y)), upper = c(max(x), max(y)))
  winding <- rule == "winding"
  next_vertex <- c(seq_len(n)[-1L], 1L)
  rows <- function(m) {
    px <- m[, 1L]
    py <- m[, 2L]
    on_boundary <- logical(length(px))
    turns <- integer(length(px))   # signed crossings of the ray to the right
    crossings <- integer(length(px))
    for (k in seq_len(n)) {
      x1 <- x[k]
      y1 <- y[k]
      x2 <- x[next_vertex[k]]
      y2 <- y[next_vertex[k]]
      # > 0 when the point is left of the edge (x1, y1) -> (x2, y2)
      side <- (x2 - x1) * (py - y1) - (px - x1) * (y2 - y1)
      on_boundary <- on_boundary | (side == 0 & px >= min(x1, x2) & px <= max(x1, x2) &
                                      py >= min(y1, y2) & py <= max(y1, y2))
      up <- y1 <= py & y2 > py & side > 0
      down <- y1 > py & y2 <= py & side < 0
      turns <- turns + up - down
      crossings <- crossings + up + down
    }
    inside <- on_boundary | (if (winding) turns != 0L else crossings %% 2L == 1L)
    inside & !is.na(inside)
  }
  new_region(box$lower, box$upper, contains = point_from_rows(rows), contains_rows = rows,
             label = sprintf("polygon with %d vertices (%s rule)", n,
                             if (winding) "winding" else "even-odd"))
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
  lower <- box$lower
  upper <- box$upper
  rows <- function(m) {
    inside <- rows_in_box(m, lower, upper)
    for (i in seq_len(nrow(A))) {
      s <- 0
      for (j in seq_len(ncol(A))) s <- s + A[i, j] * m[, j]
      inside <- inside & s <= b[i]
    }
    inside & !is.na(inside)
  }
  new_region(lower, upper, contains = point_from_rows(rows), contains_rows = rows,
             label = sprintf("%d half-space%s A x <= b within box %s", nrow(A),
                             if (nrow(A) == 1L) "" else "s", format_box(lower, upper)))
}
