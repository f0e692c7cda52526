# Polygons with one or more rings: the rings from the forms a caller may
# give them in, an index of the edges by horizontal bands, the test of
# points against it and the check that a polygon encloses some area.
#
# The test is exact. The coordinates are first multiplied by a power of two
# that brings the largest vertex coordinate into [1, 2), which changes no
# bit unless a product underflows, and every orientation sign is then
# computed exactly: a floating-point filter decides almost always, and
# error-free transformations decide the rest. shape_geometry.h runs the
# same test, operation for operation, on the same numbers.

# The vertices of every ring one after another in `x` and `y`, and the
# number of vertices of each ring in `rings`. A closing vertex equal to the
# ring's first one is dropped.
polygon_rings <- function(x, y, call) {
  pieces <- if (!is.null(y)) {
    na_separated_rings(x, y, "x", "y", call)
  } else if (is.data.frame(x) || is_xy_list(x)) {
    if (!all(c("x", "y") %in% names(x))) {
      abort_arg("x", "a data frame with columns `x` and `y`", x, call)
    }
    na_separated_rings(x[["x"]], x[["y"]], "x$x", "x$y", call)
  } else if (is.matrix(x)) {
    if (!is.numeric(x) || ncol(x) != 2L) {
      abort_arg("x", "a numeric matrix with 2 columns (x and y)", x, call)
    }
    na_separated_rings(x[, 1L], x[, 2L], "x[, 1]", "x[, 2]", call)
  } else if (is.list(x) && length(x) > 0L) {
    lapply(seq_along(x), function(i) ring_from_element(x[[i]], i, call))
  } else {
    abort_arg("x", paste("numeric x coordinates with `y`, a 2-column matrix, a data frame",
                         "with `x` and `y`, or a list of rings"), x, call)
  }
  pieces <- lapply(pieces, drop_closing_vertex)
  sizes <- vapply(pieces, function(p) length(p$x), integer(1))
  if (length(pieces) == 0L || any(sizes < 3L)) {
    if (length(pieces) <= 1L) {
      abort_arg("x", "the coordinates of at least 3 vertices",
                if (length(pieces)) pieces[[1L]]$x else numeric(0), call)
    }
    k <- which(sizes < 3L)[1L]
    abort_bad_input(sprintf("Ring %d of the polygon must have at least 3 vertices, not %d.",
                            k, sizes[k]), call = call)
  }
  list(x = unlist(lapply(pieces, `[[`, "x")), y = unlist(lapply(pieces, `[[`, "y")),
       rings = sizes)
}

# A list with numeric vectors `x` and `y`, as xy.coords() would take it.
is_xy_list <- function(x) {
  is.list(x) && !is.data.frame(x) && all(c("x", "y") %in% names(x)) &&
    all(vapply(x[c("x", "y")], function(v) is.numeric(v) && is.null(dim(v)), logical(1)))
}

ring_from_element <- function(ring, i, call) {
  what <- sprintf("x[[%d]]", i)
  if (is.matrix(ring) && is.numeric(ring) && ncol(ring) == 2L) {
    return(one_ring(ring[, 1L], ring[, 2L], what, call))
  }
  if ((is.data.frame(ring) || is.list(ring)) && all(c("x", "y") %in% names(ring))) {
    return(one_ring(ring[["x"]], ring[["y"]], what, call))
  }
  abort_arg(what, "a ring: a 2-column numeric matrix or a list or data frame with `x` and `y`",
            ring, call)
}

one_ring <- function(x, y, what, call) {
  ok <- is.numeric(x) && is.numeric(y) && is.null(dim(x)) && is.null(dim(y)) &&
    length(x) == length(y) && all(is.finite(x)) && all(is.finite(y))
  if (!ok) {
    abort_bad_input(sprintf(paste("`%s` must hold finite x and y coordinates of equal length,",
                                  "not %s and %s."), what, describe(x), describe(y)), call = call)
  }
  list(x = as.double(x), y = as.double(y))
}

