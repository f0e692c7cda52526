# region_product(): the verdicts of the parts on their own coordinates, the
# boxes side by side, a shape when the parts are shapes.

# Points over a margin around the box of `region`, with its corners.
points_around <- function(region, n = 3000L) {
  set.seed(11)
  d <- region$dim
  margin <- 0.2 * (region$upper - region$lower)
  u <- matrix(stats::runif(n * d, rep(region$lower - margin, each = n),
                           rep(region$upper + margin, each = n)), n, d)
  rbind(u, as.matrix(unname(expand.grid(lapply(seq_len(d), function(j) {
    c(region$lower[j], region$upper[j])
  })))))
}

test_that("a product gives each part's verdict on its own coordinates", {
  disk <- region_ball(c(0, 0), 1)
  interval <- region_box(0, 366)
  by_r <- region_function(function(p) p[1] < p[2], c(0, 0), c(1, 1))
  cases <- list(
    list(parts = list(disk, interval), native = TRUE),
    list(parts = list(interval, region_polygon(c(0, 3, 0), c(0, 0, 3)) & !disk, interval),
         native = TRUE),
    list(parts = list(disk, by_r), native = FALSE),
    list(parts = list(region_product(interval, disk), interval), native = TRUE)  # flattened
  )
  for (case in cases) {
    product <- do.call(region_product, case$parts)
    parts <- unlist(lapply(case$parts, function(r) r$product_of %||% list(r)), recursive = FALSE)
    dims <- vapply(parts, `[[`, 1L, "dim")
    expect_identical(product$dim, sum(dims))
    expect_identical(product$lower, unlist(lapply(parts, `[[`, "lower")))
    expect_identical(product$upper, unlist(lapply(parts, `[[`, "upper")))
    expect_identical(!is.null(product$shape), case$native, label = product$label)
    points <- points_around(product)
    expected <- rep(TRUE, nrow(points))
    first <- 1L
    for (k in seq_along(parts)) {
      columns <- first:(first + dims[k] - 1L)
      expected <- expected & contains(parts[[k]], points[, columns, drop = FALSE])
      first <- first + dims[k]
    }
    expect_true(any(expected) && !all(expected))
    expect_verdicts(product, points, expected, product$label)
    expect_identical(validate_region(product), product)
  }
  # A product of shapes is one shape, rebuilt from its description.
  cylinder <- region_product(disk, interval)
  expect_identical(cylinder$shape$kind, "product")
  expect_identical(cobaltWren:::region_from_shape(cylinder$shape)$shape, cylinder$shape)
})

test_that("a product's volume is the product of the parts' volumes", {
  cylinder <- region_product(region_ball(c(0, 0), 1), region_box(0, 366))
  set.seed(4)
  m <- cbind(runif(3000, -1, 1), runif(3000, -1, 1), runif(3000, 0, 366))
  fit <- forest_density(m[contains(cylinder, m), ][1:200, ], cylinder, n_trees = 3,
                        max_depth = 3, n_mc = 200, seed = 1L)
  # 20000 uniform points of the box: the disk's share is pi / 4.
  expect_equal(summary(fit)$region_volume, pi * 366, tolerance = 0.03)
  expect_equal(probability(fit)$estimate, 1, tolerance = 0.05)
  # The default depth is cross-validated, as for other compiled regions.
  expect_false(is.null(forest_density(m[contains(cylinder, m), ][1:60, ], cylinder,
                                      n_trees = 2, n_mc = 10, seed = 1L)$selection))
  # The marginal maps of the three coordinates.
  maps <- with_null_device(plot(fit, grid = 8))
  expect_length(maps, 3L)
})

test_that("region_product() refuses what is not two or more regions", {
  expect_refusals(list(
    list(quote(region_product(region_box(0, 1))),
         "`region_product()` needs at least 2 regions, not 1."),
    list(quote(region_product(region_box(0, 1), 2)), "`..2` must be a region"),
    list(quote(region_intersect(region_box(c(0, 0), c(1, 1)), region_box(0, 366))),
         "region_product() makes the product of regions of different dimensions")
  ))
})
