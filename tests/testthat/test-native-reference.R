# The estimator against the forest as designed, grown node by node with the
# reference pieces of the public headers (cpp/reference_forest.cpp): every
# kind of predicate, dimensions 1 to 5 and one box wider than 256, depths 0
# to 16, both split rules, training and evaluation rows on the box's faces,
# outside it and with NaN, and evaluation rows shorter than the training
# rows, whose warnings must come alike.

reference_forest <- function(...) cpp_fixture("reference_forest.cpp")$reference_forest(...)

# The value of `expr` and the messages of the warnings it gave, in order.
with_warnings <- function(expr) {
  messages <- character()
  value <- withCallingHandlers(expr, warning = function(w) {
    messages <<- c(messages, conditionMessage(w))
    invokeRestart("muffleWarning")
  })
  list(value = value, warnings = messages)
}

# Rows inside a box, on its faces and corners, just outside it, and with NaN.
rows_around <- function(n, lower, upper, phase) {
  d <- length(lower)
  k <- seq_len(n) + phase
  inside <- vapply(seq_len(d), function(j) {
    lower[j] + (upper[j] - lower[j]) * ((k * (0.6180339887 + 0.1 * j)) %% 1)
  }, numeric(n))
  inside <- matrix(inside, n, d)
  faces <- inside[1:4, , drop = FALSE]
  faces[1, ] <- lower
  faces[2, ] <- upper
  faces[3, 1] <- lower[1]
  faces[4, d] <- upper[d]
  outside <- inside[1:3, , drop = FALSE]
  outside[1, 1] <- lower[1] - 1e-12
  outside[2, d] <- upper[d] + 1e-12
  outside[3, ] <- upper + 1
  odd <- inside[1:2, , drop = FALSE]
  odd[1, 1] <- NaN
  odd[2, d] <- NA
  rbind(inside, faces, outside, odd)
}

sum_of_squares_rows <- function(m) {
  s <- 0
  for (j in seq_len(ncol(m))) s <- s + m[, j] * m[, j]
  s <= 1
}

# The predicate each kind hands to the estimator, and what the reference
# calls point by point for it.
kind_predicates <- function(kind, lower, upper) {
  switch(kind,
    compiled = list(fast = compiled_predicates()$compiled_predicate("unit_disk"),
                    reference = compiled_predicates()$compiled_predicate("unit_disk")),
    r_function = list(fast = r_unit_disk, reference = r_unit_disk),
    vectorised = list(fast = vectorised_predicate(sum_of_squares_rows), reference = r_unit_disk),
    region_function = {
      # a box a little inside the forest's: points between the two are
      # outside without a call of the function
      region <- region_function(r_unit_disk, lower + 0.01, upper - 0.01)
      test <- cobaltWren:::region_native_predicate(region)
      list(fast = test, reference = unclass(test))
    },
    shape = {
      # a ball tested natively; the reference calls the ball's own R test
      ball <- region_ball((lower + upper) / 2, 1)
      list(fast = cobaltWren:::region_native_predicate(ball), reference = ball$contains)
    })
}

kinds <- c("compiled", "r_function", "vectorised", "region_function")
depths <- c(0L, 1L, 3L, 6L, 9L, 13L, 16L)
cases <- list()
for (d in 1:5) {
  for (i in seq_along(depths)) {
    depth <- depths[i]
    kind <- kinds[(d + i) %% 4 + 1]
    cases[[length(cases) + 1]] <- list(
      d = d, depth = depth, kind = kind, random_split = (d + i) %% 2 == 0,
      # deep trees with few samples and trees: the leaves are what is tested
      n_mc = if (depth >= 13) 1L else 7L, n_trees = if (depth >= 13) 1L else 3L,
      lower = -1 - 0.1 * seq_len(d), upper = 1 + 0.07 * seq_len(d),
      short = d >= 2 && depth %in% c(3L, 9L), seed = as.integer(100 * d + depth))
  }
}
# shapes in every dimension, at a shallow and a deep depth
for (d in 1:5) {
  for (depth in c(3L, 13L)) {
    cases[[length(cases) + 1]] <- list(
      d = d, depth = depth, kind = "shape", random_split = d %% 2 == 0,
      n_mc = if (depth >= 13) 1L else 7L, n_trees = if (depth >= 13) 1L else 3L,
      lower = -1 - 0.1 * seq_len(d), upper = 1 + 0.07 * seq_len(d),
      short = d >= 2 && depth == 3L, seed = as.integer(100 * d + depth))
  }
}
# a kind of each at depth 16, and a box of 260 dimensions
for (kind in c(kinds, "shape")) {
  cases[[length(cases) + 1]] <- list(d = 2L, depth = 16L, kind = kind, random_split = TRUE,
                                     n_mc = 1L, n_trees = 1L, lower = c(-1.3, -0.9),
                                     upper = c(1.1, 1.4), short = FALSE, seed = 16L)
}
cases[[length(cases) + 1]] <- list(d = 260L, depth = 8L, kind = "compiled", random_split = TRUE,
                                   n_mc = 3L, n_trees = 2L, lower = rep(-0.1, 260),
                                   upper = rep(0.1, 260), short = FALSE, seed = 260L)

test_that("every kind of predicate gives the densities of the forest as designed, bit for bit", {
  skip_on_cran()
  positive <- 0
  for (case in cases) {
    label <- sprintf("%s, d = %d, depth %d, %s splits%s", case$kind, case$d, case$depth,
                     if (case$random_split) "random" else "midpoint",
                     if (case$short) ", short rows" else "")
    train <- rows_around(if (case$depth >= 13) 3000 else 400, case$lower, case$upper, 0)
    eval_points <- rows_around(150, case$lower, case$upper, 1000)
    if (case$short) eval_points <- eval_points[, -case$d, drop = FALSE]
    p <- kind_predicates(case$kind, case$lower, case$upper)
    args <- list(train = train, eval_points = eval_points, max_depth = case$depth,
                 n_trees = case$n_trees, lower = case$lower, upper = case$upper,
                 n_mc = case$n_mc, seed = case$seed, random_split = case$random_split)
    got <- with_warnings(do.call(rfde, c(args, list(predicate = p$fast))))
    want <- with_warnings(do.call(reference_forest, c(args, list(predicate = p$reference))))
    expect_identical(got$value, want$value, label = label)
    expect_identical(got$warnings, want$warnings, label = label)
    if (case$short) expect_gt(length(got$warnings), 0)
    positive <- positive + any(got$value > 0, na.rm = TRUE)
  }
  expect_gt(positive, length(cases) / 2)
})
