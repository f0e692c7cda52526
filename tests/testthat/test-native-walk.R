# The surface walk through its raw entry point, against the plain-R
# reference walk in helper-reference.R.

circle <- function(p) sum(p^2) - 1

# f wrapped so that every argument it receives is kept, attributes and all.
walk_logged <- function(f) {
  seen <- list()
  list(
    f = function(p) {
      seen[[length(seen) + 1L]] <<- p
      f(p)
    },
    seen = function() seen
  )
}

test_that("the walk matches the reference: points, f's arguments and R's seed", {
  # f returning NA beyond x = 0.8: such proposals neither record nor move.
  holey <- function(p) if (p[1] > 0.8) NA_real_ else p[1]^2 - 0.25
  cases <- list(
    "circle" = list(20L, c(1, 0), circle, 0.05, 0.02),
    "named start outside the band" = list(5L, c(x = 1.3, y = 0), circle, 0.1, 0.05),
    "tolerance Inf" = list(10L, c(0, 1, 2), function(p) sum(p), 1, Inf),
    "step_sd 0 inside the band" = list(4L, c(a = 0.5, b = 0.5), function(p) sum(p) - 1, 0, 0.1),
    "empty start" = list(3L, numeric(0), function(p) length(p), 1, 0.5),
    "no points" = list(0L, c(1, 2), circle, 1, 1),
    "no points, empty start" = list(0L, numeric(0), circle, 1, 1),
    "f with NA" = list(10L, 0, holey, 0.3, 0.05),
    # Values 0 and 1 with tolerance 1: ties at the band's edge and between
    # the current point and the proposal, both of which must not count.
    "ties" = list(6L, c(0.3, 0.3), function(p) as.integer(sum(p) > 0), 0.5, 1),
    "logical values" = list(4L, 1, function(p) p > 0.5, 0.5, 0.5),
    "builtin f" = list(5L, c(0.3, -0.2), sum, 0.1, 0.5)
  )
  for (name in names(cases)) {
    case <- cases[[name]]
    native_f <- walk_logged(case[[3]])
    reference_f <- walk_logged(case[[3]])
    set.seed(42)
    got <- walk_raw(case[[1]], case[[2]], native_f$f, case[[4]], case[[5]], FALSE)
    seed_native <- current_seed()
    set.seed(42)
    want <- ref_walk(case[[1]], case[[2]], reference_f$f, case[[4]], case[[5]])
    expect_identical(got, want, label = name)
    expect_identical(native_f$seen(), reference_f$seen(), label = name)
    expect_identical(seed_native, current_seed(), label = name)
    expect_identical(attributes(got), list(dim = c(case[[1]], length(case[[2]]))), label = name)
    expect_identical(typeof(got), "double", label = name)
  }
})

test_that("edge cases of the walk have the shape they should", {
  # No points: f is never called and the generator is not touched.
  calls <- 0L
  set.seed(3)
  res <- walk_raw(0L, c(1, 2, 3), function(p) {
    calls <<- calls + 1L
    0
  }, 1, Inf, TRUE)
  expect_identical(res, matrix(0, 0, 3))
  expect_identical(calls, 0L)
  expect_identical(current_seed(), seed_after_normals(seed_state(3), 0))

  # Empty start: f sees numeric(0) each time, the result has no columns.
  set.seed(3)
  res <- walk_raw(4L, numeric(0), function(p) if (identical(p, numeric(0))) 0 else stop("bad p"),
                  1, 1, FALSE)
  expect_identical(dim(res), c(4L, 0L))
  expect_identical(current_seed(), seed_after_normals(seed_state(3), 0))

  # step_sd 0 inside the band: every row is the start, without its names,
  # and no draw is taken.
  set.seed(3)
  res <- walk_raw(3L, c(a = 0.25, b = 0.5), function(p) sum(p) - 0.75, 0, 0.1, FALSE)
  expect_identical(res, matrix(c(0.25, 0.5), 3, 2, byrow = TRUE))
  expect_null(dimnames(res))
  expect_identical(current_seed(), seed_after_normals(seed_state(3), 0))

  # Tolerance Inf: the rows are the steps of a plain Gaussian walk.
  set.seed(3)
  res <- walk_raw(50L, c(1, -1), function(p) 0, 0.5, Inf, FALSE)
  steps <- matrix(normal_draws(3, 100) * 0.5, 50, 2, byrow = TRUE)
  expect_identical(res, rbind(c(1, -1), res[-50, ]) + steps)
})

