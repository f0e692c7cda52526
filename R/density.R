#' Forest density estimate inside a region
#'
#' Grows a forest of random partition trees over the bounding box of
#' `region` and estimates the density of the points `x` inside the region.
#' Every leaf of every tree gets an effective volume: a Monte Carlo estimate,
#' from `n_mc` uniform points, of the volume of the part of the leaf that
#' lies inside the region. The density at a point is the mean over the trees
#' of (training points in the point's leaf) / (number of training points x
#' effective volume of the leaf). So the estimate does not leak mass across
#' the region's boundary, as a kernel estimate does, and it is 0 outside the
#' bounding box.
#'
#' The estimate is a probability density on the region: it integrates to 1
#' over the region (up to the Monte Carlo error of the leaves' volumes) and
#' is 0 outside it, in units of 1 / (unit of the coordinates)^d, per square
#' kilometre for a map in kilometres. It is not an intensity: the number of
#' points times it is the expected number of points per unit area, which is
#' what spatstat's `density.ppp()` estimates, and which `intensity = TRUE`
#' gives in [predict()][predict.cobaltWren_density], [plot()][plot.cobaltWren_density],
#' [as.im()][as.im.cobaltWren_density], [as.data.frame()][as.data.frame.cobaltWren_density],
#' [as_spatraster()] and [probability()].
#'
#' The bounding box is part of the model: the trees split the box, so the
#' same set of points with a different box (a region written with a wider
#' `lower` and `upper`, say) gives a different forest and a different
#' estimate. Every region carries its box, computed the same way every time
#' from what it was made of: the corners given to `region_box()`,
#' `region_halfspaces()`, `region_function()`, `region_cpp()` and
#' `region_complement()`; centre +/- radius for a ball; the range of the
#' vertices for a polygon; the intersection of the parts' boxes for `&` and
#' their smallest common box for `|`; the frame (`xrange`, `yrange`) of a
#' spatstat window and the bounding box of sf polygons for [as_region()].
#'
#' `forest_density()` checks its arguments and stores them; nothing is
#' grown yet (except, with `max_depth = "cv"`, the selection's forests). Each [predict()][predict.cobaltWren_density] call grows the
#' forest afresh from `seed` with the package's own Mersenne Twister, so
#' repeated calls give identical values, bit for bit, and do not touch R's
#' random-number state. The object is plain data (no pointers) and survives
#' [saveRDS()] and the trip to cluster workers.
#'
#' @section Training points outside the box or the region:
#' A training point outside the region's bounding box falls in no leaf but
#' still counts in the number of training points, so it would lower every
#' density; such points are refused with an error. Points inside the box
#' but outside the region are allowed with a warning (class
#' `"cobaltWren_outside_region"`): they are counted in their leaves, but a
#' leaf that lies wholly outside the region has effective volume 0 and adds
#' nothing, so their share of the mass is mostly lost. Select the points
#' inside with `x[contains(region, x), , drop = FALSE]`.
#'
#' @section Mixtures:
#' With a depth chosen from the data, the fit is by default a mixture, of
#' class `c("cobaltWren_mixture", "cobaltWren_density")`: the density is
#' \eqn{\sum_k w_k f_k + w_0 / |R|}{sum_k w_k f_k + w_0 / |R|}, where each
#' \eqn{f_k} is a plain forest of one of the scored depths, grown from the
#' fit's seed with its own number of trees and its depth's default Monte
#' Carlo points, and \eqn{|R|} is the region's volume (as the selection
#' estimated it). The weights are those that maximise the held-out
#' likelihood of the selection's held-out densities (the densities of the
#' points of each fold by the forests grown without it), fitted (by Newton
#' steps on the concave log-likelihood, with EM's step as the fallback) over
#' all the scored depths and the uniform density; depths whose weight falls
#' below 0.02 are dropped and the others' weights fitted again. The held-out
#' log-likelihood of the weights is never below that of the best single
#' depth on those folds (when dropping would make it so, the fit keeps the
#' best single depth alone). The forests stay only when they beat the
#' uniform density alone by more than their noise: each fold's held-out
#' densities are divided by that fold's mixture's mean over uniform points of
#' the region (a forest whose Monte Carlo volumes came out small has a mass
#' above 1, which would flatter it in every fold alike), and the mean of their
#' logs must exceed twice its standard error. Otherwise the fit is the
#' uniform density alone (no `depths`, `uniform_weight` 1), whose region
#' volume comes from 2^21 Monte Carlo points (2^18 for a vectorised R test).
#' Forests of neighbouring depths err in
#' different places, and the uniform density gives every point of the
#' region a density above 0. `mixture` holds the forests' `depths`,
#' `weights`, `n_trees` and `n_mc`, the `uniform_weight`, the
#' `region_volume` and the held-out log-likelihoods per point of the
#' mixture (`heldout_loglik`) and of the best single depth (`best_loglik`).
#' `predict()`, the grids, [probability()], `fitted()` and `logLik()` work
#' on it as on one forest; `settings` gives the heaviest forest's depth and
#' Monte Carlo points and the trees in all.
#'
#' @section Warped coordinates:
#' With `warp = "marginal"` the forest grows in u = T(x) over the unit box:
#' per axis, T is piecewise linear on 1024 equal segments of the box's side,
#' with values at the knots of 0.9 times a Gaussian-kernel CDF of the
#' training points' coordinate, truncated to the box, plus 0.1 times the
#' uniform CDF. The kernel's bandwidth is [stats::bw.nrd0()]'s, halved when
#' that raises the coordinate's leave-one-out kernel log-likelihood by more
#' than twice its standard error: bw.nrd0() smooths the modes of clustered
#' coordinates into one. The density is
#' \eqn{f(x) = g(T(x)) \prod_j T_j'(x_j)}{f(x) = g(T(x)) prod_j T_j'(x_j)},
#' with g the forest (or mixture of forests) grown on the warped points;
#' a mixture's uniform share stays a density on the region itself. Where the
#' points crowd, T stretches the axis, so a depth gives small leaves there
#' and large ones elsewhere: clustered patterns reach the same held-out
#' likelihood at shallower, cheaper depths. A box that fills its bounding box
#' maps onto the unit box and a polygon onto the polygon through its
#' vertices and its edges' crossings with the knot lines (T is affine between
#' knot lines); any other region is tested at T^-1(u) through R. The fit
#' keeps the map and the warped region in `warp`.
#'
#' @section Spatial data:
#' A spatstat point pattern (`ppp`) is taken with its window as the region,
#' so `forest_density(X)` estimates the density of `X` inside `Window(X)`;
#' its marks are not used (a warning of class `"cobaltWren_marks_unused"`
#' says so). A list of patterns (`split(X)`, a `"splitppp"` or `"solist"`)
#' or `by = "marks"` gives one fit per level, with one region and one set of
#' settings (see [density_list]). A spatstat window (`owin`) or sf polygons given as
#' `region` are turned into a region by [as_region()], and sf POINT
#' geometries given as `x` give their coordinates (both in the same CRS when
#' both are sf objects, and in the CRS of a region made from sf polygons).
#' The fit keeps the CRS of its sf input as `crs` (and the unit of length of
#' a spatstat window as `units`); predict() and probability() compare it
#' with the CRS of sf input they are given, and the grids and maps of the
#' fit carry it. A data frame that holds other columns besides the
#' coordinates (names, dates, marks) needs `coords` to say which columns are
#' the coordinates; the fit keeps their names, and
#' [predict()][predict.cobaltWren_density] finds columns of those names in its
#' `newdata`. [as.im()][as.im.cobaltWren_density],
#' [as.data.frame()][as.data.frame.cobaltWren_density] and
#' [as_spatraster()] evaluate a fit on a grid, [plot()][plot.cobaltWren_density]
#' maps it and [probability()] integrates it over a subregion.
#'
#' @section Scale:
#' The estimate divides counts by (number of training points x effective
#' volume) in double precision. A bounding box whose volume, or whose volume
#' times the number of training points, is beyond the largest double
#' (about 1.8e308), or so small that its leaves at `max_depth` (or one
#' Monte Carlo point of `n_mc` in such a leaf) stand for less than the
#' smallest normal double (about 2.2e-308), is refused with an error of
#' class `"cobaltWren_bad_scale"` rather than giving wrong densities; so
#' are coordinates beyond half the largest double with midpoint splits.
#' Rescale the coordinates in that case.
#'
#' @section Settings:
#' Every tree is complete, with `2^max_depth` leaves, and every tree is kept,
#' as a compact copy of its splits and leaf densities, until the evaluation
#' ends. The depth rule (`max_depth = "rule"`) follows the number of
#' training points n: `max(0, min(16, floor(log2(n / 10))))`, about ten
#' points per leaf (depth 7 for 2000 points). Deeper trees follow the data
#' more closely and get noisier; more trees smooth the estimate. The rule
#' ignores the dimension and the shape of the density, and the best depth
#' can lie several levels away from it, so the default for a compiled
#' region is `max_depth = "cv"`, which chooses the depth from the data by
#' cross-validation ([select_depth()]) at the cost of about two forests'
#' growth per candidate depth. The memory
#' the forest needs is estimated before anything is grown and a forest
#' above `getOption("cobaltWren.max_forest_bytes", 2^32)` bytes (4 GiB) is
#' refused; raise the option to grow bigger forests. The work is about
#' `n_trees * 2^max_depth * n_mc` calls of the region's predicate, which is
#' where a compiled ([region_cpp()]) or vectorised region pays off: with the
#' defaults (30 trees; on a disk, 50 Monte Carlo points per leaf) and 2000 points on a
#' disk, one evaluation takes a fraction of a second with [region_ball()]
#' and a few seconds with a per-point [region_function()].
#'
#' @param x Training points: a numeric matrix or a data frame of numeric
#'   columns, one point per row, with one column per dimension of `region`
#'   (or with more columns, of any kind, and `coords` choosing the
#'   coordinates); for a 1-D region also a numeric vector; a spatstat point
#'   pattern (`ppp`); or sf POINT geometries (an `sf` or `sfc` object, whose
#'   x and y are taken). All values must be finite and inside the region's
#'   bounding box. `integer64` values (package bit64)
#'   are read as the integers they hold and refused beyond 2^53 where a
#'   double cannot hold them exactly; dates, times, durations and factors are
#'   refused, as their storage is not a coordinate (convert them with
#'   [as.numeric()] in the unit you mean).
#' @param region The region, built with [region_ball()], [region_box()],
#'   [region_polygon()], [region_halfspaces()], [region_function()],
#'   [region_cpp()] or their combinations, or a spatstat `owin` or sf
#'   polygons (see [as_region()]). Leave it out when `x` is a `ppp`: its
#'   window is then the region.
#' @param n_trees Number of trees (a whole number >= 1), or `NULL` (the
#'   default): 30 for a depth given or set by the rule, 100 for a depth
#'   chosen from the data, where the chosen depths are deep and more trees
#'   smooth them (and leave fewer points without a training point in their
#'   leaves). In a mixture, the trees in all, shared among its forests in
#'   proportion to their weights (at least one each).
#' @param max_depth Depth of every tree: a whole number >= 0; `"cv"` for the
#'   depth that [select_depth()] chooses by 5-fold cross-validation with the
#'   fit's settings and seed (the selection is kept in the fit as
#'   `selection`); `"rule"` for the rule on the number of points above; or
#'   `NULL` (the default): `"cv"` for a region whose membership test is
#'   compiled (the package's shapes, spatial windows, [region_cpp()] and
#'   their combinations) and the rule for a region with an R function in it,
#'   where each of a selection's tens of forests calls R for every Monte
#'   Carlo point. A selection costs a few to some tens of times one fit
#'   (about two forests' growth per candidate depth): seconds for 10^4
#'   points.
#' @param n_mc Monte Carlo points per leaf for its effective volume: a whole
#'   number >= 1, used as given, or `NULL` (the default) for a number that
#'   suits the region at the fit's depth. A leaf's density divides by its
#'   effective volume, (hits / `n_mc`) x its volume, and 1 / (a noisy volume)
#'   is biased upward, most in leaves that the region's boundary cuts down to
#'   a small part, so with too few points a fit integrates to more than 1
#'   over a region of many pieces, thin parts and holes. `NULL` predicts
#'   that excess from the region and the
#'   depth alone (from a fixed sample of leaves of random partition trees
#'   and fixed test points in each, through [contains()]; no data and no
#'   random draws, so the same region and depth always get the same number)
#'   and takes the first of 50, 100, 200 and 400 whose predicted excess is
#'   below 0.01 (400 when none is). It is 1 for a box region that fills
#'   its bounding box, where every point is inside, so that one point gives
#'   the leaf's volume exactly and more points would only cost time; 50 for
#'   most other regions at the rule's depth; it only ever rises above 50
#'   where the region's boundary cuts through much of the
#'   leaves' volume (regions of many pieces, thin parts and holes, and
#'   trees shallow against the region's features), at a cost in time
#'   proportional to it. With a depth chosen from the data every candidate
#'   depth is scored with the same prediction on a ladder that starts at 5
#'   (5, 10, 20, 50, ...), with at least 2^12 points per tree (at most 400
#'   per leaf) at shallow depths: deep leaves mostly lie wholly inside the region,
#'   where a few points give the volume as well as many, and the forests of
#'   the fit use the number their depth was scored with. The fit stores the
#'   number used in `settings$n_mc` (for a mixture, the heaviest forest's).
#' @param random_split `TRUE` to split each cell at a uniform random
#'   position along a random dimension, `FALSE` to split at the midpoint.
#' @param seed Seed of the forest's random engine: one whole number between
#'   -2147483647 and 2147483647, or `NULL` (the default) to draw one from
#'   R's generator, once, now: `sample.int(.Machine$integer.max, 1L)`. The
#'   fit stores the seed, so [set.seed()] before `forest_density()`
#'   reproduces the fit, and every later [predict()][predict.cobaltWren_density]
#'   gives the same values whatever R's generator does.
#' @param coords The coordinate columns of `x` when it is a matrix or data
#'   frame that holds other columns too: their names or numbers, one per
#'   dimension, in order (for example `c("x", "y")`). `NULL` (the default)
#'   takes every column.
#' @param mixture Whether a fit whose depth is chosen from the data mixes
#'   forests of several depths with the uniform density on the region (see
#'   the section Mixtures): `NULL` (the default) or `TRUE` for the mixture,
#'   `FALSE` for one forest at the chosen depth. Not used when the depth is
#'   given or set by the rule.
#' @param warp The coordinates the trees split (see the section Warped
#'   coordinates): `"none"`, the points' own; `"marginal"`, each axis warped
#'   by a smoothed marginal CDF of the training points; or `NULL` (the
#'   default): `"none"` for a given depth or the rule's, and for a depth
#'   chosen from the data a search for each (the two share the time budget
#'   of [select_depth()], half of it for the warped search and an eighth for
#'   the plain one; `"none"` with `score = "lsq"`): `"marginal"` when
#'   its fit's held-out log-likelihood is higher by more than twice the
#'   standard error of the points' paired differences, `"none"` when lower
#'   by as much, and otherwise the one with the lower least-squares score
#'   (integral of the squared density minus twice the mean held-out density)
#'   on the same held-out forests. In the
#'   warped search each fold's forests grow in the map of that fold's
#'   training points, so that the held-out points take no part in the map
#'   that scores them; the fit's map is that of all the points.
#' @param score,workers How the depths are scored and where the search's
#'   forests are grown, as in [select_depth()].
#' @param by `NULL` (the default) for one fit of all the points, or
#'   `"marks"` to fit every level of the marks of the ppp `x` (for a data
#'   frame of marks, the name of its factor column): a
#'   `"cobaltWren_density_list"` (see [density_list]).
#' @return An object of class `"cobaltWren_density"` (a
#'   `"cobaltWren_density_list"` of them for a list of patterns or with
#'   `by`): a list with the
#'   training points `x` (a double matrix), the `region`, the `settings`
#'   (`n_trees`, `max_depth`, `n_mc`, `random_split`), the `seed`, the
#'   `plan` (how each setting was settled: given, by the depth rule or by
#'   cross-validation, the Monte Carlo points per leaf at every depth
#'   looked at, and for a depth chosen from the data the search's score,
#'   coordinates and mixture; it prints as a few lines), the `selection`
#'   (the [select_depth()] result with `max_depth = "cv"`, else `NULL`),
#'   for a mixture its `mixture`, for warped coordinates its `warp` (below)
#'   and the `call`. Use [predict()][predict.cobaltWren_density], [summary()],
#'   [plot()][plot.cobaltWren_density], [print()], [fitted()][fitted.cobaltWren_density]
#'   (held-out densities), [logLik()][logLik.cobaltWren_density] and [nobs()] on it.
#' @seealso [predict.cobaltWren_density()] to evaluate it, also on a
#'   `parallel` cluster; [plot.cobaltWren_density()], [as.im.cobaltWren_density()]
#'   and [probability()]; [as_region()] for spatial windows.
#'
#'   Kernel estimators with edge corrections are what this estimate is
#'   usually compared with: `spatstat.explore::density.ppp()` with
#'   `edge = TRUE` (Diggle's correction by default, Jones' with
#'   `diggle = TRUE`),
#'   the package sparr (`bivariate.density()`, with edge correction), and,
#'   without one, `ks::kde()` and `MASS::kde2d()`.
#' @references
#' Diggle, P. J. (1985). A kernel method for smoothing point process data.
#' *Journal of the Royal Statistical Society, Series C (Applied Statistics)*,
#' 34(2), 138-147.
#'
#' Jones, M. C. (1993). Simple boundary correction for kernel density
#' estimation. *Statistics and Computing*, 3(3), 135-146.
#'
#' Duong, T. (2007). ks: Kernel density estimation and kernel discriminant
#' analysis for multivariate data in R. *Journal of Statistical Software*,
#' 21(7), 1-16.
#'
#' Davies, T. M., Marshall, J. C. and Hazelton, M. L. (2018). Tutorial on
#' kernel estimation of continuous spatial and spatiotemporal relative
#' risk. *Statistics in Medicine*, 37(7), 1191-1221.
#'
#' Venables, W. N. and Ripley, B. D. (2002). *Modern Applied Statistics
#' with S*, fourth edition. Springer.
#' @examples
#' set.seed(1)
#' disk <- region_ball(c(0, 0), 1)
#' angle <- runif(500, 0, 2 * pi)
#' radius <- sqrt(runif(500))
#' pts <- cbind(radius * cos(angle), radius * sin(angle))
#' fit <- forest_density(pts, disk, n_trees = 10, n_mc = 50)
#' fit
#' # the uniform density on the unit disk is 1 / pi = 0.318
#' predict(fit, rbind(c(0, 0), c(0.5, 0.5), c(2, 2)))
#'
#' # a table with a column of names: choose the coordinates
#' sites <- data.frame(site = paste0("s", 1:500), east = pts[, 1], north = pts[, 2])
#' fit_sites <- forest_density(sites, disk, n_trees = 10, coords = c("east", "north"))
#' predict(fit_sites, sites[1:3, ])    # the columns are found by name
#'
#' # a spatstat point pattern with its window (needs spatstat.data)
#' if (requireNamespace("spatstat.data", quietly = TRUE) &&
#'     requireNamespace("spatstat.geom", quietly = TRUE)) {
#'   chorley <- spatstat.geom::unmark(spatstat.data::chorley)
#'   fit_chorley <- forest_density(chorley, n_trees = 10)
#'   fit_chorley
#' }
#' @export
forest_density <- function(x, region, n_trees = NULL, max_depth = NULL, n_mc = NULL,
                           random_split = TRUE, seed = NULL, coords = NULL, by = NULL,
                           mixture = NULL, score = c("loglik", "lsq"), workers = NULL,
                           warp = NULL) {
  call <- match.call()
  if (!is.null(by) || is_pattern_list(x)) {
    return(forest_density_list(x, if (!missing(region)) region, n_trees, max_depth, n_mc,
                               random_split, seed, coords, by, sys.call()))
  }
  input <- density_training_input(x, if (!missing(region)) region, coords, sys.call())
  score <- check_score(score)
  workers <- check_workers(workers)
  warp <- check_warp_choice(warp)
  if (!is.null(mixture)) mixture <- check_flag(mixture, "mixture")
  # The seed is drawn once everything else has passed its checks, so that a
  # refused call leaves R's generator as it found it.
  parts <- check_density_parts(input$x, input$region, n_trees, max_depth, n_mc, random_split,
                               if (is.null(seed)) 1L else seed, score = score, warp = warp,
                               mixture = mixture)
  if (is.null(seed)) parts$seed <- draw_forest_seed()
  warn_training_outside_region(parts$x, parts$region)
  plan <- parts$plan
  if (plan$depth_from != "cv") {
    fit <- list(x = parts$x, region = parts$region, settings = plan_settings(plan),
                seed = parts$seed, plan = plan, selection = NULL)
    if (identical(plan$warp, "marginal")) fit <- warp_fixed_depth(fit)
    fit <- structure(c(fit, list(call = call)), class = "cobaltWren_density")
  } else {
    fit <- fit_by_selection(parts, workers, sys.call())
    fit$call <- call
    fit <- structure(fit, class = c(if (!is.null(fit$mixture)) "cobaltWren_mixture",
                                    "cobaltWren_density"))
  }
  # Where the coordinates came from: the CRS of sf input, the unit of a
  # spatstat window.
  if (!is.null(input$crs)) fit$crs <- input$crs
  if (!is.null(input$units)) fit$units <- input$units
  fit
}

