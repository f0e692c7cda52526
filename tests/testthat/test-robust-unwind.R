# Failures that start in R (a warning turned into an error, stop(), a
# condition or a restart that jumps out of a callback, an interrupt, an
# allocation failure) must unwind through every C++ frame: the call ends as
# that failure, every object is released, and the random-number bracket is
# closed, so R keeps working and a later walk still saves .Random.seed.

soundness_train <- wide_train
box_lower <- rep(0, wide_d)
box_upper <- rep(1, wide_d)

with_warn_as_error <- function(expr) {
  old <- options(warn = 2)
  on.exit(options(old))
  tryCatch(expr, error = function(e) e)
}

test_that("an out-of-bounds warning turned into an error unwinds the density call", {
  set.seed(2)
  seed_before <- .Random.seed
  # One column where the forest reads 17: the checked read warns.
  err <- with_warn_as_error(
    rfde(soundness_train, soundness_train[, 1, drop = FALSE], function(p) TRUE, 2L, 2L,
               box_lower, box_upper, 3L, 1L, TRUE))
  expect_s3_class(err, "error")
  expect_match(conditionMessage(err),
               "(converted from warning) subscript out of bounds (index 1 >= vector size 1)",
               fixed = TRUE)
  expect_identical(.Random.seed, seed_before)
  expect_bracket_closed()
  # Without warn = 2 the same call warns (once per read past the end) and
  # returns.
  warns <- character()
  res <- withCallingHandlers(
    rfde(soundness_train, soundness_train[, 1, drop = FALSE], function(p) TRUE, 2L, 2L,
               box_lower, box_upper, 3L, 1L, TRUE),
    warning = function(w) {
      warns <<- c(warns, conditionMessage(w))
      invokeRestart("muffleWarning")
    })
  expect_identical(warns[1], "subscript out of bounds (index 1 >= vector size 1)")
  expect_true(all(grepl("^subscript out of bounds \\(index [0-9]+ >= vector size 1\\)$", warns)))
  expect_length(res, 20L)
})

# Ways a callback leaves R's evaluation without returning, each with the
# handler that the caller sets up and what the caller must see.
escapes <- list(
  error = list(
    leave = function() stop(errorCondition("predicate failed", class = "my_error")),
    run = function(expr) tryCatch(expr, my_error = function(e) conditionMessage(e)),
    seen = "predicate failed"),
  condition = list(
    leave = function() signalCondition(structure(
      class = c("my_signal", "condition"), list(message = "found it", call = NULL))),
    run = function(expr) tryCatch(expr, my_signal = function(e) conditionMessage(e)),
    seen = "found it"),
  restart = list(
    leave = function() invokeRestart("my_restart", "restarted"),
    run = function(expr) withRestarts(expr, my_restart = function(v) v),
    seen = "restarted"),
  abort_like = list(
    leave = function() invokeRestart("abandon"),
    run = function(expr) withRestarts(expr, abandon = function() "abandoned"),
    seen = "abandoned"))

# Each callback answers normally `n_ok` times, then leaves.
leaving_after <- function(leave, n_ok, answer) {
  calls <- 0
  function(x) {
    calls <<- calls + 1
    if (calls > n_ok) leave()
    answer(x)
  }
}

callers <- list(
  forest_predicate = function(g) rfde(soundness_train, soundness_train, g, 3L, 2L,
                                            box_lower, box_upper, 4L, 1L, TRUE),
  forest_vectorised = function(g) {
    g <- vectorised_predicate(g)
    rfde(soundness_train, soundness_train, g, 3L, 2L, box_lower, box_upper, 4L, 1L, TRUE)
  },
  walk = function(g) walk_raw(5L, seq(0.05, 1, by = 0.05), g, 0.1, Inf, FALSE))
answers <- list(forest_predicate = function(p) TRUE,
                forest_vectorised = function(m) rep(TRUE, nrow(m)),
                walk = function(p) sum(p))

# Calls each caller makes; the vectorised function is called once per tree.
calls_before_leaving <- list(forest_predicate = c(0, 3), forest_vectorised = c(0, 1),
                             walk = c(0, 3))

