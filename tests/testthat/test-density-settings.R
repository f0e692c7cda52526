# The density's plan: how each setting is settled, and what a fit stores.

plan_of <- function(x, region, n_trees = 5L, max_depth = NULL, n_mc = NULL, random_split = TRUE,
                    ...) {
  cobaltWren:::density_plan(x, region, n_trees, max_depth, n_mc, random_split, ...)
}

test_that("the plan says how the depth and n_mc are settled, case by case", {
  set.seed(11)
  many <- matrix(runif(400, -0.6, 0.6), ncol = 2)   # 200 points: the rule's depth is 4
  few <- many[1:15, ]                                # below 20 locations: depth 0
  disk <- region_ball(c(0, 0), 1)
  in_disk <- region_function(function(x) sum(x^2) <= 1, c(-1, -1), c(1, 1))
  box <- region_box(c(-1, -1), c(1, 1))
  cases <- list(
    # A search's depths get its own rule: at least 2^12 points per tree.
    list(x = many, region = disk, max_depth = NULL, n_mc = NULL, from = c("cv", "default"),
         by_default = TRUE, max_depth_is = NA_integer_, check = 4L, n_mc_is = c(`4` = 256L)),
    list(x = many, region = in_disk, max_depth = NULL, n_mc = NULL, from = c("rule", "default"),
         by_default = TRUE, max_depth_is = 4L, check = 4L, n_mc_is = c(`4` = 50L)),
    list(x = few, region = disk, max_depth = NULL, n_mc = NULL, from = c("rule", "default"),
         by_default = TRUE, max_depth_is = 0L, check = 0L, n_mc_is = c(`0` = 50L)),
    list(x = many, region = disk, max_depth = "cv", n_mc = 7, from = c("cv", "given"),
         by_default = FALSE, max_depth_is = NA_integer_, check = 0L, n_mc_is = c(`0` = 7L)),
    list(x = many, region = disk, max_depth = "rule", n_mc = NULL, from = c("rule", "default"),
         by_default = FALSE, max_depth_is = 4L, check = 4L, n_mc_is = c(`4` = 50L)),
    list(x = many, region = disk, max_depth = 3, n_mc = 20, from = c("given", "given"),
         by_default = FALSE, max_depth_is = 3L, check = 3L, n_mc_is = c(`3` = 20L)),
    list(x = many, region = box, max_depth = 2, n_mc = NULL, from = c("given", "default"),
         by_default = FALSE, max_depth_is = 2L, check = 2L, n_mc_is = c(`2` = 1L)))
  for (case in cases) {
    plan <- plan_of(case$x, case$region, max_depth = case$max_depth, n_mc = case$n_mc)
    label <- paste(case$from, collapse = "/")
    expect_s3_class(plan, "cobaltWren_density_plan")
    expect_identical(c(plan$depth_from, plan$n_mc_from), case$from, label = label)
    expect_identical(plan$depth_by_default, case$by_default, label = label)
    expect_identical(plan$max_depth, case$max_depth_is, label = label)
    expect_identical(plan$check_depth, case$check, label = label)
    expect_identical(plan$n_mc, case$n_mc_is, label = label)
    expect_identical(is.null(plan$selection), case$from[1L] != "cv", label = label)
  }
})

test_that("a fit's settings are numbers: NULL is the rule and no word is a depth", {
  x <- matrix(runif(400, -0.6, 0.6), ncol = 2)
  disk <- region_ball(c(0, 0), 1)
  plan <- plan_of(x, disk, max_depth = NULL, n_mc = 9, depth_words = FALSE)
  expect_identical(c(plan$depth_from, plan$max_depth), c("rule", "4"))
  expect_error(plan_of(x, disk, max_depth = "cv", depth_words = FALSE),
               class = "cobaltWren_bad_argument")
  expect_error(plan_of(x, disk, max_depth = "deep"),
               "`max_depth` must be a whole number from 0 to 62, \"cv\", \"rule\" or NULL",
               fixed = TRUE, class = "cobaltWren_bad_argument")
})

test_that("a fit stores its plan, and the default n_mc is computed once per depth", {
  set.seed(12)
  x <- matrix(runif(300, -0.6, 0.6), ncol = 2)
  disk <- region_ball(c(0, 0), 1)
  counter <- new.env()
  counter$calls <- 0L
  suppressMessages(trace("default_n_mc", bquote(assign("calls", get("calls", .(counter)) + 1L, envir = .(counter))),
                         print = FALSE, where = asNamespace("cobaltWren")))
  on.exit(suppressMessages(untrace("default_n_mc", where = asNamespace("cobaltWren"))))
  fit <- forest_density(x, disk, n_trees = 4, seed = 3, warp = "none", mixture = FALSE)
  plan <- fit$plan
  expect_identical(counter$calls, length(plan$n_mc))
  curve <- fit$selection$curve
  expect_identical(unname(plan$n_mc[as.character(curve$depth)]), curve$n_mc)
  expect_identical(plan$max_depth, fit$selection$depth)
  expect_identical(fit$settings, list(n_trees = 4L, max_depth = plan$max_depth,
                                      n_mc = plan$n_mc[[as.character(plan$max_depth)]],
                                      random_split = TRUE))
})

test_that("a plan prints how each setting was settled", {
  x <- matrix(runif(400, -0.6, 0.6), ncol = 2)
  plan <- plan_of(x, region_ball(c(0, 0), 1), n_trees = 3L, max_depth = "rule", n_mc = 20,
                  random_split = FALSE)
  expect_identical(format(plan), c(
    "<cobaltWren density plan>",
    "  trees:  3, midpoint splits",
    "  depth:  4, by the rule on the number of points",
    "  n_mc:   20, as given",
    "  guards: memory and scale checked at depth 4 before growth"))
  # Plain coordinates: the printed Monte Carlo points are those of the plain
  # search, whichever coordinates the data would choose.
  fit <- forest_density(x, region_ball(c(0, 0), 1), n_trees = 3, seed = 1, warp = "none")
  lines <- capture.output(print(fit$plan))
  expect_match(lines[3], "^  depth:  [0-9]+, chosen by 5-fold cross-validation over a search from depth 0 \\(the default\\)$")
  # The search's rule: at least 2^12 points per tree (up to 400 per leaf),
  # else the prediction from 5 up.
  expect_match(lines[4], "^  n_mc:   the default for the region: 400 at depths 0 to 3; 256 at depth 4; 128 at depth 5")
})