# Trees of a fit whose depth is chosen from the data, unless given: in all,
# shared among a mixture's forests in proportion to their weights.
selected_default_trees <- 100L

# The seed of a fit given none: one draw of sample.int(.Machine$integer.max,
# 1L) from R's generator, so that set.seed() reproduces the fit and the fit
# then keeps its seed for good.
draw_forest_seed <- function() sample.int(.Machine$integer.max, 1L)

#' Evaluate a forest density estimate
#'
#' Checks `object` as [forest_density()] checks its arguments (a fit read
#' from a file or edited is refused as its arguments would have been), grows
#' its forest from its seed and returns the density at every row of
#' `newdata`, in one call of the native estimator (or one per
#' worker with `cluster`). The result depends only on the training points,
#' the region, the settings and the seed: calling `predict()` again, in
#' another session or on another worker gives the same values, bit for bit.
#' Rows outside the region's bounding box get 0. Inside the box, a leaf that
#' straddles the region's boundary gives its density to all of its box, so
#' rows outside the region are set to 0 afterwards, by [contains()] (unless
#' `mask = FALSE`).
#'
#' Rows that the mask sets to 0 are not evaluated at all: a row's density
#' depends on that row alone, so leaving them out changes no other value.
#'
#' With `cluster`, the rows of `newdata` are split into one contiguous
#' block per worker ([parallel::splitIndices()]); every worker grows the
#' same forest from the same seed and evaluates its block, and the blocks
#' are put back together in row order, so the result is identical to the
#' single call, whatever the number of workers. Every worker repeats the
#' growth and the counting, so this pays off when the evaluation of the rows
#' outweighs them. A worker of a `parallel` cluster loads the package once
#' and keeps the last fit it was sent (under a fingerprint of its content),
#' so repeated calls with the same fit send it only once; with
#' `cluster = "future"` the rows go to the workers of the current
#' [future::plan()] through [future.apply::future_lapply()] (which needs
#' the package future.apply), one block per worker, and the fit travels
#' with every call. cobaltWren must be installed where the workers look for
#' packages; to give the workers of a `parallel` cluster this session's
#' library paths, run
#' `parallel::clusterCall(cl, function(p) .libPaths(p), .libPaths())` once
#' (passing `.libPaths` itself would only change a copy of it). A compiled
#' region is compiled from its C++ source on each worker the first time it
#' is used there. A failure on a worker is an error of class
#' `"cobaltWren_worker_error"`.
#'
#' @param object A `"cobaltWren_density"` object from [forest_density()].
#' @param newdata Points at which to evaluate the density: a numeric matrix
#'   or data frame with one column per dimension, a numeric vector of points
#'   for a 1-D density or one (named or unnamed) point of a
#'   higher-dimensional one. Columns are matched to the training columns by
#'   name when both sides name every column, each name once, and `newdata`
#'   has every training name (further columns are then left out); otherwise
#'   by position, with a warning of class `"cobaltWren_columns_by_position"`
#'   when both sides have names that differ. Missing values are refused;
#'   infinite ones are outside the box. Values are read as for the training
#'   points of [forest_density()]. The default is the training points. A
#'   spatstat point pattern (`ppp`) or sf POINT geometries give their x and
#'   y; a data frame with every training column's name gives those columns,
#'   whatever else it holds (otherwise choose them with `coords`). sf points
#'   must be in the fit's CRS when the fit has one (an error of class
#'   `"cobaltWren_crs_mismatch"` otherwise). A list
#'   of such point sets (or a spatstat list of point patterns) is evaluated
#'   in one call of the estimator and gives a list of results.
#' @param cluster `NULL` (evaluate here), a cluster from
#'   [parallel::makeCluster()] with at least one worker, or `"future"` for
#'   the workers of the current [future::plan()], to spread the rows over
#'   the workers. Every worker grows the whole forest from the seed and
#'   evaluates its share of the rows, so a cluster pays only where the
#'   evaluation outweighs the growth: many rows against few or shallow
#'   trees. Growing and counting is often most of a call; there, the serial
#'   call is faster.
#' @param mask `TRUE` (the default): points outside the region get density
#'   0, as the estimated density is 0 there. `FALSE`: the forest's own value,
#'   which is 0 outside the region's bounding box but, inside the box, is the
#'   estimate of the leaves holding the point, not 0 where a leaf straddles
#'   the region's boundary.
#' @param coords The coordinate columns of `newdata` when it is a matrix or
#'   data frame that holds other columns too, as in [forest_density()].
#' @param log `TRUE` for the natural logarithm of the density (`-Inf`
#'   where the density is 0), `FALSE` (the default) for the density.
#' @param intensity `TRUE` for the intensity, the density times the number
#'   of training points (the expected number of points per unit of area or
#'   volume, as `spatstat.explore::density.ppp()` and sparr's
#'   `intensity = TRUE` give it; it integrates to that number over the
#'   region); `FALSE` (the default) for the density.
#' @param se `TRUE` for the bootstrap standard errors of the densities: the
#'   training points are resampled with replacement `B` times and each
#'   resample refitted with the fit's region, settings and seed, one call
#'   of the estimator each (so `B` times the cost of the densities alone;
#'   `cluster` shares the refits out). The resamples come from the fit's
#'   seed and leave R's random-number state alone, so the errors are
#'   reproducible. See [probability()] for what they include.
#' @param B Bootstrap refits (a whole number from 2 to 10000), for `se = TRUE`.
#' @param ... Not used: arguments given here are named in a warning of
#'   class `"cobaltWren_unused_arguments"` (a misspelt `newdata` would
#'   otherwise go unnoticed).
#' @return A numeric vector with one density per row of `newdata`: a
#'   probability density on the region, 0 outside it (see
#'   [forest_density()] for its units); the intensity with
#'   `intensity = TRUE`; the logarithm of either with `log = TRUE`.
#'   With `se = TRUE`, a data frame with columns `density` (or `intensity`)
#'   and `std_error`. For a list of point sets, a list of these, with the
#'   list's names.
#' @examples
#' set.seed(1)
#' pts <- cbind(runif(300), runif(300))
#' fit <- forest_density(pts, region_box(c(0, 0), c(1, 1)), n_trees = 5, n_mc = 20)
#' d1 <- predict(fit, pts[1:5, ])
#' d2 <- predict(fit, pts[1:5, ])
#' identical(d1, d2)
#' \donttest{
#' cl <- parallel::makePSOCKcluster(2)
#' d3 <- predict(fit, pts[1:5, ], cluster = cl)
#' parallel::stopCluster(cl)
#' identical(d1, d3)
#' }
#' @export
predict.cobaltWren_density <- function(object, newdata = object$x, cluster = NULL, mask = TRUE,
                                       coords = NULL, log = FALSE, intensity = FALSE, se = FALSE,
                                       B = 100L, ...) {
  warn_unused_arguments(dots_names(...), "predict",
                        c("object", "newdata", "cluster", "mask", "coords", "log", "intensity",
                          "se", "B"))
  call <- sys.call()
  object <- check_density_object(object)
  sets <- is_point_set_list(newdata)
  if (!sets) points <- check_eval_points(density_newdata_input(newdata, object, coords, call), object)
  cluster <- check_cluster(cluster, "cluster")
  mask <- check_flag(mask, "mask")
  log <- check_flag(log, "log")
  intensity <- check_flag(intensity, "intensity")
  se <- check_flag(se, "se")
  if (se) {
    B <- check_whole(B, "B", min = 2, max = 10000)
    if (log) abort_bad_input("`se = TRUE` gives the densities' standard errors: leave out `log = TRUE`.")
  }
  if (sets) {
    return(predict_point_sets(object, newdata, coords, mask, log, intensity, se, B, cluster, call))
  }
  predicted_values(object, points, cluster, mask, log, intensity, se, B)
}

