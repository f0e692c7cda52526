# simulate(): points drawn from the estimate, reproducible from a seed.

# The cells of a k x k grid over the box of `region`, as boxes.
grid_cells <- function(region, k) {
  cuts <- lapply(1:2, function(j) seq(region$lower[j], region$upper[j], length.out = k + 1L))
  cells <- list()
  for (i in seq_len(k)) for (j in seq_len(k)) {
    cells[[length(cells) + 1L]] <- region_box(c(cuts[[1]][i], cuts[[2]][j]),
                                              c(cuts[[1]][i + 1L], cuts[[2]][j + 1L]))
  }
  cells
}

cell_counts <- function(points, cells) {
  vapply(cells, function(cell) sum(contains(cell, points)), 0)
}

test_that("simulated points follow the density: a chi-square test on a grid", {
  set.seed(1)
  square <- forest_density(cbind(stats::rbeta(400, 2, 5), stats::runif(400)),
                           unit_square_region(), n_trees = 5, max_depth = 4, n_mc = 20, seed = 2L)
  cases <- list(list(fit = square, k = 4L),
                list(fit = disk_fit(n_trees = 5, max_depth = 4, n_mc = 20), k = 3L))
  for (case in cases) {
    sims <- simulate(case$fit, nsim = 2, seed = 8, n = 2000)
    points <- rbind(sims[[1]], sims[[2]])
    expect_true(all(contains(case$fit$region, points)))
    cells <- grid_cells(case$fit$region, case$k)
    mass <- probability(case$fit, cells, n = 4096)$estimate
    test <- stats::chisq.test(cell_counts(points, cells), p = mass / sum(mass))
    expect_gt(test$p.value, 0.001)
    expect_identical(attr(sims, "clipped_mass"), 0)
    # The test tells another density apart: here the uniform one.
    if (identical(case$fit, square)) {
      uniform <- stats::chisq.test(cell_counts(points, cells), p = rep(1 / 16, 16))
      expect_lt(uniform$p.value, 1e-6)
    }
  }
})

test_that("a seed reproduces the draws and leaves R's generator alone", {
  fit <- disk_fit(n_trees = 2, max_depth = 3, n_mc = 10)
  set.seed(3)
  before <- .Random.seed
  a <- simulate(fit, nsim = 3, seed = 5, n = 50)
  expect_identical(.Random.seed, before)
  expect_identical(simulate(fit, nsim = 3, seed = 5, n = 50), a)
  expect_length(a, 3L)
  expect_identical(dim(a[[3]]), c(50L, 2L))
  expect_identical(attr(a, "seed"), 5L)
  # Without a seed the session's generator draws, as set.seed() reproduces.
  set.seed(4)
  start <- .Random.seed
  b <- simulate(fit, n = 20)
  expect_false(identical(.Random.seed, start))
  set.seed(4)
  expect_identical(simulate(fit, n = 20), b)
  expect_identical(nrow(simulate(fit, seed = 1)[[1]]), nrow(fit$x))
})

test_that("a fit of a point pattern simulates point patterns in its window", {
  skip_if_not_installed("spatstat.geom")
  skip_if_not_installed("spatstat.data")
  chorley <- spatstat.geom::unmark(spatstat.data::chorley)
  fit <- forest_density(chorley, n_trees = 2, max_depth = 4, n_mc = 10, seed = 1L)
  sims <- simulate(fit, nsim = 2, seed = 1, n = 30)
  expect_s3_class(sims, "solist")
  expect_s3_class(sims[[1]], "ppp")
  expect_identical(sims[[2]]$n, 30L)
  expect_true(all(spatstat.geom::inside.owin(sims[[1]]$x, sims[[1]]$y, spatstat.geom::Window(chorley))))
})

test_that("bad arguments of simulate() are refused", {
  fit <- disk_fit(n_trees = 2, max_depth = 2, n_mc = 10)
  expect_refusals(list(
    list(bquote(simulate(.(fit), nsim = 0)), "`nsim` must be"),
    list(bquote(simulate(.(fit), seed = "a")), "`seed` must be"),
    list(bquote(simulate(.(fit), n = 0)), "`n` must be")
  ))
})