# Rings separated by NA (at the same positions in both coordinates).
na_separated_rings <- function(x, y, x_arg, y_arg, call) {
  if (!is.numeric(x) || !is.null(dim(x)) || length(x) == 0L) {
    abort_arg(x_arg, "a numeric vector of coordinates (NA between rings)", x, call)
  }
  if (!is.numeric(y) || !is.null(dim(y)) || length(y) != length(x)) {
    abort_arg(y_arg, sprintf("a numeric vector of length %d (as `%s`), with NA between rings",
                             length(x), x_arg), y, call)
  }
  x <- as.double(unname(x))
  y <- as.double(unname(y))
  gap <- is.na(x)
  if (!identical(gap, is.na(y))) {
    i <- which(gap != is.na(y))[1L]
    abort_bad_input(sprintf(paste("`%s` and `%s` must have their NAs (the breaks between rings)",
                                  "at the same positions, but at position %d only one is NA."),
                            x_arg, y_arg, i), call = call)
  }
  if (any(is.infinite(x) | is.infinite(y))) {
    abort_arg(if (any(is.infinite(x))) x_arg else y_arg, "finite coordinates (or NA between rings)",
              if (any(is.infinite(x))) x else y, call)
  }
  run <- cumsum(gap)[!gap]
  lapply(unname(split(seq_along(x)[!gap], run)), function(i) list(x = x[i], y = y[i]))
}

drop_closing_vertex <- function(ring) {
  n <- length(ring$x)
  if (n > 1L && ring$x[n] == ring$x[1L] && ring$y[n] == ring$y[1L]) {
    ring$x <- ring$x[-n]
    ring$y <- ring$y[-n]
  }
  ring
}

# ---- the edge index ------------------------------------------------------------

# Everything the test needs, built once per region: the scaled coordinates,
# every edge with its extent, and for each horizontal band of the bounding
# box the edges that reach into it.
polygon_index <- function(shape) {
  scale <- 2^-as.double(binary_exponent(max(abs(c(shape$x, shape$y)))))
  x <- shape$x * scale
  y <- shape$y * scale
  ends <- cumsum(shape$rings)
  following <- seq_along(x) + 1L
  following[ends] <- ends - shape$rings + 1L
  edges <- list(x1 = x, y1 = y, x2 = x[following], y2 = y[following])
  edges$xlo <- pmin(edges$x1, edges$x2)
  edges$xhi <- pmax(edges$x1, edges$x2)
  edges$ylo <- pmin(edges$y1, edges$y2)
  edges$yhi <- pmax(edges$y1, edges$y2)
  bands <- band_layout(edges$ylo, edges$yhi, min(y), max(y))
  # band_of() never decreases with y, so a point whose y lies within an
  # edge's range falls in one of the bands from that of the edge's lowest y
  # to that of its highest, whatever the rounding.
  first <- band_of(edges$ylo, bands)
  counts <- band_of(edges$yhi, bands) - first + 1L
  entry_band <- sequence(counts, from = first)
  entry_edge <- rep(seq_along(x), counts)
  list(scale = scale, winding = identical(shape$rule, "winding"), edges = edges,
       xmin = min(x), xmax = max(x), ymin = min(y), ymax = max(y), bands = bands,
       band_start = c(0L, cumsum(tabulate(entry_band, bands$count))),
       band_edges = entry_edge[order(entry_band)])
}

# Equal bands over [ymin, ymax], about as many as edges, fewer when long
# edges would fill every band (at most ~32 entries per edge in all).
band_layout <- function(ylo, yhi, ymin, ymax) {
  n_edges <- length(ylo)
  if (!(ymax > ymin)) return(list(count = 1L, ymin = ymin, per_unit = 0))
  spans <- sum(yhi - ylo) / (ymax - ymin)
  count <- as.integer(max(1, min(n_edges, floor(31 * n_edges / max(spans, 1)))))
  list(count = count, ymin = ymin, per_unit = count / (ymax - ymin))
}

# The band (1 to count) of each y: monotone in y.
band_of <- function(y, bands) {
  t <- (y - bands$ymin) * bands$per_unit
  k <- floor(t)
  k[!(t >= 1)] <- 0
  k[t >= bands$count] <- bands$count - 1L
  as.integer(k) + 1L
}

# ---- the test ------------------------------------------------------------------