test_that("f is called on the current point and the proposal, in the global environment", {
  frames <- list()
  calls <- list()
  f <- function(p) {
    frames[[length(frames) + 1L]] <<- parent.frame()
    calls[[length(calls) + 1L]] <<- sys.call()
    0
  }
  walk_raw(2L, c(a = 1), f, 1, Inf, FALSE)
  expect_length(calls, 4L)
  for (i in seq_along(calls)) {
    expect_identical(frames[[i]], globalenv())
    expect_identical(calls[[i]][[1]], f)  # the function itself, not a name
    expect_length(calls[[i]], 2L)
    expect_null(names(calls[[i]]))
  }
})

test_that("a failing f ends the walk with its own error and R's seed counts the draws made", {
  my_error <- errorCondition("f gave up", class = "my_walk_error", data = 1:3)
  outcomes <- list(
    "R error" = list(function() stop(my_error), NULL, NULL),
    "two values" = list(function() c(0, 0), "Expecting a single value: [extent=2].",
                        "Rcpp::not_compatible"),
    "NULL" = list(function() NULL, "Expecting a single value: [extent=0].",
                  "Rcpp::not_compatible"),
    "string" = list(function() "0",
                    "Not compatible with requested type: [type=character; target=double].",
                    "Rcpp::not_compatible"),
    "list" = list(function() list(0),
                  "Not compatible with requested type: [type=list; target=double].",
                  "Rcpp::not_compatible")
  )
  d <- 3L
  for (name in names(outcomes)) {
    outcome <- outcomes[[name]]
    for (k in c(1L, 2L, 5L, 8L)) {
      calls <- 0L
      f <- function(p) {
        calls <<- calls + 1L
        if (calls == k) outcome[[1]]() else 0
      }
      set.seed(9)
      cond <- catch_condition(walk_raw(10L, rep(0, d), f, 1, Inf, FALSE))
      label <- sprintf("%s on call %d", name, k)
      if (is.null(outcome[[2]])) {
        expect_identical(cond, my_error, label = label)
      } else {
        expect_identical(conditionMessage(cond), outcome[[2]], label = label)
        expect_identical(class(cond), cpp_error_classes(outcome[[3]]), label = label)
      }
      expect_identical(calls, k, label = label)
      # Attempt ceiling(k / 2) drew its d steps before f was called.
      expect_identical(current_seed(), seed_after_normals(seed_state(9), d * ((k + 1L) %/% 2L)),
                       label = label)
    }
  }
})

