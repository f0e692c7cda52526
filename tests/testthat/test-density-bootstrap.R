# Bootstrap standard errors: refits on resamples drawn from the fit's seed,
# reproducible, leaving R's generator alone, shrinking with the sample.

# A fit of n points of a fixed distribution on the unit square.
square_fit <- function(n, seed = 5L) {
  set.seed(n)
  pts <- cbind(stats::rbeta(n, 2, 3), stats::runif(n))
  forest_density(pts, unit_square_region(), n_trees = 4, max_depth = 4, n_mc = 20, seed = seed)
}

test_that("bootstrap standard errors are reproducible and leave R's generator alone", {
  fit <- square_fit(200)
  left <- region_box(c(0, 0), c(0.4, 1))
  set.seed(9)
  before <- .Random.seed
  p1 <- probability(fit, left, n = 64, se = "bootstrap", B = 10)
  d1 <- predict(fit, wave_points(5) / 4 + 0.5, se = TRUE, B = 10)
  expect_identical(.Random.seed, before)
  p2 <- probability(fit, left, n = 64, se = "bootstrap", B = 10)
  expect_identical(p1, p2)
  expect_identical(predict(fit, wave_points(5) / 4 + 0.5, se = TRUE, B = 10), d1)
  expect_identical(p1$boot_std_error, stats::sd(p1$boot_estimates))
  expect_length(p1$boot_estimates, 10L)
  expect_gt(p1$boot_std_error, 10 * p1$std_error)  # the sample's error dwarfs the quadrature's
  expect_identical(p1$estimate, probability(fit, left, n = 64)$estimate)
  expect_match(format(p1), "bootstrap standard error [0-9.e-]+ from 10 refits")
  expect_identical(names(d1), c("density", "std_error"))
  counts <- predict(fit, wave_points(5) / 4 + 0.5, se = TRUE, B = 10, intensity = TRUE)
  expect_identical(names(counts), c("intensity", "std_error"))
  expect_identical(counts$std_error, d1$std_error * 200)
  expect_identical(d1$density, predict(fit, wave_points(5) / 4 + 0.5))
  expect_true(all(d1$std_error > 0))
  # Outside the region: density 0 with no error.
  expect_identical(unlist(predict(fit, c(2, 2), se = TRUE, B = 3)),
                   c(density = 0, std_error = 0))
})

test_that("bootstrap standard errors shrink with the number of points", {
  left <- region_box(c(0, 0), c(0.4, 1))
  se <- vapply(c(100L, 1600L), function(n) {
    probability(square_fit(n), left, n = 64, se = "bootstrap", B = 40)$boot_std_error
  }, 0)
  # About 1 / sqrt(n): a quarter.
  expect_lt(se[2], se[1] / 2)
  expect_gt(se[2], se[1] / 8)
})

test_that("refits on a cluster give the serial standard errors", {
  skip_on_cran()
  skip_under_memory_tools()
  fit <- square_fit(100)
  cl <- local_cluster(2L)
  left <- region_box(c(0, 0), c(0.4, 1))
  expect_identical(probability(fit, left, n = 64, se = "bootstrap", B = 5, cluster = cl),
                   probability(fit, left, n = 64, se = "bootstrap", B = 5))
  expect_identical(predict(fit, wave_points(4) / 4 + 0.5, se = TRUE, B = 5, cluster = cl),
                   predict(fit, wave_points(4) / 4 + 0.5, se = TRUE, B = 5))
})

test_that("bad bootstrap arguments are refused", {
  fit <- square_fit(50)
  expect_refusals(list(
    list(bquote(probability(.(fit), se = "bootstrap", B = 1)), "`B` must be"),
    list(bquote(predict(.(fit), c(0.5, 0.5), se = NA)), "`se` must be"),
    list(bquote(predict(.(fit), c(0.5, 0.5), se = TRUE, log = TRUE)), "leave out `log = TRUE`"),
    list(bquote(probability(.(fit), se = "bootstrap", cluster = 3)), "`cluster` must be")
  ))
})
