# predict() on a parallel cluster: the rows are split over the workers, and
# the result must be the single call's, bit for bit.

test_that("cluster evaluation equals the single call for R regions", {
  skip_on_cran()
  cl <- local_cluster()
  train <- disk_points(300, 1)
  newdata <- rbind(disk_points(101, 2) * 1.2, c(0, 0), c(5, 5))
  regions <- list(
    ball = region_ball(c(0, 0), 1),
    per_point = region_function(function(p) sum(p^2) <= 1, c(-1, -1), c(1, 1)),
    annulus = region_ball(c(0, 0), 1) & region_complement(region_ball(c(0, 0), 0.2), c(-1, -1), c(1, 1))
  )
  for (name in names(regions)) {
    fit <- suppressWarnings(forest_density(train, regions[[name]], n_trees = 4, max_depth = 4,
                                           n_mc = 20, seed = 17))
    single <- predict(fit, newdata)
    expect_identical(predict(fit, newdata, cluster = cl), single, label = name)
  }
  # Fewer rows than workers, and no rows at all.
  expect_identical(predict(fit, newdata[1, , drop = FALSE], cluster = cl), single[1])
  expect_identical(predict(fit, newdata[0, , drop = FALSE], cluster = cl), numeric(0))
})

test_that("compiled regions are recompiled on the workers and give the same densities", {
  skip_on_cran()
  disk <- region_cpp("x[0] * x[0] + x[1] * x[1] <= 1", lower = c(-1, -1), upper = c(1, 1))
  train <- disk_points(300, 3)
  newdata <- disk_points(57, 4)
  fit <- forest_density(train, disk, n_trees = 5, max_depth = 4, n_mc = 30, seed = 5)
  single <- tryCatch(predict(fit, newdata),
                     cobaltWren_no_compiler = function(e) skip(conditionMessage(e)))
  cl <- local_cluster()
  expect_identical(predict(fit, newdata, cluster = cl), single)
})

test_that("a region that holds an external pointer cannot go to a cluster", {
  fit <- forest_density(disk_points(50, 5), region_ball(c(0, 0), 1), n_trees = 2,
                        max_depth = 2, n_mc = 5)
  fit$region$cpp <- list(condition = "true", pointer = methods::new("externalptr"))
  fake_cluster <- structure(list(), class = c("SOCKcluster", "cluster"))
  err <- catch_condition(predict(fit, c(0, 0), cluster = fake_cluster))
  expect_s3_class(err, "cobaltWren_not_portable")
  expect_identical(conditionMessage(err), paste0(
    "`region` holds an external pointer: a bare external pointer cannot be sent to cluster ",
    "workers; build the region with region_cpp() so that workers can recompile it from its source."))
  err <- catch_condition(predict(fit, c(0, 0), cluster = "two"))
  expect_identical(conditionMessage(err),
                   "`cluster` must be NULL or a cluster from parallel::makeCluster(), not character two.")
})

test_that("only a bare external pointer is refused for cluster workers", {
  pointer <- methods::new("externalptr")
  expect_false(cobaltWren:::is_portable_region(pointer))
  expect_true(cobaltWren:::is_portable_region(region_ball(c(0, 0), 1)))
  expect_true(cobaltWren:::is_portable_region(function(x) TRUE))
  expect_error(cobaltWren:::check_portable_region(pointer, "region"),
               paste("`region` holds an external pointer: a bare external pointer cannot be sent to",
                     "cluster workers;",
                     "build the region with region_cpp() so that workers can recompile it from its source."),
               fixed = TRUE, class = "cobaltWren_not_portable")
})
