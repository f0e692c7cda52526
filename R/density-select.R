#' Choose the depth of a forest density by cross-validation
#'
#' Scores candidate depths on K folds of the points and returns the chosen
#' depth with the whole curve. By default (`score = "loglik"`) the score of
#' a depth is its held-out log-likelihood per point: the mean over the
#' training points inside the region of
#' \eqn{\log((1 - g) \hat f_{-k(i)}(x_i) + g / |R|)}{log((1 - g) f_-k(i)(x_i) + g / |R|)},
#' where \eqn{\hat f_{-k}}{f_-k} is a forest (with the given settings) grown
#' without fold k, \eqn{k(i)} is the fold of point i, \eqn{|R|} is the
#' region's volume and g = 0.01 the weight of a guard: a held-out point that
#' lands in leaves without training points in every tree has density 0, and
#' without the guard one such point would make a depth's score `-Inf`
#' whatever the other points say. The curve's column `zeros` gives the share
#' of such points. The chosen depth has the highest held-out log-likelihood
#' (the lowest `score`, which is its negative).
#'
#' With `score = "lsq"` the score is K-fold least-squares cross-validation,
#' which estimates the integrated squared error of the forest up to a
#' constant that does not depend on the depth:
#' \deqn{\sum_k \frac{n_k}{n} \int_R \hat f_{-k}^2 - \frac{2}{n} \sum_i \hat f_{-k(i)}(x_i),}{sum_k (n_k / n) int_R f_-k^2 - (2 / n) sum_i f_-k(i)(x_i),}
#' with the integral over the region a Monte Carlo mean over `n_integral`
#' uniform points of the bounding box (those outside the region count 0).
#' On real point patterns it picks about the same depths as the
#' log-likelihood but is noisier from depth to depth.
#'
#' A forest's value is the mean of its trees' values, so both terms follow
#' from two independent groups of m trees (m = 5, or `n_trees %/% 2` for
#' fewer than 10 trees, at least 1) grown without fold k, with values A and
#' B: the held-out term from (A + B) / 2, and the integral of the square of
#' the `n_trees`-tree forest from \eqn{C + (D - C) m / n_{trees}}{C + (D - C) m / n_trees},
#' with \eqn{C = \int A B}{C = int A B} and
#' \eqn{D = (\int A^2 + \int B^2) / 2}{D = (int A^2 + int B^2) / 2}.
#' Both estimates are unbiased for the `n_trees`-tree forest, and a
#' selection grows 2 m trees per fold and depth instead of `n_trees` (with
#' the default 30 trees and 5 folds, 50 trees per depth). Fewer trees per
#' group make the score noisier from depth to depth: with groups of 3 the
#' choice was worse on the package's benchmarks, with groups of 15 no
#' better. The
#' two groups' forests evaluate the fold's held-out points and the
#' integral's points in one call each.
#'
#' The chosen depth is the one with the lowest score, or the next deeper
#' depth when its score is within one standard error of the lowest (the
#' standard error of the difference of the two depths' fold scores, paired
#' over the folds). Near the best depth the error rises more slowly on the
#' deeper side than on the shallower one, so a tie that the score's noise
#' cannot break goes to the deeper depth: on the package's benchmarks this
#' lowered the chosen depth's error in two independent sets of samples.
#'
#' Points at the same location go to the same fold. Real point patterns
#' often hold repeated locations (rounded coordinates, several events at
#' one address); with such a copy among the training points, a held-out
#' point's density grows without bound as leaves shrink around the copy, and
#' the score would always pick the deepest candidate. With whole locations
#' held out, repeated points count as the weight of their location and the
#' choice is the one for the distinct locations' density.
#'
#' With `depths = NULL` the candidates are 0, 1, 2, ..., grown in
#' increasing depth with no fixed last one: the search stops after two depths
#' in a row that do not improve on the best score so far, but not before
#' depth `floor(log2(locations) / 2)`, as shallow forests are cheap and their
#' scores bumpy. Random splits give leaves whose volumes span orders of
#' magnitude, so the best depth of a clustered pattern often lies well past
#' log2 of the number of points. Two bounds can end the search first, each
#' with a warning of class `"cobaltWren_search_bounded"` and a line in the
#' printed selection: the memory guard (the first depth whose forest needs
#' more than `getOption("cobaltWren.max_forest_bytes")`) and a time budget,
#' `getOption("cobaltWren.selection_seconds", 2)` seconds of predicted work
#' (a depth is not started when the search's work with it would pass the
#' budget; with a budget of 0 the search ends after depth 0). The work is
#' predicted from fixed costs per call of the estimator, per leaf, per Monte
#' Carlo point (by the kind of the region's test) and per row and tree,
#' close to the elapsed time on a current x86-64 core, never measured by the
#' clock: so a search, and with it the default fit, depends on the data,
#' the region, the settings and the seed only, on every machine and under
#' any load. Given `depths` are all scored.
#'
#' The estimator's calls for one depth (two groups for each fold) are
#' independent and get all their arguments, seeds included, before any of
#' them runs, so with `workers` they run in parallel and give the serial
#' result bit for bit.
#'
#' The folds, then the integral's points (`n_integral` x d uniform numbers,
#' column by column), then the two groups' seeds
#' (`sample.int(.Machine$integer.max, 2L)`) are drawn from R's generator
#' seeded with `set.seed(seed)` in a state of its own (the caller's state is
#' put back afterwards), and the trees are grown by the package's own
#' engine from those seeds, so a selection is reproducible bit for bit from
#' its seed. Without `n_mc`, each depth gets the number that the prediction
#' of the integral's excess described under `n_mc` in [forest_density()]
#' takes on the ladder 5, 10, 20, 50, 100, 200, 400 (see
#' [forest_density()]), and at least 2^12 points per tree in all (at most
#' 400 per leaf): shallow forests cost little, and the held-out likelihood
#' would reward a forest whose leaves' volumes came out small. The
#' folds are those of [fitted()][fitted.cobaltWren_density] with the same
#' number of folds and seed. In an interactive session with the package cli
#' installed, a selection that runs for more than two seconds shows a
#' progress bar over its fits; otherwise it is silent.
#'
#' The cost is about 1.7 forests' growth per candidate depth, plus the
#' evaluation of the integral's points by every group: a few times to some
#' tens of times one fit at the chosen depth (the package's benchmarks give
#' the figures).
#'
#' @inheritParams forest_density
#' @param x Training points, as in [forest_density()]; for the methods, a
#'   `"cobaltWren_depth_selection"` object.
#' @param folds Number of folds: a whole number between 2 and the number of
#'   distinct training locations.
#' @param depths Candidate depths (whole numbers between 0 and 62), or
#'   `NULL` for the search described above.
#' @param score `"loglik"` (the default) for the held-out log-likelihood,
#'   `"lsq"` for least-squares cross-validation.
#' @param workers Where the estimator's calls run: `NULL` (the default) or
#'   1 here; a whole number of forked processes (`parallel::mclapply()`;
#'   here on Windows); a cluster from [parallel::makeCluster()] or
#'   `"future"` for the workers of the current [future::plan()] (both need
#'   cobaltWren installed where the workers look for packages). The result
#'   is the same, bit for bit, wherever they run.
#' @param seed Seed of the forest's engine and of the folds, as in
#'   [forest_density()]: `NULL` draws one from R's generator.
#' @param n_integral Number of uniform points of the bounding box for the
#'   integral of the squared estimate, or `NULL` for twice the number of
#'   points, between 2000 and 10000.
#' @param ... For `select_depth()`: not used, named in a warning of class
#'   `"cobaltWren_unused_arguments"`; for `plot()`: graphical parameters
#'   for [graphics::plot()].
#' @return An object of class `"cobaltWren_depth_selection"`: a list with
#'   the chosen `depth`, the `curve` (a data frame of `depth`, `score`,
#'   `integral`, the cross-validated integral of the squared estimate (`NA`
#'   for `score = "loglik"`), `heldout`, the mean held-out density,
#'   `loglik`, the guarded held-out log-likelihood per point, `zeros`, the
#'   share of held-out densities that are 0, and `n_mc`, the Monte Carlo
#'   points per leaf at that depth), `folds`, `n_integral`, `n`
#'   (points), `n_locations` (distinct locations), the `settings`
#'   (`n_trees`, `n_mc` (`NULL` for the default at each depth),
#'   `random_split`), the `seed`, `group_trees` (m),
#'   `group_seeds`, `fold_scores` (each fold's score, one row per depth
#'   of the curve), `score`, `guard` (g), `region_volume` (|R|, estimated as
#'   [summary()][summary.cobaltWren_density] does), `densities` (the held-out
#'   density of every point at every depth of the curve, one column per
#'   depth) and `bound` (`NULL`, or the bound that ended the search: its
#'   `kind`, `"memory"` or `"time"`, the `depth` it refused and the budget's
#'   `seconds`). `print()` shows the curve, `plot()` draws it.
#' @seealso `forest_density(max_depth = "cv")`, which runs this selection
#'   with the fit's settings and seed.
#' @examples
#' set.seed(4)
#' pts <- cbind(rbeta(400, 2, 5), runif(400))
#' sel <- select_depth(pts, region_box(c(0, 0), c(1, 1)), n_trees = 5, n_mc = 20,
#'                     depths = 0:6, seed = 1L)
#' sel
#' plot(sel)
#' @export
select_depth <- function(x, region, folds = 5L, depths = NULL, n_trees = 30L, n_mc = NULL,
                         random_split = TRUE, seed = NULL, coords = NULL,
                         n_integral = NULL, score = c("loglik", "lsq"), workers = NULL, ...) {
  warn_unused_arguments(dots_names(...), "select_depth",
                        c("x", "region", "folds", "depths", "n_trees", "n_mc", "random_split",
                          "seed", "coords", "n_integral", "score", "workers"))
  score <- check_score(score)
  workers <- check_workers(workers)
  folds_given <- !missing(folds)
  input <- density_training_input(x, if (!missing(region)) region, coords, sys.call())
  parts <- check_density_parts(input$x, input$region, n_trees, "cv", n_mc, random_split,
                               if (is.null(seed)) 1L else seed,
                               selection = list(folds = folds, depths = depths,
                                                n_integral = n_integral),
                               score = score)
  # Drawn by depth_selection() once the folds have passed their check too.
  if (is.null(seed)) parts["seed"] <- list(NULL)
  warn_training_outside_region(parts$x, parts$region)
  depth_selection(parts, sys.call(), folds_given, workers = workers)
}

