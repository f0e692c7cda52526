# The region class: contains(), is_region(), format() and print(),
# validate_region(), and regions kept on disk.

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
                   c("<cobaltWren region> 2-D, shape tested in the package's compiled code",
                     "  box [0, 1] x [0, 2.5]",
                     "  bounding box: [0, 1] x [0, 2.5]"))
  expect_identical(format(region_function(is.numeric, 0, 1, vectorised = TRUE))[1],
                   "<cobaltWren region> 1-D, R predicate, vectorised over points")
  square_fn <- function(p) TRUE
  expect_identical(format(!region_function(square_fn, 0, 1)),
                   c("<cobaltWren region> 1-D, R predicate, one point per call",
                     "  not (pointwise R function `square_fn` within box [0, 1]) within box [0, 1]",
                     "  bounding box: [0, 1]"))
  expect_output(print(region_ball(c(0, 0), 1)), "ball of radius 1 around (0, 0)", fixed = TRUE)
  expect_true(is_region(region_ball(0, 1)))
  expect_false(is_region(list(dim = 1)))
})

test_that("the print and format methods of regions have a help page", {
  for (topic in c("print.cobaltWren_region", "format.cobaltWren_region")) {
    expect_length(utils::help(topic, package = "cobaltWren"), 1L)
  }
})

test_that("validate_region() accepts every region its constructors make, also read from a file", {
  path <- tempfile(fileext = ".rds")
  on.exit(unlink(path))
  regions <- list(
    region_ball(c(0, 0), 1), region_box(0, 1),
    region_halfspaces(c(1, 1), 1, c(0, 0), c(1, 1)),
    region_polygon(list(cbind(c(0, 4, 4, 0), c(0, 0, 4, 4)), cbind(c(1, 3, 3, 1), c(1, 1, 3, 3)))),
    region_ball(c(0, 0), 1) & !region_ball(c(0, 0), 0.5),
    cobaltWren:::warp_node_region(region_ball(c(0, 0), 1) & !region_ball(c(0, 0), 0.5),
                                  list(knots = list(c(-1, 0, 1), c(-1, 0.5, 1)),
                                       values = list(c(0, 0.3, 1), c(0, 0.8, 1)))),
    !region_ball(c(0, 0), 1),
    region_ball(c(0, 0), 1) | region_function(function(p) TRUE, c(0, 0), c(2, 2)),
    region_cpp("x[0] > 0", 0, 1)
  )
  for (region in regions) {
    saveRDS(region, path)
    expect_identical(validate_region(readRDS(path)), readRDS(path), label = region$label)
    expect_invisible(validate_region(region))
  }
})

test_that("validate_region() refuses a broken region and says what is wrong", {
  disc <- region_ball(c(0, 0), 1)
  broken <- function(edit) {
    region <- disc
    edit(region)
  }
  cases <- list(
    list(list(dim = 2), "it is a list of length 1, not a list of class \"cobaltWren_region\""),
    list(broken(function(r) { r$label <- NULL; r }), "it has no field `label`"),
    list(broken(function(r) { r$dim <- 0L; r }), "its `dim` must be one whole number >= 1, not integer 0"),
    list(broken(function(r) { r$upper <- c(1, -2); r }),
         "its bounding box is wrong: `upper` must be greater than `lower` in every coordinate"),
    list(broken(function(r) { r$lower <- c(-1, NA); r }), "its bounding box is wrong: `lower` must be"),
    list(broken(function(r) { r$contains <- TRUE; r }), "its `contains` must be a function, not logical TRUE"),
    list(broken(function(r) { r$label <- NA_character_; r }), "its `label` must be one string"),
    list(broken(function(r) { r$shape$radius <- -1; r }),
         "its `shape` is refused: `radius` must be one finite number > 0, not double -1."),
    list(broken(function(r) { r$shape$kind <- "disc"; r }), "its `shape` is refused: the shape has an unknown kind, \"disc\""),
    list(broken(function(r) { r$shape$extra <- 1; r }),
         "its `shape` is refused: the shape of kind \"ball\" must have the fields kind, center, radius"),
    list(broken(function(r) { r$shape$radius <- 2; r }),
         "its bounding box [-1, 1] x [-1, 1] and dimension 2 are not those of its shape ([-2, 2] x [-2, 2])"),
    list(broken(function(r) { r$shape$center <- 0:1; r }), "its `shape` is not what its constructor makes of it"),
    list(broken(function(r) { r$cpp <- list(condition = "true"); r }), "it has both a compiled condition and a shape"),
    list(broken(function(r) { r$cpp <- list(condition = 1); r }), "its `cpp` must be NULL or a list holding one `condition` string"),
    list(local({ r <- region_polygon(c(0, 1, 0), c(0, 0, 1)); r$shape$x <- c(0, 1, 2); r$shape$y <- c(0, 1, 2); r }),
         "its `shape` is refused: `x` and `y` must span a polygon of positive area"),
    list(local({ r <- region_polygon(c(0, 1, 0), c(0, 0, 1)); r$shape$rings <- 4L; r }),
         "its `shape` is refused: the shape of kind \"polygon\" must have `rings` (integer ring sizes) adding up to the vertices"),
    list(local({ r <- !disc; r$complement_of$dim <- 3L; r }),
         "the region it is the complement of is wrong: its bounding box is wrong"),
    list(local({ r <- !disc; r$complement_of <- region_ball(c(0, 0), 2); r }),
         "its `shape` is not the complement of the region it is the complement of"),
    list(local({ r <- disc & region_box(c(0, 0), c(1, 1)); r$shape$parts <- r$shape$parts[1]; r }),
         "its `shape` is refused: the shape of kind \"intersection\" must have at least 2 parts")
  )
  for (case in cases) {
    err <- catch_condition(validate_region(case[[1]], "fit$region", call = quote(predict(fit))))
    expect_s3_class(err, c("cobaltWren_bad_region", "cobaltWren_bad_argument"))
    expect_match(conditionMessage(err), paste0("`fit$region` is not a valid region: ", case[[2]]),
                 fixed = TRUE)
    expect_identical(conditionCall(err), quote(predict(fit)))
  }
})

