# Densities recorded from an earlier build over varied arguments (dimensions
# 1 to 4, depths 0 to 6, random and midpoint splits, per-point and vectorised
# R predicates, NaN, NA and boundary rows, evaluation rows shorter and longer
# than the training rows). Any change to growth, counting or evaluation that
# moves a single bit shows up here. fixtures/make-recorded-densities.R made
# the file.

recorded <- readRDS(test_path("fixtures", "recorded-densities.rds"))

recorded_predicate <- function(name) {
  p <- recorded$predicates[[name]]
  f <- eval(parse(text = p$src), envir = globalenv())
  if (p$vectorised) f <- vectorised_predicate(f)
  f
}

rerun <- function(a, predicate = recorded_predicate(a$predicate)) {
  rfde(a$train, a$eval_points, predicate, a$max_depth, a$n_trees, a$lower, a$upper, a$n_mc,
       a$seed, a$random_split)
}

test_that("the current build reproduces every recorded density bit for bit", {
  expect_gt(length(recorded$cases), 50)
  for (a in recorded$cases) {
    # A row shorter than the training rows warns on every read of its missing
    # coordinate; count those warnings instead of letting them pile up.
    messages <- character()
    got <- withCallingHandlers(rerun(a), warning = function(w) {
      messages <<- c(messages, conditionMessage(w))
      invokeRestart("muffleWarning")
    })
    if (ncol(a$eval_points) < ncol(a$train)) {
      expect_match(messages, "subscript out of bounds (index ", fixed = TRUE, all = TRUE)
      expect_gt(length(messages), 0)
    } else {
      expect_identical(messages, character(), label = a$name)
    }
    expect_identical(got, a$density, label = a$name)
  }
})

test_that("recorded densities do not depend on how the predicate answers", {
  # The same regions given per point and vectorised give the same bits, so a
  # fault confined to one path cannot hide behind the other's recording.
  twins <- list(ball = "ball_vec", ball_vec = "ball")
  same_region <- list(
    ball = function(x) sum(x^2) <= 1,
    ball_vec = vectorised_predicate(function(m) apply(m, 1, function(x) sum(x^2) <= 1))
  )
  checked <- 0
  for (a in recorded$cases) {
    if (!a$predicate %in% names(twins) || ncol(a$eval_points) < ncol(a$train)) next
    expect_identical(rerun(a, same_region[[twins[[a$predicate]]]]), a$density, label = a$name)
    checked <- checked + 1
  }
  expect_gt(checked, 5)
})

test_that("recorded densities come alike through a region_function() test", {
  # The per-point ball, tested through region_function() in the forest's
  # own box: its user function is called directly and its answers read by
  # the region's rule, which must not move a bit.
  checked <- 0
  for (a in recorded$cases) {
    if (a$predicate != "ball" || ncol(a$eval_points) < ncol(a$train)) next
    if (any(a$lower >= a$upper)) next  # no region on a flat box
    f <- recorded_predicate("ball")
    region <- region_function(f, a$lower, a$upper)
    test <- cobaltWren:::region_native_predicate(region)
    expect_s3_class(test, "cobaltWren_region_function")
    expect_identical(rerun(a, test), a$density, label = a$name)
    checked <- checked + 1
  }
  expect_gt(checked, 5)
})