check_score <- function(score, arg = "score", call = sys.call(-1L)) {
  if (identical(score, c("loglik", "lsq"))) return("loglik")
  if (!is.character(score) || length(score) != 1L || is.na(score) ||
      !score %in% c("loglik", "lsq")) {
    abort_arg(arg, "\"loglik\" or \"lsq\"", score, call)
  }
  score
}

# Twice the points, between 2000 and 10000: the integral's error then
# stays below the held-out mean's without the integral's points
# outweighing the fold's own in every call.
default_integral_points <- function(n) as.integer(min(10000, max(2000, 2 * n)))

# The depth with the lowest score, or the next deeper depth when its score
# is within one standard error of the lowest: the error of the difference
# of the two depths' fold scores, paired over the folds. Near the best
# depth the error rises more slowly on the deeper side, so a tie that the
# noise cannot break costs less if it goes deeper.
chosen_depth <- function(curve, fold_scores) {
  best <- which.min(curve$score)
  deeper <- best + 1L
  if (deeper > nrow(curve) || curve$depth[deeper] != curve$depth[best] + 1L) {
    return(curve$depth[best])
  }
  difference <- fold_scores[deeper, ] - fold_scores[best, ]
  standard_error <- fixed_sd(difference) / sqrt(length(difference))
  within_noise <- curve$score[deeper] - curve$score[best] <= standard_error
  if (within_noise) curve$depth[deeper] else curve$depth[best]
}

