# Garbage-collector torture (a full collection at every allocation) on the
# paths that allocate R objects while calling R functions: both predicate
# kinds, the vectorised predicate, a shape (in the estimator and in
# contains()'s compiled rows), the walk (controlled and raw,
# with f's that draw), and each failure path. An R object the native code
# forgot to protect is freed and its memory reused, which shows as a wrong
# value or a crash. Slow, so only with COBALTWREN_GCTORTURE=true
# (tools/run-gctorture.sh); inputs are tiny.

skip_unless_torture <- function() {
  skip_on_cran()
  skip_if_not(identical(Sys.getenv("COBALTWREN_GCTORTURE"), "true"),
              "set COBALTWREN_GCTORTURE=true to run the torture tests")
}

torture_train <- matrix(c(0.1, 0.4, 0.8, 0.3, 0.9, 0.6), 3, 2)
torture_forest <- function(predicate, ...) {
  rfde(torture_train, torture_train, predicate, 1L, 2L, c(0, 0), c(1, 1), 2L, 5L, TRUE)
}
in_disk <- function(p) sum(p^2) <= 1
in_disk_rows <- vectorised_predicate(function(m) rowSums(m^2) <= 1)
# A shape, parsed from its description in compiled code.
disk_shape <- cobaltWren:::region_native_predicate(
  region_ball(c(0, 0), 1) & !region_polygon(c(0.2, 0.6, 0.2, NA, 0.5, 0.9, 0.9),
                                            c(0.2, 0.2, 0.6, NA, 0.5, 0.5, 0.9)))
malformed_shape <- structure(disk_shape, shape = list(kind = "ball", center = c(0, 0)))
rows_answering_text <- vectorised_predicate(function(m) "x")
# A region_function() test, which the estimator calls through its f, and a
# predicate that keeps its points, so that every call gets a fresh vector.
in_disk_region <- cobaltWren:::region_native_predicate(region_function(in_disk, c(0, 0), c(1, 1)))
kept <- list()
keeping_disk <- function(p) {
  kept[[length(kept) + 1]] <<- p
  sum(p^2) <= 1
}

test_that("density calls give the same result under torture", {
  skip_unless_torture()
  fixture <- compiled_predicates()
  disk_ptr <- fixture$compiled_predicate("unit_disk")
  for (predicate in list(in_disk, disk_ptr, in_disk_rows, disk_shape, in_disk_region,
                         keeping_disk)) {
    expected <- torture_forest(predicate)
    expect_identical(with_gctorture(torture_forest(predicate)), expected)
  }
  rows <- rbind(torture_train, c(NA, 0.5), c(0.55, 0.25))
  expected <- cobaltWren:::shape_rows_native(disk_shape, rows)
  expect_identical(with_gctorture(cobaltWren:::shape_rows_native(disk_shape, rows)), expected)
  # The shape's predicate is its R form, which the compiled rows must agree with.
  expect_identical(expected[-4], as.vector(disk_shape(rows[-4, ])))
  expect_identical(expected[4], NA)
})

test_that("walks give the same points under torture", {
  skip_unless_torture()
  named_start <- c(a = 1, b = 0)
  for (progress in c(FALSE, TRUE)) {
    set.seed(9)
    capture.output(
      expected <- walk_raw(3L, named_start, function(p) sum(p^2) - 1, 0.2, 0.5, progress))
    set.seed(9)
    capture.output(got <- with_gctorture(
      walk_raw(3L, named_start, function(p) sum(p^2) - 1, 0.2, 0.5, progress)))
    expect_identical(got, expected)
  }
})

test_that("controlled walks and f's draws give the same results under torture", {
  skip_unless_torture()
  # Makers of f, so that each run starts with its own call count.
  after_calls <- function(k, then) {
    function() {
      calls <- 0L
      function(p) {
        calls <<- calls + 1L
        if (calls <= k) sum(p^2) - 1 else then
      }
    }
  }
  controlled <- function(make_f, max_attempts, progress = TRUE) {
    function() {
      cobaltWren:::walk_native(f = make_f(), start = c(a = 1, b = 0), n_samples = 3L,
                               step_sd = 0.2, tolerance = Inf, show_progress = progress,
                               max_attempts = max_attempts)
    }
  }
  cases <- list(
    complete = controlled(after_calls(100L, 0), 10),
    stalled = controlled(after_calls(4L, NA_real_), 4),      # rows so far, copied
    bad_value = controlled(after_calls(3L, list(0)), 10),    # the value in a list
    drawing = function() walk_raw(3L, c(0, 0), function(p) sum(p) + runif(1), 0.2, Inf, TRUE),
    failing_draw = function() {
      tryCatch(walk_raw(3L, c(0, 0), function(p) {
        runif(1)
        stop("no surface here")
      }, 0.2, Inf, FALSE), error = conditionMessage)
    })
  for (name in names(cases)) {
    set.seed(9)
    plain_out <- capture.output(plain <- cases[[name]]())
    plain_seed <- .Random.seed
    set.seed(9)
    tortured_out <- capture.output(tortured <- with_gctorture(cases[[name]]()))
    expect_identical(tortured, plain, label = name)
    expect_identical(tortured_out, plain_out, label = name)
    expect_identical(.Random.seed, plain_seed, label = name)
  }
})

test_that("failure paths release cleanly under torture", {
  skip_unless_torture()
  cases <- list(
    predicate_error = function() torture_forest(function(p) stop("no region here")),
    predicate_bad_value = function() torture_forest(function(p) c(TRUE, FALSE)),
    vectorised_bad_value = function() torture_forest(rows_answering_text),
    region_function_bad_value = function() {
      torture_forest(cobaltWren:::region_native_predicate(
        region_function(function(p) NA, c(0, 0), c(1, 1))))
    },
    null_pointer = function() torture_forest(null_external_pointer()),
    malformed_shape = function() torture_forest(malformed_shape),
    malformed_shape_rows = function() cobaltWren:::shape_rows_native(malformed_shape, torture_train),
    shape_rows_bad_matrix = function() cobaltWren:::shape_rows_native(disk_shape, 1:3),
    not_a_predicate = function() torture_forest("inside"),
    bad_matrix = function() rfde(1:3, torture_train, in_disk, 1L, 1L, c(0, 0), c(1, 1),
                                       2L, 1L, TRUE),
    walk_error = function() walk_raw(2L, c(0, 0), function(p) stop("no surface here"), 0.1, 1,
                                     FALSE),
    walk_bad_value = function() walk_raw(2L, c(0, 0), function(p) "x", 0.1, 1, FALSE),
    walk_negative_n = function() walk_raw(-1L, c(0, 0), function(p) 0, 0.1, 1, FALSE),
    walk_bad_start = function() walk_raw(2L, list(1), function(p) 0, 0.1, 1, FALSE))
  for (name in names(cases)) {
    plain <- tryCatch(cases[[name]](), error = conditionMessage)
    tortured <- tryCatch(with_gctorture(cases[[name]]()), error = conditionMessage)
    expect_true(is.character(plain) && nzchar(plain), label = name)
    expect_identical(tortured, plain, label = name)
  }
  # The bracket is closed after all of them: the walk still saves the seed.
  set.seed(10)
  before <- .Random.seed
  walk_raw(1L, c(0, 0), function(p) 0, 0.1, 1, FALSE)
  expect_identical(.Random.seed, seed_after_normals(before, 2, 0.1))
})
