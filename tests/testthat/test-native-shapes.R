# The package's shapes tested in compiled code: the same verdict as the
# shape's R test on every point (in the estimator and in contains()), the
# same densities as the R test bit for bit,
# the reference's leaf volumes draw for draw, malformed descriptions refused,
# regions that mix kinds falling back to R, and nothing compiled at run time.

shapes_fixture <- function() cpp_fixture("shapes_fixture.cpp")
native_of <- function(region) cobaltWren:::region_native_predicate(region)
# The shape's R test, which the compiled tests must agree with.
r_verdicts <- function(region, points) {
  cobaltWren:::as_verdicts(region$contains_rows(points), points, "the R test")
}

# Under the memory tools every point costs ~15 times as much.
n_points <- if (memory_tool_active()) 2e4L else 1e5L

pentagram_xy <- local({
  angle <- pi / 2 + 4 * pi / 5 * (0:4)
  list(x = cos(angle), y = sin(angle))
})

# A wavy circle with `n` vertices.
wavy_circle <- function(n) {
  angle <- 2 * pi * (seq_len(n) - 1) / n
  radius <- 1 + 0.08 * sin(37 * angle) + 0.03 * cos(301 * angle)
  list(x = radius * cos(angle), y = radius * sin(angle))
}

# Points on and next to a polygon's boundary: its vertices and points part
# way along every edge (rounded, so on or a hair away from it).
polygon_boundary <- function(x, y) {
  following <- c(seq_along(x)[-1L], 1L)
  t <- rep(c(0, 0.1, 0.37, 0.5, 0.81), each = length(x))
  cbind(x + t * (x[following] - x), y + t * (y[following] - y))
}

circle_points <- function(center, radius, n = 2000L) {
  angle <- 2 * pi * seq_len(n) / n
  rbind(cbind(center[1] + radius * cos(angle), center[2] + radius * sin(angle)),
        cbind(center[1] + c(-radius, radius, 0, 0), center[2] + c(0, 0, -radius, radius)))
}

sphere_points <- function(radius, d, n = 2000L) {
  set.seed(5)
  z <- matrix(stats::rnorm(n * d), n, d)
  rbind(radius * z / sqrt(rowSums(z^2)), radius * diag(d), -radius * diag(d))
}

# Around (0.5, 0.5), in steps of one unit in the last place: the classic
# points where a rounded orientation test gets the side of y = x wrong.
ulp_grid <- local({
  k <- -32:31 * 2^-53
  unname(as.matrix(expand.grid(0.5 + k, 0.5 + k)))
})

# A mask of 20 x 30 pixels whose frame reaches a pixel and a half beyond
# the outer centres on two sides, where points take the outer pixel.
mask_pixels <- outer(1:20, 1:30, function(i, j) (i * 7 + j * 3) %% 5 < 2 | (i - 10)^2 + (j - 15)^2 < 30)
mask_region <- cobaltWren:::region_mask(mask_pixels, x0 = 0.05, y0 = -1.2, xstep = 0.1,
                                        ystep = 0.13, lower = c(0, -1.4), upper = c(3.15, 1.335))

# Points on the lines halfway between pixel centres, where the nearest
# centre changes, and on the frame.
mask_edges <- function(n = 2000L) {
  set.seed(3)
  x_edges <- 0.05 + (seq(0, 30) - 0.5) * 0.1
  y_edges <- -1.2 + (seq(0, 20) - 0.5) * 0.13
  rbind(cbind(sample(x_edges, n, replace = TRUE), stats::runif(n, -1.4, 1.335)),
        cbind(stats::runif(n, 0, 3.15), sample(y_edges, n, replace = TRUE)),
        cbind(c(0, 3.15, 0, 3.15), c(-1.4, -1.4, 1.335, 1.335)))
}

