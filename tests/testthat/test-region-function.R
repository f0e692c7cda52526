# region_function(), vectorised_predicate() and the rule for what a region's
# function may answer.

function_cases <- list(
  list(label = "pointwise function, never called outside its box",
       region = region_function(function(p) {
         if (any(p < 0 | p > 1)) stop("called outside the box")
         p[1] > p[2]
       }, c(0, 0), c(1, 1)),
       points = rbind(c(0.7, 0.2), c(0.2, 0.7), c(1.5, 0), c(1, 0)),
       inside = c(TRUE, FALSE, FALSE, TRUE)),
  list(label = "vectorised function returning numbers",
       region = region_function(function(m) {
         if (any(m < 0 | m > 1)) stop("called outside the box")
         as.numeric(m[, 1] > m[, 2])
       }, c(0, 0), c(1, 1), vectorised = TRUE),
       points = rbind(c(0.7, 0.2), c(0.2, 0.7), c(1.5, 0), c(1, 0)),
       inside = c(TRUE, FALSE, FALSE, TRUE))
)

test_that("function regions give the hand-checked verdicts, point by point and for all rows at once", {
  for (case in function_cases) expect_verdicts(case$region, case$points, case$inside, case$label)
})

test_that("bad arguments of region_function() are refused with messages naming them", {
  expect_refusals(list(
    list(quote(region_function("f", 0, 1)), "`f` must be a function, not character f."),
    list(quote(region_function(identity, 0, 1, vectorised = NA)),
         "`vectorised` must be TRUE or FALSE, not logical NA.")
  ))
})

test_that("a region function must answer TRUE or FALSE", {
  cases <- list(
    list(region_function(function(p) NA, 0, 1), 0.5,
         "must return TRUE or FALSE, but at the point (0.5) it returned logical NA."),
    list(region_function(function(p) c(TRUE, TRUE), 0, 1), 0.5,
         "it returned a logical vector of length 2."),
    list(region_function(function(m) rep(TRUE, nrow(m) + 1), c(0, 0), c(1, 1), vectorised = TRUE),
         rbind(c(0.5, 0.5), c(0.2, 0.2)),
         "one TRUE or FALSE per row of its 2-row matrix, but it returned a logical vector of length 3."),
    list(region_function(function(m) m[, 1] > NA, c(0, 0), c(1, 1), vectorised = TRUE),
         rbind(c(0.5, 0.25)), "but it returned NA for the point (0.5, 0.25) (row 1).")
  )
  for (case in cases) {
    expect_error(contains(case[[1]], case[[2]]), case[[3]], fixed = TRUE,
                 class = "cobaltWren_bad_verdict")
  }
})

test_that("vectorised_predicate() marks a function and keeps its behaviour", {
  f <- function(m) m[, 1] > 0
  marked <- vectorised_predicate(f)
  expect_s3_class(marked, "cobaltWren_vectorised")
  expect_identical(marked(rbind(1, -1)), c(TRUE, FALSE))
  expect_identical(class(vectorised_predicate(marked)), class(marked))
  expect_identical(vectorised_predicate(is.na)(c(NA, 1)), c(TRUE, FALSE))
  expect_error(vectorised_predicate(1), "`f` must be a function, not double 1.", fixed = TRUE)
})

test_that("the estimator calls a region_function()'s f itself, also after serialize()", {
  # On its own path the estimator calls f directly: the region's test, and
  # as_verdict() within it, are not on the call stack. f counts in an option,
  # which a copy of f made by unserialize() reaches too.
  old <- options(cobaltWren.test_through = 0)
  on.exit(options(old))
  f <- function(p) {
    callers <- vapply(sys.calls(), function(cl) paste(deparse(cl[[1]]), collapse = ""), "")
    if (any(callers == "as_verdict")) {
      options(cobaltWren.test_through = getOption("cobaltWren.test_through") + 1)
    }
    sum(p^2) <= 1
  }
  region <- region_function(f, c(-1, -1), c(1, 1))
  test <- cobaltWren:::region_native_predicate(region)
  expect_s3_class(test, "cobaltWren_region_function")
  revived <- unserialize(serialize(test, NULL))
  train <- wave_points(30, scale = c(0.9, 0.9))
  densities <- lapply(list(test, revived, unclass(test)), function(p) {
    rfde(train, train, p, max_depth = 3L, n_trees = 2L, n_mc = 10L)
  })
  expect_identical(densities[[2]], densities[[1]])
  expect_identical(densities[[3]], densities[[1]])
  # only the unclassed test, an ordinary R function, went through itself
  expect_identical(getOption("cobaltWren.test_through"), 2 * 8 * 10)
})
