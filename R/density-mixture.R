# A fit that mixes forests of several depths with the uniform density on
# the region: f = sum_k w_k f_k + w_0 / |R|. The weights come from the
# held-out densities that the depth search computed, by maximum likelihood
# (mixture_weights()); each component
# is a plain forest (its depth, trees and Monte Carlo points, the fit's
# seed), grown afresh whenever the fit is evaluated, as a plain fit is.

# Forest components whose weight ends below this are dropped (and the
# others' weights fitted again): a forest costs its growth at every
# evaluation, and one that small changes a density by about a percent.
mixture_min_weight <- 0.02

# The mixture for the selection `selection` of a fit with `n_trees` trees in
# all. The rows of the held-out densities are the training points inside
# the region (the others have density 0 under every component); the last
# column is the uniform density.
mixture_from_selection <- function(selection, n_trees, inside) {
  curve <- selection$curve
  forests <- selection$densities[inside, , drop = FALSE]
  uniform <- 1 / selection$region_volume
  fit <- fit_mixture(forests, uniform)
  weights <- fit$weights
  best <- fit$best
  keep <- which(weights[-length(weights)] >= mixture_min_weight)
  if (!length(keep)) keep <- best
  weights <- fit_mixture(forests[, keep, drop = FALSE], uniform)$weights
  kept_loglik <- mixture_loglik(cbind(forests[, keep, drop = FALSE], uniform), weights)
  # The pruned mixture never falls below the best single depth on the
  # points it was fitted on.
  if (!(kept_loglik >= fit$best_loglik)) {
    keep <- best
    weights <- c(1, 0)
  }
  forest_weights <- weights[-length(weights)]
  pointwise <- mixture_pointwise(forests[, keep, drop = FALSE], forest_weights,
                                 weights[length(weights)], uniform)
  if (!forests_beat_uniform(selection, inside, keep, forest_weights, weights[length(weights)],
                            pointwise)) {
    return(list(depths = integer(), weights = numeric(), n_trees = integer(), n_mc = integer(),
                uniform_weight = 1, region_volume = selection$region_volume,
                heldout_loglik = log(uniform),
                best_loglik = fit$best_loglik / max(1L, nrow(forests)),
                pointwise = rep(log(uniform), nrow(forests))))
  }
  list(depths = curve$depth[keep], weights = forest_weights,
       n_trees = component_trees(forest_weights, n_trees), n_mc = curve$n_mc[keep],
       uniform_weight = weights[length(weights)], region_volume = selection$region_volume,
       heldout_loglik = max(kept_loglik, fit$best_loglik) / max(1L, nrow(forests)),
       best_loglik = fit$best_loglik / max(1L, nrow(forests)), pointwise = pointwise)
}

# The log of the mixture's held-out density at each row.
mixture_pointwise <- function(forests, forest_weights, uniform_weight, uniform) {
  log(mixture_rows(cbind(forests, rep(uniform, nrow(forests))), c(forest_weights, uniform_weight)))
}

# Whether the forests of a mixture earn their place over the uniform density
# alone. The held-out likelihood flatters a forest whose Monte Carlo volumes
# came out small: its mass is above 1, and as every fold's trees come from
# the same seeds it is so in every fold, a gain no paired comparison sees.
# So each held-out density is divided by its fold's mixture's mean density
# over the integral's uniform points of the region (its mass over the
# region's volume, the uniform's being exactly 1 / volume): the uniform's
# log ratio is 0 at every point, and the forests stay only where the mean
# of theirs is above its noise (significant_gain()). With no integral point
# in the region the forests stay.
forests_beat_uniform <- function(selection, inside, keep, forest_weights, uniform_weight,
                                 pointwise) {
  means <- selection$fold_means
  if (is.null(means) || !length(pointwise)) return(TRUE)
  means <- means[, keep, drop = FALSE]
  fold_mean <- rep(uniform_weight / selection$region_volume, nrow(means))
  for (j in seq_along(forest_weights)) fold_mean <- fold_mean + forest_weights[j] * means[, j]
  if (!all(is.finite(fold_mean) & fold_mean > 0)) return(TRUE)
  normalised <- pointwise - log(fold_mean[selection$fold[inside]])
  significant_gain(normalised)
}

