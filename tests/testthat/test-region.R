# The region class: contains(), is_region(), format() and print(), and
# regions kept on disk.

test_that("regions survive saveRDS and readRDS", {
  path <- tempfile(fileext = ".rds")
  on.exit(unlink(path))
  region <- region_ball(c(0, 0), 1) | region_polygon(c(1, 3, 3), c(0, 0, 2))
  saveRDS(region, path)
  restored <- readRDS(path)
  points <- rbind(c(0, 0), c(2.5, 1), c(1.5, 1.5), c(-2, 0))
  expect_identical(contains(restored, points), c(TRUE, TRUE, FALSE, FALSE))
  expect_identical(format(restored), format(region))
})

test_that("regions print their kind, description and bounding box", {
  expect_identical(format(region_box(c(0, 0), c(1, 2.5))),
                   c("<cobaltWren region> 2-D, R predicate, vectorised over points",
                     "  box [0, 1] x [0, 2.5]",
                     "  bounding box: [0, 1] x [0, 2.5]"))
  square_fn <- function(p) TRUE
  expect_identical(format(!region_function(square_fn, 0, 1)),
                   c("<cobaltWren region> 1-D, R predicate, one point per call",
                     "  not (pointwise R function `square_fn` within box [0, 1]) within box [0, 1]",
                     "  bounding box: [0, 1]"))
  expect_output(print(region_ball(c(0, 0), 1)), "ball of radius 1 around (0, 0)", fixed = TRUE)
  expect_true(is_region(region_ball(0, 1)))
  expect_false(is_region(list(dim = 1)))
})

test_that("bad arguments of contains() are refused with messages naming them", {
  expect_refusals(list(
    list(quote(contains(region_box(c(0, 0), c(1, 1)), c(0, 0, 0))),
         "`points` must be a numeric vector of length 2 or a numeric matrix with 2 columns, not a double vector of length 3."),
    list(quote(contains(list(), 1)), "`region` must be a region")
  ))
})