test_that("bad arguments of contains() are refused with messages naming them", {
  expect_refusals(list(
    list(quote(contains(region_box(c(0, 0), c(1, 1)), c(0, 0, 0))),
         "`points` must be a numeric vector of length 2 or a numeric matrix with 2 columns, not a double vector of length 3."),
    list(quote(contains(list(), 1)), "`region` must be a region")
  ))
})

# A region over the unit square made by hand, whose tests answer `answer(x1)`.
hand_made_region <- function(answer, vectorised = TRUE) {
  rows <- if (vectorised) function(m) answer(m[, 1])
  cobaltWren:::new_region(c(0, 0), c(1, 1), contains = function(x) answer(x[1]),
                          contains_rows = rows, label = "made by hand")
}

test_that("predict(), plot() and the training check all test membership with contains()", {
  pts <- square_points(40)
  left <- pts[, 1] < 0.5
  for (vectorised in c(TRUE, FALSE)) {
    # Numbers answer as in region_function(): 0 is outside.
    region <- hand_made_region(function(x1) as.numeric(x1 < 0.5), vectorised)
    expect_identical(contains(region, pts), left)
    expect_identical(contains(region, pts[1, ]), left[1])
    expect_warning(fit <- forest_density(pts, region, n_trees = 2, max_depth = 2, n_mc = 5, seed = 1L),
                   sprintf("%d of 40 training points lie outside the region", sum(!left)),
                   fixed = TRUE, class = "cobaltWren_outside_region")
    own <- predict(fit, pts, mask = FALSE)
    expect_identical(predict(fit, pts), ifelse(left, own, 0))
    drawn <- with_null_device(plot(fit, grid = 6, points = FALSE))
    lattice <- cbind(rep(drawn$x, times = 6), rep(drawn$y, each = 6))
    expect_identical(is.na(as.vector(drawn$z)), !contains(region, lattice))
  }
})

test_that("a region's test that answers NA or nothing usable is an error, wherever it is asked", {
  pts <- square_points(3)
  cases <- list(
    list(vectorised = TRUE, answer = function(x1) ifelse(x1 > 0.5, NA, TRUE),
         message = paste("The region's vectorised test `contains_rows` must return one TRUE or",
                         "FALSE per row of its 3-row matrix, but it returned NA for the point",
                         "(0.6156733, 0.7497801) (row 1).")),
    list(vectorised = TRUE, answer = function(x1) "inside",
         message = paste("The region's vectorised test `contains_rows` must return one TRUE or",
                         "FALSE per row of its 3-row matrix, but it returned character inside.")),
    list(vectorised = FALSE, answer = function(x1) NA,
         message = paste("The region's test `contains` must return TRUE or FALSE, but at the",
                         "point (0.6156733, 0.7497801) it returned logical NA."))
  )
  for (case in cases) {
    region <- hand_made_region(case$answer, case$vectorised)
    err <- catch_condition(contains(region, pts))
    expect_s3_class(err, "cobaltWren_bad_verdict")
    expect_identical(conditionMessage(err), case$message)
    expect_s3_class(catch_condition(forest_density(pts, region, seed = 1L)), "cobaltWren_bad_verdict")
  }
  # A fit whose region answers NA: the estimator counts NA as inside (its
  # rule: anything but FALSE), but the mask, asked through contains(), refuses.
  fit <- forest_density(pts, unit_square_region(), n_trees = 1, max_depth = 1, n_mc = 3, seed = 1L)
  fit$region <- hand_made_region(function(x1) NA, vectorised = FALSE)
  expect_length(predict(fit, pts, mask = FALSE), 3L)
  expect_s3_class(catch_condition(predict(fit, pts)), "cobaltWren_bad_verdict")
})

test_that("a region's tests see the bare coordinates, as the estimator hands them over", {
  seen <- list()
  record <- function(p) {
    seen[[length(seen) + 1L]] <<- list(names(p), dimnames(p))
    if (is.matrix(p)) rep(TRUE, nrow(p)) else TRUE
  }
  points <- matrix(c(0.2, 0.4, 0.6, 0.8), 2, dimnames = list(c("a", "b"), c("u", "v")))
  contains(region_function(record, c(0, 0), c(1, 1)), points)
  contains(region_function(record, c(0, 0), c(1, 1), vectorised = TRUE), points)
  contains(region_function(record, c(0, 0), c(1, 1)), c(u = 0.5, v = 0.5))
  expect_identical(seen, rep(list(list(NULL, NULL)), 4))
})
