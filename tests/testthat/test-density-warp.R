# Warped coordinates: the map, the warped regions, the density's change of
# variables, its mass, and the choice between warped and plain.

warp_points <- function(n, seed) {
  set.seed(seed)
  cbind(stats::rnorm(n, 0.3, 0.05), stats::rbeta(n, 2, 6))
}

test_that("the map is increasing from 0 to 1 and its inverse undoes it at the knots", {
  pts <- warp_points(300, 1)
  map <- cobaltWren:::marginal_warp(pts, c(0, 0), c(1, 1))
  for (j in 1:2) {
    expect_identical(range(map$values[[j]]), c(0, 1))
    expect_true(all(diff(map$values[[j]]) > 0))
    expect_length(map$knots[[j]], 1025L)
    # Every slope is at least the uniform share of the plain one.
    expect_true(all(diff(map$values[[j]]) / diff(map$knots[[j]]) >= 0.1 * (1 - 1e-9)))
  }
  knots <- cbind(map$knots[[1]], map$knots[[2]])
  mapped <- cobaltWren:::warp_forward(map, knots)$u
  expect_identical(mapped, cbind(map$values[[1]], map$values[[2]]))
  expect_identical(cobaltWren:::warp_inverse(map, mapped), knots)
  inner <- matrix(runif(200), ncol = 2)
  expect_equal(cobaltWren:::warp_inverse(map, cobaltWren:::warp_forward(map, inner)$u), inner,
               tolerance = 1e-12)
  # The crowded first axis is stretched where the points are.
  slope <- diff(map$values[[1]]) / diff(map$knots[[1]])
  expect_gt(slope[findInterval(0.3, map$knots[[1]])], 3)
})

test_that("the binned kernel CDF is the exact one within its binning's bound", {
  exact <- function(v, t, h) vapply(t, function(at) mean(stats::pnorm((at - v) / h)), numeric(1))
  set.seed(5)
  spread <- c(stats::rnorm(150, 0.3, 0.05), stats::runif(250))
  cases <- list(
    list(v = pmin(2, pmax(-1, spread * 3 - 1)), lower = -1, upper = 2, h = 0.2),
    list(v = spread, lower = 0, upper = 1, h = 0.02),
    # Narrower than a segment, with points on the box's ends and on knots.
    list(v = c(0, 1, 0.5, 0.25, spread[1:20]), lower = 0, upper = 1, h = 1e-4),
    list(v = 0.4, lower = 0, upper = 1, h = 0.003))
  for (case in cases) {
    t <- case$lower + (case$upper - case$lower) * (0:1024) / 1024
    binned <- cobaltWren:::kernel_cdf(case$v, t, case$h)
    spacing <- (case$upper - case$lower) / 1024
    width <- spacing / min(64, max(1, ceiling(64 * spacing / case$h)))
    # A point moves by at most half a bin, a knot's value by at most
    # dnorm(0) times that over h.
    bound <- stats::dnorm(0) * width / (2 * case$h)
    expect_lte(max(abs(binned - exact(case$v, t, case$h))), bound * (1 + 1e-9))
    expect_true(all(diff(binned) >= 0))
    map <- cobaltWren:::marginal_warp(cbind(case$v), case$lower, case$upper)
    expect_true(all(diff(map$values[[1]]) > 0))
  }
  # Points spread over many bins move the values far less than the bound.
  t <- (0:1024) / 1024
  expect_lt(max(abs(cobaltWren:::kernel_cdf(spread, t, 0.02) - exact(spread, t, 0.02))), 1e-3)
})

