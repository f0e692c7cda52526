#' Choose the depth of a forest density by cross-validation
#'
#' Scores candidate depths by K-fold least-squares cross-validation and
#' returns the depth with the lowest score, with the whole curve. The score
#' of a depth estimates the integrated squared error of the forest up to a
#' constant that does not depend on the depth:
#' \deqn{\sum_k \frac{n_k}{n} \int_R \hat f_{-k}^2 - \frac{2}{n} \sum_i \hat f_{-k(i)}(x_i),}{sum_k (n_k / n) int_R f_-k^2 - (2 / n) sum_i f_-k(i)(x_i),}
#' where \eqn{\hat f_{-k}}{f_-k} is a forest of `n_trees` trees (with the
#' given settings) grown without fold k and \eqn{k(i)} is the fold of point
#' i. The integral over the region is a Monte Carlo mean over `n_integral`
#' uniform points of the bounding box (those outside the region count 0).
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
#' Least squares rather than held-out log-likelihood: a held-out point whose
#' leaves hold no training point in any tree has density 0, so the
#' log-likelihood of every deep enough forest is `-Inf`, while the
#' least-squares score stays finite and keeps ranking the depths.
#'
#' Points at the same location go to the same fold. Real point patterns
#' often hold repeated locations (rounded coordinates, several events at
#' one address); with such a copy among the training points, a held-out
#' point's density grows without bound as leaves shrink around the copy, and
#' the score would always pick the deepest candidate. With whole locations
#' held out, repeated points count as the weight of their location and the
#' choice is the one for the distinct locations' density.
#'
#' With `depths = NULL` the candidates are 0, 1, 2, ... up to
#' `floor(log2(number of distinct locations)) + 1` (more leaves than twice
#' the locations cannot help), grown in increasing depth; the search stops
#' after two depths in a row that do not improve on the best score so far,
#' or at the first depth whose forest the memory guard or the box's scale
#' refuses, but it does not stop before depth `floor(log2(locations) / 2)`, as
#' shallow forests are cheap and their scores bumpy. Given `depths` are all
#' scored.
#'
#' The folds, then the integral's points (`n_integral` x d uniform numbers,
#' column by column), then the two groups' seeds
#' (`sample.int(.Machine$integer.max, 2L)`) are drawn from R's generator
#' seeded with `set.seed(seed)` in a state of its own (the caller's state is
#' put back afterwards), and the trees are grown by the package's own
#' engine from those seeds, so a selection is reproducible bit for bit from
#' its seed. The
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
#'   `integral`, the cross-validated integral of the squared estimate,
#'   `heldout`, the mean held-out density, and `n_mc`, the Monte Carlo
#'   points per leaf at that depth), `folds`, `n_integral`, `n`
#'   (points), `n_locations` (distinct locations), the `settings`
#'   (`n_trees`, `n_mc` (`NULL` for the default at each depth),
#'   `random_split`), the `seed`, `group_trees` (m),
#'   `group_seeds` and `fold_scores` (each fold's score, one row per depth
#'   of the curve). `print()` shows
#'   the curve, `plot()` draws it.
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
                         n_integral = NULL, ...) {
  warn_unused_arguments(dots_names(...), "select_depth",
                        c("x", "region", "folds", "depths", "n_trees", "n_mc", "random_split",
                          "seed", "coords", "n_integral"))
  folds_given <- !missing(folds)
  input <- density_training_input(x, if (!missing(region)) region, coords, sys.call())
  parts <- check_density_parts(input$x, input$region, n_trees, "cv", n_mc, random_split,
                               if (is.null(seed)) 1L else seed,
                               selection = list(folds = folds, depths = depths,
                                                n_integral = n_integral))
  # Drawn by depth_selection() once the folds have passed their check too.
  if (is.null(seed)) parts["seed"] <- list(NULL)
  warn_training_outside_region(parts$x, parts$region)
  depth_selection(parts, sys.call(), folds_given)
}

