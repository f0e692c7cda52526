# The relative risk: two fits on shared partitions, their ratio with a
# pseudo-count, and the relabelling test.

disk <- function() region_ball(c(0, 0), 1)
# Cases on the right of the disk and controls on its left, overlapping in
# the middle, so that the far left holds leaves without cases and the far
# right leaves without controls.
risk_points <- function() {
  all <- sunflower_points(600)
  list(cases = all[all[, 1] > 0.2, ][1:60, ], controls = all[all[, 1] < 0.4, ][1:200, ])
}
risk_settings <- list(n_trees = 4, max_depth = 5, n_mc = 20, seed = 3L)
fit_on_disk <- function(x, ...) {
  do.call(forest_density, utils::modifyList(c(list(x, disk()), risk_settings), list(...)))
}

test_that("fits with one region, settings and seed share their partitions, whatever the points", {
  # The densities are linear in the leaves' counts only if the leaves and
  # their volumes are the same for every set of points: then
  # n_a f_a + n_b f_b is (n_a + n_b) f_pooled.
  p <- risk_points()
  a <- fit_on_disk(p$cases)
  b <- fit_on_disk(p$controls)
  pooled <- fit_on_disk(rbind(p$cases, p$controls))
  at <- sunflower_points(500)
  expect_equal(60 * predict(a, at) + 200 * predict(b, at), 260 * predict(pooled, at),
               tolerance = 1e-12)
  # Another seed grows other trees, and the identity fails.
  other <- fit_on_disk(p$controls, seed = 4L)
  expect_false(isTRUE(all.equal(60 * predict(a, at) + 200 * predict(other, at),
                                260 * predict(pooled, at), tolerance = 1e-6)))
})

test_that("the risk is finite on the region and the ratio of the fits where both are positive", {
  p <- risk_points()
  cases <- fit_on_disk(p$cases)
  controls <- fit_on_disk(p$controls)
  at <- rbind(sunflower_points(500), c(2, 2))
  f_case <- predict(cases, at)
  f_control <- predict(controls, at)
  inside <- contains(disk(), at)
  # Both kinds of empty leaves occur among these points.
  expect_true(any(inside & f_case == 0) && any(inside & f_control == 0))
  risk <- relative_risk(cases, controls)
  values <- predict(risk, at)
  expect_true(all(is.finite(values[inside])))
  expect_identical(is.na(values), !inside)
  eps <- 1 / 260 / risk$region_volume
  expect_identical(risk$epsilon, eps)
  expect_identical(values[inside], log((f_case[inside] + eps) / (f_control[inside] + eps)))
  # Neither pattern nearby: no excess risk.
  expect_identical(values[inside & f_case == 0 & f_control == 0],
                   rep(0, sum(inside & f_case == 0 & f_control == 0)))
  # Without the pseudo-count: the plain ratio where both fits are positive.
  plain <- predict(relative_risk(cases, controls, pseudo_count = 0, log = FALSE), at)
  both <- inside & f_case > 0 & f_control > 0
  expect_identical(plain[both], f_case[both] / f_control[both])
})

test_that("patterns and a marked pattern are fit on one pattern's settings", {
  skip_if_not_installed("spatstat.geom")
  p <- risk_points()
  all <- rbind(p$cases, p$controls)
  X <- spatstat.geom::ppp(all[, 1], all[, 2], window = spatstat.geom::disc(1),
                          marks = factor(rep(c("case", "control"), c(60, 200))))
  from_marks <- relative_risk(X, case = "case", n_trees = 4, max_depth = "rule", n_mc = 20,
                              seed = 3L, settings_from = "pooled")
  # The rule on all 260 points: depth 4, for every part; by default the
  # rule on the 60 cases: depth 2.
  expect_identical(from_marks$cases$settings$max_depth, 4L)
  expect_identical(from_marks$controls$settings, from_marks$cases$settings)
  expect_identical(from_marks$pooled$settings, from_marks$cases$settings)
  smaller <- relative_risk(X, case = "case", n_trees = 4, max_depth = "rule", n_mc = 20, seed = 3L)
  expect_identical(lapply(smaller[c("cases", "controls", "pooled")], function(f) f$settings$max_depth),
                   list(cases = 2L, controls = 2L, pooled = 2L))
  expect_identical(unname(from_marks$cases$x), unname(p$cases))
  by_hand <- relative_risk(forest_density(X[X$marks == "case"], n_trees = 4, max_depth = 4,
                                          n_mc = 20, seed = 3L) |> suppressWarnings(),
                           forest_density(X[X$marks == "control"], n_trees = 4, max_depth = 4,
                                          n_mc = 20, seed = 3L) |> suppressWarnings())
  at <- sunflower_points(100)
  expect_identical(predict(from_marks, at), predict(by_hand, at))
  # A list of the levels' fits: the other levels are the controls.
  levels <- forest_density(X, by = "marks", n_trees = 4, max_depth = 4, n_mc = 20, seed = 3L)
  expect_identical(predict(relative_risk(levels, case = "case"), at), predict(by_hand, at))
  from_matrices <- relative_risk(p$cases, p$controls, region = disk(), n_trees = 4,
                                 max_depth = 4, n_mc = 20, seed = 3L)
  expect_identical(predict(from_matrices, at),
                   predict(relative_risk(fit_on_disk(p$cases, max_depth = 4),
                                         fit_on_disk(p$controls, max_depth = 4)), at))
  if (requireNamespace("sf", quietly = TRUE)) {
    as_sf <- function(m) sf::st_as_sf(data.frame(x = m[, 1], y = m[, 2]), coords = 1:2)
    from_sf <- relative_risk(as_sf(p$cases), as_sf(p$controls), region = disk(), n_trees = 4,
                             max_depth = 4, n_mc = 20, seed = 3L)
    expect_identical(predict(from_sf, at), predict(from_matrices, at))
  }
  cases <- fit_on_disk(p$cases)
  refusals <- list(
    list(quote(relative_risk(cases, fit_on_disk(p$controls, seed = 9L))), "cobaltWren_unshared_forests"),
    list(quote(relative_risk(cases, fit_on_disk(p$controls, max_depth = 4))), "cobaltWren_unshared_forests"),
    list(quote(relative_risk(cases, fit_on_disk(p$controls), n_trees = 2)), "cobaltWren_bad_argument"),
    list(quote(relative_risk(X, case = "other")), "cobaltWren_bad_marks"),
    list(quote(relative_risk(p$cases, p$controls)), "cobaltWren_bad_region"),
    list(quote(relative_risk(cases, fit_on_disk(p$controls), pseudo_count = -1)), "cobaltWren_bad_argument"),
    list(quote(relative_risk(X, case = "case", settings_from = "cases")), "cobaltWren_bad_argument")
  )
  for (case in refusals) expect_error(eval(case[[1]]), class = case[[2]], label = deparse(case[[1]]))
})