test_that("a warped region agrees exactly with the original at knots, vertices and edges", {
  pts <- warp_points(300, 2)
  shapes <- list(
    polygon = region_polygon(list(cbind(c(0.05, 0.9, 0.9, 0.95, 0.4, 0.05),
                                        c(0.1, 0.1, 0.5, 0.8, 0.97, 0.97)),
                                  cbind(c(0.3, 0.5, 0.35), c(0.3, 0.35, 0.5)))),
    box = region_box(c(0, 0), c(1, 1)),
    ball = region_ball(c(0.5, 0.5), 0.5))
  for (name in names(shapes)) {
    region <- shapes[[name]]
    map <- cobaltWren:::marginal_warp(pts[contains(region, pts), ], region$lower, region$upper)
    warped <- cobaltWren:::warped_region(region, map)
    at <- seq(1L, 1025L, by = 8L)
    knots <- as.matrix(expand.grid(map$knots[[1]][at], map$knots[[2]][at]))
    points <- knots
    if (name == "polygon") {
      shape <- region$shape
      vertices <- cbind(shape$x, shape$y)
      # The edges' crossings with the knot lines, and their vertices.
      ring <- rep(seq_along(shape$rings), shape$rings)
      cuts <- do.call(rbind, lapply(seq_along(shape$x), function(i) {
        same <- which(ring == ring[i])
        nxt <- same[(match(i, same) %% length(same)) + 1L]
        s <- cobaltWren:::crossings(shape$x[i], shape$x[nxt], map$knots[[1]])
        cbind(shape$x[i] + s * (shape$x[nxt] - shape$x[i]),
              shape$y[i] + s * (shape$y[nxt] - shape$y[i]))
      }))
      # The images of the crossings are the warped polygon's vertices (the
      # crossings themselves are rounded off the slanted edges).
      expect_gt(nrow(cuts), 100L)
      expect_true(all(contains(warped, cobaltWren:::warp_forward(map, rbind(vertices, cuts))$u)))
      # Points on the axis-parallel edges, at knots and between them.
      along <- c(map$knots[[1]][map$knots[[1]] > 0.05 & map$knots[[1]] < 0.9], runif(50, 0.05, 0.9))
      up <- c(map$knots[[2]][map$knots[[2]] > 0.1 & map$knots[[2]] < 0.5], runif(50, 0.1, 0.5))
      top <- c(map$knots[[1]][map$knots[[1]] > 0.05 & map$knots[[1]] < 0.4], runif(50, 0.05, 0.4))
      edges <- rbind(cbind(along, 0.1), cbind(top, 0.97), cbind(0.9, up), cbind(0.05, up))
      expect_true(all(contains(region, rbind(vertices, edges))))
      points <- rbind(knots, vertices, edges, edges + 1e-9, edges - 1e-9)
    }
    if (name == "box") {
      expect_identical(warped$shape, region_box(c(0, 0), c(1, 1))$shape)
      points <- rbind(knots, c(0, 0), c(1, 1), c(0, 0.5), c(0.5, 1))
    }
    # T maps the region's box onto the unit box; points outside the box are
    # outside every region.
    points <- points[cobaltWren:::rows_in_box(points, region$lower, region$upper), , drop = FALSE]
    u <- cobaltWren:::warp_forward(map, points)$u
    expect_identical(contains(warped, u), contains(region, points), label = name)
  }
})

# Regions whose warped form is a warp node or a combination of mapped parts,
# each with points on its boundary.
warp_regions <- function() {
  angle <- 2 * pi * (1:400) / 400
  rim <- function(r, c = c(0, 0)) cbind(c[1] + r * cos(angle), c[2] + r * sin(angle))
  square <- cbind(c(0.05, 0.45, 0.45, 0.05), c(0.1, 0.1, 0.6, 0.6))
  kite <- cbind(c(0.5, 0.95, 0.7), c(0.2, 0.3, 0.9))
  pixels <- outer(1:12, 1:10, function(i, j) (i + 2 * j) %% 3 > 0)
  list(
    ball = list(region = region_ball(c(0.5, 0.5), 0.5), boundary = rim(0.5, c(0.5, 0.5))),
    annulus = list(region = region_ball(c(0.5, 0.5), 0.5) & !region_ball(c(0.5, 0.5), 0.2),
                   boundary = rbind(rim(0.5, c(0.5, 0.5)), rim(0.2, c(0.5, 0.5)))),
    polygons = list(region = region_polygon(square) | region_polygon(kite),
                    boundary = rbind(square, kite)),
    box = list(region = region_box(c(0.1, 0.2), c(0.7, 0.9)) | region_box(c(0.5, 0), c(1, 0.3)),
               boundary = rbind(c(0.1, 0.2), c(0.7, 0.9), c(0.5, 0), c(1, 0.3), c(0.7, 0.25))),
    mask = list(region = cobaltWren:::region_mask(pixels, x0 = 0.05, y0 = 0.04, xstep = 0.1,
                                                  ystep = 0.08, lower = c(0, 0), upper = c(1, 1)),
                boundary = as.matrix(expand.grid(seq(0, 1, by = 0.05), seq(0, 1, by = 0.04)))))
}

