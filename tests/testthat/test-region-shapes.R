# The shape constructors: balls, boxes, polygons and half-spaces.

# Each case: a region, points as rows, and the hand-checked verdicts.
pentagram <- local({
  angle <- pi / 2 + 4 * pi / 5 * (0:4)
  region_polygon(cos(angle), sin(angle))
})
pentagram_winding <- local({
  angle <- pi / 2 + 4 * pi / 5 * (0:4)
  region_polygon(cos(angle), sin(angle), rule = "winding")
})

constructor_cases <- list(
  list(label = "ball, 2-D",
       region = region_ball(c(1, 1), 2),
       points = rbind(c(1, 1), c(1, 3), c(3, 1), c(-1, 1), c(3, 3), c(1, 3 + 1e-9), c(NA, 1)),
       inside = c(TRUE, TRUE, TRUE, TRUE, FALSE, FALSE, FALSE)),
  list(label = "ball, 3-D",
       region = region_ball(c(0, 0, 0), 1),
       points = rbind(c(0, 0, 1), c(0, 0, -1), c(0.5, 0.5, 0.5), c(0.6, 0.6, 0.6)),
       inside = c(TRUE, TRUE, TRUE, FALSE)),
  list(label = "box",
       region = region_box(c(0, 0), c(1, 2)),
       points = rbind(c(0, 0), c(1, 2), c(0.5, 1), c(0.5, 2.0001), c(-1e-9, 1), c(0.5, NaN)),
       inside = c(TRUE, TRUE, TRUE, FALSE, FALSE, FALSE)),
  list(label = "triangle",
       region = region_polygon(c(0, 2, 0), c(0, 0, 2)),
       points = rbind(c(0.5, 0.5), c(1, 1), c(0, 0), c(2, 0), c(1, 0), c(0, 1.5),
                      c(1.01, 1), c(-0.1, 0), c(3, 0), c(3, 2)),
       inside = c(TRUE, TRUE, TRUE, TRUE, TRUE, TRUE, FALSE, FALSE, FALSE, FALSE)),
  list(label = "square given with its closing vertex",
       region = region_polygon(c(0, 1, 1, 0, 0), c(0, 0, 1, 1, 0)),
       points = rbind(c(0.5, 0.5), c(1, 0.5), c(0.5, 1), c(1.5, 0.5), c(0.5, -0.5)),
       inside = c(TRUE, TRUE, TRUE, FALSE, FALSE)),
  list(label = "L-shaped (concave) polygon",
       region = region_polygon(c(0, 2, 2, 1, 1, 0), c(0, 0, 1, 1, 2, 2)),
       points = rbind(c(0.5, 1.5), c(1.5, 0.5), c(1, 1.5), c(1.5, 1), c(1.5, 1.5), c(1.01, 1.01)),
       inside = c(TRUE, TRUE, TRUE, TRUE, FALSE, FALSE)),
  list(label = "pentagram, even-odd rule: the centre is a hole",
       region = pentagram,
       points = rbind(c(0, 0), c(0, 0.7), c(0, -0.5), c(0.9, 0.9)),
       inside = c(FALSE, TRUE, FALSE, FALSE)),
  list(label = "pentagram, winding rule: the centre is filled",
       region = pentagram_winding,
       points = rbind(c(0, 0), c(0, 0.7), c(0, -0.5), c(0.9, 0.9)),
       inside = c(TRUE, TRUE, FALSE, FALSE)),
  list(label = "half-spaces x1 + x2 <= 1, x1 >= 0 within a box",
       region = region_halfspaces(rbind(c(1, 1), c(-1, 0)), c(1, 0), c(-1, -2), c(2, 2)),
       points = rbind(c(0, 0), c(0.5, 0.5), c(2, -1), c(0, 1), c(-0.5, 0), c(0.6, 0.5),
                      c(2, -2.5)),
       inside = c(TRUE, TRUE, TRUE, TRUE, FALSE, FALSE, FALSE)),
  list(label = "one half-space given as a vector",
       region = region_halfspaces(c(0, 1), 0.5, c(0, 0), c(1, 1)),
       points = rbind(c(0.9, 0.5), c(0.9, 0.6)),
       inside = c(TRUE, FALSE))
)

test_that("constructors give the hand-checked verdicts, point by point and for all rows at once", {
  for (case in constructor_cases) expect_verdicts(case$region, case$points, case$inside, case$label)
})

