# The search over depths behind select_depth() and the default fit: each
# candidate depth is scored on the folds by two groups of trees per fold,
# upwards from depth 0 until two depths in a row fail to improve on the best,
# or until a bound (the memory guard, the time budget) ends it. The calls of
# the estimator for one depth (folds x groups) are independent, so they can
# run on workers; each call's arguments are fixed before any runs, so the
# result is the serial one, bit for bit.

# The selection on checked parts (as check_density_parts() returns them).
# `score` is "loglik" (held-out log-likelihood) or "lsq" (least squares);
# `workers` as check_workers() returns it; `inside` says which points the
# region holds. With `warp = "marginal"` each
# fold's forests grow in the coordinates warped by the marginal map of that
# fold's training points (a map of all the points would have seen the
# held-out ones), and the held-out densities are those of the points' own
# coordinates, g_k(T_k(x)) T_k'(x).
depth_selection <- function(parts, call = sys.call(-1L), folds_given = TRUE,
                            folds_advice = NULL, workers = NULL,
                            budget = selection_seconds(call), warp = "none",
                            inside = contains(parts$region, parts$x), keep_grid = FALSE,
                            region_volume = selection_region_volume(parts),
                            full_warp = NULL) {
  x <- parts$x
  r <- parts$region
  plan <- parts$plan
  score <- plan$score
  locations <- point_locations(x)
  n_locations <- max(locations)
  folds <- check_folds(plan$selection$folds, "folds", n_locations, call, folds_given,
                       folds_advice)
  if (is.null(parts$seed)) parts$seed <- draw_forest_seed()
  n_integral <- plan$selection$n_integral %||% default_integral_points(nrow(x))
  draws <- selection_draws(locations, folds, n_integral, r, plan$n_trees, parts$seed)
  depths <- plan$selection$depths
  search <- is.null(depths)
  if (search) depths <- seq.int(0L, 62L)
  # Shallow forests are cheap and their scores bumpy (a leaf may cover a
  # hole of the region or not), so the search never stops before this.
  shallowest_stop <- as.integer(floor(log2(n_locations) / 2))
  volume <- box_volume(r$lower, r$upper)
  folded <- NULL
  grown <- parts
  if (identical(warp, "marginal")) {
    folded <- fold_warps(x, r, draws$fold, folds)
    # The Monte Carlo points and the memory guard follow the map of all the
    # points (the fit's own, when the caller has it), and its region's own
    # numbers.
    grown$region <- (full_warp %||% region_warp(x, r))$region
    plan$n_mc <- integer()
  }
  # R frees what each call leaves behind only at its next collection; the
  # collector keeps the selection within what the memory guard expects.
  sizes <- selection_sizes(x, draws, inside, folds)
  collect <- selection_collector(selection_setup_garbage_bytes(sizes))
  fold_garbage <- selection_fold_garbage_bytes(sizes)
  depth_garbage <- selection_depth_garbage_bytes(sizes, r)
  held_out <- held_out_rows(x, draws, inside, folds, folded)
  run <- estimator_runner(grown, workers, call, lapply(folded, `[[`, "region"),
                          after_call = function() collect(fold_garbage / 2))
  progress <- selection_progress(if (search) NA else length(depths) * folds)
  on.exit(progress$done())
  spent <- 0
  scored <- list()
  best <- Inf
  worse_in_a_row <- 0L
  bound <- NULL
  for (depth in depths) {
    plan <- plan_at_depth(plan, grown$region, depth)
    at_depth <- grown
    at_depth$settings <- plan_settings(plan, depth)
    collect(depth_garbage)
    if (!selection_depth_allowed(at_depth, depth, sizes, length(scored) + 1L,
                                 !search || !length(scored), call)) {
      bound <- list(kind = "memory", depth = depth)
      break
    }
    # Do not start a depth whose predicted work would end past the budget.
    cost <- depth_work_seconds(at_depth, depth, draws, folds, score, !is.null(folded))
    if (search && length(scored) && spent + cost > budget) {
      bound <- list(kind = "time", depth = depth)
      break
    }
    one <- score_depth(at_depth, depth, draws, inside, folds, volume, region_volume, score, run,
                       folded, held_out)
    spent <- spent + cost
    progress$tick(folds)
    scored[[length(scored) + 1L]] <- one
    if (one$score < best) {
      best <- one$score
      worse_in_a_row <- 0L
    } else {
      worse_in_a_row <- worse_in_a_row + 1L
    }
    if (search && worse_in_a_row >= 2L && depth >= shallowest_stop) break
    if (search && depth == max(depths)) bound <- list(kind = "depth", depth = depth + 1L)
  }
  curve <- do.call(rbind, lapply(scored, function(one) as.data.frame(one[curve_columns])))
  fold_scores <- do.call(rbind, lapply(scored, `[[`, "fold_scores"))
  densities <- do.call(cbind, lapply(scored, `[[`, "densities"))
  colnames(densities) <- curve$depth
  fold_means <- do.call(cbind, lapply(scored, `[[`, "fold_means"))
  colnames(fold_means) <- curve$depth
  selection <- structure(
    list(depth = chosen_depth(curve, fold_scores), curve = curve, folds = folds,
         n_integral = n_integral, n = nrow(x), n_locations = n_locations,
         settings = plan_selection_settings(plan), seed = parts$seed,
         group_trees = draws$group_trees, group_seeds = draws$group_seeds,
         fold_scores = fold_scores, score = score, guard = loglik_guard,
         region_volume = region_volume, densities = densities, fold = draws$fold,
         fold_means = fold_means,
         bound = if (!is.null(bound)) {
           c(bound, list(seconds = budget, budget = selection_seconds(call)))
         },
         warp = warp),
    class = "cobaltWren_depth_selection")
  # The two groups' densities at the integral's points, for a fit's choice
  # between coordinate systems (candidate_squares()), which drops them.
  if (keep_grid) selection$grid <- lapply(scored, `[[`, "grid")
  if (!is.null(bound)) warn_search_bounded(selection, call)
  selection
}