# The folds (as fitted() draws them), then the integral's uniform points of
# the box, kept where the region holds them, then the seeds of the two
# groups of trees, from R's generator seeded with `seed`.
selection_draws <- function(locations, folds, n_integral, region, n_trees, seed) {
  d <- region$dim
  drawn <- with_forest_seed(seed, {
    of_location <- sample(rep_len(seq_len(folds), max(locations)))
    u <- matrix(stats::runif(n_integral * d), ncol = d)
    list(of_location = of_location, u = u,
         group_seeds = sample.int(.Machine$integer.max, 2L))
  })
  points <- drawn$u
  for (j in seq_len(d)) {
    points[, j] <- region$lower[j] + (region$upper[j] - region$lower[j]) * points[, j]
  }
  list(fold = drawn$of_location[locations],
       integral = points[contains(region, points), , drop = FALSE],
       n_integral = n_integral, group_seeds = drawn$group_seeds,
       group_trees = group_trees(n_trees))
}

# Trees per group: 5, fewer for forests of fewer than 10 trees.
group_trees <- function(n_trees) as.integer(max(1L, min(5L, n_trees %/% 2L)))

# Whether the forest at `depth` passes the memory guard and the box's
# scale. In a search the first refused depth ends it; a refusal of the
# first candidate, or of any depth the user listed, is the user's error.
# `sizes` are the selection's (selection_sizes()), `scored` the number of
# depths scored with this one.
selection_depth_allowed <- function(parts, depth, sizes, scored, raise, call) {
  s <- parts$settings
  n <- nrow(parts$x)
  check <- function() {
    check_forest_memory(s$n_trees, depth, parts$region, s$n_mc, n,
                        n_eval = n + sizes$n_integral_inside, call = call)
    check_selection_memory(sizes, depth, parts$region, s$n_mc, scored, call)
    check_density_scale(parts$region, n, depth, s$n_mc, s$random_split, call = call)
  }
  if (raise) {
    check()
    return(TRUE)
  }
  tryCatch({
    check()
    TRUE
  }, cobaltWren_bad_argument = function(e) FALSE)
}