test_that("the relabelling test is reproducible and finds a planted excess", {
  skip_if_not_installed("spatstat.geom")
  controls <- sunflower_points(300)
  near <- rowSums((controls - 0.5)^2) < 0.1
  cases <- rbind(controls[near, ], controls[seq(2, 300, by = 10), ])
  set.seed(11)
  before <- .Random.seed
  make <- function() {
    relative_risk(fit_on_disk(cases), fit_on_disk(controls), tolerance = TRUE, n_sim = 19,
                  grid = 16)
  }
  risk <- make()
  expect_identical(.Random.seed, before)
  expect_identical(make()$tolerance, risk$tolerance)
  tol <- risk$tolerance
  cells <- as.matrix(expand.grid(tol$x, tol$y))
  inside <- contains(disk(), cells)
  expect_identical(is.na(as.vector(tol$p)), !inside)
  expect_true(all(tol$p[inside] >= 1 / 20 & tol$p[inside] <= 1))
  # Every cell of the planted excess is at the test's smallest p-value.
  planted <- inside & rowSums((cells - 0.5)^2) < 0.02
  expect_true(all(tol$p[planted] == 1 / 20))
  expect_gt(mean(tol$p[inside & rowSums((cells + 0.5)^2) < 0.1]), 0.3)
  # Maps: the image is the risk at the pixel centres; plot() draws the same.
  image <- spatstat.geom::as.im(risk, dimyx = 20)
  centres <- as.matrix(expand.grid(image$xcol, image$yrow))
  expect_equal(as.vector(t(image$v)), predict(risk, centres))
  expect_identical(spatstat.geom::as.im(risk, what = "p")$v, t(tol$p))
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off(), add = TRUE)
  drawn <- plot(risk, points = TRUE)
  expect_identical(drawn$p, tol$p)
  expect_identical(as.vector(drawn$z), predict(risk, as.matrix(expand.grid(drawn$x, drawn$y))))
  expect_match(format(risk), "19 relabellings, upper test", all = FALSE)
})

test_that("the risk map is drawn as the density maps are, with its tolerance contours labelled", {
  skip_if_not_installed("spatstat.data")
  skip_if_not_installed("spatstat.geom")
  risk <- relative_risk(spatstat.data::chorley, case = "larynx", n_trees = 3, max_depth = 5,
                        n_mc = 10, seed = 1L, tolerance = TRUE, n_sim = 9, grid = 30)
  calls <- drawing_calls(drawn <- plot(risk, levels = c(0.3, 0.5)))
  # The window's outside painted over, the key titled, the axes plain.
  expect_length(calls_named(calls, "C_path"), 1L)
  expect_true("log relative risk" %in% text_labels(calls))
  expect_true("relative risk" %in% text_labels(drawing_calls(plot(relative_risk(
    risk$cases, risk$controls, log = FALSE)))))
  axes <- unlist(lapply(calls_named(calls, "C_axis"), function(op) op$args[[3]]))
  expect_false(any(grepl("e[+-]", axes)))
  # Each level whose contour is drawn labelled once, upright, inside the frame.
  lines <- grDevices::contourLines(drawn$x, drawn$y, drawn$p, levels = c(0.3, 0.5))
  drawn_levels <- format(sort(unique(vapply(lines, `[[`, 0, "level"))))
  labels <- Filter(function(op) is.character(op$args[[2]]) && op$args[[2]] %in% c("0.3", "0.5"),
                   calls_named(calls, "C_text"))
  expect_gte(length(drawn_levels), 1L)
  expect_setequal(vapply(labels, function(op) op$args[[2]], ""), drawn_levels)
  r <- risk$cases$region
  for (op in labels) {
    xy <- op$args[[1]]
    expect_true(xy$x > r$lower[1] && xy$x < r$upper[1] && xy$y > r$lower[2] && xy$y < r$upper[2])
    expect_false("srt" %in% names(op$args))
  }
  expect_error(with_null_device(plot(risk, key_title = 1:2)), class = "cobaltWren_bad_argument")
  skip_if_not_installed("vdiffr")
  vdiffr::expect_doppelganger("chorley risk map", function() {
    plot(risk, levels = c(0.3, 0.5), main = "larynx against lung")
  })
})