# The warp node over `region` of the marginal map of clustered points in its
# box: its boundary is the image of the region's, with the map's values at
# every eighth knot on every axis.
warp_case <- function(label, region, boundary) {
  set.seed(11)
  d <- region$dim
  width <- region$upper - region$lower
  pts <- matrix(stats::rnorm(400 * d, rep(region$lower + 0.6 * width, each = 400),
                             rep(0.15 * width, each = 400)), 400, d)
  pts <- pts[cobaltWren:::rows_in_box(pts, region$lower, region$upper), , drop = FALSE]
  map <- cobaltWren:::marginal_warp(pts, region$lower, region$upper)
  knots <- sapply(map$values, function(v) v[seq(1L, length(v), by = 8L)])
  list(label = label, region = cobaltWren:::warp_node_region(region, map),
       boundary = rbind(cobaltWren:::warp_forward(map, boundary)$u, knots, 1 - knots))
}

triangle <- region_polygon(c(0, 24, 24), c(0, 0, 24))
shape_cases <- list(
  list(label = "ball", region = region_ball(c(0.3, -0.2), 1.7),
       boundary = circle_points(c(0.3, -0.2), 1.7)),
  list(label = "3-D ball of radius 1e200", region = region_ball(c(0, 0, 0), 1e200),
       boundary = sphere_points(1e200, 3)),
  list(label = "box", region = region_box(c(-1, 0), c(2, 0.5)),
       boundary = rbind(cbind(seq(-1, 2, length.out = 500), 0), cbind(2, seq(0, 0.5, length.out = 500)))),
  list(label = "half-spaces with large coefficients",
       region = region_halfspaces(rbind(c(1e200, 1e200), c(-1, 2)), c(1e200, 1), c(-2, -2), c(2, 2)),
       boundary = local({
         t <- seq(-2, 2, length.out = 1000)
         rbind(cbind(t, 1 - t), cbind(t, (1 + t) / 2))
       })),
  list(label = "triangle with an edge along y = x", region = triangle,
       boundary = rbind(ulp_grid, polygon_boundary(c(0, 24, 24), c(0, 0, 24)))),
  list(label = "pentagram, even-odd", region = region_polygon(pentagram_xy$x, pentagram_xy$y),
       boundary = polygon_boundary(pentagram_xy$x, pentagram_xy$y)),
  list(label = "pentagram, winding",
       region = region_polygon(pentagram_xy$x, pentagram_xy$y, rule = "winding"),
       boundary = polygon_boundary(pentagram_xy$x, pentagram_xy$y)),
  list(label = "square with a hole and a separate triangle",
       region = region_polygon(c(0, 4, 4, 0, NA, 1, 3, 3, 1, NA, 5, 6, 5),
                               c(0, 0, 4, 4, NA, 1, 1, 3, 3, NA, 0, 0, 1)),
       boundary = rbind(polygon_boundary(c(0, 4, 4, 0), c(0, 0, 4, 4)),
                        polygon_boundary(c(1, 3, 3, 1), c(1, 1, 3, 3)),
                        polygon_boundary(c(5, 6, 5), c(0, 0, 1)))),
  list(label = "pentagram at 1e-200",
       region = region_polygon(pentagram_xy$x * 1e-200, pentagram_xy$y * 1e-200),
       boundary = polygon_boundary(pentagram_xy$x * 1e-200, pentagram_xy$y * 1e-200)),
  list(label = "pentagram at 1e160",
       region = region_polygon(pentagram_xy$x * 1e160, pentagram_xy$y * 1e160, rule = "winding"),
       boundary = polygon_boundary(pentagram_xy$x * 1e160, pentagram_xy$y * 1e160)),
  list(label = "annulus", region = region_ball(c(0, 0), 1) & !region_ball(c(0, 0), 0.5),
       boundary = rbind(circle_points(c(0, 0), 1), circle_points(c(0, 0), 0.5))),
  list(label = "union of a ball and a triangle",
       region = region_ball(c(-0.5, 0), 0.5) | region_polygon(c(0, 1, 0), c(0, 0, 1)),
       boundary = rbind(circle_points(c(-0.5, 0), 0.5), polygon_boundary(c(0, 1, 0), c(0, 0, 1)))),
  list(label = "complement in a larger box",
       region = region_complement(triangle, c(-1, -1), c(25, 25)),
       boundary = rbind(ulp_grid, polygon_boundary(c(0, 24, 24), c(0, 0, 24)))),
  list(label = "hexagon within a half-plane",
       region = region_polygon(cos(pi / 3 * 0:5), sin(pi / 3 * 0:5)) &
         region_halfspaces(c(1, 1), 0.3, c(-1, -1), c(1, 1)),
       boundary = rbind(polygon_boundary(cos(pi / 3 * 0:5), sin(pi / 3 * 0:5)),
                        cbind(seq(-1, 1, length.out = 500), 0.3 - seq(-1, 1, length.out = 500)))),
  list(label = "10,000 vertices", region = do.call(region_polygon, wavy_circle(10000)),
       boundary = do.call(polygon_boundary, wavy_circle(10000))),
  list(label = "mask with a frame beyond its outer pixel centres", region = mask_region,
       boundary = mask_edges()),
  list(label = "mask without a disk", region = mask_region & !region_ball(c(1.5, 0), 0.6),
       boundary = rbind(mask_edges(), circle_points(c(1.5, 0), 0.6))),
  list(label = "disk times an interval", region = region_product(region_ball(c(0.3, -0.2), 1.7),
                                                                 region_box(0, 366)),
       boundary = local({
         rim <- circle_points(c(0.3, -0.2), 1.7)
         rbind(cbind(rim, seq(0, 366, length.out = nrow(rim))),
               cbind(0.3 + 1.6 * cos(1:500), -0.2 + 1.6 * sin(1:500), rep(c(0, 366), 250)))
       })),
  list(label = "interval times a triangle times an annulus",
       region = region_product(region_box(-1, 1), triangle,
                               region_ball(c(0, 0), 1) & !region_ball(c(0, 0), 0.5)),
       boundary = local({
         edge <- rbind(ulp_grid, polygon_boundary(c(0, 24, 24), c(0, 0, 24)))
         rims <- rbind(circle_points(c(0, 0), 1), circle_points(c(0, 0), 0.5))
         k <- seq_len(min(nrow(edge), nrow(rims)))
         rbind(cbind(rep(c(-1, 1, 0.5), length.out = length(k)), edge[k, ], rims[k, ]),
               cbind(0.25, 20, 10, rims), cbind(-0.5, edge, 0, 0.75))
       })),
  warp_case("warped annulus", region_ball(c(0, 0), 1) & !region_ball(c(0, 0), 0.5),
            rbind(circle_points(c(0, 0), 1), circle_points(c(0, 0), 0.5))),
  warp_case("warped mask without a disk", mask_region & !region_ball(c(1.5, 0), 0.6),
            rbind(mask_edges(), circle_points(c(1.5, 0), 0.6))),
  warp_case("warped disk times an interval",
            region_product(region_ball(c(0.3, -0.2), 1.7), region_box(0, 366)),
            cbind(circle_points(c(0.3, -0.2), 1.7), 183))
)