# A selection allocates R vectors for every fold of every depth (the
# fold's training rows, the two groups' densities, their products), which
# R frees only at its next collection. The collector counts what one fold
# leaves behind and collects once that passes selection_garbage_bytes, so
# that the selection's peak stays within what the memory guard expects
# (selection_memory_bytes()) whatever R's own trigger.
#   `since` is what was left before the first depth.
selection_collector <- function(since, bound = selection_garbage_bytes) {
  function(bytes) {
    since <<- since + bytes
    if (since > bound) {
      gc(verbose = FALSE, full = FALSE)
      since <<- 0
    }
    invisible()
  }
}

# The numbers that the selection's memory depends on: the points, those
# inside the region, the integral's points (drawn and kept), the folds and
# the largest fold's training rows, held-out rows and evaluated rows.
selection_sizes <- function(x, draws, inside, folds) {
  per_fold <- tabulate(draws$fold, folds)
  held <- tabulate(draws$fold[inside], folds)
  n_integral_inside <- nrow(draws$integral)
  list(n = nrow(x), d = ncol(x), n_inside = sum(inside), folds = folds,
       group_trees = draws$group_trees, n_integral = draws$n_integral,
       n_integral_inside = n_integral_inside, n_train = nrow(x) - min(per_fold),
       n_held = max(held), n_eval = max(held) + n_integral_inside)
}

