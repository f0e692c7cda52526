# The surface walk through its raw entry point, against the plain-R
# reference walk in helper-reference.R.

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

# ---- R's generator, shared with f ---------------------------------------------------

recorded_walks <- readRDS(test_path("fixtures", "recorded-walks.rds"))
recorded_walk_f <- function(case) {
  eval(parse(text = recorded_walks$functions[[case$fun]]), envir = globalenv())
}

test_that("walks recorded from an earlier build come out bit for bit, and so does R's seed", {
  expect_length(recorded_walks$cases, 50L)
  for (case in recorded_walks$cases) {
    with_generator(case$generator, {
      set.seed(case$seed)
      got <- walk_raw(case$n, case$start, recorded_walk_f(case), case$step_sd, case$tolerance)
      expect_identical(got, case$raw, label = case$name)
      expect_identical(current_seed(), case$raw_seed, label = case$name)
    })
  }
})

# f's that draw from R's generator: the walk's steps and f's draws must be
# one stream, the one a walk written in R draws.
drawing_walks <- list(
  "runif, every step recorded" = list(n = 200L, start = 0, step_sd = 1, tolerance = Inf,
                                      f = function(p) {
                                        runif(1)
                                        0
                                      }),
  "rnorm in the value" = list(n = 30L, start = c(1, 0, 0), step_sd = 0.05, tolerance = 0.05,
                              f = function(p) sum(p^2) - 1 + rnorm(1, sd = 0.01)),
  "sample" = list(n = 40L, start = c(0.5, 0.5), step_sd = 0.2, tolerance = 0.3,
                  f = function(p) sum(p) - 1 + (sample(5, 2)[1] - 3) / 10),
  "draws only off the band" = list(n = 25L, start = c(2, 0), step_sd = 0.1, tolerance = 0.05,
                                   f = function(p) {
                                     v <- sum(p^2) - 1
                                     if (abs(v) >= 0.05) runif(3)
                                     v
                                   })
)
drawing_generators <- list(default = c("Mersenne-Twister", "Inversion"),
                           box_muller = c("Mersenne-Twister", "Box-Muller"),
                           knuth = c("Knuth-TAOCP-2002", "Inversion"))

test_that("f's draws and the walk's steps are one stream: no step repeats, R's seed as in R", {
  for (g in names(drawing_generators)) {
    for (name in names(drawing_walks)) {
      w <- drawing_walks[[name]]
      label <- paste(g, name, sep = ": ")
      with_generator(drawing_generators[[g]], {
        set.seed(12)
        got <- walk_raw(w$n, w$start, w$f, w$step_sd, w$tolerance)
        seed_native <- current_seed()
        set.seed(12)
        want <- ref_walk(w$n, w$start, w$f, w$step_sd, w$tolerance)
        expect_identical(got, want, label = label)
        expect_identical(seed_native, current_seed(), label = label)
      })
    }
  }
  # Every attempt records here, so the rows are the steps: none may copy an
  # earlier one, as they did when f reloaded a stale generator state.
  w <- drawing_walks[["runif, every step recorded"]]
  set.seed(12)
  got <- walk_raw(w$n, w$start, w$f, w$step_sd, w$tolerance)
  steps <- diff(c(w$start, got[, 1]))
  expect_identical(anyDuplicated(steps), 0L)
})

test_that("a compiled f that draws in its own random-number scope shares the walk's stream", {
  compiled_f <- cpp_fixture("walk_fixture.cpp")$noisy_circle_cpp
  same_in_r <- function(p) sum(p^2) - 1 + runif(1, -0.01, 0.01)
  set.seed(13)
  got <- walk_raw(40L, c(1, 0), compiled_f, 0.05, 0.05)
  seed_native <- current_seed()
  set.seed(13)
  expect_identical(got, ref_walk(40L, c(1, 0), same_in_r, 0.05, 0.05))
  expect_identical(seed_native, current_seed())
})