# Every kind of point: uniform over the box and a margin, on and next to the
# boundary (moved by a few units in the last place), the box's corners, rows
# with missing or infinite coordinates, and points far outside (from 3 times
# the box's largest coordinate to the largest doubles).
point_kinds <- function(case, n) {
  r <- case$region
  d <- r$dim
  margin <- 0.1 * (r$upper - r$lower)
  set.seed(7)
  uniform <- matrix(stats::runif(n * d, rep(r$lower - margin, each = n),
                                 rep(r$upper + margin, each = n)), n, d)
  base <- case$boundary[sample.int(nrow(case$boundary), n, replace = TRUE), , drop = FALSE]
  steps <- matrix(sample(-3:3, n * d, replace = TRUE), n, d)
  near <- base + steps * 2^-52 * abs(base)
  corners <- as.matrix(expand.grid(lapply(seq_len(d), function(j) c(r$lower[j], r$upper[j]))))
  missing <- uniform[rep(1:25, 4), , drop = FALSE]
  missing[cbind(seq_len(100), rep(seq_len(d), length.out = 100))] <-
    rep(c(NaN, NA, Inf, -Inf), each = 25)
  from <- log10(3 * max(abs(c(r$lower, r$upper))))
  far <- matrix(sample(c(-1, 1), 2000 * d, replace = TRUE) *
                  10^stats::runif(2000 * d, from, 308.2), 2000, d)
  list(uniform = uniform, boundary = rbind(case$boundary, near), corners = unname(corners),
       missing = missing, far = far)
}