curve_columns <- c("depth", "score", "integral", "heldout", "loglik", "zeros", "n_mc")

# The weight of the uniform density in the held-out log-likelihood of one
# depth: log((1 - guard) f + guard / volume of the region). A held-out point
# whose leaves hold no training point in any tree has f = 0, and without the
# guard one such point makes a depth's score -Inf whatever the others say.
loglik_guard <- 0.01

# The region's volume for the guard and the mixture's uniform density: the
# box's for a box that fills it, else summary()'s estimate; a region so
# small in its box that none of the estimate's points hit it counts as half
# a hit.
selection_region_volume <- function(parts) {
  r <- parts$region
  volume <- box_volume(r$lower, r$upper)
  if (region_fills_box(r)) return(volume)
  estimate <- region_volume_estimate(parts, uniform_volume_points(r))
  if (estimate > 0) estimate else volume / 40000
}

# The Monte Carlo points of that estimate, by the kind of the region's test.
# On near-uniform data the uniform density is the fit, and its error is the
# volume's: 2^21 points give it to about 3e-4 (relative) for a region that
# fills most of its box, at a few tens of milliseconds for a compiled test.
uniform_volume_points <- function(region) {
  switch(region_kind(region), shape = , cpp = 2097152L, vectorised = 262144L, 20000L)
}

# The Monte Carlo points per leaf of a candidate depth when none are given:
# default_n_mc()'s prediction of the integral's excess, on a ladder that
# starts lower. Deep leaves mostly lie wholly inside the region, where a few
# points give the volume as well as many, and the leaves' points are most of
# a deep forest's cost; the prediction keeps the excess below 0.01 as
# before. Shallow forests have few leaves, and the held-out likelihood
# rewards a forest whose volumes came out small (its mass above 1), the
# same in every fold as the groups' seeds are: so a tree gets at least 2^12
# points in all, up to 400 per leaf, which costs little. The fit's forests
# use the number their depth was scored with.
search_n_mc_ladder <- c(5L, 10L, 20L, 50L, 100L, 200L, 400L)

