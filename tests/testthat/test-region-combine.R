# Intersections, unions and complements, also as `&`, `|` and `!`.

combined_cases <- list(
  list(label = "ball & box",
       region = region_ball(c(0, 0), 1) & region_box(c(0, 0), c(2, 2)),
       lower = c(0, 0), upper = c(1, 1),
       points = rbind(c(0.5, 0.5), c(1, 0), c(-0.5, 0.5), c(0.8, 0.8)),
       inside = c(TRUE, TRUE, FALSE, FALSE)),
  list(label = "union of two balls",
       region = region_ball(c(0, 0), 1) | region_ball(c(3, 0), 1),
       lower = c(-1, -1), upper = c(4, 1),
       points = rbind(c(0, 0), c(3, 0), c(4, 0), c(1.5, 0), c(2, 1)),
       inside = c(TRUE, TRUE, TRUE, FALSE, FALSE)),
  list(label = "complement within the region's own box",
       region = !region_ball(c(0, 0), 1),
       lower = c(-1, -1), upper = c(1, 1),
       points = rbind(c(0.9, 0.9), c(0, 0), c(1, 0), c(2, 2)),
       inside = c(TRUE, FALSE, FALSE, FALSE)),
  list(label = "complement within a larger box",
       region = region_complement(region_ball(c(0, 0), 1), c(-2, -2), c(2, 2)),
       lower = c(-2, -2), upper = c(2, 2),
       points = rbind(c(2, 2), c(0.5, 0), c(2.5, 0)),
       inside = c(TRUE, FALSE, FALSE)),
  list(label = "three-way intersection",
       region = region_intersect(region_box(c(0, 0), c(3, 3)), region_ball(c(0, 0), 2),
                                 region_halfspaces(c(1, -1), 0, c(0, 0), c(3, 3))),
       lower = c(0, 0), upper = c(2, 2),
       points = rbind(c(0.5, 1), c(1, 1), c(1, 0.5), c(1.5, 1.5)),
       inside = c(TRUE, TRUE, FALSE, FALSE)),
  list(label = "ball with a pointwise function (no vectorised form)",
       region = region_ball(c(0, 0), 1) | region_function(function(p) p[1] > p[2], c(0, 0), c(3, 3)),
       lower = c(-1, -1), upper = c(3, 3),
       points = rbind(c(-0.5, 0), c(2, 1), c(1, 2), c(-2, -2)),
       inside = c(TRUE, TRUE, FALSE, FALSE)),
  list(label = "ball without a smaller ball: the complement is retaken in the larger box",
       region = region_ball(c(0, 0), 1) & !region_ball(c(0, 0), 0.5),
       lower = c(-1, -1), upper = c(1, 1),
       points = rbind(c(0.75, 0), c(0, -0.9), c(1, 0), c(0, 0), c(0.5, 0), c(0.9, 0.9)),
       inside = c(TRUE, TRUE, TRUE, FALSE, FALSE, FALSE)),
  list(label = "a complement with an explicit box keeps it in an intersection",
       region = region_ball(c(0, 0), 1) &
         region_complement(region_ball(c(0, 0), 0.5), c(-0.5, -0.5), c(0.5, 0.5)),
       lower = c(-0.5, -0.5), upper = c(0.5, 0.5),
       points = rbind(c(0.45, 0.45), c(0.75, 0), c(0.1, 0)),
       inside = c(TRUE, FALSE, FALSE))
)

test_that("combined regions give the hand-checked verdicts and boxes", {
  for (case in combined_cases) {
    expect_identical(contains(case$region, case$points), case$inside, info = case$label)
    one_by_one <- vapply(seq_len(nrow(case$points)),
                         function(i) case$region$contains(case$points[i, ]), logical(1))
    expect_identical(one_by_one, case$inside, info = case$label)
    expect_identical(case$region$lower, case$lower, info = case$label)
    expect_identical(case$region$upper, case$upper, info = case$label)
  }
  expect_null(combined_cases[[6]]$region$contains_rows)
  expect_true(is.function(combined_cases[[1]]$region$contains_rows))
})