test_that("the generator is taken back from f also when f fails", {
  d <- 2L
  for (k in c(1L, 2L, 5L)) {
    make_f <- function() {
      calls <- 0L
      function(p) {
        calls <<- calls + 1L
        runif(2)
        if (calls == k) stop("f gave up")
        0
      }
    }
    set.seed(9)
    cond <- catch_condition(walk_raw(10L, numeric(d), make_f(), 1, Inf))
    seed_native <- current_seed()
    set.seed(9)
    catch_condition(ref_walk(10L, numeric(d), make_f(), 1, Inf))
    expect_identical(conditionMessage(cond), "f gave up", label = k)
    expect_identical(seed_native, current_seed(), label = k)
  }
})

# ---- walks that sample_level_set() controls ------------------------------------------

# The entry given f with an attempt limit, as sample_level_set() gives it.
walk_controlled <- function(n_samples, start, f, step_sd = 1, tolerance = Inf,
                            show_progress = FALSE, max_attempts = 1e6) {
  cobaltWren:::walk_native(f = f, start = start, n_samples = n_samples, step_sd = step_sd,
                           tolerance = tolerance, show_progress = show_progress,
                           max_attempts = max_attempts)
}

# The points of a controlled walk without its attributes other than dim.
plain_points <- function(m) {
  attributes(m) <- list(dim = dim(m))
  m
}

test_that("a controlled walk that completes gives the raw walk's points and its attempts", {
  for (case in list(list(20L, c(1, 0), circle, 0.05, 0.02), list(0L, c(1, 2), circle, 1, 1),
                    list(5L, c(a = 0.3, b = -0.2), sum, 0.1, 0.5))) {
    set.seed(4)
    raw <- walk_raw(case[[1]], case[[2]], case[[3]], case[[4]], case[[5]])
    seed_raw <- current_seed()
    calls <- 0L
    counted <- function(p) {
      calls <<- calls + 1L
      case[[3]](p)
    }
    set.seed(4)
    got <- walk_controlled(case[[1]], case[[2]], counted, case[[4]], case[[5]])
    expect_identical(plain_points(got), raw)
    expect_identical(current_seed(), seed_raw)
    expect_identical(attr(got, "attempts"), calls / 2)
    expect_null(attr(got, "stopped"))
  }
})

test_that("a controlled walk stops at its attempt limit with the rows recorded so far", {
  d <- 20L  # longer than 16 doubles, for the memory tools
  # Three attempts record, then f is NA: no more points, ever.
  make_f <- function() {
    calls <- 0L
    function(p) {
      calls <<- calls + 1L
      if (calls <= 6L) 0 else NA_real_
    }
  }
  for (limit in c(1, 3, 7, 50)) {
    f <- make_f()
    set.seed(5)
    got <- walk_controlled(10L, seq_len(d) / 10, f, 0.1, 0.5, max_attempts = limit)
    seed_controlled <- current_seed()
    label <- sprintf("limit %g", limit)
    recorded <- min(limit, 3)
    set.seed(5)
    want <- walk_raw(as.integer(recorded), seq_len(d) / 10, make_f(), 0.1, 0.5)
    expect_identical(plain_points(got), want, label = label)
    expect_identical(attr(got, "attempts"), limit, label = label)
    expect_identical(attr(got, "stopped"), "max_attempts", label = label)
    expect_identical(environment(f)$calls, as.integer(2 * limit), label = label)
    expect_identical(seed_controlled, seed_after_normals(seed_state(5), limit * d, 0.1),
                     label = label)
  }
})