test_that("stop(), conditions and restarts inside a callback return control cleanly", {
  for (caller in names(callers)) {
    for (kind in names(escapes)) {
      for (n_ok in calls_before_leaving[[caller]]) {
        label <- sprintf("%s leaving by %s after %d calls", caller, kind, n_ok)
        g <- leaving_after(escapes[[kind]]$leave, n_ok, answers[[caller]])
        set.seed(4)
        seed_before <- .Random.seed
        expect_identical(escapes[[kind]]$run(callers[[caller]](g)), escapes[[kind]]$seen,
                         label = label)
        calls <- environment(g)$calls
        expect_identical(calls, n_ok + 1, label = label)
        expected_seed <- if (caller == "walk") {
          seed_after_normals(seed_before, 20 * ceiling(calls / 2), 0.1)
        } else seed_before
        expect_identical(.Random.seed, expected_seed, label = paste(label, ".Random.seed"))
      }
    }
  }
  expect_bracket_closed()
})

test_that("a user interrupt ends a long density call with an R predicate", {
  skip_on_cran()
  skip_on_os("windows")
  calls <- 0
  predicate <- function(p) {
    calls <<- calls + 1
    if (calls == 1) interrupt_self_after(0.3)
    TRUE
  }
  set.seed(6)
  seed_before <- .Random.seed
  # 2^10 leaves x 5000 samples: minutes of R calls if the interrupt were lost.
  res <- tryCatch(rfde(soundness_train, soundness_train, predicate, 10L, 1L, box_lower,
                             box_upper, 5000L, 1L, TRUE),
                  interrupt = function(e) "interrupted")
  expect_identical(res, "interrupted")
  expect_lt(calls, 2^10 * 5000)
  expect_identical(.Random.seed, seed_before)
  expect_bracket_closed()
})

test_that("a user interrupt ends a long density call with a compiled predicate", {
  skip_on_cran()
  skip_on_os("windows")
  fixture <- compiled_predicates()
  counting <- fixture$compiled_predicate("counting_true")
  fixture$compiled_predicate_calls(reset = TRUE)
  set.seed(6)
  seed_before <- .Random.seed
  total <- 2^12 * 2e5
  interrupt_self_after(1)
  res <- tryCatch(rfde(soundness_train[, 1:2], soundness_train[, 1:2], counting, 12L, 1L,
                             c(0, 0), c(1, 1), 2e5L, 1L, TRUE),
                  interrupt = function(e) "interrupted")
  expect_identical(res, "interrupted")
  calls <- fixture$compiled_predicate_calls(reset = TRUE)
  expect_gt(calls, 0)
  expect_lt(calls, total)
  expect_identical(.Random.seed, seed_before)
  expect_bracket_closed()
})

# A child R process starts one long call of each kind, says READY, and is
# sent SIGINT half a second later: the call must end as an interrupt soon
# after, however long one leaf, one tree or one pass over the rows takes.
# The compiled predicate comes from the fixture library this process built.
interrupt_latency <- function(kind) {
  compiled_predicates()  # built here, so the child finds it in the cache
  p <- callr::r_bg(function(kind, fixture_file, cache) {
    suppressPackageStartupMessages(library(cobaltWren))
    env <- new.env()
    Rcpp::sourceCpp(fixture_file, env = env, cacheDir = cache)
    disk <- env$compiled_predicate("unit_disk")
    rows <- matrix(runif(2e6, -1, 1), 1e6, 2)
    none <- rows[0, , drop = FALSE]
    run <- function(train, eval_points, predicate, max_depth, n_trees, n_mc) {
      cobaltWren:::forest_native(train = train, eval_points = eval_points,
                                 predicate = predicate, max_depth = max_depth,
                                 n_trees = n_trees, lower = c(-1, -1), upper = c(1, 1),
                                 n_mc = n_mc, seed = 1L, random_split = TRUE)
    }
    region <- region_function(function(p) sum(p^2) <= 1, c(-1, -1), c(1, 1))
    call <- switch(kind,
      compiled = quote(run(none, none, disk, 0L, 1L, 2e9L)),
      r_function = quote(run(none, none, function(p) sum(p^2) <= 1, 0L, 1L, 2e9L)),
      region_function = quote(run(none, none, cobaltWren:::region_native_predicate(region),
                                  0L, 1L, 2e9L)),
      vectorised = quote(run(none, none, vectorised_predicate(function(m) rowSums(m^2) <= 1),
                             0L, 1L, 2e9L)),
      shape = quote(run(none, none, cobaltWren:::region_native_predicate(region_ball(c(0, 0), 1)),
                        0L, 1L, 2e9L)),
      counting = quote(run(rows, none, disk, 4L, 1e6L, 1L)),
      evaluation = quote(run(none, rows, disk, 4L, 1e6L, 1L)))
    cat("READY\n")
    tryCatch({
      eval(call)
      "finished"
    }, interrupt = function(e) "interrupted")
  }, list(kind = kind, fixture_file = normalizePath(test_path("cpp", "compiled_predicates.cpp")),
          cache = file.path(tempdir(), "cobaltWren-cpp-fixtures")),
  libpath = .libPaths(), stdout = "|")
  on.exit(if (p$is_alive()) p$kill())
  seen <- character()
  deadline <- Sys.time() + 60
  while (!any(seen == "READY") && p$is_alive() && Sys.time() < deadline) {
    p$poll_io(200)
    seen <- c(seen, p$read_output_lines())
  }
  Sys.sleep(0.5)
  start <- Sys.time()
  p$interrupt()
  p$wait(20000)
  latency <- as.numeric(Sys.time() - start, units = "secs")
  list(alive = p$is_alive(), result = if (!p$is_alive()) p$get_result(), latency = latency)
}

