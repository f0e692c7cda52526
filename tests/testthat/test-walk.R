# sample_level_set(): its argument checks, the walk it returns, f's draws,
# the errors of a walk that cannot go on, and its progress bar.

stalled_message <- function(where, recorded) {
  sprintf(paste0(
    "The walk stalled%s: %s, the limit `max_attempts`. Either the band |f| < tolerance is out ",
    "of reach from `start` (f is NA or does not decrease towards it), or it is too narrow for ",
    "`step_sd`: widen `tolerance`, change `step_sd` or `start`, or raise `max_attempts`. The ",
    "points so far are in the condition's element `points`."), where, recorded)
}

test_that("sample_level_set() refuses bad arguments, naming them", {
  good <- list(n = 3, f = circle, start = c(1, 0), step_sd = 0.1, tolerance = 0.2,
               progress = FALSE)
  count <- "`n` must be one whole number between 0 and 2147483647, not %s."
  tol <- "`tolerance` must be one number > 0, not %s."
  sd <- "`step_sd` must be one finite number >= 0, not %s."
  fun <- "`f` must be a function, not %s."
  point <- "`start` must be a numeric vector of finite values, not %s."
  points <- paste("`start` must be a numeric vector of finite values or a matrix of them with one",
                  "row per chain, not %s.")
  rows <- "`start` must have at least one row (one start per chain), not %s."
  flag <- "`progress` must be TRUE or FALSE, not %s."
  limit <- "`max_attempts` must be one whole number from 1 to 2^53, or Inf, not %s."
  chains <- "`chains` must be one whole number between 1 and 10000, not %s."
  cluster <- "`cluster` must be NULL, a cluster from parallel::makeCluster() or \"future\", not %s."
  cases <- list(
    list("n", -1, count, "double -1"),
    list("n", 2.5, count, "double 2.5"),
    list("n", NA, count, "logical NA"),
    list("n", NA_integer_, count, "integer NA"),
    list("n", Inf, count, "double Inf"),
    list("n", 2^31, count, "double 2147483648"),
    list("n", "3", count, "character 3"),
    list("n", c(1, 2), count, "a double vector of length 2"),
    list("n", TRUE, count, "logical TRUE"),
    list("n", NULL, count, "NULL"),
    list("f", "circle", fun, "character circle"),
    list("f", NULL, fun, "NULL"),
    list("f", list(circle), fun, "a list of length 1"),
    list("start", "a", point, "character a"),
    list("start", list(1, 0), point, "a list of length 2"),
    list("start", c(1, NA), point, "a double vector of length 2 with missing values"),
    list("start", c(1, Inf), point, "a double vector of length 2 with infinite values"),
    list("start", NaN, point, "double NaN"),
    list("start", 1 + 0i, point, "complex 1+0i"),
    list("start", NULL, point, "NULL"),
    list("start", matrix("a", 2, 2), points, "a 2 x 2 character matrix"),
    list("start", matrix(c(0, NA), 1, 2), points, "a 1 x 2 double matrix with missing values"),
    list("start", matrix(c(0, Inf), 2, 1), points, "a 2 x 1 double matrix with infinite values"),
    list("start", matrix(0, 0, 2), rows, "a 0 x 2 double matrix"),
    list("step_sd", -0.1, sd, "double -0.1"),
    list("step_sd", Inf, sd, "double Inf"),
    list("step_sd", NA_real_, sd, "double NA"),
    list("step_sd", "a", sd, "character a"),
    list("step_sd", numeric(0), sd, "a double vector of length 0"),
    list("tolerance", 0, tol, "double 0"),
    list("tolerance", -1, tol, "double -1"),
    list("tolerance", NA, tol, "logical NA"),
    list("tolerance", NaN, tol, "double NaN"),
    list("tolerance", "0.1", tol, "character 0.1"),
    list("tolerance", c(0.1, 0.2), tol, "a double vector of length 2"),
    list("progress", NA, flag, "logical NA"),
    list("progress", "yes", flag, "character yes"),
    list("progress", 1, flag, "double 1"),
    list("progress", c(TRUE, FALSE), flag, "a logical vector of length 2"),
    list("max_attempts", 0, limit, "double 0"),
    list("max_attempts", 2.5, limit, "double 2.5"),
    list("max_attempts", 2^53 + 2, limit, "double 9.007199e+15"),
    list("max_attempts", NA_real_, limit, "double NA"),
    list("max_attempts", -Inf, limit, "double -Inf"),
    list("max_attempts", "10", limit, "character 10"),
    list("chains", 0, chains, "double 0"),
    list("chains", 1.5, chains, "double 1.5"),
    list("chains", 10001, chains, "double 10001"),
    list("chains", NA, chains, "logical NA"),
    list("cluster", "futures", cluster, "character futures"),
    list("cluster", 2, cluster, "double 2"),
    list("cluster", list(), cluster, "a list of length 0")
  )
  for (case in cases) {
    args <- good
    args[case[[1]]] <- list(case[[2]])
    label <- sprintf("%s = %s", case[[1]], deparse(case[[2]]))
    set.seed(1)
    cond <- catch_condition(do.call("sample_level_set", args))
    expect_s3_class(cond, "cobaltWren_bad_argument")
    expect_identical(conditionMessage(cond), sprintf(case[[3]], case[[4]]), label = label)
    expect_identical(conditionCall(cond)[[1]], quote(sample_level_set), label = label)
    expect_identical(current_seed(), seed_after_normals(seed_state(1), 0), label = label)
  }
})

