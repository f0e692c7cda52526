# Warped coordinates: the forest grows in u = T(x), where T maps the
# region's box onto the unit box axis by axis through a smoothed marginal
# CDF of the training points, and the density comes back as
# f(x) = g(T(x)) * prod_j T_j'(x_j). Where the points crowd, T stretches the
# axis, so the same depth gives small leaves there and large ones elsewhere.
#
# T_j is piecewise linear on equal segments of the box's side: its values at
# the knots are 0.9 times a Gaussian-kernel CDF of the points' coordinates
# (bandwidth from bw.nrd0() by likelihood, warp_bandwidth(); truncated to
# the box's side) plus 0.1 times the
# uniform CDF, so every slope is at least a tenth of the uniform one and T is
# strictly increasing. A box that fills its box maps onto the unit box; a
# polygon maps onto the polygon of its vertices and of its edges' crossings
# with the knot lines (T is affine between knot lines, so that is the image,
# up to the rounding of the mapped points), and so do combinations of boxes
# and polygons; any other shape is tested at T^-1(u) by a warp node in
# compiled code, and a region that is not a shape at T^-1(u) through R.

# Segments per axis and the uniform CDF's share.
warp_segments <- 1024L
warp_uniform_share <- 0.1

# The marginal warp of the points `x` over the box [lower, upper].
marginal_warp <- function(x, lower, upper, segments = warp_segments) {
  d <- length(lower)
  knots <- vector("list", d)
  values <- vector("list", d)
  for (j in seq_len(d)) {
    t <- lower[j] + (upper[j] - lower[j]) * (0:segments) / segments
    t[segments + 1L] <- upper[j]
    v <- x[, j]
    h <- if (length(unique(v)) > 1L) warp_bandwidth(v, fixed_bw_nrd0(v)) else 0
    if (!(h > 0) || !is.finite(h)) h <- (upper[j] - lower[j]) / segments
    cdf <- kernel_cdf(v, t, h)
    smooth <- (cdf - cdf[1L]) / (cdf[segments + 1L] - cdf[1L])
    if (!all(is.finite(smooth))) smooth <- (t - lower[j]) / (upper[j] - lower[j])
    u <- (1 - warp_uniform_share) * smooth + warp_uniform_share * (0:segments) / segments
    u[1L] <- 0
    u[segments + 1L] <- 1
    knots[[j]] <- t
    values[[j]] <- u
  }
  list(kind = "marginal", knots = knots, values = values)
}

# The bandwidth of an axis's kernel CDF: bw.nrd0()'s `h0`, or half of it
# when halving raises the leave-one-out log-likelihood of the kernel
# density of the coordinates `v` by more than its noise (twice the standard
# error of the mean of the points' paired differences). bw.nrd0() suits one
# bump: the coordinates of points in a few clusters (counties, colonies)
# have as many modes, which it smooths into one, and the map then stretches
# the gaps between them as much as the clusters. One halving at most: the
# likelihood of the marginal keeps asking for less smoothing on clustered
# coordinates, but a map that follows the marginal's finer bumps cost the
# forests held-out likelihood on a near-uniform pattern (urkiola), and the
# halving took most of the gain on the clustered ones. The likelihood is
# computed on the coordinates binned in 512 cells (each point at its cell's
# centre, its own kernel taken out of its cell's sum), so a halved bandwidth
# must span three cells; all sums run in fixed order.
warp_bandwidth_cells <- 512L

