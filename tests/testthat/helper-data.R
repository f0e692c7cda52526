# What the tests work on: small point sets (none drawn from R's generator
# unless said so), predicates, fits and walks, the compiled fixtures under
# cpp/, a local cluster, a null device for the plots, and the expectation
# that a region gives hand-checked verdicts.

# ---- point sets ------------------------------------------------------------------

# Points on two waves, spread over [-1.4, 1.4] x [-1.6, 1.6] by default.
wave_points <- function(n, scale = c(1.4, 1.6), phase = 0) {
  i <- seq_len(n) + phase
  cbind(scale[1] * sin(1.3 * i), scale[2] * cos(2.1 * i + 0.4))
}

# A lattice-like cloud strictly inside the unit square.
square_points <- function(n = 60L) {
  k <- seq_len(n)
  cbind((k * 0.618034) %% 1 * 0.98 + 0.01, (k * 0.7548777) %% 1 * 0.98 + 0.01)
}

# Points on a sunflower spiral: spread evenly over the unit disk.
sunflower_points <- function(n = 300L) {
  k <- seq_len(n)
  radius <- sqrt((k - 0.5) / n)
  angle <- k * pi * (3 - sqrt(5))
  cbind(radius * cos(angle), radius * sin(angle))
}

# Points of the unit square crowded towards x = 0 (a beta(2, 5) first
# coordinate), from R's generator after set.seed(seed): a density whose best
# depth is neither the shallowest nor the deepest.
bumpy_points <- function(n, seed) {
  set.seed(seed)
  cbind(stats::rbeta(n, 2, 5), stats::runif(n) * 0.98 + 0.01)
}

# Uniform points on the unit disk, from R's generator after set.seed(seed).
disk_points <- function(n, seed) {
  set.seed(seed)
  angle <- runif(n, 0, 2 * pi)
  radius <- sqrt(runif(n))
  cbind(radius * cos(angle), radius * sin(angle))
}

# 20 points in 17 dimensions, inside the unit cube: vectors longer than 16
# doubles, so that an over-read leaves R's small-vector pool and the memory
# tools see it.
wide_d <- 17L
wide_train <- matrix(seq(0.01, 0.99, length.out = 20 * wide_d), 20, wide_d)

# ---- predicates, fits and walks --------------------------------------------------------

# The unit disk as the compiled fixture tests it: one product per
# coordinate, added up from the first.
r_unit_disk <- function(p) {
  sum <- 0
  for (x in p) sum <- sum + x * x
  sum <= 1
}

# An R predicate that counts its calls in `counter$n`.
counting_predicate <- function(answer = function(p) TRUE) {
  counter <- new.env()
  counter$n <- 0
  f <- function(p) {
    counter$n <- counter$n + 1
    answer(p)
  }
  list(f = f, counter = counter)
}

unit_square_region <- function() region_box(c(0, 0), c(1, 1))

# A density of the sunflower points on the unit disk.
disk_fit <- function(..., seed = 1L) {
  forest_density(sunflower_points(300), region_ball(c(0, 0), 1), ..., seed = seed)
}

# The unit circle (or sphere) as the zero set of a function.
circle <- function(p) sum(p^2) - 1

# A walk on the unit circle (or sphere) from `start`.
circle_walk <- function(n = 40L, start = c(1, 0)) {
  set.seed(3)
  sphere <- function(p) sum(p^2) - 1
  sample_level_set(n, sphere, start = start, step_sd = 0.05, tolerance = 0.05, progress = FALSE)
}

# A local cluster of `workers` workers, stopped when the calling test ends.
# The workers look for packages where this process does, so they load the
# package under test.
local_cluster <- function(workers = 2L, envir = parent.frame()) {
  # R CMD check --as-cran allows at most two; tests that ask for more skip
  # on CRAN.
  if (workers > 2L) withr::local_envvar(c("_R_CHECK_LIMIT_CORES_" = "false"))
  cl <- parallel::makePSOCKcluster(workers)
  do.call(on.exit, list(substitute(parallel::stopCluster(cl), list(cl = cl)), add = TRUE),
          envir = envir)
  # Not clusterCall(cl, .libPaths, ...): that would set the paths of a copy
  # of .libPaths() and its private state on the worker.
  set_paths <- function(paths) .libPaths(paths)
  environment(set_paths) <- globalenv()
  parallel::clusterCall(cl, set_paths, .libPaths())
  cl
}

# A walk's points alone: no class, no settings.
walk_points <- function(x) cobaltWren:::walk_points(x)

with_null_device <- function(code) {
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  code
}

# `region`'s verdicts for the rows of `points`, all rows at once and one
# point at a time.
expect_verdicts <- function(region, points, inside, label) {
  expect_identical(contains(region, points), inside, info = label)
  one_by_one <- vapply(seq_len(nrow(points)), function(i) contains(region, points[i, ]),
                       logical(1))
  expect_identical(one_by_one, inside, info = label)
}

# ---- compiled fixtures -------------------------------------------------------------

# Compiles a C++ fixture under tests/testthat/cpp/ against the installed
# package, once per test run, and returns the environment holding its
# exported functions. The fixtures say `// [[Rcpp::depends(cobaltWren)]]`,
# which gives them the package's headers and compiler flags. A fixture that
# cannot be built (no working compiler, headers missing) skips the calling
# test with the compiler's message.
cpp_fixture <- local({
  cache <- list()
  function(file) {
    skip_on_cran()
    hit <- cache[[file]]
    if (is.environment(hit)) return(hit)
    if (is.character(hit)) skip(hit)
    env <- new.env(parent = globalenv())
    built <- tryCatch({
      Rcpp::sourceCpp(test_path("cpp", file), env = env,
                      cacheDir = file.path(tempdir(), "cobaltWren-cpp-fixtures"),
                      verbose = FALSE)
      TRUE
    }, error = function(e) conditionMessage(e))
    if (!isTRUE(built)) {
      cache[[file]] <<- sprintf("C++ fixture %s does not build: %s", file, built)
      skip(cache[[file]])
    }
    cache[[file]] <<- env
    env
  }
})

# The compiled predicates of cpp/compiled_predicates.cpp.
compiled_predicates <- function() cpp_fixture("compiled_predicates.cpp")

# The depth search ends at a budget of predicted work as well as at its own
# stop; tests of the search's own rule lift the budget.
local_unbounded_search <- function(envir = parent.frame()) {
  withr::local_options(cobaltWren.selection_seconds = Inf, .local_envir = envir)
}