test_that("sample_level_set() returns the raw walk's points, classed", {
  cases <- list(
    list(n = 20, f = circle, start = c(1, 0), step_sd = 0.05, tolerance = 0.02),
    list(n = 5L, f = sum, start = c(a = 1L, b = -1L), step_sd = 0.5, tolerance = 0.5),
    list(n = 0, f = circle, start = c(1, 0, 0), step_sd = 1, tolerance = 1),
    list(n = 4, f = function(p) 0, start = numeric(0), step_sd = 0, tolerance = Inf)
  )
  for (case in cases) {
    set.seed(21)
    out <- capture.output(
      pts <- sample_level_set(case$n, case$f, case$start, case$step_sd, case$tolerance,
                              progress = FALSE)
    )
    seed_wrapped <- current_seed()
    set.seed(21)
    raw <- walk_raw(as.integer(case$n), as.double(case$start), case$f, case$step_sd,
                    case$tolerance, FALSE)
    label <- deparse(case[c("n", "start")])
    expect_identical(out, character(0), label = label)
    expect_identical(class(pts), c("cobaltWren_walk", "matrix", "array"), label = label)
    expect_identical(seed_wrapped, current_seed(), label = label)
    plain <- pts
    attr(plain, "walk") <- NULL
    expect_identical(unclass(plain), raw, label = label)
  }
})

test_that("sample_level_set() shows the bar only when asked, and ends its line", {
  set.seed(4)
  out <- capture.output(pts <- sample_level_set(3, function(p) 0, 0, progress = TRUE), cat("|"))
  expect_identical(out, c(ref_progress_text(3L), "|"))
  # Also when the walk ends by an error, once the bar has shown.
  calls <- 0L
  two_points <- function(p) {  # f(start), then two attempts in the band
    calls <<- calls + 1L
    if (calls <= 5L) 0 else 1
  }
  out <- capture.output(cond <- catch_condition(
    sample_level_set(4, two_points, 0, tolerance = 0.5, progress = TRUE, max_attempts = 10)),
    cat("|"))
  expect_s3_class(cond, "cobaltWren_walk_stalled")
  expect_identical(nrow(cond$points), 2L)
  expect_identical(out, c(ref_progress_text(4L, 2L), "|"))
  out <- capture.output(pts <- sample_level_set(3, function(p) 0, 0, progress = FALSE))
  expect_identical(out, character(0))
})

test_that("the bar is shown by default only on an interactive console that redraws its line", {
  cases <- list(
    list(interactive = TRUE, knitting = FALSE, dynamic = TRUE, shown = TRUE),
    list(interactive = FALSE, knitting = FALSE, dynamic = TRUE, shown = FALSE),
    list(interactive = TRUE, knitting = TRUE, dynamic = TRUE, shown = FALSE),
    list(interactive = TRUE, knitting = FALSE, dynamic = FALSE, shown = FALSE)
  )
  for (case in cases) {
    expect_identical(cobaltWren:::show_progress_by_default(case$interactive, case$knitting,
                                                          case$dynamic),
                     case$shown, label = deparse(case))
  }
  # Output captured (a sink) is no console that redraws, with cli or without.
  for (has_cli in c(TRUE, FALSE)) {
    if (has_cli && !requireNamespace("cli", quietly = TRUE)) next
    capture.output(dynamic <- cobaltWren:::console_is_dynamic(has_cli))
    expect_false(dynamic, label = sprintf("has_cli = %s", has_cli))
  }
  # knitr's run is recognised through its option.
  withr::local_options(knitr.in.progress = TRUE)
  expect_false(cobaltWren:::show_progress_by_default(interactive = TRUE, dynamic = TRUE))
})

test_that("sample_level_set() gives the recorded walks of an earlier build, and R's seed", {
  recorded <- readRDS(test_path("fixtures", "recorded-walks.rds"))
  for (case in recorded$cases) {
    f <- eval(parse(text = recorded$functions[[case$fun]]), envir = globalenv())
    with_generator(case$generator, {
      set.seed(case$seed)
      pts <- sample_level_set(case$n, f, case$start, case$step_sd, case$tolerance,
                              progress = FALSE)
      expect_identical(walk_points(pts), case$points, label = case$name)
      expect_identical(current_seed(), case$points_seed, label = case$name)
    })
  }
})