search_n_mc <- function(region, depth, random_split) {
  if (region_fills_box(region)) return(default_n_mc(region, depth, random_split))
  as.integer(default_n_mc(region, depth, random_split, ladder = search_n_mc_ladder,
                          at_least = min(400, 2^max(0, 12 - depth))))
}

# The time budget of a search, in seconds of predicted work
# (depth_work_seconds()), not of the clock: a search, and so a default fit,
# ends at the same depth on every machine and under any load.
selection_seconds <- function(call = sys.call(-1L)) {
  budget <- getOption("cobaltWren.selection_seconds", 2)
  if (!is.numeric(budget) || length(budget) != 1L || is.na(budget) || budget < 0) {
    abort_bad_input(
      sprintf("Option `cobaltWren.selection_seconds` must be one number of seconds >= 0 (Inf for no limit), not %s.",
              describe(budget)),
      "cobaltWren_bad_option", call)
  }
  as.double(budget)
}

# The predicted seconds of one candidate depth's calls of the estimator:
# fixed costs per call, per leaf, per Monte Carlo point (by the kind of the
# region's test), per training or evaluated row and tree, and per point
# mapped by a warp. The rates are those of a current x86-64 core (measured
# on chorley, gorillas, nbfires, a square and a disk, plain and warped);
# what matters is that they are fixed, so that the bound depends on the
# data, the region and the settings only.
depth_work_seconds <- function(parts, depth, draws, folds, score, warped) {
  n <- nrow(parts$x)
  calls <- 2 * folds
  trees <- calls * draws$group_trees
  point <- switch(region_kind(parts$region),
                  shape = if (identical(parts$region$shape$kind, "warp")) warp_node_point_seconds else 12e-9,
                  cpp = 12e-9,
                  vectorised = 150e-9,
                  2e-6)
  # Each call counts its fold's training rows and evaluates the held-out
  # ones and the integral's points.
  rows <- n + nrow(draws$integral)
  calls * 1e-4 +
    trees * 2^depth * (parts$settings$n_mc * point + 90e-9) +
    trees * rows * 4e-9 +
    if (warped) folds * n * 2e-7 else 0
}

# A warp node's Monte Carlo point: the shape's test after T^-1 on every
# axis, about 13 ns more than the plain shape's (bench/warp-regions.R: a
# warped disk and annulus against the plain ones, growth only).
warp_node_point_seconds <- 25e-9

# The search ended at a bound, not at its own stop: say which, and how to
# lift it.
warn_search_bounded <- function(selection, call) {
  warn(paste0("The depth search stopped before depth ", selection$bound$depth, ": ",
              bound_reason(selection$bound),
              "; deeper depths might still improve the score."),
       "cobaltWren_search_bounded", call)
}

bound_reason <- function(bound) {
  switch(bound$kind,
         memory = paste("its forest is above the memory limit",
                        "(options(cobaltWren.max_forest_bytes = <bytes>) raises it)"),
         time = sprintf(paste("it would end past %s seconds%s",
                              "(options(cobaltWren.selection_seconds = <seconds>) raises it)"),
                        format_number(bound$seconds),
                        if (isTRUE(bound$seconds < bound$budget)) {
                          sprintf(", its share of the time budget of %s seconds",
                                  format_number(bound$budget))
                        } else {
                          ", the time budget"
                        }),
         depth = "the estimator's trees go no deeper than 62")
}