# The verdicts for the rows of `m` (x in column 1, y in column 2). A point
# is inside when it lies on an edge, or when the boundary winds around it
# (winding rule) or a ray from it to the right crosses the boundary an odd
# number of times (even-odd rule); an edge counts as crossed when its lower
# end is at or below the point and its upper end above it.
polygon_rows_inside <- function(index, m) {
  n <- nrow(m)
  px <- m[, 1L] * index$scale
  py <- m[, 2L] * index$scale
  inside <- px >= index$xmin & px <= index$xmax & py >= index$ymin & py <= index$ymax
  inside <- inside & !is.na(inside)
  rows <- which(inside)
  if (length(rows) == 0L) return(inside)
  band <- band_of(py[rows], index$bands)
  counts <- index$band_start[band + 1L] - index$band_start[band]
  # One entry per point and edge of its band.
  pair_row <- rep(rows, counts)
  pair_edge <- index$band_edges[sequence(counts, from = index$band_start[band] + 1L)]
  e <- lapply(index$edges, `[`, pair_edge)
  X <- px[pair_row]
  Y <- py[pair_row]
  near <- e$ylo <= Y & Y <= e$yhi
  e <- lapply(e, `[`, near)
  X <- X[near]
  Y <- Y[near]
  pair_row <- pair_row[near]
  flat <- e$y1 == e$y2
  rising <- e$y2 > e$y1
  side <- ifelse(X < e$xlo, ifelse(rising, 1, -1), ifelse(X > e$xhi, ifelse(rising, -1, 1), 0))
  test <- which(!flat & X >= e$xlo & X <= e$xhi)
  side[test] <- orientation_sign(e$x1[test], e$y1[test], e$x2[test], e$y2[test], X[test], Y[test])
  on_edge <- ifelse(flat, X >= e$xlo & X <= e$xhi, side == 0)
  up <- !flat & e$y1 <= Y & Y < e$y2 & side > 0
  down <- !flat & e$y2 <= Y & Y < e$y1 & side < 0
  on_boundary <- tabulate(pair_row[on_edge], n) > 0L
  filled <- if (index$winding) {
    tabulate(pair_row[up], n) != tabulate(pair_row[down], n)
  } else {
    tabulate(pair_row[up | down], n) %% 2L == 1L
  }
  inside & (on_boundary | filled)
}

# ---- exact orientation ---------------------------------------------------------

# The sign (-1, 0 or 1) of (x2 - x1) * (py - y1) - (y2 - y1) * (px - x1),
# exactly: positive when (px, py) lies left of the line from (x1, y1) to
# (x2, y2). The filter (Shewchuk's orient2d bound) settles a sign whenever
# the rounded determinant is further from 0 than its error can be; the other
# points get the exact evaluation. Exact for coordinates within [-16, 16]
# that are multiples of 2^-537 (every double of magnitude 2^-485 or more is).
orientation_sign <- function(x1, y1, x2, y2, px, py) {
  left <- (x2 - x1) * (py - y1)
  right <- (y2 - y1) * (px - x1)
  det <- left - right
  sum_abs <- abs(left) + abs(right)
  unsure <- ((left > 0 & right > 0) | (left < 0 & right < 0)) &
    !(sum_abs >= orientation_floor & abs(det) >= orientation_bound * sum_abs)
  s <- sign(det)
  if (any(unsure)) {
    u <- which(unsure)
    s[u] <- exact_orientation_sign(x1[u], y1[u], x2[u], y2[u], px[u], py[u])
  }
  s
}

# (3 + 16 eps) eps with eps = 2^-53, and the size below which products may
# be subnormal and the bound no longer holds.
orientation_bound <- (3 + 16 * 2^-53) * 2^-53
orientation_floor <- 2^-900

# The determinant as the exact sum of 16 doubles (each difference split into
# its rounded value and its error, each product of the parts into two
# doubles), summed into a nonoverlapping expansion whose largest component
# has the sign of the sum.
exact_orientation_sign <- function(x1, y1, x2, y2, px, py) {
  edge_x <- two_diff(x2, x1)
  point_y <- two_diff(py, y1)
  edge_y <- two_diff(y2, y1)
  point_x <- two_diff(px, x1)
  terms <- c(product_terms(edge_x, point_y),
             lapply(product_terms(edge_y, point_x), function(t) -t))
  expansion_sign(terms)
}