test_that("a controlled walk stops at a value of f that is not one number", {
  d <- 3L
  values <- list(two = c(0, 0), null = NULL, string = "0", list = list(0), complex = 1i,
                 raw = as.raw(0), empty = numeric(0))
  for (name in names(values)) {
    for (k in c(1L, 2L, 5L, 8L)) {
      calls <- 0L
      f <- function(p) {
        calls <<- calls + 1L
        if (calls == k) values[[name]] else 0
      }
      set.seed(6)
      got <- walk_controlled(10L, rep(0, d), f, 1, Inf)
      seed_controlled <- current_seed()
      label <- sprintf("%s on call %d", name, k)
      attempts <- (k + 1L) %/% 2L  # the attempt of call k
      set.seed(6)
      want <- walk_raw(attempts - 1L, rep(0, d), function(p) 0, 1, Inf)
      expect_identical(plain_points(got), want, label = label)
      expect_identical(attr(got, "stopped"), "bad_value", label = label)
      expect_identical(attr(got, "bad_value"), list(values[[name]]), label = label)
      expect_identical(attr(got, "attempts"), as.double(attempts), label = label)
      expect_identical(calls, k, label = label)
      expect_identical(seed_controlled, seed_after_normals(seed_state(6), d * attempts),
                       label = label)
    }
  }
  # NA and NaN are numbers: they neither record nor move, as in the raw walk.
  holey <- function(p) if (p[1] > 0.8) NA_real_ else p[1]^2 - 0.25
  set.seed(7)
  got <- walk_controlled(10L, 0, holey, 0.3, 0.05)
  set.seed(7)
  expect_identical(plain_points(got), walk_raw(10L, 0, holey, 0.3, 0.05))
})

test_that("a controlled walk ends the progress line however it ends, once the bar has shown", {
  bar <- function(n, recorded = n) ref_progress_text(n, recorded)
  # Complete.
  out <- capture.output(res <- walk_controlled(3L, 0, function(p) 0, show_progress = TRUE),
                        cat("|"))
  expect_identical(out, c(bar(3L), "|"))
  # At the limit, after two points.
  calls <- 0L
  two_then_out <- function(p) {
    calls <<- calls + 1L
    if (calls <= 4L) 0 else 1
  }
  out <- capture.output(res <- walk_controlled(10L, 0, two_then_out, tolerance = 0.5,
                                               show_progress = TRUE, max_attempts = 5), cat("|"))
  expect_identical(out, c(bar(10L, 2L), "|"))
  # By an error of f after one point: the error is f's own.
  calls <- 0L
  fails_late <- function(p) {
    calls <<- calls + 1L
    if (calls > 2L) stop(errorCondition("late", class = "my_walk_error")) else 0
  }
  out <- capture.output(cond <- catch_condition(
    walk_controlled(10L, 0, fails_late, show_progress = TRUE)), cat("|"))
  expect_s3_class(cond, "my_walk_error")
  expect_identical(out, c(bar(10L, 1L), "|"))
  # No bar shown, no newline: nothing printed.
  out <- capture.output(res <- walk_controlled(3L, 0, function(p) 1, tolerance = 0.5,
                                               show_progress = TRUE, max_attempts = 4))
  expect_identical(out, character(0))
  out <- capture.output(res <- walk_controlled(3L, 0, function(p) 0, show_progress = FALSE))
  expect_identical(out, character(0))
})

test_that("an interrupt ends a controlled walk's progress line", {
  skip_on_cran()
  skip_on_os("windows")
  # 100 points recorded, then f is outside the band and sends the
  # interrupt; with 100 points every attempt polls.
  calls <- 0L
  f <- function(p) suspendInterrupts({
    calls <<- calls + 1L
    if (calls == 201L) tools::pskill(Sys.getpid(), tools::SIGINT)
    if (calls > 20000L) stop("no interrupt arrived")
    if (calls <= 200L) 0 else 1
  })
  out <- capture.output(got <- tryCatch(
    walk_controlled(200L, 0, f, tolerance = 0.5, show_progress = TRUE),
    interrupt = function(cond) cond), cat("|"))
  expect_s3_class(got, "interrupt")
  expect_identical(out, c(ref_progress_text(200L, 100L), "|"))
})