# One candidate's score, with every held-out density. Per fold, two calls
# of the estimator, each with a group of m trees from its own seed, evaluate
# the fold's held-out points (those inside the region; the others have
# density 0), and for least squares the integral's points too. A held-out
# density is the mean of the two groups, (A + B) / 2.
#
# Least squares: with A and B the two groups' values on the integral's
# points, the integral of the squared n_trees-tree forest is
# C + (D - C) m / n_trees, from the cross term C = int A B and
# D = (int A^2 + int B^2) / 2: the forest's square averages over pairs of
# trees, the same tree (D) and two independent trees (C) alike. So a
# selection grows 2 m trees per fold and depth instead of a whole forest.
#
# Log-likelihood: the score is minus the mean over the points inside the
# region of log((1 - guard) f + guard / region volume).
score_depth <- function(parts, depth, draws, inside, folds, volume, region_volume, score, run,
                        folded = NULL, held_out) {
  x <- parts$x
  n <- nrow(x)
  m <- draws$group_trees
  n_trees <- parts$settings$n_trees
  n_integral <- draws$n_integral
  lsq <- identical(score, "lsq")
  calls <- list()
  for (k in seq_len(folds)) {
    train <- x[draws$fold != k, , drop = FALSE]
    if (!is.null(folded)) train <- warp_forward(folded[[k]]$map, train)$u
    for (g in 1:2) {
      calls[[length(calls) + 1L]] <- list(train = train, eval_points = held_out[[k]]$eval_points,
                                          max_depth = depth, n_trees = m,
                                          seed = draws$group_seeds[g],
                                          n_mc = parts$settings$n_mc,
                                          fold = if (!is.null(folded)) k)
    }
  }
  values <- run(calls)
  densities <- numeric(n)
  heldout_sum <- 0
  integral <- 0
  fold_scores <- numeric(folds)
  guarded <- numeric(n)
  fold_means <- numeric(folds)
  grid <- vector("list", folds)
  n_grid <- if (is.null(draws$integral)) 0L else nrow(draws$integral)
  for (k in seq_len(folds)) {
    rows <- held_out[[k]]$rows
    a <- values[[2L * k - 1L]]
    b <- values[[2L * k]]
    n_held <- length(rows)
    on_held <- seq_len(n_held)
    on_grid <- n_held + seq_len(n_grid)
    f <- (a[on_held] + b[on_held]) / 2
    f_grid <- (a[on_grid] + b[on_grid]) / 2
    if (!is.null(folded)) {
      f <- f * held_out[[k]]$jacobian
      f_grid <- f_grid * held_out[[k]]$integral_jacobian
    }
    # The fold's forest's mean density over uniform points of the region:
    # its mass over the region's volume, Monte Carlo volumes and all.
    fold_means[k] <- fixed_mean(f_grid)
    grid[[k]] <- cbind(a[on_grid], b[on_grid]) *
      (if (!is.null(folded)) held_out[[k]]$integral_jacobian else 1)
    densities[rows] <- f
    heldout_sum <- heldout_sum + fixed_sum(f)
    log_f <- log((1 - loglik_guard) * f + loglik_guard / region_volume)
    guarded[rows] <- log_f
    if (lsq) {
      n_out <- held_out[[k]]$n_out
      cross <- volume * fixed_sum(a[on_grid] * b[on_grid]) / n_integral
      same <- volume * (fixed_sum(a[on_grid]^2) + fixed_sum(b[on_grid]^2)) / (2 * n_integral)
      fold_integral <- cross + (same - cross) * m / n_trees
      integral <- integral + (n_out / n) * fold_integral
      fold_scores[k] <- fold_integral - 2 * fixed_sum((a[on_held] + b[on_held]) / 2) / n_out
    } else {
      fold_scores[k] <- if (n_held) -fixed_mean(log_f) else 0
    }
  }
  heldout <- heldout_sum / n
  loglik <- if (any(inside)) fixed_mean(guarded[inside]) else -Inf
  list(depth = depth, score = if (lsq) integral - 2 * heldout else -loglik,
       integral = if (lsq) integral else NA_real_, heldout = heldout, loglik = loglik,
       zeros = if (any(inside)) fixed_mean(densities[inside] == 0) else 0,
       n_mc = parts$settings$n_mc, fold_scores = fold_scores, densities = densities,
       fold_means = fold_means, grid = grid)
}

# ---- workers ------------------------------------------------------------------