test_that("constructors set the bounding box", {
  expect_identical(region_ball(c(1, -1), 0.5)[c("dim", "lower", "upper")],
                   list(dim = 2L, lower = c(0.5, -1.5), upper = c(1.5, -0.5)))
  expect_identical(region_polygon(c(0, 3, 1), c(-1, 0, 2))[c("lower", "upper")],
                   list(lower = c(0, -1), upper = c(3, 2)))
  expect_identical(region_halfspaces(diag(3), c(1, 1, 1), c(0, 0, 0), c(2, 2, 2))$dim, 3L)
})

test_that("constructors keep a plain description of their shape", {
  expect_identical(region_ball(c(1, -1), 0.5)$shape,
                   list(kind = "ball", center = c(1, -1), radius = 0.5))
  expect_identical(region_box(0:1, 2:3)$shape, list(kind = "box", lower = c(0, 1), upper = c(2, 3)))
  expect_identical(region_halfspaces(c(1, 2), 3, c(0, 0), c(1, 1))$shape,
                   list(kind = "halfspaces", A = matrix(c(1, 2), 1), b = 3, lower = c(0, 0),
                        upper = c(1, 1)))
  expect_identical(region_polygon(c(0, 2, 0, 0), c(0, 0, 1, 0), rule = "winding")$shape,
                   list(kind = "polygon", x = c(0, 2, 0), y = c(0, 0, 1), rings = 3L,
                        rule = "winding"))
})

test_that("balls and half-spaces are tested without overflow or underflow at any scale", {
  huge <- region_ball(c(0, 0), 1e200)
  expect_identical(contains(huge, rbind(c(1e200, 1e200), c(7e199, 7e199), c(1e200, 0),
                                        c(-1e200, 0))),
                   c(FALSE, TRUE, TRUE, TRUE))
  tiny <- region_ball(c(0, 0), 1e-300)
  expect_identical(contains(tiny, rbind(c(1e-300, 0), c(8e-301, 8e-301), c(7e-301, 7e-301))),
                   c(TRUE, FALSE, TRUE))
  # A power of two changes no verdict: the arithmetic is scaled exactly.
  set.seed(2)
  angle <- stats::runif(3000, 0, 2 * pi)
  near <- cbind(0.3 + 1.7 * cos(angle), -0.2 + 1.7 * sin(angle))
  verdicts <- contains(region_ball(c(0.3, -0.2), 1.7), near)
  expect_true(any(verdicts) && !all(verdicts))
  for (e in c(-900, 900)) {
    scaled <- region_ball(c(0.3, -0.2) * 2^e, 1.7 * 2^e)
    expect_identical(contains(scaled, near * 2^e), verdicts, label = paste("2 ^", e))
  }
  # A x = 1e208 (x1 - x2) overflows for x near 1e101: on the line x1 = x2,
  # just above it and just below it.
  strip <- region_halfspaces(c(1e208, -1e208), 0, c(0, 0), c(1e101, 1e101))
  expect_identical(contains(strip, rbind(c(1e101, 1e101), c(9e100, 1e101), c(1e101, 9e100))),
                   c(TRUE, TRUE, FALSE))
})

test_that("bad arguments of the shape constructors are refused with messages naming them", {
  expect_refusals(list(
    list(quote(region_ball(c(0, NA), 1)),
         "`center` must be a numeric vector with finite values, not a double vector of length 2 with missing values."),
    list(quote(region_ball(c(0, 0), 0)), "`radius` must be one finite number > 0, not double 0."),
    list(quote(region_ball(c(0, 1e308), 1e308)),
         "The ball's bounding box `center` +/- `radius` must be finite, but it overflows the double range (about 1.8e308) in coordinate 2."),
    list(quote(region_box(c(0, 0), c(1, 0))),
         "`upper` must be greater than `lower` in every coordinate, but in coordinate 2 `lower` is 0 and `upper` is 0."),
    list(quote(region_box(c(0, 0), c(1, 1, 1))),
         "`upper` must be a numeric vector of length 2 with finite values, not a double vector of length 3."),
    list(quote(region_halfspaces(matrix("a"), 1, 0, 1)), "`A` must be a numeric matrix of finite values"),
    list(quote(region_halfspaces(diag(2), 1, c(0, 0), c(1, 1))),
         "`b` must be a numeric vector of length 2 with finite values, not double 1.")
  ))
})

test_that("a shape without volume is refused", {
  expect_refusals(list(
    list(quote(region_ball(c(1e20, 0), 1)),
         "The ball has no volume in floating point: `center` +/- `radius` rounds to the centre 1e+20 in coordinate 1. The region would have no volume, so every density on it would be 0."),
    list(quote(region_polygon(c(0, 1, 2), c(0, 1, 2))),
         "`x` and `y` must span a polygon of positive area")
  ), class = "cobaltWren_no_volume")
})