warp_bandwidth <- function(v, h0) {
  n <- length(v)
  lo <- min(v)
  width <- (max(v) - lo) / warp_bandwidth_cells
  candidates <- h0 / c(1, 2)
  candidates <- candidates[candidates >= 3 * width]
  if (n < 3L || length(candidates) < 2L) return(h0)
  cell <- pmin(warp_bandwidth_cells, 1L + as.integer(floor((v - lo) / width)))
  counts <- tabulate(cell, warp_bandwidth_cells)
  used <- which(counts > 0L)
  counts <- counts[used]
  centres <- lo + (used - 0.5) * width
  gaps <- outer(centres, centres, `-`)
  # The log of each cell's leave-one-out density.
  cell_loglik <- function(h) {
    kernel <- stats::dnorm(gaps / h) / h
    near <- fixed_row_sums(kernel * rep(counts, each = length(counts)))
    log((near - stats::dnorm(0) / h) / (n - 1))
  }
  d <- cell_loglik(candidates[2L]) - cell_loglik(candidates[1L])
  if (anyNA(d) || any(d == -Inf)) return(h0)
  if (any(d == Inf)) return(candidates[2L])
  gain <- fixed_sum(counts * d) / n
  spread <- fixed_sum(counts * (d - gain)^2) / (n - 1)
  if (gain > 2 * sqrt(spread / n)) candidates[2L] else h0
}

# mean_i pnorm((t - v_i) / h) at the equally spaced knots `t`, with every
# point moved to the centre of its bin: the bins split each segment between
# knots into r equal parts, r the least whole number that makes a bin at
# most h / 64 wide, but at most 64. A point moves by at most half a bin, so
# each knot's value is off by at most dnorm(0) times that over h:
# dnorm(0) / 128 (about 0.003) up to the cap, and far less when the points
# spread over many bins. No bin straddles a knot. As every
# knot is a bin edge, a bin centre lies (o + 1/2) bins below knot i for a
# whole number o, and one pnorm() per offset serves every knot and bin:
# pnorm() runs 2 r segments times, not once per knot and point. The
# counts are whole numbers, and the bins' terms are added in increasing
# bin order, one vectorised addition over the knots each.
kernel_cdf <- function(v, t, h) {
  segments <- length(t) - 1L
  lower <- t[1L]
  upper <- t[segments + 1L]
  spacing <- (upper - lower) / segments
  r <- as.integer(min(64, max(1, ceiling(64 * spacing / h))))
  n_bins <- segments * r
  width <- (upper - lower) / n_bins
  bin <- floor((v - lower) / width) + 1
  bin <- as.integer(pmin(n_bins, pmax(1, bin)))
  counts <- tabulate(bin, n_bins)
  filled <- which(counts > 0L)
  # kernel[o + n_bins + 1] is pnorm() at a bin centre (o + 1/2) bins below
  # a knot, o from -n_bins to n_bins - 1.
  offsets <- seq.int(-n_bins, n_bins - 1L)
  kernel <- stats::pnorm((offsets + 0.5) * width / h)
  knot_bins <- r * (0:segments) + n_bins + 1L
  cdf <- numeric(segments + 1L)
  for (b in filled) cdf <- cdf + counts[b] * kernel[knot_bins - b]
  cdf / length(v)
}

# u = T(x) for the rows of `m`, and the slopes of T there.
warp_forward <- function(warp, m) {
  u <- m
  slope <- m
  for (j in seq_len(ncol(m))) {
    t <- warp$knots[[j]]
    v <- warp$values[[j]]
    k <- findInterval(m[, j], t, rightmost.closed = TRUE, all.inside = TRUE)
    s <- (v[k + 1L] - v[k]) / (t[k + 1L] - t[k])
    u[, j] <- pmin(1, pmax(0, v[k] + (m[, j] - t[k]) * s))
    slope[, j] <- s
  }
  list(u = u, slope = slope)
}

# The Jacobian prod_j T_j'(x_j) from warp_forward()'s slopes, multiplied up
# in increasing dimension.
slope_product <- function(slope) {
  jac <- rep(1, nrow(slope))
  for (j in seq_len(ncol(slope))) jac <- jac * slope[, j]
  jac
}

# x = T^-1(u) for the rows of `u`.
warp_inverse <- function(warp, u) {
  x <- u
  for (j in seq_len(ncol(u))) {
    t <- warp$knots[[j]]
    v <- warp$values[[j]]
    k <- findInterval(u[, j], v, rightmost.closed = TRUE, all.inside = TRUE)
    s <- (v[k + 1L] - v[k]) / (t[k + 1L] - t[k])
    x[, j] <- pmin(t[k + 1L], pmax(t[k], t[k] + (u[, j] - v[k]) / s))
  }
  x
}