# Trees per component, in proportion to its weight (the variance of
# sum_k w_k f_k over T_k trees each, sum w_k^2 v / T_k, is least for T_k
# proportional to w_k), at least 1 each.
component_trees <- function(weights, n_trees) {
  as.integer(pmax(1, round(n_trees * weights / fixed_sum(weights))))
}

# The maximum-likelihood weights of the columns of the density matrix
# `forests` and the uniform density `uniform`. With the components fixed,
# the log-likelihood is concave in the weights, so its maximum over the
# simplex is at least that of every single column. mixture_weights() climbs
# to it from equal weights, and again from the best single column with the
# selection's guard (weight 0.01 on the uniform), from where each of its
# steps raises the likelihood; the better end wins.
# Returns the weights (the uniform's last), the column of the best single
# depth and its log-likelihood (sums over the rows).
fit_mixture <- function(forests, uniform) {
  n <- nrow(forests)
  components <- unname(cbind(forests, rep(uniform, n)))
  k <- ncol(components)
  single <- fixed_col_sums(log(forests))
  best <- if (ncol(forests)) which.max(single) else integer()
  best_loglik <- if (length(best)) single[[best]] else -Inf
  if (n == 0L) return(list(weights = rep(1 / k, k), best = best, best_loglik = 0))
  ends <- list(mixture_weights(components, rep(1 / k, k)))
  if (length(best)) {
    guarded <- fixed_col_sums(log((1 - loglik_guard) * forests + loglik_guard * uniform))
    start <- numeric(k)
    start[which.max(guarded)] <- 1 - loglik_guard
    start[k] <- loglik_guard
    ends[[2L]] <- mixture_weights(components, start)
  }
  logliks <- vapply(ends, function(w) mixture_loglik(components, w), numeric(1))
  list(weights = ends[[which.max(logliks)]], best = best, best_loglik = best_loglik)
}

# The weights that maximise the mixture's log-likelihood
# sum_i log(sum_j c_ij w_j) over the simplex, from the start `weights`.
# That maximum is the maximum of phi(w) = sum_i log(sum_j c_ij w_j) - n sum_j w_j
# over w >= 0 (where phi is largest, the weights sum to 1), so w >= 0 is the
# only constraint. EM alone crawls where a weight heads for 0, hundreds of
# steps on forests of nearby depths, so each step here is Newton's on the
# weights that are positive or whose gradient says they should grow, cut
# back until phi rises, or an EM step when no cut does (EM never lowers
# the likelihood). It ends when phi rises by less than `tolerance` of
# itself. The sums are fixed_sum()'s and the linear algebra is spd_solve()'s,
# so the weights are the same on every platform.
mixture_weights <- function(components, weights, iterations = 200L, tolerance = 1e-12) {
  n <- nrow(components)
  current <- mixture_objective(components, weights)
  for (i in seq_len(iterations)) {
    share <- components / mixture_rows(components, weights)
    column_sums <- fixed_col_sums(share)
    gradient <- column_sums - n
    step <- newton_step(components, share, gradient, weights, current)
    if (is.null(step)) {
      # EM's step, which also puts the weights on the simplex.
      proposed <- weights * column_sums / n
      step <- list(weights = proposed, objective = mixture_objective(components, proposed))
      if (!(step$objective > current)) break
    }
    previous <- current
    weights <- step$weights
    current <- step$objective
    if (!(current - previous > tolerance * max(1, abs(current)))) break
  }
  weights / fixed_sum(weights)
}

# phi(w) of mixture_weights(); -Inf where the mixture is 0 at a row.
mixture_objective <- function(components, weights) {
  mix <- mixture_rows(components, weights)
  if (!all(mix > 0)) return(-Inf)
  fixed_sum(log(mix)) - nrow(components) * fixed_sum(weights)
}