# The densities of `object` at the rows of `points`, as predict() gives
# them. A row's density depends on that row alone (the forest is grown and
# counted before any row is looked at), so rows the mask sets to 0 are not
# evaluated at all.
masked_density_values <- function(object, points, cluster = NULL, mask = TRUE) {
  inside <- if (mask) contains(object$region, points) else rep(TRUE, nrow(points))
  values <- numeric(nrow(points))
  if (!any(inside)) return(values)
  rows <- points[inside, , drop = FALSE]
  values[inside] <- if (is.null(cluster)) {
    density_values(object, rows)
  } else {
    density_values_on_workers(object, rows, cluster)
  }
  values
}

# The densities of `object` at the rows of `points`, grown afresh from its
# seed.
density_values <- function(object, points) {
  if (!is.null(object$warp)) return(warped_density_values(object, points))
  if (!is.null(object$mixture)) return(mixture_density_values(object, points))
  s <- object$settings
  r <- object$region
  forest_native(train = object$x, eval_points = points, predicate = region_native_predicate(r),
                max_depth = s$max_depth, n_trees = s$n_trees, lower = r$lower, upper = r$upper,
                n_mc = s$n_mc, seed = object$seed, random_split = s$random_split)
}

#' @rdname print.cobaltWren_density
#' @export
format.cobaltWren_density <- function(x, ...) {
  s <- x$settings
  c(sprintf("<cobaltWren density> %d point%s in %d dimension%s", nrow(x$x),
            if (nrow(x$x) == 1L) "" else "s", x$region$dim, if (x$region$dim == 1L) "" else "s"),
    sprintf("  region: %s", region_label(x$region)),
    sprintf("  box:    %s", format_box(x$region$lower, x$region$upper)),
    if (!is.null(x$warp)) "  warp:   marginal (the trees split the coordinates warped by the points' marginal CDFs)",
    sprintf("  forest: %d tree%s of depth %d (%.0f leaves each), %s per leaf, %s",
            s$n_trees, if (s$n_trees == 1L) "" else "s", s$max_depth, 2^s$max_depth,
            monte_carlo_points(s$n_mc),
            if (s$random_split) "random splits" else "midpoint splits"),
    if (!is.null(x$selection)) {
      c(sprintf("  depth:  chosen by %d-fold cross-validation over depths %s%s", x$selection$folds,
                format_depth_range(x$selection$curve$depth),
                if (identical(x$selection$score, "loglik")) " (held-out log-likelihood)" else ""),
        if (!is.null(x$selection$bound)) {
          sprintf("          search stopped before depth %d: %s", x$selection$bound$depth,
                  bound_reason(x$selection$bound))
        })
    },
    sprintf("  seed:   %d", x$seed))
}