test_that("a negative n_samples is R's own error, and later walks still save R's seed", {
  cases <- list(
    list(-1L, c(1, 2), "negative length vectors are not allowed"),
    list(NA_integer_, c(1, 2), "negative length vectors are not allowed"),
    list(-3L, numeric(0), "the dims contain negative values")
  )
  for (case in cases) {
    calls <- 0L
    set.seed(5)
    cond <- catch_condition(walk_raw(case[[1]], case[[2]], function(p) {
      calls <<- calls + 1L
      0
    }, 1, Inf, FALSE))
    label <- deparse(case[1:2])
    expect_identical(conditionMessage(cond), case[[3]], label = label)
    expect_s3_class(cond, "simpleError")
    expect_false(inherits(cond, "C++Error"), label = label)
    expect_identical(calls, 0L, label = label)
    expect_identical(current_seed(), seed_after_normals(seed_state(5), 0), label = label)

    # Were R's random-number state left loaded, this walk would not save it.
    set.seed(6)
    got <- walk_raw(3L, c(0, 0), function(p) 0, 1, Inf, FALSE)
    seed_native <- current_seed()
    expect_identical(seed_native, seed_after_normals(seed_state(6), 6), label = label)
    set.seed(6)
    expect_identical(got, ref_walk(3L, c(0, 0), function(p) 0, 1, Inf), label = label)
  }

  # The failed calls let go of the arguments they held: a start of a million
  # doubles (a million of R's vector cells) held on to would show here.
  vector_cells <- function() {
    gc()
    gc()[2, 1]
  }
  fail_with_big_start <- function() {
    big <- runif(1e6)
    catch_condition(walk_raw(-1L, big, function(p) 0, 1, Inf, FALSE))
  }
  fail_with_big_start()
  before <- vector_cells()
  for (i in 1:3) fail_with_big_start()
  expect_lt(vector_cells() - before, 1e6)
})

test_that("the progress bar prints each rise of the percentage on one line", {
  for (n in c(1L, 3L, 10L, 250L)) {
    out <- capture.output(res <- walk_raw(n, 0, function(p) 0, 1, Inf, TRUE), cat("|"))
    expect_identical(out, paste0(ref_progress_text(n), "|"), label = n)
  }
  # Moves that do not record print nothing.
  out <- capture.output(res <- walk_raw(3L, 5, function(p) abs(p), 1, 1, TRUE), cat("|"))
  expect_identical(out, paste0(ref_progress_text(3L), "|"))
  out <- capture.output(res <- walk_raw(10L, 0, function(p) 0, 1, Inf, FALSE))
  expect_identical(out, character(0))

  # Spot checks of the text itself.
  text <- ref_progress_text(10L)
  expect_true(grepl(paste0("\r", "Progress: [50%] ", strrep("=", 25), ">\r"), text, fixed = TRUE))
  expect_identical(ref_progress_text(1L), paste0("\rProgress: [100%] ", strrep("=", 50), ">"))
  expect_identical(ref_progress_text(3L),
                   paste0("\rProgress: [33%] ", strrep("=", 16), ">",
                          "\rProgress: [66%] ", strrep("=", 33), ">",
                          "\rProgress: [100%] ", strrep("=", 50), ">"))
})

test_that("a user interrupt ends the walk as an interrupt and R's seed counts the draws made", {
  skip_on_cran()
  skip_on_os("windows")
  # Tolerance 0 records nothing, so the walk would run for ever; it polls on
  # every attempt. f sends the interrupt on its first call. f runs with
  # interrupts suspended, so that R itself rarely gets to act on the signal
  # inside f: the walk's own poll of the next attempt has to find it. f gives
  # up after many calls, which bounds the time if nothing acts on it.
  # Repeated with different dimensions, as R's own checks come at varying
  # points.
  for (d in 1:3) {
    calls <- 0L
    f <- function(p) suspendInterrupts({
      calls <<- calls + 1L
      if (calls == 1L) tools::pskill(Sys.getpid(), tools::SIGINT)
      if (calls > 10000L) stop("no interrupt arrived")
      1
    })
    set.seed(8)
    got <- tryCatch(walk_raw(5L, numeric(d), f, 1, 0, FALSE),
                    interrupt = function(cond) cond)
    expect_s3_class(got, "interrupt")
    expect_lte(calls, 2L)
    expect_identical(current_seed(), seed_after_normals(seed_state(8), d), label = d)
  }

  # The entry layer is usable again and saves R's seed.
  set.seed(8)
  got <- walk_raw(2L, c(0, 0), function(p) 0, 1, Inf, FALSE)
  expect_identical(current_seed(), seed_after_normals(seed_state(8), 4))
})