test_that("the compiled tests give the R test's verdict on every kind of point", {
  fx <- shapes_fixture()
  for (case in shape_cases) {
    predicate <- native_of(case$region)
    expect_s3_class(predicate, "cobaltWren_shape")
    kinds <- point_kinds(case, n_points)
    for (kind in names(kinds)) {
      points <- kinds[[kind]]
      verdicts <- r_verdicts(case$region, points)
      expect_identical(fx$native_verdicts(predicate, points), verdicts,
                       label = paste(case$label, kind))
      expect_identical(contains(case$region, points), verdicts,
                       label = paste(case$label, kind, "contains()"))
      if (kind %in% c("uniform", "boundary")) {
        expect_true(any(verdicts) && !all(verdicts), label = paste(case$label, kind))
      }
      if (kind %in% c("missing", "far")) expect_false(any(verdicts), label = paste(case$label, kind))
    }
  }
})

test_that("the polygon test is exact: points one unit in the last place off an edge", {
  # The edge from (0, 0) to (24, 24) lies on y = x: below or on it is inside.
  expect_identical(contains(triangle, ulp_grid), ulp_grid[, 2] <= ulp_grid[, 1])
  expect_identical(r_verdicts(triangle, ulp_grid), ulp_grid[, 2] <= ulp_grid[, 1])
  expect_identical(shapes_fixture()$native_verdicts(native_of(triangle), ulp_grid),
                   ulp_grid[, 2] <= ulp_grid[, 1])
})

test_that("a warp node's T^-1 gives warp_inverse()'s doubles, on knots and between them", {
  fx <- shapes_fixture()
  for (case in Filter(function(case) startsWith(case$label, "warped"), shape_cases)) {
    node <- case$region
    map <- node$shape[c("knots", "values")]
    d <- node$dim
    set.seed(8)
    u <- rbind(matrix(stats::runif(3000 * d, -0.1, 1.1), ncol = d),
               sapply(map$values, identity), sapply(map$values, rev),
               case$boundary, -0, 0, 1, 2^-1074)
    # identical() with num.eq = FALSE tells -0 from 0.
    expect_true(identical(fx$warp_node_inverse(native_of(node), u),
                          cobaltWren:::warp_inverse(map, u), num.eq = FALSE), label = case$label)
  }
})

test_that("densities through the compiled test equal those through the R test, bit for bit", {
  for (case in shape_cases) {
    r <- case$region
    # A box whose volume overflows or underflows gives no densities worth
    # comparing (and fits refuse it).
    volume <- prod(r$upper - r$lower)
    if (!(is.finite(volume) && volume > 1e-300)) next
    kinds <- point_kinds(case, 2000L)
    train <- utils::head(kinds$uniform[contains(r, kinds$uniform), , drop = FALSE], 150L)
    eval_points <- rbind(kinds$uniform[1:300, ], kinds$boundary[1:100, ], kinds$corners)
    density <- function(predicate, random_split) {
      rfde(train, eval_points, predicate, max_depth = 4L, n_trees = 3L, lower = r$lower,
           upper = r$upper, n_mc = 40L, seed = 19L, random_split = random_split)
    }
    for (random_split in c(TRUE, FALSE)) {
      native <- density(native_of(r), random_split)
      expect_identical(native, density(vectorised_predicate(r$contains_rows), random_split),
                       label = case$label)
      expect_gt(sum(native), 0)
    }
  }
})