# `workers` of select_depth() and forest_density(): NULL or 1 (here), a
# whole number of forked processes (not on Windows, where it means here), a
# cluster from parallel::makeCluster() or "future" for the current
# future::plan().
check_workers <- function(workers, arg = "workers", call = sys.call(-1L)) {
  if (is.null(workers)) return(NULL)
  if (identical(workers, "future") || inherits(workers, "cluster")) {
    return(check_cluster(workers, arg, call))
  }
  ok <- is.numeric(workers) && length(workers) == 1L && !is.na(workers) && workers >= 1 &&
    workers <= 1024 && workers == floor(workers)
  if (!ok) {
    abort_arg(arg, paste("NULL, one whole number of processes between 1 and 1024, a cluster",
                         "from parallel::makeCluster() or \"future\""), workers, call)
  }
  workers <- as.integer(workers)
  if (workers == 1L || .Platform$OS.type == "windows") NULL else workers
}

# A function of a list of calls (the named arguments of
# forest_native_settings() beyond `parts`) that returns their results in
# order: here, in forked processes, on a cluster's workers or on a future
# plan's.
estimator_runner <- function(parts, workers, call, fold_regions = NULL,
                             after_call = function() invisible()) {
  one <- function(args) worker_selection_call(args, parts, fold_regions)
  if (is.null(workers)) {
    return(function(calls) {
      lapply(calls, function(args) {
        value <- one(args)
        after_call()
        value
      })
    })
  }
  if (is.numeric(workers)) {
    return(function(calls) {
      values <- parallel::mclapply(calls, one, mc.cores = min(workers, length(calls)),
                                   mc.preschedule = TRUE, mc.set.seed = FALSE)
      failed <- vapply(values, function(v) inherits(v, "try-error") || !is.numeric(v), logical(1))
      if (any(failed)) {
        abort(paste("A forked worker of the depth search failed:",
                    paste(as.character(values[[which(failed)[1L]]]), collapse = " ")),
              "cobaltWren_worker_error", call)
      }
      values
    })
  }
  check_portable_region(parts$region, "region", call)
  shared <- parts[c("x", "region", "settings", "seed")]
  shared$x <- NULL
  if (identical(workers, "future")) {
    return(function(calls) {
      on_workers(future.apply::future_lapply(calls, on_worker, task = "worker_selection_call",
                                             parts = shared, fold_regions = fold_regions,
                                             cache_dir = getOption("cobaltWren.cache_dir"),
                                             future.seed = NULL, future.packages = character()),
                 call)
    })
  }
  function(calls) {
    on_workers(parallel::clusterApplyLB(workers, calls, on_worker, task = "worker_selection_call",
                                        parts = shared, fold_regions = fold_regions,
                                        cache_dir = getOption("cobaltWren.cache_dir")),
               call)
  }
}

# One call of the estimator for the search: the fold's training points and
# evaluation points, the depth, the group's trees and seed and the depth's
# Monte Carlo points, with the split mode of `parts` and its region, or the
# fold's own warped region.
worker_selection_call <- function(args, parts, fold_regions = NULL) {
  parts$settings$n_mc <- args$n_mc
  if (!is.null(args$fold)) parts$region <- fold_regions[[args$fold]]
  forest_native_settings(parts, train = args$train, eval_points = args$eval_points,
                         max_depth = args$max_depth, n_trees = args$n_trees, seed = args$seed)
}

# ---- a fit whose depth is chosen -----------------------------------------------