# Newton's step on the free weights, halved until it raises phi above
# `current` (at most 10 times), the weights kept >= 0; NULL when none does.
# The Hessian of phi on the free weights is -S, S_jl = sum_i s_ij s_il with
# s = the components' shares of the mixture. Forests of nearby depths, and
# the depth-0 forest and the uniform, make S nearly singular, so where the
# plain step fails, S's diagonal is raised by growing multiples of itself
# (Marquardt's damping): the step turns towards the gradient, scaled.
newton_step <- function(components, share, gradient, weights, current) {
  free <- which(weights > 0 | gradient > 0)
  if (!length(free)) return(NULL)
  k <- length(free)
  pairs <- which(upper.tri(diag(k), diag = TRUE), arr.ind = TRUE)
  products <- share[, free[pairs[, 1L]], drop = FALSE] * share[, free[pairs[, 2L]], drop = FALSE]
  hessian <- matrix(0, k, k)
  hessian[pairs] <- fixed_col_sums(products)
  hessian[pairs[, 2:1, drop = FALSE]] <- hessian[pairs]
  for (damping in newton_damping) {
    direction <- spd_solve(hessian + diag(damping * diag(hessian), k), gradient[free])
    if (is.null(direction)) next
    size <- 1
    for (halving in 0:10) {
      proposed <- weights
      proposed[free] <- pmax(0, weights[free] + size * direction)
      objective <- mixture_objective(components, proposed)
      if (objective > current) return(list(weights = proposed, objective = objective))
      size <- size / 2
    }
  }
  NULL
}

newton_damping <- c(0, 1e-8, 1e-5, 1e-2, 10)

# The solution of S d = g for a symmetric positive definite S, by Cholesky
# in a fixed order of scalar operations; where S is too near singular, with
# a growing ridge on its diagonal; NULL when even that fails.
spd_solve <- function(S, g) {
  k <- length(g)
  ridge <- 0
  for (attempt in 1:8) {
    lower <- cholesky_lower(S + diag(ridge * diag(S), k))
    if (!is.null(lower)) break
    ridge <- if (ridge == 0) 1e-12 else ridge * 100
  }
  if (is.null(lower)) return(NULL)
  y <- numeric(k)
  for (i in seq_len(k)) {
    t <- g[i]
    for (m in seq_len(i - 1L)) t <- t - lower[i, m] * y[m]
    y[i] <- t / lower[i, i]
  }
  d <- numeric(k)
  for (i in rev(seq_len(k))) {
    t <- y[i]
    for (m in seq_len(k - i) + i) t <- t - lower[m, i] * d[m]
    d[i] <- t / lower[i, i]
  }
  if (!all(is.finite(d))) return(NULL)
  d
}

# The lower Cholesky factor of S, or NULL when a pivot is not positive.
cholesky_lower <- function(S) {
  k <- nrow(S)
  lower <- matrix(0, k, k)
  for (j in seq_len(k)) {
    s <- S[j, j]
    for (m in seq_len(j - 1L)) s <- s - lower[j, m] * lower[j, m]
    if (!(s > 0) || !is.finite(s)) return(NULL)
    lower[j, j] <- sqrt(s)
    for (i in seq_len(k - j) + j) {
      t <- S[i, j]
      for (m in seq_len(j - 1L)) t <- t - lower[i, m] * lower[j, m]
      lower[i, j] <- t / lower[j, j]
    }
  }
  lower
}

mixture_loglik <- function(components, weights) fixed_sum(log(mixture_rows(components, weights)))

# The mixture's density at each row: the components' values times their
# weights, added column by column from the first (fixed_row_sums()'s order,
# without the product matrix), as mixture_density_values() adds a fit's
# forests and then the uniform.
mixture_rows <- function(components, weights) {
  mix <- components[, 1L] * weights[1L]
  for (j in seq_len(ncol(components))[-1L]) mix <- mix + components[, j] * weights[j]
  mix
}

# The densities of a mixture fit at the rows of `points`: each component
# forest in turn, its weight times its values, then the uniform's share.
mixture_density_values <- function(object, points) {
  m <- object$mixture
  r <- object$region
  s <- object$settings
  predicate <- region_native_predicate(r)
  total <- numeric(nrow(points))
  for (k in seq_along(m$depths)) {
    values <- forest_native(train = object$x, eval_points = points, predicate = predicate,
                            max_depth = m$depths[k], n_trees = m$n_trees[k], lower = r$lower,
                            upper = r$upper, n_mc = m$n_mc[k], seed = object$seed,
                            random_split = s$random_split)
    total <- total + m$weights[k] * values
  }
  total + m$uniform_weight / m$region_volume
}