test_that("the shape estimator gives the reference's leaf volume, draw for draw", {
  fx <- shapes_fixture()
  cube17 <- list(lower = rep(0, 17), upper = seq(1, 2, length.out = 17))
  cases <- list(
    list(region = region_ball(rep(0.5, 17), 1.2), box = cube17, n_mc = 300L),
    list(region = region_polygon(pentagram_xy$x, pentagram_xy$y),
         box = list(lower = c(-1, -1), upper = c(1, 1)), n_mc = 500L),
    list(region = region_ball(c(0, 0), 1) & !region_ball(c(0, 0), 0.5),
         box = list(lower = c(-1, 0), upper = c(1, 1)), n_mc = 500L),
    list(region = mask_region, box = list(lower = c(0.5, -1.4), upper = c(3.15, 0)), n_mc = 500L),
    list(region = warp_case("warped annulus", region_ball(c(0, 0), 1) & !region_ball(c(0, 0), 0.5),
                            circle_points(c(0, 0), 1))$region,
         box = list(lower = c(0.2, 0), upper = c(1, 0.7)), n_mc = 500L),
    list(region = region_box(c(0, 0), c(1, 1)), box = list(lower = c(0, 0.5), upper = c(1, 0.5)),
         n_mc = 50L),
    list(region = region_box(c(0, 0), c(1, 1)), box = list(lower = c(0, 0), upper = c(1, 1)),
         n_mc = 0L),
    list(region = region_box(c(0, 0), c(1, 1)), box = list(lower = c(0, 0), upper = c(2, 1)),
         n_mc = -3L)
  )
  for (case in cases) {
    pair <- fx$shape_leaf_volume_pair(native_of(case$region), case$box$lower, case$box$upper,
                                      case$n_mc, 13L)
    expect_identical(pair$fast, pair$reference, label = case$region$label)
    expect_identical(1 / pair$fast$volume, 1 / pair$reference$volume)  # -0 is not 0
  }
})