test_that("f's draws and the walk's steps are one stream, with f's check at the start", {
  fs <- list(
    runif = function(p) {
      runif(1)
      0
    },
    rnorm = function(p) sum(p^2) - 1 + rnorm(1, sd = 0.01),
    sample = function(p) sum(p) - 1 + (sample(5, 2)[1] - 3) / 10
  )
  starts <- list(runif = 0, rnorm = c(1, 0, 0), sample = c(0.5, 0.5))
  tolerances <- list(runif = Inf, rnorm = 0.05, sample = 0.3)
  for (name in names(fs)) {
    set.seed(31)
    pts <- sample_level_set(60, fs[[name]], starts[[name]], step_sd = 0.1,
                            tolerance = tolerances[[name]], progress = FALSE)
    seed_walk <- current_seed()
    set.seed(31)
    want <- ref_level_set(60L, starts[[name]], fs[[name]], 0.1, tolerances[[name]])
    expect_identical(walk_points(pts), want, label = name)
    expect_identical(seed_walk, current_seed(), label = name)
    steps <- diff(rbind(starts[[name]], walk_points(pts)))
    expect_identical(anyDuplicated(as.vector(steps[rowSums(steps != 0) > 0, ])), 0L, label = name)
  }
})

test_that("a walk that cannot go on is a classed error within its attempts, with its points", {
  d <- 2L
  # Each case: a maker of f (f may count its calls), the walk's length and
  # attempt limit, the class and message of the error, the rows recorded
  # before it and the calls of f, its check at the start included.
  after_calls <- function(k, then) {
    function() {
      calls <- 0L
      function(p) {
        calls <<- calls + 1L
        if (calls <= k) 0 else then
      }
    }
  }
  at_start <- function(got) {
    sprintf("`f(start)` must be one finite number, not %s; `start` is (0, 0).", got)
  }
  cases <- list(
    "NA f" = list(make = function() function(p) NA, n = 5, limit = 50,
                  class = "cobaltWren_bad_f_value", message = at_start("logical NA"),
                  rows = 0L, calls = 1L),
    "NA away from the start" = list(
      make = function() function(p) if (all(p == 0)) 1 else NA_real_, n = 5, limit = 50,
      class = "cobaltWren_walk_stalled", rows = 0L, calls = 101L,
      message = stalled_message("", "0 of 5 points recorded in 50 attempts")),
    "unreachable band" = list(
      make = function() function(p) sum(p^2) + 1, n = 5, limit = 40,
      class = "cobaltWren_walk_stalled", rows = 0L, calls = 81L,
      message = stalled_message("", "0 of 5 points recorded in 40 attempts")),
    "band left behind" = list(
      make = after_calls(7L, 5), n = 5, limit = 9, class = "cobaltWren_walk_stalled",
      rows = 3L, calls = 19L,
      message = stalled_message("", "3 of 5 points recorded in 9 attempts")),
    "two values at the start" = list(
      make = function() function(p) c(0, 0), n = 5, limit = 50, class = "cobaltWren_bad_f_value",
      rows = 0L, calls = 1L, message = at_start("a double vector of length 2")),
    "two values later" = list(
      make = after_calls(6L, c(0, 0)), n = 5, limit = 50, class = "cobaltWren_bad_f_value",
      rows = 2L, calls = 7L, message = paste("`f` must return one number, but at attempt 3 it",
                                             "returned a double vector of length 2 (2 of 5",
                                             "points recorded).")),
    "non-finite start value" = list(
      make = function() function(p) Inf, n = 5, limit = 50, class = "cobaltWren_bad_f_value",
      rows = 0L, calls = 1L, message = at_start("double Inf"))
  )
  for (name in names(cases)) {
    case <- cases[[name]]
    g <- case$make()
    calls <- 0L
    f <- function(p) {
      calls <<- calls + 1L
      g(p)
    }
    set.seed(41)
    cond <- catch_condition(sample_level_set(case$n, f, numeric(d), step_sd = 0.1, tolerance = 0.5,
                                             max_attempts = case$limit, progress = FALSE))
    seed_walk <- current_seed()
    expect_s3_class(cond, case$class)
    expect_identical(conditionMessage(cond), case$message, label = name)
    expect_identical(conditionCall(cond)[[1]], quote(sample_level_set), label = name)
    expect_identical(calls, case$calls, label = name)
    expect_lte(calls, 1 + 2 * case$limit)
    attempts <- (case$calls - 1L) %/% 2L
    expect_identical(cond$attempts, as.double(attempts), label = name)
    expect_identical(seed_walk, seed_after_normals(seed_state(41), d * attempts, 0.1),
                     label = name)
    # The points so far: a walk of their own, the first rows of the same
    # walk run without the failure.
    expect_s3_class(cond$points, "cobaltWren_walk")
    expect_identical(cond$chain, 1L, label = name)
    set.seed(41)
    want <- ref_level_set(case$rows, numeric(d), case$make(), 0.1, 0.5)
    expect_identical(walk_points(cond$points), want, label = name)
  }
})
