# Pixel masks: the nearest pixel's value inside the frame, as spatstat
# reads a mask window.

region_mask <- cobaltWren:::region_mask

# 2 rows x 3 columns, centres at x = 0.5, 1.5, 2.5 and y = 0.5, 1.5; the
# frame reaches one pixel further to the right than the last centre's
# pixel.
pixels <- rbind(c(TRUE, FALSE, TRUE),
                c(FALSE, TRUE, FALSE))
small_mask <- region_mask(pixels, x0 = 0.5, y0 = 0.5, xstep = 1, ystep = 1, lower = c(0, 0),
                          upper = c(4, 2))

test_that("a point has the value of the nearest pixel, the outer one beyond the centres", {
  points <- rbind(
    c(0.5, 0.5), c(1.5, 0.5), c(2.5, 0.5), c(0.5, 1.5), c(1.5, 1.5), c(2.5, 1.5),
    c(0, 0),          # the frame's corner: pixel (1, 1)
    c(3.9, 0.2),      # beyond the last centre: the last column
    c(1, 0.5),        # halfway between columns 1 and 2: 1 + round(0.5) = 1, to even
    c(2, 0.5),        # halfway between columns 2 and 3: 1 + round(1.5) = 3
    c(1.5, 1),        # halfway between rows 1 and 2: row 1
    c(4.0001, 0.5), c(0.5, -1e-12), c(NA, 1), c(1, NaN)  # outside the frame or missing
  )
  expect_verdicts(small_mask, points,
                  c(TRUE, FALSE, TRUE, FALSE, TRUE, FALSE, TRUE, TRUE, TRUE, TRUE, FALSE,
                    FALSE, FALSE, FALSE, FALSE), "2 x 3 mask")
  expect_identical(small_mask[c("dim", "lower", "upper")],
                   list(dim = 2L, lower = c(0, 0), upper = c(4, 2)))
})

test_that("a mask survives saveRDS() and validate_region(), and combines as a shape", {
  file <- tempfile(fileext = ".rds")
  on.exit(unlink(file))
  saveRDS(small_mask, file)
  back <- readRDS(file)
  expect_identical(validate_region(back), back)
  broken <- back
  broken$shape$m[1, 1] <- NA
  expect_error(validate_region(broken), "its `shape` is refused", class = "cobaltWren_bad_region")
  holed <- small_mask & !region_ball(c(0.5, 0.5), 0.2)
  expect_identical(holed$shape$kind, "intersection")
  expect_identical(contains(holed, rbind(c(0.5, 0.5), c(0.1, 0.1))), c(FALSE, TRUE))
})

test_that("bad masks are refused", {
  expect_refusals(list(
    list(quote(cobaltWren:::region_mask(matrix(FALSE, 2, 2), 0.5, 0.5, 1, 1, c(0, 0), c(2, 2))),
         "The mask must have at least one pixel inside, but every pixel is outside."),
    list(quote(cobaltWren:::region_mask(matrix(c(TRUE, NA), 1), 0.5, 0.5, 1, 1, c(0, 0), c(2, 1))),
         "`m` must be a logical matrix of pixels without missing values"),
    list(quote(cobaltWren:::region_mask(matrix(1, 2, 2), 0.5, 0.5, 1, 1, c(0, 0), c(2, 2))),
         "`m` must be a logical matrix of pixels without missing values"),
    list(quote(cobaltWren:::region_mask(matrix(TRUE, 2, 2), 0.5, 0.5, 0, 1, c(0, 0), c(2, 2))),
         "`xstep` must be one finite number > 0"),
    list(quote(cobaltWren:::region_mask(matrix(TRUE, 2, 2), 0.5, 0.5, 1, 1, c(0, 0), c(2, 0))),
         "`upper` must be greater than `lower` in every coordinate")
  ))
  expect_error(region_mask(matrix(FALSE, 1, 1), 0, 0, 1, 1, c(0, 0), c(1, 1)),
               class = "cobaltWren_no_volume")
})

test_that("a density on a mask puts its mass on the pixels inside", {
  # An L of pixels: the lower row and the left column of a 4 x 4 grid.
  l_pixels <- matrix(FALSE, 4, 4)
  l_pixels[1, ] <- TRUE
  l_pixels[, 1] <- TRUE
  l_shape <- region_mask(l_pixels, 0.5, 0.5, 1, 1, c(0, 0), c(4, 4))
  set.seed(5)
  box <- cbind(stats::runif(4000, 0, 4), stats::runif(4000, 0, 4))
  fit <- forest_density(box[contains(l_shape, box), ], l_shape, n_trees = 10, n_mc = 50, seed = 1L)
  # Uniform on an area of 7: about 1 / 7 inside, 0 outside.
  inside <- predict(fit, cbind(c(0.5, 3.5, 0.5), c(3.5, 0.5, 0.5)))
  expect_true(all(abs(inside - 1 / 7) < 0.05))
  expect_identical(predict(fit, c(2.5, 2.5)), 0)
})