# cli's progress bar in an interactive session (shown once the selection
# has run two seconds), nothing otherwise.
# The bar belongs to the caller's frame (`envir`), as cli ends a bar when
# its frame returns.
selection_progress <- function(total, envir = parent.frame()) {
  if (!interactive() || !requireNamespace("cli", quietly = TRUE)) {
    return(list(tick = function(inc = 1) invisible(), done = function() invisible()))
  }
  bar <- cli::cli_progress_bar("Choosing the depth", total = total, .envir = envir)
  list(tick = function(inc = 1) cli::cli_progress_update(inc = inc, id = bar, .envir = envir),
       done = function() cli::cli_progress_done(id = bar, .envir = envir))
}

format_depth_range <- function(depths) {
  if (length(depths) > 2L && all(diff(depths) == 1L)) {
    sprintf("%d to %d", depths[1L], depths[length(depths)])
  } else {
    paste(depths, collapse = ", ")
  }
}

#' @rdname select_depth
#' @export
format.cobaltWren_depth_selection <- function(x, ...) {
  s <- x$settings
  curve <- x$curve
  chosen <- curve$depth == x$depth
  lsq <- !identical(x$score, "loglik")
  table <- if (lsq) {
    data.frame(depth = curve$depth, score = format_number(curve$score),
               integral = format_number(curve$integral), heldout = format_number(curve$heldout),
               chosen = ifelse(chosen, "*", ""))
  } else {
    data.frame(depth = curve$depth, loglik = format_number(curve$loglik),
               zeros = format_number(curve$zeros), heldout = format_number(curve$heldout),
               chosen = ifelse(chosen, "*", ""))
  }
  names(table) <- if (lsq) {
    c("depth", "score", "integral of f^2", "mean held-out f", "")
  } else {
    c("depth", "held-out log-lik", "zero share", "mean held-out f", "")
  }
  c(sprintf("<cobaltWren depth selection> depth %d by %d-fold %s", x$depth, x$folds,
            if (lsq) "least-squares cross-validation" else "held-out log-likelihood"),
    sprintf("  %d point%s at %d distinct location%s; %d tree%s, %s Monte Carlo points per leaf, %s, seed %d",
            x$n, if (x$n == 1L) "" else "s", x$n_locations, if (x$n_locations == 1L) "" else "s",
            s$n_trees, if (s$n_trees == 1L) "" else "s",
            format_selection_n_mc(s$n_mc, curve$n_mc),
            if (s$random_split) "random splits" else "midpoint splits", x$seed),
    if (lsq) {
      sprintf("  integral of f^2 over %d uniform points of the box; two groups of %d tree%s per fold",
              x$n_integral, x$group_trees, if (x$group_trees == 1L) "" else "s")
    } else {
      sprintf("  guard %s / region volume; two groups of %d tree%s per fold",
              format_number(x$guard), x$group_trees, if (x$group_trees == 1L) "" else "s")
    },
    if (!is.null(x$bound)) {
      sprintf("  search stopped before depth %d: %s", x$bound$depth, bound_reason(x$bound))
    },
    paste0("  ", utils::capture.output(print(table, row.names = FALSE))))
}

# The given n_mc, or the range of the defaults over the curve's depths.
format_selection_n_mc <- function(n_mc, by_depth) {
  if (!is.null(n_mc)) return(format(n_mc))
  if (is.null(by_depth)) return("the default number of")
  lowest <- min(by_depth)
  highest <- max(by_depth)
  if (lowest == highest) {
    return(sprintf("%d (the default)", lowest))
  }
  sprintf("%d to %d (the default at each depth)", lowest, highest)
}

#' @rdname select_depth
#' @export
print.cobaltWren_depth_selection <- function(x, ...) {
  cat(format(x, ...), sep = "\n")
  invisible(x)
}

#' @rdname select_depth
#' @param y Not used.
#' @export
plot.cobaltWren_depth_selection <- function(x, y, ...) {
  curve <- x$curve
  graphics::plot(curve$depth, curve$score, type = "b", xlab = "depth",
                 ylab = if (identical(x$score, "loglik")) "minus held-out log-likelihood per point" else "cross-validation score", ...)
  graphics::points(x$depth, curve$score[curve$depth == x$depth], pch = 19)
  graphics::abline(v = x$depth, lty = 3)
  invisible(x)
}
