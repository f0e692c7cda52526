# Membership predicates: binding of both kinds, the verdicts an R function
# may return, and failures raised from inside a predicate.

# One leaf over [0, 2] x [0, 1] (volume 2) holding the single training row:
# the density is 1 / 2 when the predicate says inside, 0 when it says outside.
one_leaf <- function(predicate, n_mc = 3L) {
  rfde(matrix(c(1, 0.5), 1), matrix(c(1, 0.5), 1), predicate, max_depth = 0L,
       n_trees = 1L, lower = c(0, 0), upper = c(2, 1), n_mc = n_mc)
}

test_that("compiled and R predicates of one region give identical densities", {
  fx <- compiled_predicates()
  train <- wave_points(40)
  eval_points <- rbind(wave_points(25, phase = 5), c(0, 1), c(1, 0), c(NaN, 0))
  run <- function(predicate, random_split = TRUE) {
    rfde(train, eval_points, predicate, max_depth = 3L, n_trees = 3L, lower = c(-1.5, -1),
         upper = c(1, 2), n_mc = 8L, seed = 21L, random_split = random_split)
  }
  vectorised_disk <- vectorised_predicate(function(m) m[, 1] * m[, 1] + m[, 2] * m[, 2] <= 1)
  regions <- list(
    list(compiled = "unit_disk", same = list(r_unit_disk, vectorised_disk)),
    list(compiled = "always_true", same = list(function(p) TRUE, is.numeric)),
    list(compiled = "always_false", same = list(function(p) FALSE, anyNA))
  )
  for (region in regions) {
    for (random_split in c(TRUE, FALSE)) {
      compiled <- run(fx$compiled_predicate(region$compiled), random_split)
      for (predicate in region$same) {
        expect_identical(run(predicate, random_split), compiled, label = region$compiled)
      }
    }
  }
  expect_true(any(run(fx$compiled_predicate("unit_disk")) > 0))
})

test_that("the compiled predicate is called once per Monte Carlo point", {
  fx <- compiled_predicates()
  fx$compiled_predicate_calls(reset = TRUE)
  rfde(wave_points(10), wave_points(3), fx$compiled_predicate("counting_true"),
       max_depth = 3L, n_trees = 2L, n_mc = 7L)
  expect_identical(fx$compiled_predicate_calls(reset = TRUE), 2 * 8 * 7)
  rfde(wave_points(10), wave_points(3), fx$compiled_predicate("counting_true"),
       max_depth = 3L, n_trees = 0L, n_mc = 7L)
  expect_identical(fx$compiled_predicate_calls(), 0)
})

test_that("a predicate that is neither a function nor a usable pointer is refused", {
  cases <- list(
    list(predicate = 1, message = "Expecting an external pointer: [type=double].",
         class = "Rcpp::not_compatible"),
    list(predicate = NULL, message = "Expecting an external pointer: [type=NULL].",
         class = "Rcpp::not_compatible"),
    list(predicate = "is.numeric",
         message = "Expecting an external pointer: [type=character].",
         class = "Rcpp::not_compatible"),
    list(predicate = list(function(p) TRUE),
         message = "Expecting an external pointer: [type=list].",
         class = "Rcpp::not_compatible"),
    list(predicate = new("externalptr"), message = "external pointer is not valid",
         class = "Rcpp::exception")
  )
  for (case in cases) {
    expect_cpp_error(one_leaf(case$predicate), case$message, case$class)
  }
})

test_that("a compiled pointer to nothing is refused", {
  fx <- compiled_predicates()
  expect_cpp_error(one_leaf(fx$compiled_predicate("null_address")),
                    "external pointer is not valid", "Rcpp::exception")
  expect_cpp_error(
    one_leaf(fx$compiled_predicate("null_function")),
    paste("external pointer refers to a null predicate function: expected the address of a",
          "cell holding a function bool(const Rcpp::NumericVector&)"),
    "std::invalid_argument"
  )
  # pointers that do not survive serialisation come back null
  revived <- unserialize(serialize(fx$compiled_predicate("unit_disk"), NULL))
  expect_cpp_error(one_leaf(revived), "external pointer is not valid",
                    "Rcpp::exception")
})

test_that("an R predicate's answer counts as inside unless it is FALSE", {
  answers <- list(
    list(TRUE, TRUE), list(FALSE, FALSE), list(NA, TRUE), list(NaN, TRUE),
    list(NA_real_, TRUE), list(NA_integer_, TRUE), list(1, TRUE), list(0, FALSE),
    list(-0.5, TRUE), list(2L, TRUE), list(0L, FALSE), list(c(a = 0), FALSE),
    list(as.raw(0), FALSE), list(as.raw(7), TRUE), list(0 + 0i, FALSE), list(1i, TRUE),
    list(NA_complex_, TRUE), list(matrix(FALSE), FALSE)
  )
  for (a in answers) {
    value <- a[[1]]
    expect_identical(one_leaf(function(p) value), if (a[[2]]) 0.5 else 0,
                     label = deparse(value))
  }
})

test_that("an R predicate's answer of the wrong length or type fails on its first call", {
  cases <- list(
    list(value = c(TRUE, TRUE), message = "Expecting a single value: [extent=2]."),
    list(value = NULL, message = "Expecting a single value: [extent=0]."),
    list(value = logical(0), message = "Expecting a single value: [extent=0]."),
    list(value = "yes",
         message = "Not compatible with requested type: [type=character; target=logical]."),
    list(value = list(TRUE),
         message = "Not compatible with requested type: [type=list; target=logical]."),
    list(value = identity,
         message = "Not compatible with requested type: [type=closure; target=logical].")
  )
  for (case in cases) {
    value <- case$value
    counted <- counting_predicate(function(p) value)
    expect_cpp_error(one_leaf(counted$f), case$message,
                      "Rcpp::not_compatible")
    expect_identical(counted$counter$n, 1, label = case$message)
  }
})