product_terms <- function(a, b) {
  products <- list(two_product(a$hi, b$hi), two_product(a$hi, b$lo),
                   two_product(a$lo, b$hi), two_product(a$lo, b$lo))
  unlist(lapply(products, function(p) list(p$lo, p$hi)), recursive = FALSE)
}

# Shewchuk's grow-expansion, one term after the other; zero components are
# kept, so the sign is that of the last nonzero one.
expansion_sign <- function(terms) {
  expansion <- list()
  for (q in terms) {
    for (i in seq_along(expansion)) {
      s <- two_sum(q, expansion[[i]])
      expansion[[i]] <- s$lo
      q <- s$hi
    }
    expansion[[length(expansion) + 1L]] <- q
  }
  result <- numeric(length(terms[[1L]]))
  for (component in expansion) result[component != 0] <- sign(component[component != 0])
  result
}

# Error-free transformations: hi is the rounded result and hi + lo the exact
# one (Knuth's two-sum, Dekker's product with Veltkamp's split; no fused
# multiply-add needed).
two_sum <- function(a, b) {
  x <- a + b
  b_virtual <- x - a
  a_virtual <- x - b_virtual
  b_round <- b - b_virtual
  a_round <- a - a_virtual
  list(hi = x, lo = a_round + b_round)
}

two_diff <- function(a, b) {
  x <- a - b
  b_virtual <- a - x
  a_virtual <- x + b_virtual
  b_round <- b_virtual - b
  a_round <- a - a_virtual
  list(hi = x, lo = a_round + b_round)
}

veltkamp_split <- function(a) {
  scaled <- 134217729 * a  # 2^27 + 1
  a_big <- scaled - a
  hi <- scaled - a_big
  list(hi = hi, lo = a - hi)
}

two_product <- function(a, b) {
  x <- a * b
  sa <- veltkamp_split(a)
  sb <- veltkamp_split(b)
  err1 <- x - sa$hi * sb$hi
  err2 <- err1 - sa$lo * sb$hi
  err3 <- err2 - sa$hi * sb$lo
  list(hi = x, lo = sa$lo * sb$lo - err3)
}

# ---- enclosed area ---------------------------------------------------------------

# Whether the polygon fills any area under its rule. Across an edge the
# winding number changes by the net number of times the boundary runs along
# that piece of line (one way counting +1, the other -1). So the polygon
# encloses nothing exactly when, on every line that carries edges, the net
# count is 0 everywhere (winding rule) or even everywhere (even-odd rule):
# boundaries that only run back and forth over themselves. Usually the
# first edge already has a piece of its own and the answer is found at once.
polygon_encloses_area <- function(index) {
  e <- index$edges
  keep <- !(e$x1 == e$x2 & e$y1 == e$y2)
  e <- lapply(e, `[`, keep)
  remaining <- seq_along(e$x1)
  while (length(remaining)) {
    k <- remaining[1L]
    n <- length(remaining)
    on_line <- function(px, py) {
      orientation_sign(rep(e$x1[k], n), rep(e$y1[k], n), rep(e$x2[k], n), rep(e$y2[k], n),
                       px, py) == 0
    }
    collinear <- on_line(e$x1[remaining], e$y1[remaining]) &
      on_line(e$x2[remaining], e$y2[remaining])
    group <- remaining[collinear]
    # Position along the line: x, or y for a vertical line.
    along_x <- e$x1[k] != e$x2[k]
    from <- if (along_x) e$x1[group] else e$y1[group]
    to <- if (along_x) e$x2[group] else e$y2[group]
    net <- net_cover(from, to)
    if (if (index$winding) any(net != 0) else any(net %% 2 != 0)) return(TRUE)
    remaining <- remaining[!collinear]
  }
  FALSE
}

# The net count of segments from[i] -> to[i] over each piece of the line
# between consecutive endpoints (forward +1, backward -1).
net_cover <- function(from, to) {
  breaks <- sort(unique(c(from, to)))
  nb <- length(breaks)
  forward <- to > from
  lo <- match(pmin(from, to), breaks)
  hi <- match(pmax(from, to), breaks)
  change <- tabulate(lo[forward], nb) - tabulate(hi[forward], nb) -
    tabulate(lo[!forward], nb) + tabulate(hi[!forward], nb)
  cumsum(change)[-nb]
}