# The fit for checked parts whose depth the data choose, as their plan
# says: for each warp of the plan (both when it is NULL) a search, then a
# mixture of its depths (unless the plan says one forest). The first
# candidate (no warp) stands unless a later one is better by
# better_candidate(), on the points' own coordinates. Returns the fit's
# fields.
fit_by_selection <- function(parts, workers, call = sys.call(-1L)) {
  plan <- parts$plan
  inside <- contains(parts$region, parts$x)
  volume <- selection_region_volume(parts)
  lsq <- identical(plan$score, "lsq")
  if (lsq && identical(plan$warp, "marginal")) {
    abort_bad_input(paste("`warp = \"marginal\"` with a depth chosen from the data needs",
                          "`score = \"loglik\"`: least squares would score the warped coordinates'",
                          "density, not the points' own."), call = call)
  }
  candidates <- if (!is.null(plan$warp)) plan$warp else if (lsq) "none" else c("none", "marginal")
  budget <- selection_seconds(call)
  best <- NULL
  for (w in candidates) {
    # The candidates share the time budget (candidate_budget_shares).
    share <- if (length(candidates) > 1L) budget * candidate_budget_shares[[w]] else budget
    # Only the chosen candidate's bound concerns the fit: its warning comes
    # below.
    one <- withCallingHandlers(
      selected_candidate(parts, w, workers, inside, volume, share, call),
      cobaltWren_search_bounded = function(w) invokeRestart("muffleWarning"))
    if (is.null(best) || better_candidate(one, best)) best <- one
  }
  best$criterion <- NULL
  best$squares <- NULL
  if (!is.null(best$selection$bound)) warn_search_bounded(best$selection, call)
  best
}

# The shares of the time budget when both coordinates are searched: half
# for the warped search, an eighth for the plain one. Warped forests reach
# a given held-out likelihood one or two levels shallower, so a plain
# search that its share stops is one that would lose: on chorley, gorillas,
# urkiola, humberside, nbfires and clmfires (experiments/patterns-heldout.R)
# the default fits came out the same with the plain share anywhere from a
# sixteenth to a half, and on the synthetic cells of
# experiments/cells-defaults.R the same with an eighth as with a quarter;
# the plain search won only where it ended on its own.
candidate_budget_shares <- c(none = 0.125, marginal = 0.5)

selected_candidate <- function(parts, warp, workers, inside, volume, budget, call) {
  # The map of all the points serves the search's Monte Carlo points and
  # the fit.
  full_warp <- if (identical(warp, "marginal")) region_warp(parts$x, parts$region)
  selection <- depth_selection(parts, call = call, folds_given = FALSE,
                               folds_advice = paste("Give `max_depth` as a depth (a whole",
                                                    "number) or \"rule\" instead of \"cv\"."),
                               workers = workers, budget = budget, warp = warp, inside = inside,
                               keep_grid = TRUE, region_volume = volume,
                               full_warp = full_warp)
  plan <- plan_with_selection(parts$plan, selection)
  plan$warp <- warp
  fit <- list(x = parts$x, region = parts$region, settings = plan_settings(plan),
              seed = parts$seed, plan = plan, selection = selection)
  curve <- selection$curve
  weights <- numeric(nrow(curve))
  uniform_weight <- 0
  if (!isTRUE(plan$mixture)) {
    chosen <- selection$densities[inside, curve$depth == selection$depth]
    criterion <- log((1 - loglik_guard) * chosen + loglik_guard / volume)
    weights[curve$depth == selection$depth] <- 1
  } else {
    m <- mixture_from_selection(selection, plan$n_trees, inside)
    criterion <- m$pointwise
    m$pointwise <- NULL
    # The uniform density alone keeps the settings of depth 0.
    fit$settings <- plan_settings(plan, if (length(m$depths)) m$depths[which.max(m$weights)] else 0L)
    fit$mixture <- m
    weights[match(m$depths, curve$depth)] <- m$weights
    uniform_weight <- m$uniform_weight
  }
  if (!is.null(selection$grid)) {
    fit$squares <- candidate_squares(selection, weights, uniform_weight, inside)
    fit$selection$grid <- NULL
  }
  if (identical(warp, "marginal")) fit$warp <- full_warp
  fit$criterion <- criterion
  fit
}