test_that("a warp node tests its region at T^-1(u), as contains() of the original does", {
  pts <- warp_points(300, 5)
  for (name in names(warp_regions())) {
    case <- warp_regions()[[name]]
    region <- case$region
    map <- cobaltWren:::marginal_warp(pts[contains(region, pts), ], region$lower, region$upper)
    node <- cobaltWren:::warp_node_region(region, map)
    expect_identical(region_kind(node), "shape")
    at <- seq(1L, 1025L, by = 8L)
    set.seed(6)
    u <- rbind(matrix(runif(4000, -0.05, 1.05), ncol = 2),
               as.matrix(expand.grid(map$values[[1]][at], map$values[[2]][at])),
               cobaltWren:::warp_forward(map, case$boundary)$u)
    expected <- contains(region, cobaltWren:::warp_inverse(map, u)) &
      cobaltWren:::rows_in_box(u, c(0, 0), c(1, 1))
    expect_true(any(expected) && !all(expected), label = name)
    expect_identical(contains(node, u), expected, label = name)
    expect_identical(node$contains_rows(u), expected, label = name)
    # What a warped search grows in: a shape, the node or the mapped parts.
    warped <- cobaltWren:::warped_region(region, map)
    expect_identical(region_kind(warped), "shape")
    expect_identical(warped$shape$kind == "warp", name %in% c("ball", "annulus", "mask"),
                     label = name)
    if (warped$shape$kind != "warp") {
      x <- rbind(case$boundary, cobaltWren:::warp_inverse(map, u[1:2000, ]))
      x <- x[cobaltWren:::rows_in_box(x, region$lower, region$upper), , drop = FALSE]
      expect_identical(contains(warped, cobaltWren:::warp_forward(map, x)$u), contains(region, x),
                       label = name)
    }
    expect_identical(validate_region(node), node)
  }
  # A region that is not a shape stays an R test at T^-1(u).
  mixed <- region_ball(c(0.5, 0.5), 0.5) |
    region_function(function(m) m[, 1] < 0.2, c(0, 0), c(1, 1), vectorised = TRUE)
  map <- cobaltWren:::marginal_warp(pts, c(0, 0), c(1, 1))
  expect_identical(region_kind(cobaltWren:::warped_region(mixed, map)), "vectorised")
})

test_that("bad knots or values of a warp node are refused with a classed error", {
  disk <- region_ball(c(0, 0), 1)
  map <- list(knots = list(c(-1, 0, 1), c(-1, 1)), values = list(c(0, 0.4, 1), c(0, 1)))
  bad <- list(
    list(knots = map$knots[1], values = map$values), "`knots` of a warp node must be a list of 2",
    list(knots = list(c(-1, NA, 1), c(-1, 1)), values = map$values), "at least 2 finite numbers",
    list(knots = map$knots, values = list(c(0, 1, 1), c(0, 1))), "`values[[1]]` of a warp node must be strictly increasing",
    list(knots = map$knots, values = list(c(0, 1), c(0, 1))), "must have as many numbers as `knots[[1]]` (3), not 2",
    list(knots = map$knots, values = list(c(0, 0.4, 1), 1)), "`values[[2]]` of a warp node must hold at least 2")
  for (k in seq(1L, length(bad), by = 2L)) {
    expect_error(cobaltWren:::warp_node_region(disk, bad[[k]]), bad[[k + 1L]], fixed = TRUE,
                 class = "cobaltWren_bad_shape")
  }
  expect_error(cobaltWren:::warp_node_region(region_function(function(p) TRUE, 0, 1), map),
               "needs a region of the package's shapes", class = "cobaltWren_bad_shape")
  node <- cobaltWren:::warp_node_region(disk, map)
  node$shape$values[[2]] <- c(0.5, 0.2)
  expect_error(validate_region(node), "must be strictly increasing", class = "cobaltWren_bad_region")
})