test_that("an R predicate gets the bare point, and its error reaches the caller as is", {
  seen <- list()
  record <- function(p) {
    seen[[length(seen) + 1]] <<- list(type = typeof(p), attributes = attributes(p),
                                      length = length(p))
    TRUE
  }
  rfde(wave_points(5), wave_points(2), record, max_depth = 1L, n_trees = 1L, n_mc = 2L,
       lower = c(0, 0, 0), upper = c(1, 1, 1))
  expect_identical(seen, rep(list(list(type = "double", attributes = NULL, length = 3L)), 4))

  cnd <- errorCondition("outside the atlas", class = "atlas_error", data = list(code = 3))
  for (fail_at in c(1, 7)) {
    counted <- counting_predicate()
    failing <- function(p) {
      if (counted$counter$n + 1 >= fail_at) stop(cnd)
      counted$f(p)
    }
    expect_identical(catch_condition(rfde(wave_points(10), wave_points(3), failing)), cnd)
  }
  # a plain stop() keeps its message, and its call is the predicate applied
  # to the point
  no_map <- function(p) stop("no map")
  err <- catch_condition(rfde(wave_points(10), wave_points(3), no_map))
  expect_s3_class(err, "simpleError")
  expect_identical(conditionMessage(err), "no map")
  expect_identical(conditionCall(err)[[1]], no_map)
  expect_type(conditionCall(err)[[2]], "double")
})

test_that("repeated failing calls leave R healthy and the random-number bracket closed", {
  withr::local_preserve_seed()
  walk <- function() sample_level_set(4, function(p) sum(p^2) - 1, start = c(1, 0),
                                      step_sd = 0.05, tolerance = 0.1, progress = FALSE)
  train <- wave_points(20)
  eval_points <- wave_points(6, phase = 1)
  healthy <- rfde(train, eval_points, r_unit_disk, 3L, 2L)
  set.seed(77)
  walked <- walk()
  failing <- list(
    function(p) stop("boom"),
    function(p) "yes",
    function(p) c(TRUE, FALSE),
    vectorised_predicate(function(m) TRUE),
    vectorised_predicate(function(m) stop("batch boom"))
  )
  for (i in 1:20) {
    for (f in failing) expect_error(rfde(train, eval_points, f, 3L, 2L))
    expect_error(rfde(train, eval_points, 1, 3L, 2L))
    expect_error(rfde(train, eval_points, r_unit_disk, -1L, 2L))
  }
  gc()
  expect_identical(rfde(train, eval_points, r_unit_disk, 3L, 2L), healthy)
  # A bracket left open would neither load nor save R's seed in later calls.
  rm(".Random.seed", envir = globalenv())
  rfde(train, eval_points, r_unit_disk, 3L, 2L)
  expect_true(exists(".Random.seed", envir = globalenv(), inherits = FALSE))
  set.seed(77)
  expect_identical(walk(), walked)
})

test_that("an R predicate that keeps its argument finds what it kept unchanged", {
  # 2 trees of 4 leaves, 5 points each. The estimator reuses one point
  # vector while nothing else refers to it and hands a fresh one otherwise.
  train <- wave_points(20)
  eval_points <- wave_points(5, phase = 3)
  keeping <- function(answer) {
    kept <- list()
    seen <- list()
    f <- function(p) {
      kept[[length(kept) + 1]] <<- p
      seen[[length(seen) + 1]] <<- p + 0  # a copy made at the call
      answer(p)
    }
    list(f = f, kept = function() kept, seen = function() seen)
  }
  frames <- function() {
    kept <- list()
    f <- function(p) {
      kept[[length(kept) + 1]] <<- environment()  # p stays a promise until read
      TRUE
    }
    list(f = f, points = function() lapply(kept, function(e) get("p", envir = e)))
  }
  for (form in c("function", "region_function")) {
    wrap <- function(f) {
      if (form == "function") return(f)
      cobaltWren:::region_native_predicate(region_function(f, c(-1, -1), c(1, 1)))
    }
    k <- keeping(r_unit_disk)
    plain <- rfde(train, eval_points, wrap(r_unit_disk), max_depth = 2L, n_trees = 2L)
    expect_identical(rfde(train, eval_points, wrap(k$f), max_depth = 2L, n_trees = 2L), plain)
    expect_length(k$kept(), 40)
    expect_identical(k$kept(), k$seen(), label = form)
    expect_length(unique(k$kept()), 40)
    fr <- frames()
    rfde(train, eval_points, wrap(fr$f), max_depth = 2L, n_trees = 2L)
    points <- fr$points()
    expect_length(unique(points), 40)
    expect_true(all(vapply(points, function(p) all(abs(p) <= 1), logical(1))), label = form)
  }
  # a vectorised function keeping its matrices
  kept <- list()
  seen <- list()
  rows <- vectorised_predicate(function(m) {
    kept[[length(kept) + 1]] <<- m
    seen[[length(seen) + 1]] <<- m + 0
    rep(TRUE, nrow(m))
  })
  rfde(train, eval_points, rows, max_depth = 2L, n_trees = 3L)
  expect_length(kept, 3)
  expect_identical(kept, seen)
  expect_length(unique(kept), 3)
})