test_that("the complement algebra holds: !!b is b, a & !!b is a & b", {
  a <- region_box(c(-2, -2), c(2, 2))
  b <- region_ball(c(0, 0), 1)
  points <- rbind(c(1.5, 1.5), c(0, 0), c(0.9, 0.9), c(1, 0), c(2, 2), c(2.1, 0), c(-1, -1))
  cases <- list(
    list(label = "a & !!b", region = a & !!b, inside = c(FALSE, TRUE, FALSE, TRUE, FALSE, FALSE, FALSE)),
    list(label = "!!b", region = !!b, inside = c(FALSE, TRUE, FALSE, TRUE, FALSE, FALSE, FALSE)),
    list(label = "!!!b", region = !!!b, inside = c(FALSE, FALSE, TRUE, FALSE, FALSE, FALSE, TRUE)),
    list(label = "a & !b", region = a & !b, inside = c(TRUE, FALSE, TRUE, FALSE, TRUE, FALSE, TRUE)),
    list(label = "!(a & !b)", region = !(a & !b), inside = c(FALSE, TRUE, FALSE, TRUE, FALSE, FALSE, FALSE)),
    list(label = "a | !b", region = a | !b, inside = c(TRUE, TRUE, TRUE, TRUE, TRUE, FALSE, TRUE)),
    list(label = "!b & a", region = !b & a, inside = c(TRUE, FALSE, TRUE, FALSE, TRUE, FALSE, TRUE))
  )
  for (case in cases) expect_verdicts(case$region, points, case$inside, case$label)
  expect_identical(!!b, b)
  expect_identical((a & !!b)$shape, (a & b)$shape)
  fit <- forest_density(sunflower_points(200) * 0.9, a & !!b, n_trees = 2, max_depth = 3, seed = 1L)
  expect_lt(abs(summary(fit)$region_volume - pi), 0.1)
})

test_that("combinations of shapes are shapes, flattened; mixing in another kind is not", {
  ball <- region_ball(c(0, 0), 1)
  box <- region_box(c(0, 0), c(2, 2))
  half <- region_halfspaces(c(1, -1), 0, c(-1, -1), c(2, 2))
  three <- ball & box & half
  expect_identical(three$shape, list(kind = "intersection",
                                     parts = list(ball$shape, box$shape, half$shape)))
  expect_identical((ball | (box | half))$shape$parts, list(ball$shape, box$shape, half$shape))
  expect_identical(region_complement(ball, c(-2, -2), c(2, 2))$shape,
                   list(kind = "complement", part = ball$shape, lower = c(-2, -2), upper = c(2, 2)))
  # Taken again in the box of the others.
  expect_identical((box & !ball)$shape$parts[[2]]$lower, c(0, 0))
  expect_null((ball & region_function(function(p) TRUE, c(0, 0), c(1, 1)))$shape)
  deep <- Reduce(function(r, i) !region_complement(r, c(-3, -3), c(3, 3)), 1:60, ball)
  expect_null(deep$shape)
  expect_identical(contains(deep, rbind(c(0, 0), c(2, 2))), c(TRUE, FALSE))
})

test_that("an intersection of regions that only touch is refused: it has no volume", {
  err <- catch_condition(region_box(c(0, 0), c(1, 1)) & region_box(c(1, 0), c(2, 1)))
  expect_s3_class(err, "cobaltWren_no_volume")
  expect_identical(conditionMessage(err), paste(
    "The regions only touch: their bounding boxes meet in coordinate 1 at 1, with no width.",
    "The region would have no volume, so every density on it would be 0."))
})

test_that("bad arguments of the combinators are refused with messages naming them", {
  expect_refusals(list(
    list(quote(region_intersect()), "At least one region is needed."),
    list(quote(region_intersect(region_box(0, 1), function(x) TRUE)),
         "`..2` must be a region (built with region_ball(), region_box(), region_cpp(), ...), not a function."),
    list(quote(region_union(region_box(0, 1), region_ball(c(0, 0), 1))),
         paste("All regions must have the same dimension, but region 1 is 1-D and region 2 is 2-D;",
               "region_product() makes the product of regions of different dimensions (a window",
               "times a time interval).")),
    list(quote(region_box(0, 1) & region_box(2, 3)),
         "The regions do not overlap: their bounding boxes are disjoint in coordinate 1."),
    list(quote(region_complement(region_box(c(0, 0), c(1, 1)), 0, 1)),
         "`lower` must be a numeric vector of length 2 with finite values"),
    list(quote(region_box(0, 1) + region_box(0, 1)),
         "`+` is not defined for regions; combine regions with `&`, `|` and `!`.")
  ))
})