test_that("a warped fit is its warped forest times the Jacobian and integrates to 1", {
  pts <- warp_points(400, 3)
  tri <- region_polygon(c(0, 1, 0.1), c(0, 0.05, 1))
  pts <- pts[contains(tri, pts), ]
  fit <- forest_density(pts, tri, n_trees = 6, max_depth = 6, warp = "marginal", seed = 2L)
  expect_false(is.null(fit$warp))
  expect_match(format(fit), "warp:   marginal", all = FALSE)
  map <- fit$warp$map
  ev <- rbind(pts[1:20, ], c(0.5, 0.2), c(2, 2))
  mapped <- cobaltWren:::warp_forward(map, ev)
  g <- cobaltWren:::forest_native(
    train = cobaltWren:::warp_forward(map, pts)$u, eval_points = mapped$u,
    predicate = cobaltWren:::region_native_predicate(fit$warp$region), max_depth = 6L,
    n_trees = 6L, lower = fit$warp$region$lower, upper = fit$warp$region$upper,
    n_mc = fit$settings$n_mc, seed = 2L, random_split = TRUE)
  expected <- ifelse(contains(tri, ev), g * (mapped$slope[, 1] * mapped$slope[, 2]), 0)
  expect_identical(predict(fit, ev), expected)
  mixed <- forest_density(pts, tri, n_trees = 12, n_mc = 10, warp = "marginal", seed = 2L)
  expect_s3_class(mixed, "cobaltWren_mixture")
  for (one in list(fit, mixed)) {
    p <- probability(one, n = 4096, replicates = 8)
    expect_lt(abs(p$estimate - 1), 0.04 + 3 * p$std_error)
    expect_true(all(fitted(one) >= 0))
  }
  # warp = "none" at a given depth is the plain forest.
  expect_identical(predict(forest_density(pts, tri, n_trees = 6, max_depth = 6, warp = "none",
                                          seed = 2L), ev),
                   predict(forest_density(pts, tri, n_trees = 6, max_depth = 6, seed = 2L), ev))
  # Fits on a warp node and on mapped polygons integrate to 1 too.
  for (region in list(warp_regions()$annulus$region, warp_regions()$polygons$region)) {
    inside <- pts[contains(region, pts), ]
    one <- forest_density(inside, region, n_trees = 6, max_depth = 6, warp = "marginal", seed = 4L)
    expect_identical(region_kind(one$warp$region), "shape")
    p <- probability(one, n = 4096, replicates = 8)
    expect_lt(abs(p$estimate - 1), 0.04 + 3 * p$std_error, label = region$label)
  }
  broken <- fit
  broken$warp$map$values[[1]][2] <- -1
  expect_error(predict(broken), "must hold a `map` of increasing knots",
               class = "cobaltWren_bad_argument")
})

test_that("the default picks the warp or none by their held-out likelihood", {
  local_unbounded_search()
  pts <- warp_points(250, 4)
  sq <- unit_square_region()
  fits <- lapply(list(none = "none", marginal = "marginal"), function(w) {
    forest_density(pts, sq, n_trees = 8, n_mc = 5, seed = 3L, warp = w)
  })
  chosen <- forest_density(pts, sq, n_trees = 8, n_mc = 5, seed = 3L)
  criteria <- vapply(fits, function(f) f$mixture$heldout_loglik, numeric(1))
  best <- fits[[which.max(criteria)]]
  expect_identical(chosen$mixture, best$mixture)
  expect_identical(chosen$warp, best$warp)
  expect_identical(chosen$selection$warp, names(which.max(criteria)))
  expect_error(forest_density(pts, sq, seed = 1L, warp = "log"), "`warp` must be",
               class = "cobaltWren_bad_argument")
})

test_that("the warp's bandwidth follows the clusters of a coordinate, and bw.nrd0() one bump", {
  set.seed(4)
  clustered <- c(stats::rnorm(300, 0, 1), stats::rnorm(300, 30, 1), stats::rnorm(300, 70, 1))
  bump <- stats::rnorm(900)
  cases <- list(clustered = list(v = clustered, share = 1 / 2),
                bump = list(v = bump, share = 1))
  for (name in names(cases)) {
    v <- cases[[name]]$v
    h0 <- stats::bw.nrd0(v)
    expect_identical(cobaltWren:::warp_bandwidth(v, h0), h0 * cases[[name]]$share, label = name)
  }
  # Too few points, or a spread too narrow for the cells, keep bw.nrd0().
  expect_identical(cobaltWren:::warp_bandwidth(c(1, 2), 0.3), 0.3)
  expect_identical(cobaltWren:::warp_bandwidth(c(0, 1, 2, 3), 1e-4), 1e-4)
})
