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
                        max_depth = 2, n_mc = 5, seed = 1L)
  # A hand-made compiled region whose list carries a live pointer (and so no
  # shape of the package's own).
  fit$region$shape <- NULL
  fit$region$cpp <- list(condition = "true", pointer = methods::new("externalptr"))
  fake_cluster <- structure(list(list()), class = c("SOCKcluster", "cluster"))
  err <- catch_condition(predict(fit, c(0, 0), cluster = fake_cluster))
  expect_s3_class(err, "cobaltWren_not_portable")
  expect_identical(conditionMessage(err), paste0(
    "`object$region` holds an external pointer: a bare external pointer cannot be sent to cluster ",
    "workers; build the region with region_cpp() so that workers can recompile it from its source."))
  err <- catch_condition(predict(fit, c(0, 0), cluster = "two"))
  expect_identical(conditionMessage(err), paste0(
    "`cluster` must be NULL, a cluster from parallel::makeCluster() or \"future\", ",
    "not character two."))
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

test_that("the densities are the same bits whatever the number of workers or the backend", {
  skip_on_cran()
  train <- disk_points(400, 6)
  newdata <- rbind(disk_points(203, 7) * 1.1, c(0, 0), c(1, 0))
  fit <- forest_density(train, region_ball(c(0, 0), 1), n_trees = 5, max_depth = 5, n_mc = 20,
                        seed = 23)
  single <- predict(fit, newdata)
  unmasked <- predict(fit, newdata, mask = FALSE)
  for (n in 1:3) {
    cl <- local_cluster(n)
    expect_identical(predict(fit, newdata, cluster = cl), single, label = paste(n, "workers"))
    expect_identical(predict(fit, newdata, cluster = cl, mask = FALSE), unmasked)
  }
  skip_if_not_installed("future.apply")
  old_plan <- future::plan(future::multisession, workers = 2L)
  on.exit(future::plan(old_plan), add = TRUE)
  set.seed(8)
  seed_before <- .Random.seed
  expect_identical(predict(fit, newdata, cluster = "future"), single)
  expect_identical(predict(fit, newdata[1, , drop = FALSE], cluster = "future"), single[1])
  expect_identical(.Random.seed, seed_before)  # no stream is drawn for the futures
})

test_that("the workers keep the last fit, and get it again when it changed or was lost", {
  skip_on_cran()
  cl <- local_cluster(2L)
  keys <- function() unlist(parallel::clusterCall(cl, function() cobaltWren:::worker_fit$key))
  sent <- function(fit) cobaltWren:::fit_fingerprint(fit[c("x", "region", "settings", "seed")])
  newdata <- disk_points(50, 9)
  fit <- forest_density(disk_points(100, 8), region_ball(c(0, 0), 1), n_trees = 2, max_depth = 3,
                        n_mc = 10, seed = 1L)
  expect_identical(predict(fit, newdata, cluster = cl), predict(fit, newdata))
  expect_identical(keys(), rep(sent(fit), 2))
  # The call is left at home: a fit made with do.call() carries its data in it.
  kept <- parallel::clusterCall(cl, function() names(cobaltWren:::worker_fit$object))
  expect_identical(kept[[1]], c("x", "region", "settings", "seed"))
  other <- fit
  other$seed <- 2L
  expect_identical(predict(other, newdata, cluster = cl), predict(other, newdata))
  expect_identical(keys(), rep(sent(other), 2))
  parallel::clusterCall(cl[2], function() rm(list = ls(cobaltWren:::worker_fit),
                                            envir = cobaltWren:::worker_fit))
  expect_identical(predict(fit, newdata, cluster = cl), predict(fit, newdata))
  expect_identical(keys(), rep(sent(fit), 2))
})

test_that("a failure on the workers is one classed error", {
  skip_on_cran()
  fit <- forest_density(disk_points(100, 8), region_ball(c(0, 0), 1), n_trees = 2, max_depth = 2,
                        n_mc = 5, seed = 1L)
  cl <- parallel::makePSOCKcluster(1L)
  parallel::stopCluster(cl)
  err <- catch_condition(predict(fit, c(0, 0), cluster = cl))
  expect_s3_class(err, "cobaltWren_worker_error")
  expect_match(conditionMessage(err), "^Evaluating the density on the workers failed: ")
  # An error of the region's own test on a worker.
  cl <- local_cluster(1L)
  picky <- region_function(function(p) {
    if (nzchar(Sys.getenv("COBALTWREN_TEST_WORKER"))) stop("not on this machine")
    sum(p^2) <= 1
  }, c(-1, -1), c(1, 1))
  fit <- forest_density(disk_points(100, 8), picky, n_trees = 1, max_depth = 1, n_mc = 2, seed = 1L)
  parallel::clusterCall(cl, Sys.setenv, COBALTWREN_TEST_WORKER = "yes")
  err <- catch_condition(predict(fit, c(0, 0), cluster = cl))
  expect_s3_class(err, "cobaltWren_worker_error")
  expect_match(conditionMessage(err), "not on this machine", fixed = TRUE)
})
