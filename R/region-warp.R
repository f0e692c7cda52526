# Warp nodes: a shape seen through a separable, piecewise-linear, strictly
# increasing map T (the "marginal" warp of R/density-warp.R). The node's
# points are the u of the map's box [T(lower), T(upper)] whose T^-1(u) lies
# inside the part; its description is
#   list(kind = "warp", knots = <list of d vectors>, values = <list of d vectors>,
#        part = <the part's description>),
# which shape_geometry.h tests in compiled code with the same T^-1, double
# for double, as warp_inverse().

# The region of the warp node of the map `map` (its `knots` and `values`)
# over the shape region `region`.
warp_node_region <- function(region, map, call = sys.call(-1L)) {
  if (region_kind(region) != "shape") {
    abort_bad_input("A warp node needs a region of the package's shapes.", "cobaltWren_bad_shape",
                    call)
  }
  axes <- check_warp_axes(map$knots, map$values, region$dim, call)
  shape <- list(kind = "warp", knots = axes$knots, values = axes$values, part = region$shape)
  lower <- vapply(axes$values, function(v) v[1L], numeric(1))
  upper <- vapply(axes$values, function(v) v[length(v)], numeric(1))
  rows <- warp_node_rows_test(shape, region$contains_rows)
  new_region(lower, upper, contains = point_from_rows(rows), contains_rows = rows, shape = shape,
             label = sprintf("%s, warped", region$label))
}

# The node's R test: the map's box, then the part's R test at T^-1(u), the
# same operations as the compiled node's.
warp_node_rows_test <- function(shape, part_rows) {
  map <- list(knots = shape$knots, values = shape$values)
  lower <- vapply(shape$values, function(v) v[1L], numeric(1))
  upper <- vapply(shape$values, function(v) v[length(v)], numeric(1))
  force(part_rows)
  function(m) {
    inside <- rows_in_box(m, lower, upper)
    open <- which(inside)
    if (length(open)) {
      inside[open] <- part_rows(warp_inverse(map, m[open, , drop = FALSE]))
    }
    inside
  }
}

# Knots and values of a warp node: a list of `d` double vectors each, of the
# same length (at least 2) per coordinate, finite and strictly increasing.
check_warp_axes <- function(knots, values, d, call) {
  one <- function(v, name, j) {
    what <- sprintf("`%s[[%d]]`", name, j)
    if (!is.numeric(v) || !is.null(dim(v)) || length(v) < 2L || !all(is.finite(v))) {
      abort_bad_input(sprintf("%s of a warp node must hold at least 2 finite numbers, not %s.",
                              what, describe(v)), "cobaltWren_bad_shape", call)
    }
    v <- as.double(unname(v))
    if (!all(v[-1L] > v[-length(v)])) {
      abort_bad_input(sprintf("%s of a warp node must be strictly increasing.", what),
                      "cobaltWren_bad_shape", call)
    }
    v
  }
  for (name in c("knots", "values")) {
    x <- if (name == "knots") knots else values
    if (!is.list(x) || is.object(x) || length(x) != d) {
      abort_bad_input(sprintf("`%s` of a warp node must be a list of %d vectors, one per coordinate, not %s.",
                              name, d, describe(x)), "cobaltWren_bad_shape", call)
    }
  }
  knots <- lapply(seq_len(d), function(j) one(knots[[j]], "knots", j))
  values <- lapply(seq_len(d), function(j) one(values[[j]], "values", j))
  for (j in seq_len(d)) {
    if (length(knots[[j]]) != length(values[[j]])) {
      abort_bad_input(sprintf("`values[[%d]]` of a warp node must have as many numbers as `knots[[%d]]` (%d), not %d.",
                              j, j, length(knots[[j]]), length(values[[j]])),
                      "cobaltWren_bad_shape", call)
    }
  }
  list(knots = knots, values = values)
}