# Whether candidate `one` beats `best`: by a held-out log-likelihood gain
# beyond its noise, or, where the likelihood cannot tell them apart either
# way, by a lower least-squares score of the same held-out forests. The
# likelihood weighs each error by the density where it is made, least
# squares by the area: a warp that leaves the sparse parts in few large
# leaves can gain a little likelihood and lose accuracy over most of the
# region, and a warp that follows a smooth bump can gain accuracy where the
# likelihood is level.
better_candidate <- function(one, best) {
  d <- one$criterion - best$criterion
  if (significant_gain(d, candidate_level_z)) return(TRUE)
  if (significant_gain(-d, candidate_level_z)) return(FALSE)
  isTRUE(one$squares < best$squares)
}

# The least-squares score of a candidate's fit from the selection's
# held-out forests, integral of f^2 - 2 x mean held-out f, over the folds:
# f is the mixture with forest weights `weights` (one per scored depth) and
# the uniform's `uniform_weight`; its square's integral is the cross term
# of the two groups of trees, |R| x mean of A B over the integral's
# uniform points of the region, whose expectation is that of a forest of
# many trees. The held-out mean counts the fold's points outside the
# region as zeros. NA when no integral point lies in the region.
candidate_squares <- function(selection, weights, uniform_weight, inside) {
  uniform <- uniform_weight / selection$region_volume
  rows <- which(inside)
  held <- rep(uniform, length(rows))
  for (j in which(weights > 0)) held <- held + weights[j] * selection$densities[rows, j]
  n <- length(selection$fold)
  score <- 0
  for (k in seq_len(selection$folds)) {
    first <- selection$grid[[1L]][[k]]
    if (!nrow(first)) return(NA_real_)
    a <- rep(uniform, nrow(first))
    b <- a
    for (j in which(weights > 0)) {
      a <- a + weights[j] * selection$grid[[j]][[k]][, 1L]
      b <- b + weights[j] * selection$grid[[j]][[k]][, 2L]
    }
    n_out <- sum(selection$fold == k)
    in_fold <- selection$fold[rows] == k
    fold_score <- selection$region_volume * fixed_mean(a * b) -
      2 * fixed_sum(held[in_fold]) / max(1L, n_out)
    score <- score + (n_out / n) * fold_score
  }
  score
}

# Whether the paired differences `d` of two fits' held-out log densities
# (one per point) show a gain beyond their noise: their mean above
# candidate_gain_z standard errors.
candidate_gain_z <- 2

# Two candidate fits count as level in likelihood within this many standard
# errors, and least squares decides between them.
candidate_level_z <- 1

significant_gain <- function(d, z = candidate_gain_z) {
  n <- length(d)
  if (n < 2L || anyNA(d)) return(FALSE)
  if (any(is.infinite(d))) return(all(d > -Inf) && any(d == Inf))
  gain <- fixed_mean(d)
  gain > 0 && gain > z * sqrt(fixed_var(d) / n)
}

# The marginal map of each fold's training points and the region it warps.
fold_warps <- function(x, region, fold, folds) {
  lapply(seq_len(folds), function(k) region_warp(x[fold != k, , drop = FALSE], region))
}

# What each fold's held-out points give every depth alike, computed once per
# selection: their rows (those inside the region), the number of the fold's
# points, the evaluation points (the held-out points, then the integral's
# uniform points of the region, both warped by the fold's map) and the map's
# Jacobian at each.
held_out_rows <- function(x, draws, inside, folds, folded) {
  lapply(seq_len(folds), function(k) {
    out <- draws$fold == k
    rows <- which(out & inside)
    held <- x[rows, , drop = FALSE]
    grid <- draws$integral
    jacobian <- NULL
    integral_jacobian <- NULL
    if (!is.null(folded)) {
      mapped <- warp_forward(folded[[k]]$map, held)
      jacobian <- slope_product(mapped$slope)
      held <- mapped$u
      mapped <- warp_forward(folded[[k]]$map, grid)
      integral_jacobian <- slope_product(mapped$slope)
      grid <- mapped$u
    }
    list(rows = rows, n_out = sum(out), jacobian = jacobian,
         integral_jacobian = integral_jacobian, eval_points = rbind(held, grid))
  })
}