region_label <- function(region) {
  label <- region$label
  if (is.character(label) && length(label) == 1L && !is.na(label)) label else "(no label)"
}

#' Print, format and summarise a forest density estimate
#'
#' `format()` describes the estimate in a few lines (points, region, box,
#' forest settings, seed) and `print()` shows them. `summary()` evaluates
#' the estimate at the training points, as [predict()][predict.cobaltWren_density]
#' does (0 outside the region), and estimates the volume of the region: the
#' bounding box's volume times the fraction of 20000 uniform points in the
#' box that the region accepts (drawn by the forest's engine from the
#' density's seed, so the value is reproducible; fewer points in a box of
#' volume below about 1e-304). Like `predict()`, `summary()` first checks
#' the fit as [forest_density()] checks its arguments.
#'
#' @param x,object A `"cobaltWren_density"` object from [forest_density()]
#'   (for `print.summary.cobaltWren_density()`, its summary).
#' @param ... Not used (for `summary()`: named in a warning of class
#'   `"cobaltWren_unused_arguments"`).
#' @return `format()`: a character vector, one element per line. `print()`:
#'   `x`, invisibly. `summary()`: an object of class
#'   `"summary.cobaltWren_density"`, a list with `n`, `d`, `settings`,
#'   `seed`, `label`, `lower`, `upper`, `fitted` (minimum, quartiles, mean
#'   and maximum of the densities at the training points), `box_volume` and
#'   `region_volume`.
#' @examples
#' set.seed(2)
#' fit <- forest_density(cbind(runif(200), runif(200)), region_box(c(0, 0), c(1, 1)),
#'                       n_trees = 5, n_mc = 20)
#' print(fit)
#' summary(fit)
#' @export
print.cobaltWren_density <- function(x, ...) {
  cat(format(x, ...), sep = "\n")
  invisible(x)
}