test_that("a malformed shape description is refused before any tree is grown", {
  base <- native_of(region_ball(c(0, 0), 1) & !region_polygon(c(0, 1, 0), c(0, 0, 1)))
  polygon <- function(shape) list(kind = "intersection", parts = list(shape))
  ball <- list(kind = "ball", center = c(0, 0), radius = 1)
  mask_shape <- function(...) {
    shape <- list(kind = "mask", m = matrix(TRUE, 2, 2), x0 = -0.5, y0 = -0.5, xstep = 1,
                  ystep = 1, lower = c(-1, -1), upper = c(1, 1))
    shape[names(list(...))] <- list(...)
    shape
  }
  warp_shape <- function(...) {
    shape <- list(kind = "warp", knots = list(c(-1, 0, 1), c(-1, 1)),
                  values = list(c(0, 0.2, 1), c(0, 1)), part = ball)
    shape[names(list(...))] <- list(...)
    shape
  }
  cases <- list(
    list(NULL, "malformed region shape: a predicate of class \"cobaltWren_shape\" must carry its description in the attribute \"shape\""),
    list("ball", "malformed region shape: `shape` must be a list"),
    list(list(kind = "cube"), "malformed region shape: `shape$kind` must be one of \"ball\", \"box\", \"halfspaces\", \"polygon\", \"mask\", \"intersection\", \"union\", \"complement\", \"product\", \"warp\""),
    list(list(kind = c("ball", "box")), "malformed region shape: `shape$kind` must be one string"),
    list(list(kind = "ball", center = c(0, 0)), "malformed region shape: `shape` has no element `radius`"),
    list(list(kind = "ball", center = 0:1, radius = 1), "malformed region shape: `shape$center` must be a non-empty double vector"),
    list(list(kind = "ball", center = c(0, NA), radius = 1), "malformed region shape: `shape$center` must hold finite values only"),
    list(list(kind = "ball", center = c(0, 0), radius = c(1, 2)), "malformed region shape: `shape$radius` must be a double vector of length 1"),
    list(list(kind = "ball", center = c(0, 0), radius = -1), "malformed region shape: `shape$radius` must be positive"),
    list(list(kind = "box", lower = c(0, 0), upper = 1), "malformed region shape: `shape$upper` must be a double vector of length 2"),
    list(list(kind = "halfspaces", A = c(1, 1), b = 1, lower = c(0, 0), upper = c(1, 1)), "malformed region shape: `shape$A` must be a double matrix with at least one row and column"),
    list(list(kind = "halfspaces", A = diag(2), b = 1, lower = c(0, 0), upper = c(1, 1)), "malformed region shape: `shape$b` must be a double vector of length 2"),
    list(polygon(list(kind = "polygon", x = c(0, 1, 0), y = c(0, 0, 1), rings = 4L, rule = "evenodd")), "malformed region shape: `shape$parts[[1]]$rings` must add up to the number of vertices"),
    list(polygon(list(kind = "polygon", x = c(0, 1, 0, 1), y = c(0, 0, 1, 1), rings = c(2L, 2L), rule = "evenodd")), "malformed region shape: `shape$parts[[1]]$rings` must give every ring at least 3 vertices"),
    list(polygon(list(kind = "polygon", x = c(0, 1, 0), y = c(0, 0, 1), rings = 3, rule = "evenodd")), "malformed region shape: `shape$parts[[1]]$rings` must be an integer vector of ring sizes"),
    list(polygon(list(kind = "polygon", x = c(0, 1, 0), y = c(0, 0), rings = 3L, rule = "evenodd")), "malformed region shape: `shape$parts[[1]]$y` must be a double vector of length 3"),
    list(polygon(list(kind = "polygon", x = c(0, 1, 0), y = c(0, 0, 1), rings = 3L, rule = "nonzero")), "malformed region shape: `shape$parts[[1]]$rule` must be \"evenodd\" or \"winding\""),
    list(mask_shape(m = 1:4), "malformed region shape: `shape$m` must be a logical matrix with at least one row and column"),
    list(mask_shape(m = matrix(c(TRUE, NA), 1)), "malformed region shape: `shape$m` must not hold missing values"),
    list(mask_shape(m = matrix(logical(0), 0, 2)), "malformed region shape: `shape$m` must be a logical matrix with at least one row and column"),
    list(mask_shape(ystep = 0), "malformed region shape: `shape$ystep` must be positive"),
    list(mask_shape(x0 = c(0, 1)), "malformed region shape: `shape$x0` must be a double vector of length 1"),
    list(mask_shape(upper = c(1, NaN)), "malformed region shape: `shape$upper` must hold finite values only"),
    list(list(kind = "union", parts = list()), "malformed region shape: `shape$parts` must be a non-empty list of shapes"),
    list(list(kind = "union", parts = list(ball, list(kind = "ball", center = 0, radius = 1))), "malformed region shape: `shape$parts[[2]]` has another dimension than the first part"),
    list(list(kind = "complement", part = ball, lower = c(0, 0)), "malformed region shape: `shape` has no element `upper`"),
    list(list(kind = "product", parts = list()), "malformed region shape: `shape$parts` must be a non-empty list of shapes"),
    list(list(kind = "product", parts = list(list(kind = "box", lower = 0, upper = 1), ball)), "the region's shape is 3-dimensional, but the box has 2 coordinates"),
    list(list(kind = "product", parts = list(list(kind = "box", lower = 0, upper = 1), list(kind = "ball", center = 1, radius = 0))), "malformed region shape: `shape$parts[[2]]$radius` must be positive"),
    list(warp_shape(part = NULL), "malformed region shape: `shape` has no element `part`"),
    list(warp_shape(knots = list(c(0, 1))), "malformed region shape: `shape$knots` must be a list of one double vector per coordinate of the part (2)"),
    list(warp_shape(knots = list(c(0, 1), 0:1)), "malformed region shape: `shape$knots[[2]]` must be a non-empty double vector"),
    list(warp_shape(knots = list(c(0, 1), c(0, NaN))), "malformed region shape: `shape$knots[[2]]` must hold finite values only"),
    list(warp_shape(knots = list(c(0, 1), 0)), "malformed region shape: `shape$knots[[2]]` must hold at least 2 values"),
    list(warp_shape(values = list(c(0, 1), c(0.5, 0.5))), "malformed region shape: `shape$values[[2]]` must be strictly increasing"),
    list(warp_shape(values = list(c(0, 1), c(0, 1))), "malformed region shape: `shape$values[[1]]` must have as many values as `knots[[1]]`"),
    list(warp_shape(part = list(kind = "ball", center = 0, radius = 1)), "malformed region shape: `shape$knots` must be a list of one double vector per coordinate of the part (1)"),
    list(Reduce(function(s, i) list(kind = "complement", part = s, lower = c(-1, -1), upper = c(1, 1)), 1:100, ball),
         paste0("malformed region shape: `shape", strrep("$part", 100),
                "` is nested more than 100 levels deep")),
    list(list(kind = "ball", center = c(0, 0, 0), radius = 1), "the region's shape is 3-dimensional, but the box has 2 coordinates")
  )
  for (case in cases) {
    predicate <- base
    attr(predicate, "shape") <- case[[1]]
    expect_cpp_error(rfde(wave_points(20), wave_points(5), predicate), case[[2]],
                     "std::invalid_argument", label = case[[2]])
    # contains()'s compiled verdicts read the description the same way.
    expect_cpp_error(cobaltWren:::shape_rows_native(predicate, wave_points(5)), case[[2]],
                     "std::invalid_argument", label = paste("rows:", case[[2]]))
  }
  expect_cpp_error(cobaltWren:::shape_rows_native(function(m) TRUE, wave_points(5)),
                   "shape_rows_inside() takes a shape's predicate", "std::invalid_argument")
  # The R function itself is never called, whatever it is.
  never <- structure(function(m) stop("called"), class = c("cobaltWren_shape", "function"),
                     shape = ball)
  expect_length(rfde(wave_points(20), wave_points(5), never), 5L)
})