# The region in warped coordinates. A box that fills its box maps onto the
# unit box. A shape made of boxes and polygons by unions, intersections and
# complements maps onto the same combination of their images (T is a
# bijection, so images of unions, intersections and differences are the
# unions, intersections and differences of the images), each exact up to
# the rounding of the mapped points. Any other shape (balls, half-spaces,
# masks, products, ...) becomes a warp node over it (R/region-warp.R),
# which tests it at T^-1(u) in compiled code. Regions of kind "cpp",
# "vectorised" and "function" have no shape to map: they stay an R test
# at T^-1(u).
warped_region <- function(region, warp) {
  d <- region$dim
  if (region_fills_box(region)) return(region_box(rep(0, d), rep(1, d)))
  if (region_kind(region) == "shape") {
    if (identical(region$shape$kind, "polygon")) return(warped_polygon(region$shape, warp))
    mapped <- mapped_shape_region(region$shape, warp)
    if (is.null(mapped) && shape_depth(region$shape) < max_shape_depth) {
      mapped <- warp_node_region(region, warp)
    }
    if (!is.null(mapped)) {
      mapped$label <- sprintf("%s, warped", region_label(region))
      return(mapped)
    }
  }
  original <- region
  test <- function(u) contains(original, warp_inverse(warp, u))
  warped <- region_function(test, rep(0, d), rep(1, d), vectorised = TRUE)
  warped$label <- sprintf("%s, warped", region_label(region))
  warped
}

# The image of a shape made of boxes and polygons (through unions,
# intersections and complements) as the same combination of their images;
# NULL for any other shape, or when an image rounds to nothing (a box whose
# corners map to the same coordinate, a polygon of no area, parts that only
# touch), which a warp node then tests instead.
mapped_shape_region <- function(shape, warp) {
  corners <- function(lower, upper) {
    mapped <- warp_forward(warp, rbind(lower, upper, deparse.level = 0L))$u
    if (all(mapped[1L, ] < mapped[2L, ])) list(lower = mapped[1L, ], upper = mapped[2L, ])
  }
  quietly <- function(expr) tryCatch(expr, cobaltWren_bad_argument = function(e) NULL)
  switch(shape$kind,
         box = {
           box <- corners(shape$lower, shape$upper)
           if (!is.null(box)) region_box(box$lower, box$upper)
         },
         polygon = quietly(warped_polygon(shape, warp)),
         union = ,
         intersection = {
           parts <- lapply(shape$parts, mapped_shape_region, warp = warp)
           if (all(!vapply(parts, is.null, logical(1)))) {
             combine <- if (shape$kind == "union") region_union else region_intersect
             quietly(do.call(combine, parts))
           }
         },
         complement = {
           part <- mapped_shape_region(shape$part, warp)
           box <- corners(shape$lower, shape$upper)
           if (!is.null(part) && !is.null(box)) quietly(region_complement(part, box$lower, box$upper))
         },
         NULL)
}

# The marginal warp of the points `x` over the region's box and the region
# it warps.
region_warp <- function(x, region) {
  map <- marginal_warp(x, region$lower, region$upper)
  list(map = map, region = warped_region(region, map))
}

# A polygon's image: every edge cut where it crosses a knot line of either
# axis, the cut points and the vertices mapped by T, ring by ring.
warped_polygon <- function(shape, warp) {
  ring <- rep(seq_along(shape$rings), shape$rings)
  rings <- lapply(seq_along(shape$rings), function(r) {
    px <- shape$x[ring == r]
    py <- shape$y[ring == r]
    nx <- c(px[-1L], px[1L])
    ny <- c(py[-1L], py[1L])
    pieces <- lapply(seq_along(px), function(e) {
      s <- c(crossings(px[e], nx[e], warp$knots[[1L]]), crossings(py[e], ny[e], warp$knots[[2L]]))
      s <- sort(unique(s[s > 0 & s < 1]))
      cbind(c(px[e], px[e] + s * (nx[e] - px[e])), c(py[e], py[e] + s * (ny[e] - py[e])))
    })
    points <- do.call(rbind, pieces)
    # Points at knots of the edges' ends are exactly the mapped vertices.
    mapped <- warp_forward(warp, points)$u
    mapped[!duplicated(mapped), , drop = FALSE]
  })
  warped <- region_polygon(rings, rule = shape$rule)
  warped$label <- paste0(warped$label, ", warped")
  warped
}