#' @rdname print.cobaltWren_density
#' @export
summary.cobaltWren_density <- function(object, ...) {
  warn_unused_arguments(dots_names(...), "summary", "object")
  object <- check_density_object(object)
  fitted <- masked_density_values(object, object$x)
  r <- object$region
  structure(
    list(n = nrow(object$x), d = r$dim, settings = object$settings, seed = object$seed,
         label = region_label(r), lower = r$lower, upper = r$upper,
         fitted = five_numbers_and_mean(fitted),
         box_volume = box_volume(r$lower, r$upper),
         region_volume = region_volume_estimate(object), mixture = object$mixture),
    class = "summary.cobaltWren_density")
}

five_numbers_and_mean <- function(v) {
  q <- stats::quantile(v, c(0, 0.25, 0.5, 0.75, 1), names = FALSE)
  stats::setNames(c(q[1:3], mean(v), q[4:5]),
                  c("Min.", "1st Qu.", "Median", "Mean", "3rd Qu.", "Max."))
}

# Volume of the region through the estimator itself: one tree of depth 0 is
# one leaf over the whole box, whose effective volume is (hits / n_mc) x
# the box's volume, and a single training point in it gets the density
# 1 / effective volume. So the estimate comes from the same engine and
# predicate as the forest, compiled regions included, and R's random-number
# state is left alone. The hit count is read back from that density and the
# leaf's arithmetic redone, which gives its effective volume exactly. The
# centre, lower + width / 2, stays inside the box where (lower + upper) / 2
# would overflow; a box so small that one hit in n_mc would make
# 1 / effective volume overflow gets fewer points.
region_volume_estimate <- function(object, n_mc = 20000L) {
  r <- object$region
  volume <- box_volume(r$lower, r$upper)
  n_mc <- as.integer(min(n_mc, max(1, floor(volume * (.Machine$double.xmax / 2)))))
  centre <- matrix(r$lower + (r$upper - r$lower) / 2, nrow = 1L)
  density <- forest_native(train = centre, eval_points = centre,
                           predicate = region_native_predicate(r), max_depth = 0L, n_trees = 1L,
                           lower = r$lower, upper = r$upper, n_mc = n_mc, seed = object$seed,
                           random_split = TRUE)
  if (!(density > 0)) return(0)
  hits <- round(n_mc / (density * volume))
  (hits / n_mc) * volume
}

