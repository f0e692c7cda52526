# Regions: bounded subsets of d-dimensional space, as plain lists so they
# survive saveRDS() and travel to cluster workers. Every region is contained
# in its bounding box: `contains` is FALSE outside [lower, upper].

# ---------------------------------------------------------------------------
# Checks and formatting used only by the region code

abort_region <- function(message, call = sys.call(-1L), class = NULL) {
  stop(errorCondition(message, class = c(class, "cobaltWren_bad_argument"), call = call))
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
    abort_region(sprintf(
      "`upper` must be greater than `lower` in every coordinate, but in coordinate %d `lower` is %s and `upper` is %s.",
      j, format_number(lower[j]), format_number(upper[j])), call)
  }
  list(lower = lower, upper = upper)
}

check_region <- function(x, arg, call = sys.call(-1L)) {
  if (!is_region(x)) {
    abort_arg(arg, "a region (built with region_ball(), region_box(), region_cpp(), ...)", x, call)
  }
  x
}

format_number <- function(x) trimws(formatC(x, digits = 7L, format = "g"))

format_point <- function(x) paste0("(", paste(format_number(x), collapse = ", "), ")")

format_box <- function(lower, upper) {
  paste(sprintf("[%s, %s]", format_number(lower), format_number(upper)), collapse = " x ")
}

# ---------------------------------------------------------------------------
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