test_that("every kind of long call ends soon after a user interrupt", {
  skip_on_cran()
  skip_on_os("windows")
  skip_under_memory_tools()
  skip_if_not_installed("callr")
  for (kind in c("compiled", "r_function", "region_function", "vectorised", "shape", "counting",
                 "evaluation")) {
    end <- interrupt_latency(kind)
    expect_false(end$alive, label = kind)
    expect_identical(end$result, "interrupted", label = kind)
    # Within a second on an idle machine (a few milliseconds, in fact);
    # the bound leaves room for a loaded one.
    expect_lt(end$latency, 3, label = kind)
  }
})

test_that("an allocation failure in the density call is an R error that releases everything", {
  skip_on_cran()
  skip_on_os("windows")
  skip_under_memory_tools()
  skip_if(Sys.which("bash") == "", "no bash")
  # In a child limited to 640 MB of address space (R itself takes about
  # 430 MB): a forest of depth 40 grows until an allocation fails, twice,
  # counting its leaves through the predicate (one sample per leaf). Had the
  # first forest not been released, the second would fail almost at once;
  # it grows about as far. Then 2^31 tree slots (16 GiB) fail at once.
  answer <- run_with_memory_limit(limit_mb = 640, code = c(
    "suppressMessages(library(cobaltWren))",
    "f <- function(...) cobaltWren:::forest_native(...)",
    "x <- matrix(seq(0.01, 0.99, length.out = 40), 20, 2)",
    "set.seed(1); seed <- .Random.seed",
    "cls <- function(expr) tryCatch({ expr; 'value' }, error = function(e) class(e))",
    "leaves <- 0; count <- function(p) { leaves <<- leaves + 1; TRUE }",
    "deep1 <- cls(f(x, x, count, 40L, 1L, c(0, 0), c(1, 1), 1L, 1L, TRUE)); n1 <- leaves",
    "leaves <- 0",
    "deep2 <- cls(f(x, x, count, 40L, 1L, c(0, 0), c(1, 1), 1L, 1L, TRUE)); n2 <- leaves",
    "wide <- cls(f(x, x, count, 1L, .Machine$integer.max, c(0, 0), c(1, 1), 1L, 1L, TRUE))",
    "seed_kept <- identical(.Random.seed, seed)",
    "works <- length(f(x, x, function(p) TRUE, 2L, 2L, c(0, 0), c(1, 1), 3L, 1L, TRUE))",
    "answer <- list(deep1 = deep1, deep2 = deep2, n1 = n1, n2 = n2, wide = wide,",
    "               seed_kept = seed_kept, works = works)"))
  bad_alloc <- cpp_error_classes("std::bad_alloc")
  expect_identical(answer$deep1, bad_alloc, label = paste(unlist(answer), collapse = " "))
  expect_identical(answer$deep2, bad_alloc)
  expect_gt(answer$n1, 1e5)
  expect_gt(answer$n2, 0.9 * answer$n1)
  expect_identical(answer$wide, bad_alloc)
  expect_true(answer$seed_kept)
  expect_identical(answer$works, 20L)
})