test_that("a region that mixes shapes with R or compiled tests falls back, with the same densities", {
  train <- sunflower_points(200)
  eval_points <- rbind(wave_points(50), sunflower_points(30))
  density <- function(region) {
    rfde(train, eval_points, native_of(region), max_depth = 4L, n_trees = 3L, lower = c(-1, -1),
         upper = c(1, 1), n_mc = 30L, seed = 3L)
  }
  ball <- region_ball(c(0, 0), 1)
  native <- density(ball & !region_box(c(0, 0), c(1, 1)))
  in_square <- function(m) m[, 1] >= 0 & m[, 1] <= 1 & m[, 2] >= 0 & m[, 2] <= 1
  mixed <- ball & !region_function(in_square, c(0, 0), c(1, 1), vectorised = TRUE)
  expect_null(mixed$shape)
  expect_false(inherits(native_of(mixed), "cobaltWren_shape"))
  expect_identical(density(mixed), native)
  skip_if_not(nzchar(cobaltWren:::compiler_path()), "no C++ compiler")
  compiled <- ball & !region_cpp("true", c(0, 0), c(1, 1))
  expect_null(compiled$shape)
  expect_null(compiled$cpp)
  expect_identical(density(compiled), native)
})

# A PATH on which every program of this one is found except the compiler R
# is configured with (`R CMD config CXX`).
path_without_compiler <- function() {
  cxx <- system2(file.path(R.home("bin"), "R"), c("CMD", "config", "CXX"), stdout = TRUE)
  program <- strsplit(trimws(cxx), "[[:space:]]+")[[1L]][1L]
  dir <- tempfile("no-compiler-")
  dir.create(dir)
  for (from in strsplit(Sys.getenv("PATH"), .Platform$path.sep)[[1L]]) {
    tools <- list.files(from, full.names = TRUE)
    keep <- basename(tools) != program & !file.exists(file.path(dir, basename(tools)))
    if (any(keep)) file.symlink(tools[keep], file.path(dir, basename(tools[keep])))
  }
  list(path = dir, program = program)
}

# Fits on every kind of shape, each with its predictions; run here and in
# a process without a compiler.
shape_fits_script <- c(
  "library(cobaltWren)",
  "regions <- list(",
  "  ball = region_ball(c(0, 0), 1), box = region_box(c(-1, -1), c(1, 0.5)),",
  "  halfspaces = region_halfspaces(c(1, 1), 0.5, c(-1, -1), c(1, 1)),",
  "  polygon = region_polygon(c(-1, 1, 1, -1, NA, -0.5, 0.5, 0, NA, 0.8, 0.9, 0.8),",
  "                           c(-1, -1, 1, 1, NA, -0.5, -0.5, 0.5, NA, 0.8, 0.8, 0.9)),",
  "  combined = (region_ball(c(0, 0), 1) & !region_ball(c(0, 0), 0.3)) | region_box(c(0, 0), c(1, 1)))",
  "angle <- 2.4 * seq_len(400); radius <- sqrt(seq_len(400) / 401)",
  "pts <- cbind(radius * cos(angle), radius * sin(angle))",
  "answer <- lapply(regions, function(r) {",
  "  fit <- suppressWarnings(forest_density(pts[contains(r, pts), ], r, n_trees = 5, n_mc = 30,",
  "                                          seed = 1L))",
  "  predict(fit, pts[1:50, ])",
  "})"
)