new_region <- function(lower, upper, contains, contains_rows = NULL, cpp = NULL, label) {
  structure(list(dim = length(lower), lower = lower, upper = upper, contains = contains,
                 contains_rows = contains_rows, cpp = cpp, label = label),
            class = "cobaltWren_region")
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

# ---------------------------------------------------------------------------
# Constructors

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
#'   then calls it once per leaf instead of once per point, which is much
#'   faster.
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
NULL

#' @rdname regions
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
    abort_region("`x` and `y` must span a polygon of positive area, not lie on one line parallel to an axis.",
                 call)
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

#' @rdname regions
#' @export
region_function <- function(f, lower, upper, vectorised = FALSE) {
  f_name <- substitute(f)
  f <- check_function(f, "f")
  box <- check_box(lower, upper)
  vectorised <- check_flag(vectorised, "vectorised")
  lower <- box$lower
  upper <- box$upper
  label <- sprintf("%s R function%s within box %s", if (vectorised) "vectorised" else "pointwise",
                   if (is.name(f_name)) paste0(" `", as.character(f_name), "`") else "",
                   format_box(lower, upper))
  if (vectorised) {
    rows <- function(m) {
      inside <- rows_in_box(m, lower, upper)
      if (!any(inside)) return(inside)
      points <- if (all(inside)) m else m[inside, , drop = FALSE]
      inside[inside] <- function_verdicts(f(points), points)
      inside
    }
    return(new_region(lower, upper, contains = point_from_rows(rows), contains_rows = rows,
                      label = label))
  }
  contains <- function(x) point_in_box(x, lower, upper) && function_verdict(f(x), x)
  new_region(lower, upper, contains = contains, label = label)
}

function_verdict <- function(v, x) {
  if (isTRUE(v)) return(TRUE)
  if (isFALSE(v)) return(FALSE)
  if (is.numeric(v) && length(v) == 1L && !is.na(v)) return(v != 0)
  stop(errorCondition(
    sprintf("The region's function `f` must return TRUE or FALSE, but at the point %s it returned %s.",
            format_point(x), describe(v)),
    class = "cobaltWren_bad_verdict", call = NULL))
}

function_verdicts <- function(v, points) {
  n <- nrow(points)
  if ((is.logical(v) || is.numeric(v)) && length(v) == n && !anyNA(v)) {
    return(as.vector(v != 0))
  }
  if ((is.logical(v) || is.numeric(v)) && length(v) == n) {
    i <- which(is.na(v))[1L]
    problem <- sprintf("NA for the point %s (row %d)", format_point(points[i, ]), i)
  } else {
    problem <- describe(v)
  }
  stop(errorCondition(
    sprintf("The region's vectorised function `f` must return one TRUE or FALSE per row of its %d-row matrix, but it returned %s.",
            n, problem),
    class = "cobaltWren_bad_verdict", call = NULL))
}

# ---------------------------------------------------------------------------
# Combinators

region_arguments <- function(regions, call) {
  if (length(regions) == 0L) abort_region("At least one region is needed.", call)
  for (i in seq_along(regions)) {
    check_region(regions[[i]], sprintf("..%d", i), call)
  }
  dims <- vapply(regions, function(r) r$dim, integer(1))
  if (any(dims != dims[1L])) {
    i <- which(dims != dims[1L])[1L]
    abort_region(sprintf("All regions must have the same dimension, but region 1 is %d-D and region %d is %d-D.",
                         dims[1L], i, dims[i]), call)
  }
  regions
}

all_compiled <- function(regions) all(vapply(regions, function(r) !is.null(r$cpp), logical(1)))

all_vectorised <- function(regions) {
  all(vapply(regions, function(r) !is.null(r$contains_rows), logical(1)))
}

paren_labels <- function(regions, op) {
  paste(vapply(regions, function(r) paste0("(", r$label, ")"), ""), collapse = op)
}

#' Combine regions
#'
#' * `region_intersect()` (or `a & b`): the points inside every region. Its
#'   bounding box is the intersection of the regions' boxes.
#' * `region_union()` (or `a | b`): the points inside at least one region.
#'   Its bounding box is the smallest box holding all the regions' boxes.
#' * `region_complement()` (or `!a`): the points of the box `[lower, upper]`
#'   that are not inside `region`; by default the box is the region's own
#'   bounding box.
#'
#' In an intersection, a complement taken in its default box is taken again
#' in the bounding box of the other regions, so `a & !b` is `a` without `b`
#' even where `a` reaches beyond the box of `b`: an annulus is
#' `region_ball(c(0, 0), 1) & !region_ball(c(0, 0), 0.5)`. A complement with
#' an explicit box keeps it.
#'
#' Combining compiled regions ([region_cpp()]) gives a compiled region whose
#' C++ condition joins theirs with `&&`, `||` and `!`, so the combination is
#' still tested in compiled code. Combining a compiled region with an R one
#' gives an R region; its compiled parts are then evaluated from R. A
#' combination is vectorised over points when all its parts are.
#'
#' @param ... Regions of the same dimension (at least one).
#' @param region A region.
#' @param lower,upper The box within which the complement is taken: numeric
#'   vectors with one finite value per dimension, `lower < upper`.
#' @param e1,e2 Regions.
#' @return A region.
#' @examples
#' disc <- region_ball(c(0, 0), 1)
#' square <- region_box(c(0, 0), c(2, 2))
#' quarter <- disc & square
#' quarter
#' contains(quarter, rbind(c(0.5, 0.5), c(-0.5, 0.5)))
#'
#' holed <- region_box(c(-2, -2), c(2, 2)) & !region_ball(c(0, 0), 1)
#' contains(holed, rbind(c(0, 0), c(1.5, 1.5)))
#' @name region_combinators
NULL

#' @rdname region_combinators
#' @export
region_intersect <- function(...) {
  call <- sys.call()
  regions <- region_arguments(list(...), call)
  if (length(regions) == 1L) return(regions[[1L]])
  overlap <- function(regions) {
    lower <- Reduce(pmax, lapply(regions, `[[`, "lower"))
    upper <- Reduce(pmin, lapply(regions, `[[`, "upper"))
    if (any(lower > upper)) {
      j <- which(lower > upper)[1L]
      abort_region(sprintf("The regions do not overlap: their bounding boxes are disjoint in coordinate %d.", j),
                   call)
    }
    list(lower = lower, upper = upper)
  }
  # `a & !b` means a without b: a complement taken in its region's own box
  # (the default) is taken again in the box of the other regions, which can
  # be larger.
  relative <- vapply(regions, function(r) !is.null(r$complement_of), logical(1))
  if (any(relative) && !all(relative)) {
    box <- overlap(regions[!relative])
    regions[relative] <- lapply(regions[relative], function(r) {
      region_complement(r$complement_of, box$lower, box$upper)
    })
  }
  box <- overlap(regions)
  lower <- box$lower
  upper <- box$upper
  label <- paren_labels(regions, " & ")
  if (all_compiled(regions)) {
    conditions <- vapply(regions, function(r) r$cpp$condition, "")
    return(new_compiled_region(paste0("(", conditions, ")", collapse = " && "), lower, upper,
                               label))
  }
  contains <- function(x) {
    for (r in regions) if (!r$contains(x)) return(FALSE)
    TRUE
  }
  contains_rows <- NULL
  if (all_vectorised(regions)) {
    contains_rows <- function(m) {
      inside <- rep(TRUE, nrow(m))
      for (r in regions) {
        open <- which(inside)
        if (length(open) == 0L) break
        inside[open] <- r$contains_rows(if (length(open) == nrow(m)) m else m[open, , drop = FALSE])
      }
      inside
    }
  }
  new_region(lower, upper, contains, contains_rows, label = label)
}

#' @rdname region_combinators
#' @export
region_union <- function(...) {
  regions <- region_arguments(list(...), sys.call())
  if (length(regions) == 1L) return(regions[[1L]])
  lower <- Reduce(pmin, lapply(regions, `[[`, "lower"))
  upper <- Reduce(pmax, lapply(regions, `[[`, "upper"))
  label <- paren_labels(regions, " | ")
  if (all_compiled(regions)) {
    conditions <- vapply(regions, function(r) r$cpp$condition, "")
    return(new_compiled_region(paste0("(", conditions, ")", collapse = " || "), lower, upper,
                               label))
  }
  contains <- function(x) {
    for (r in regions) if (r$contains(x)) return(TRUE)
    FALSE
  }
  contains_rows <- NULL
  if (all_vectorised(regions)) {
    contains_rows <- function(m) {
      inside <- rep(FALSE, nrow(m))
      for (r in regions) {
        open <- which(!inside)
        if (length(open) == 0L) break
        inside[open] <- r$contains_rows(if (length(open) == nrow(m)) m else m[open, , drop = FALSE])
      }
      inside
    }
  }
  new_region(lower, upper, contains, contains_rows, label = label)
}

#' @rdname region_combinators
#' @export
region_complement <- function(region, lower = region$lower, upper = region$upper) {
  default_box <- missing(lower) && missing(upper)
  region <- check_region(region, "region")
  box <- check_box(lower, upper, region$dim)
  lower <- box$lower
  upper <- box$upper
  label <- sprintf("not (%s) within box %s", region$label, format_box(lower, upper))
  if (!is.null(region$cpp)) {
    complement <- new_compiled_region(paste0(cpp_box_condition(lower, upper), " && !(",
                                             region$cpp$condition, ")"),
                                      lower, upper, label)
  } else {
    contains <- function(x) point_in_box(x, lower, upper) && !region$contains(x)
    contains_rows <- NULL
    if (!is.null(region$contains_rows)) {
      contains_rows <- function(m) rows_in_box(m, lower, upper) & !region$contains_rows(m)
    }
    complement <- new_region(lower, upper, contains, contains_rows, label = label)
  }
  # Marks a complement in the default box, which region_intersect() may
  # take again in a larger one.
  if (default_box) complement$complement_of <- region
  complement
}

#' @rdname region_combinators
#' @export
Ops.cobaltWren_region <- function(e1, e2) {
  switch(.Generic,
         "&" = region_intersect(e1, e2),
         "|" = region_union(e1, e2),
         "!" = region_complement(e1),
         stop(errorCondition(
           sprintf("`%s` is not defined for regions; combine regions with `&`, `|` and `!`.", .Generic),
           class = "cobaltWren_bad_argument", call = NULL)))
}

# ---------------------------------------------------------------------------
# Testing points and printing

#' Test which points lie inside a region
#'
#' @param region A region (see [regions]).
#' @param points One point as a numeric vector of length `region$dim`, or
#'   several as the rows of a numeric matrix (or data frame) with
#'   `region$dim` columns.
#' @return A logical vector: one element for a single point, one per row for
#'   a matrix. Points on the boundary are inside; points with a missing
#'   coordinate are outside (for the package's own regions).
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
    storage.mode(points) <- "double"
    if (nrow(points) == 0L) return(logical(0))
    if (!is.null(region$contains_rows)) {
      return(as.vector(region$contains_rows(unname(points))))
    }
    return(vapply(seq_len(nrow(points)), function(i) region$contains(points[i, ]), logical(1)))
  }
  if (is.numeric(points) && is.null(dim(points)) && length(points) == d) {
    return(region$contains(as.double(points)))
  }
  abort_arg("points", sprintf("a numeric vector of length %d or a numeric matrix with %d column%s",
                              d, d, if (d == 1L) "" else "s"), points)
}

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

