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
       inside = c(TRUE, FALSE)),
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

test_that("constructors give the hand-checked verdicts, point by point and for all rows at once", {
  for (case in constructor_cases) {
    expect_identical(contains(case$region, case$points), case$inside, info = case$label)
    one_by_one <- vapply(seq_len(nrow(case$points)),
                         function(i) contains(case$region, case$points[i, ]), logical(1))
    expect_identical(one_by_one, case$inside, info = case$label)
  }
})

test_that("constructors set the bounding box", {
  expect_identical(region_ball(c(1, -1), 0.5)[c("dim", "lower", "upper")],
                   list(dim = 2L, lower = c(0.5, -1.5), upper = c(1.5, -0.5)))
  expect_identical(region_polygon(c(0, 3, 1), c(-1, 0, 2))[c("lower", "upper")],
                   list(lower = c(0, -1), upper = c(3, 2)))
  expect_identical(region_halfspaces(diag(3), c(1, 1, 1), c(0, 0, 0), c(2, 2, 2))$dim, 3L)
})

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

test_that("per-point and vectorised predicates give the same densities, bit for bit", {
  set.seed(3)
  train <- matrix(runif(60, -1, 1), ncol = 2)
  eval_points <- rbind(train[1:10, ], c(0.99, 0.99), c(5, 5))
  regions <- list(region_ball(c(0, 0), 1),
                  region_polygon(c(-1, 1, 0), c(-1, -1, 1)),
                  region_ball(c(0, 0), 1) &
                    region_complement(region_box(c(0, 0), c(1, 1)), c(-1, -1), c(1, 1)))
  for (region in regions) {
    native <- cobaltWren:::region_native_predicate(region)
    expect_s3_class(native, "cobaltWren_vectorised")
    densities <- lapply(list(native, region$contains), function(predicate) {
      .Call(cobaltWren:::`_cobaltWren_RFDE_gen`, train, eval_points, predicate, 3L, 2L,
            c(-1, -1), c(1, 1), 25L, 7L, TRUE)
    })
    expect_identical(densities[[1]], densities[[2]], info = region$label)
    expect_gt(sum(densities[[1]]), 0)
  }
})

test_that("the native predicate is the per-point function when there is no vectorised one", {
  region <- region_function(function(p) TRUE, c(0, 0), c(1, 1))
  expect_identical(cobaltWren:::region_native_predicate(region), region$contains)
  f <- function(p) TRUE
  expect_identical(cobaltWren:::region_native_predicate(f), f)
})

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

test_that("bad arguments are refused with messages naming them", {
  cases <- list(
    list(quote(region_ball(c(0, NA), 1)),
         "`center` must be a numeric vector with finite values, not a double vector of length 2 with missing values."),
    list(quote(region_ball(c(0, 0), 0)), "`radius` must be one finite number > 0, not double 0."),
    list(quote(region_box(c(0, 0), c(1, 0))),
         "`upper` must be greater than `lower` in every coordinate, but in coordinate 2 `lower` is 0 and `upper` is 0."),
    list(quote(region_box(c(0, 0), c(1, 1, 1))),
         "`upper` must be a numeric vector of length 2 with finite values, not a double vector of length 3."),
    list(quote(region_polygon(c(0, 1), c(0, 1))), "`x` must be the coordinates of at least 3 vertices, not a double vector of length 2."),
    list(quote(region_polygon(c(0, 1, 2), c(1, 1, 1))),
         "`x` and `y` must span a polygon of positive area"),
    list(quote(region_polygon(c(0, 1, 2), c(1, 1))),
         "`y` must be a numeric vector of length 3 with finite values"),
    list(quote(region_halfspaces(matrix("a"), 1, 0, 1)), "`A` must be a numeric matrix of finite values"),
    list(quote(region_halfspaces(diag(2), 1, c(0, 0), c(1, 1))),
         "`b` must be a numeric vector of length 2 with finite values, not double 1."),
    list(quote(region_function("f", 0, 1)), "`f` must be a function, not character f."),
    list(quote(region_function(identity, 0, 1, vectorised = NA)),
         "`vectorised` must be TRUE or FALSE, not logical NA."),
    list(quote(region_intersect()), "At least one region is needed."),
    list(quote(region_intersect(region_box(0, 1), function(x) TRUE)),
         "`..2` must be a region (built with region_ball(), region_box(), region_cpp(), ...), not a function."),
    list(quote(region_union(region_box(0, 1), region_ball(c(0, 0), 1))),
         "All regions must have the same dimension, but region 1 is 1-D and region 2 is 2-D."),
    list(quote(region_box(0, 1) & region_box(2, 3)),
         "The regions do not overlap: their bounding boxes are disjoint in coordinate 1."),
    list(quote(region_complement(region_box(c(0, 0), c(1, 1)), 0, 1)),
         "`lower` must be a numeric vector of length 2 with finite values"),
    list(quote(region_box(0, 1) + region_box(0, 1)),
         "`+` is not defined for regions; combine regions with `&`, `|` and `!`."),
    list(quote(contains(region_box(c(0, 0), c(1, 1)), c(0, 0, 0))),
         "`points` must be a numeric vector of length 2 or a numeric matrix with 2 columns, not a double vector of length 3."),
    list(quote(contains(list(), 1)), "`region` must be a region")
  )
  for (case in cases) {
    expect_error(eval(case[[1]]), case[[2]], fixed = TRUE, class = "cobaltWren_bad_argument",
                 info = deparse(case[[1]]))
  }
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

test_that("only a bare external pointer is refused for cluster workers", {
  pointer <- methods::new("externalptr")
  expect_false(cobaltWren:::is_portable_region(pointer))
  expect_true(cobaltWren:::is_portable_region(region_ball(c(0, 0), 1)))
  expect_true(cobaltWren:::is_portable_region(function(x) TRUE))
  expect_error(cobaltWren:::check_portable_region(pointer, "region"),
               paste("`region` holds an external pointer: a bare external pointer cannot be sent to",
                     "cluster workers;",
                     "build the region with region_cpp() so that workers can recompile it from its source."),
               fixed = TRUE, class = "cobaltWren_not_portable")
})