# The fractions s in (0, 1) at which the segment a -> b crosses the knots.
crossings <- function(a, b, knots) {
  if (a == b) return(numeric())
  lo <- min(a, b)
  hi <- max(a, b)
  inner <- knots[knots > lo & knots < hi]
  (inner - a) / (b - a)
}

# The parts of a fit in warped coordinates: the points mapped, the region
# warped, the rest as it was.
warped_parts <- function(parts, warp) {
  parts$x <- warp_forward(warp, parts$x)$u
  parts$region <- warped_region(parts$region, warp)
  parts
}

check_warp_choice <- function(warp, arg = "warp", call = sys.call(-1L)) {
  if (is.null(warp)) return(NULL)
  if (!is.character(warp) || length(warp) != 1L || is.na(warp) ||
      !warp %in% c("none", "marginal")) {
    abort_arg(arg, "NULL, \"none\" or \"marginal\"", warp, call)
  }
  warp
}

# The densities of a warped fit at the rows of `points`: the fit in warped
# coordinates at T(points), times the Jacobian.
warped_density_values <- function(object, points) {
  w <- object$warp
  inner <- object
  inner$warp <- NULL
  inner$x <- warp_forward(w$map, object$x)$u
  inner$region <- w$region
  # A mixture's uniform share is a density on the points' own coordinates.
  uniform <- 0
  if (!is.null(inner$mixture)) {
    uniform <- inner$mixture$uniform_weight / inner$mixture$region_volume
    inner$mixture$uniform_weight <- 0
  }
  mapped <- warp_forward(w$map, points)
  values <- density_values(inner, mapped$u)
  inside <- rows_in_box(points, object$region$lower, object$region$upper)
  ifelse(inside, values * slope_product(mapped$slope) + uniform, 0)
}

# A warp as check_density_object() finds it.
check_warp <- function(w, object, arg, call) {
  field <- paste0(arg, "$warp")
  d <- object$region$dim
  map <- if (is.list(w)) w$map
  ok <- is.list(w) && is_region(w$region) && is.list(map) && identical(map$kind, "marginal") &&
    length(map$knots) == d && length(map$values) == d &&
    all(vapply(seq_len(d), function(j) {
      t <- map$knots[[j]]
      v <- map$values[[j]]
      is.numeric(t) && is.numeric(v) && length(t) == length(v) && length(t) >= 2L &&
        all(is.finite(t)) && all(is.finite(v)) && all(diff(t) > 0) && all(diff(v) > 0) &&
        v[1L] == 0 && v[length(v)] == 1 && t[1L] == object$region$lower[j] &&
        t[length(t)] == object$region$upper[j]
    }, logical(1)))
  if (!ok) {
    abort_bad_input(sprintf(paste("`%s` must hold a `map` of increasing knots over the region's",
                                  "box and increasing values from 0 to 1 per axis, and the warped",
                                  "`region`."), field), call = call)
  }
  validate_region(w$region, paste0(field, "$region"), call)
  w
}

# A fit at a given depth in warped coordinates: the map from the points,
# and, unless given, the default n_mc of the warped region at that depth.
warp_fixed_depth <- function(fit) {
  warp <- region_warp(fit$x, fit$region)
  region <- warp$region
  plan <- fit$plan
  if (plan$n_mc_from == "default") {
    depth <- fit$settings$max_depth
    n_mc <- default_n_mc(region, depth, plan$random_split)
    plan$n_mc[as.character(depth)] <- n_mc
    fit$plan <- plan
    fit$settings$n_mc <- n_mc
  }
  fit$warp <- warp
  fit
}