# Twice the points, between 2000 and 10000: the integral's error then
# stays below the held-out mean's without the integral's points
# outweighing the fold's own in every call.
default_integral_points <- function(n) as.integer(min(10000, max(2000, 2 * n)))

# The selection on checked parts (as check_density_parts() returns them),
# with the selection's arguments and each depth's n_mc from their plan.
# `folds_given` says whether the caller chose the number of folds;
# `folds_advice` is what to do instead when the locations are too few for
# the default number.
depth_selection <- function(parts, call = sys.call(-1L), folds_given = TRUE,
                            folds_advice = NULL) {
  x <- parts$x
  r <- parts$region
  plan <- parts$plan
  locations <- point_locations(x)
  n_locations <- max(locations)
  folds <- check_folds(plan$selection$folds, "folds", n_locations, call, folds_given,
                       folds_advice)
  if (is.null(parts$seed)) parts$seed <- draw_forest_seed()
  n_integral <- plan$selection$n_integral %||% default_integral_points(nrow(x))
  draws <- selection_draws(locations, folds, n_integral, r, plan$n_trees, parts$seed)
  depths <- plan$selection$depths
  search <- is.null(depths)
  if (search) depths <- seq.int(0L, as.integer(floor(log2(n_locations))) + 1L)
  # Shallow forests are cheap and their scores bumpy (a leaf may cover a
  # hole of the region or not), so the search never stops before this.
  shallowest_stop <- as.integer(floor(log2(n_locations) / 2))
  inside <- contains(r, x)
  volume <- box_volume(r$lower, r$upper)
  # What every depth's calls of a fold evaluate: the fold's held-out points
  # inside the region, then the integral's points.
  fold_eval <- lapply(seq_len(folds), function(k) {
    rbind(x[draws$fold == k & inside, , drop = FALSE], draws$integral)
  })
  sizes <- selection_sizes(x, draws, inside, folds)
  collect <- selection_collector(selection_setup_garbage_bytes(sizes))
  fold_garbage <- selection_fold_garbage_bytes(sizes)
  depth_garbage <- selection_depth_garbage_bytes(sizes, r)
  progress <- selection_progress(length(depths) * folds)
  on.exit(progress$done())
  scored <- list()
  best <- Inf
  worse_in_a_row <- 0L
  for (depth in depths) {
    plan <- plan_at_depth(plan, r, depth)
    parts$settings <- plan_settings(plan, depth)
    collect(depth_garbage)
    if (!selection_depth_allowed(parts, depth, sizes, length(scored) + 1L,
                                 !search || !length(scored), call)) {
      break
    }
    scored[[length(scored) + 1L]] <- score_depth(parts, depth, draws, fold_eval, folds,
                                                 volume, function() {
                                                   progress$tick()
                                                   collect(fold_garbage)
                                                 })
    score <- scored[[length(scored)]]$score
    if (score < best) {
      best <- score
      worse_in_a_row <- 0L
    } else {
      worse_in_a_row <- worse_in_a_row + 1L
    }
    if (search && worse_in_a_row >= 2L && depth >= shallowest_stop) break
  }
  curve <- do.call(rbind, lapply(scored, function(one) as.data.frame(one[curve_columns])))
  fold_scores <- do.call(rbind, lapply(scored, `[[`, "fold_scores"))
  structure(
    list(depth = chosen_depth(curve, fold_scores), curve = curve, folds = folds,
         n_integral = n_integral, n = nrow(x), n_locations = n_locations,
         settings = plan_selection_settings(plan), seed = parts$seed,
         group_trees = draws$group_trees, group_seeds = draws$group_seeds,
         fold_scores = fold_scores),
    class = "cobaltWren_depth_selection")
}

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
  standard_error <- stats::sd(difference) / sqrt(length(difference))
  within_noise <- curve$score[deeper] - curve$score[best] <= standard_error
  if (within_noise) curve$depth[deeper] else curve$depth[best]
}