test_that("fits on every shape run where no compiler is found, and only region_cpp() needs one", {
  skip_on_cran()
  skip_on_os("windows")
  no_compiler <- path_without_compiler()
  script <- tempfile(fileext = ".R")
  result <- tempfile(fileext = ".rds")
  on.exit(unlink(c(script, result, no_compiler$path), recursive = TRUE))
  writeLines(c(shape_fits_script,
               "answer$compiler <- cobaltWren:::compiler_path()",
               "err <- tryCatch(contains(region_cpp('x[0] > 0', 0, 1), 0.5), error = identity)",
               "answer$cpp_error <- list(class = class(err), message = conditionMessage(err))",
               sprintf("saveRDS(answer, %s)", deparse(result))), script)
  status <- system2(file.path(R.home("bin"), "Rscript"), c("--vanilla", shQuote(script)),
                    env = c(paste0("PATH=", no_compiler$path),
                            paste0("R_LIBS=", paste(.libPaths(), collapse = ":"))),
                    stdout = FALSE, stderr = FALSE)
  expect_identical(status, 0L)
  answer <- readRDS(result)
  expect_identical(answer$compiler, "")
  expect_identical(answer$cpp_error$class[1:2], c("cobaltWren_no_compiler", "error"))
  expect_match(answer$cpp_error$message,
               sprintf("no C++ compiler was found: R is configured to use `%s`, which is not on the PATH",
                       no_compiler$program), fixed = TRUE)
  here <- local({
    eval(parse(text = shape_fits_script[-1L]))
    answer
  })
  # A default fit sums in doubles in a fixed order, so it is the same here
  # under valgrind (whose long double is a double) as in the child outside it.
  for (name in names(here)) {
    expect_identical(answer[[name]], here[[name]], label = name)
    expect_gt(sum(here[[name]]), 0)
  }
})

test_that("cluster workers without a compiler predict on shapes, as the single call does", {
  skip_on_cran()
  skip_on_os("windows")
  no_compiler <- path_without_compiler()
  old_path <- Sys.getenv("PATH")
  Sys.setenv(PATH = no_compiler$path)  # the workers inherit it
  cl <- tryCatch(parallel::makePSOCKcluster(2L), finally = Sys.setenv(PATH = old_path))
  workers <- unlist(parallel::clusterCall(cl, Sys.getpid))
  on.exit({
    parallel::stopCluster(cl)
    # The workers clean up their temporary directories with programs of
    # that PATH: it must outlive them.
    deadline <- Sys.time() + 20
    while (any(tools::pskill(workers, 0L)) && Sys.time() < deadline) Sys.sleep(0.1)
    unlink(no_compiler$path, recursive = TRUE)
  })
  set_paths <- function(paths) .libPaths(paths)
  environment(set_paths) <- globalenv()
  parallel::clusterCall(cl, set_paths, .libPaths())
  worker_compilers <- parallel::clusterCall(cl, function() {
    asNamespace("cobaltWren")$compiler_path()
  })
  expect_identical(unlist(worker_compilers), c("", ""))
  region <- (region_ball(c(0, 0), 1) & !region_polygon(c(-0.5, 0.5, 0), c(-0.3, -0.3, 0.5))) |
    region_halfspaces(c(1, -1), -1.5, c(-1, 0), c(0, 1))
  train <- disk_points(300, 1)
  fit <- suppressWarnings(forest_density(train, region, n_trees = 4, max_depth = 5, n_mc = 20, seed = 1L))
  newdata <- disk_points(101, 2)
  single <- predict(fit, newdata)
  expect_identical(predict(fit, newdata, cluster = cl), single)
  expect_gt(sum(single), 0)
})