#' @rdname print.cobaltWren_density
#' @export
format.summary.cobaltWren_density <- function(x, ...) {
  s <- x$settings
  fitted <- x$fitted
  c(sprintf("Forest density estimate: %d point%s in %d dimension%s", x$n,
            if (x$n == 1L) "" else "s", x$d, if (x$d == 1L) "" else "s"),
    sprintf("Region: %s", x$label),
    sprintf("Box: %s (volume %s)", format_box(x$lower, x$upper), format_number(x$box_volume)),
    sprintf("Estimated region volume: %s (%.1f%% of the box)", format_number(x$region_volume),
            100 * (x$region_volume / x$box_volume)),
    if (is.null(x$mixture)) {
      sprintf("Forest: %d trees of depth %d, %s per leaf, %s, seed %d",
              s$n_trees, s$max_depth, monte_carlo_points(s$n_mc),
              if (s$random_split) "random splits" else "midpoint splits", x$seed)
    } else {
      c(sprintf("Mixture of %s and the uniform density, %s, seed %d:",
                switch(as.character(min(2L, length(x$mixture$depths))), `0` = "no forest",
                       `1` = "1 forest", sprintf("%d forests", length(x$mixture$depths))),
                if (s$random_split) "random splits" else "midpoint splits", x$seed),
        sub("^  mixture: ", "           ", format_mixture(x$mixture)))
    },
    "Densities at the training points:",
    paste0("  ", number_table(fitted)))
}

#' @rdname print.cobaltWren_density
#' @export
print.summary.cobaltWren_density <- function(x, ...) {
  cat(format(x, ...), sep = "\n")
  invisible(x)
}

# A named vector as print() lays it out (names over values, right-aligned),
# with the values in the package's number format.
number_table <- function(v) {
  values <- format_number(v)
  width <- pmax(nchar(names(v)), nchar(values))
  c(paste(sprintf("%*s", width, names(v)), collapse = " "),
    paste(sprintf("%*s", width, values), collapse = " "))
}