# One candidate's score. Per fold, two calls of the estimator, each with a
# group of m trees from its own seed, evaluate the fold's held-out points
# (those inside the region; the others have density 0) and the integral's
# points together. With A and B the two groups' values, the integral of the
# squared n_trees-tree forest is C + (D - C) m / n_trees, from the cross
# term C = int A B and D = (int A^2 + int B^2) / 2: the forest's square
# averages over pairs of trees, the same tree (D) and two independent
# trees (C) alike. So a selection grows 2 m trees per fold and depth
# instead of a whole forest.
score_depth <- function(parts, depth, draws, fold_eval, folds, volume, tick) {
  x <- parts$x
  n <- nrow(x)
  m <- draws$group_trees
  n_trees <- parts$settings$n_trees
  n_integral <- draws$n_integral
  heldout_sum <- 0
  integral <- 0
  fold_scores <- numeric(folds)
  for (k in seq_len(folds)) {
    out <- draws$fold == k
    train <- x[!out, , drop = FALSE]
    eval_points <- fold_eval[[k]]
    a <- forest_native_settings(parts, train = train, eval_points = eval_points,
                                max_depth = depth, n_trees = m, seed = draws$group_seeds[1L])
    b <- forest_native_settings(parts, train = train, eval_points = eval_points,
                                max_depth = depth, n_trees = m, seed = draws$group_seeds[2L])
    n_held <- nrow(eval_points) - nrow(draws$integral)
    on_held <- seq_len(n_held)
    held_sum <- sum((a[on_held] + b[on_held]) / 2)
    heldout_sum <- heldout_sum + held_sum
    on_grid <- n_held + seq_len(nrow(draws$integral))
    a_grid <- a[on_grid]
    b_grid <- b[on_grid]
    cross <- volume * sum(a_grid * b_grid) / n_integral
    same <- volume * (sum(a_grid^2) + sum(b_grid^2)) / (2 * n_integral)
    fold_integral <- cross + (same - cross) * m / n_trees
    integral <- integral + (sum(out) / n) * fold_integral
    fold_scores[k] <- fold_integral - 2 * held_sum / sum(out)
    tick()
  }
  heldout <- heldout_sum / n
  list(depth = depth, score = integral - 2 * heldout, integral = integral, heldout = heldout,
       n_mc = parts$settings$n_mc, fold_scores = fold_scores)
}

curve_columns <- c("depth", "score", "integral", "heldout", "n_mc")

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
    return(list(tick = function() invisible(), done = function() invisible()))
  }
  bar <- cli::cli_progress_bar("Choosing the depth", total = total, .envir = envir)
  list(tick = function() cli::cli_progress_update(id = bar, .envir = envir),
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
  table <- data.frame(
    depth = curve$depth,
    score = format_number(curve$score),
    integral = format_number(curve$integral),
    heldout = format_number(curve$heldout),
    chosen = ifelse(chosen, "*", ""))
  names(table) <- c("depth", "score", "integral of f^2", "mean held-out f", "")
  c(sprintf("<cobaltWren depth selection> depth %d by %d-fold least-squares cross-validation",
            x$depth, x$folds),
    sprintf("  %d point%s at %d distinct location%s; %d tree%s, %s Monte Carlo points per leaf, %s, seed %d",
            x$n, if (x$n == 1L) "" else "s", x$n_locations, if (x$n_locations == 1L) "" else "s",
            s$n_trees, if (s$n_trees == 1L) "" else "s",
            format_selection_n_mc(s$n_mc, curve$n_mc),
            if (s$random_split) "random splits" else "midpoint splits", x$seed),
    sprintf("  integral of f^2 over %d uniform points of the box; two groups of %d tree%s per fold",
            x$n_integral, x$group_trees, if (x$group_trees == 1L) "" else "s"),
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
                 ylab = "cross-validation score", ...)
  graphics::points(x$depth, curve$score[curve$depth == x$depth], pch = 19)
  graphics::abline(v = x$depth, lty = 3)
  invisible(x)
}