# The component forests of a mixture as plain fits.
mixture_components <- function(object) {
  m <- object$mixture
  lapply(seq_along(m$depths), function(k) {
    settings <- list(n_trees = m$n_trees[k], max_depth = m$depths[k], n_mc = m$n_mc[k],
                     random_split = object$settings$random_split)
    structure(list(x = object$x, region = object$region, settings = settings,
                   seed = object$seed, selection = NULL, call = NULL),
              class = "cobaltWren_density")
  })
}

# A mixture as check_density_object() finds it: whole depths, trees and
# Monte Carlo points per component (none when the uniform density is the
# whole fit), weights that sum to 1, a positive
# region volume, and every component within the memory guard and the box's
# scale.
check_mixture <- function(m, object, arg, call) {
  field <- paste0(arg, "$mixture")
  if (!is.list(m) || !all(c("depths", "weights", "n_trees", "n_mc", "uniform_weight",
                            "region_volume") %in% names(m))) {
    abort_arg(field, paste("a list of `depths`, `weights`, `n_trees`, `n_mc`, `uniform_weight`",
                           "and `region_volume`"), m, call)
  }
  k <- length(m$depths)
  whole <- function(v, min, max) {
    is.numeric(v) && length(v) == k && !anyNA(v) && all(v >= min & v <= max & v == floor(v))
  }
  weights <- c(m$weights, m$uniform_weight)
  ok <- whole(m$depths, 0, 62) && whole(m$n_trees, 1, .Machine$integer.max) &&
    whole(m$n_mc, 1, .Machine$integer.max) && is.numeric(m$weights) && length(m$weights) == k &&
    is.numeric(m$uniform_weight) && length(m$uniform_weight) == 1L &&
    all(is.finite(weights)) && all(weights >= 0) && abs(sum(weights) - 1) <= 1e-9 &&
    is.numeric(m$region_volume) && length(m$region_volume) == 1L &&
    is.finite(m$region_volume) && m$region_volume > 0
  if (!ok) {
    abort_bad_input(sprintf(paste("`%s` must hold whole `depths` (0 to 62), `n_trees` and `n_mc`",
                                  "(>= 1), one per component, nonnegative weights that sum to 1",
                                  "and a positive `region_volume`."), field),
                    call = call)
  }
  m$depths <- as.integer(m$depths)
  m$n_trees <- as.integer(m$n_trees)
  m$n_mc <- as.integer(m$n_mc)
  for (j in seq_len(k)) {
    check_forest_memory(m$n_trees[j], m$depths[j], object$region, m$n_mc[j], nrow(object$x),
                        call = call)
    check_density_scale(object$region, nrow(object$x), m$depths[j], m$n_mc[j],
                        object$settings$random_split, density_part_names(arg), call)
  }
  m
}

# The lines of format() that describe the mixture.
format_mixture <- function(m) {
  if (!length(m$depths)) return("  mixture: uniform on the region (weight 1), no forest")
  parts <- sprintf("depth %d (weight %s, %d tree%s, %s)", m$depths,
                   format_number(signif(m$weights, 3)), m$n_trees,
                   ifelse(m$n_trees == 1L, "", "s"),
                   paste(vapply(m$n_mc, monte_carlo_points, character(1)), "per leaf"))
  c(sprintf("  mixture: %s", parts[1L]),
    if (length(parts) > 1L) sprintf("           %s", parts[-1L]),
    sprintf("           uniform on the region (weight %s)",
            format_number(signif(m$uniform_weight, 3))))
}

#' @rdname print.cobaltWren_density
#' @export
format.cobaltWren_mixture <- function(x, ...) {
  lines <- NextMethod()
  at <- grep("^  forest: ", lines)
  if (length(at) != 1L || is.null(x$mixture)) return(lines)
  c(lines[seq_len(at - 1L)], format_mixture(x$mixture), lines[-seq_len(at)])
}