# ---------------------------------------------------------------------------
# What the density estimator hands to the native code

# The predicate argument of the native estimator for `region`: the external
# pointer of a compiled region (compiled on first use in this session), the
# vectorised R predicate when there is one, else the per-point R predicate.
# A bare function or external pointer is passed through as the caller's own.
region_native_predicate <- function(region) {
  if (is.function(region) || typeof(region) == "externalptr") return(region)
  region <- check_region(region, "region")
  if (!is.null(region$cpp)) return(compiled_region_unit(region$cpp$condition)$pointer)
  if (!is.null(region$contains_rows)) return(vectorised_predicate(region$contains_rows))
  region$contains
}

# A region object carries only source code and R functions; an external
# pointer anywhere in it is an address in this process and would arrive on a
# cluster worker as a null pointer.
is_portable_region <- function(region) !holds_external_pointer(unclass(region))

holds_external_pointer <- function(x) {
  if (typeof(x) == "externalptr") return(TRUE)
  if (is.list(x)) return(any(vapply(x, holds_external_pointer, logical(1))))
  FALSE
}

portable_region_message <- function() {
  paste("a bare external pointer cannot be sent to cluster workers;",
        "build the region with region_cpp() so that workers can recompile it from its source")
}

check_portable_region <- function(region, arg, call = sys.call(-1L)) {
  if (!is_portable_region(region)) {
    stop(errorCondition(sprintf("`%s` holds an external pointer: %s.", arg, portable_region_message()),
                        class = c("cobaltWren_not_portable", "cobaltWren_bad_argument"),
                        call = call))
  }
  region
}
