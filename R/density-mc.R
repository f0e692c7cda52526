# The default number of Monte Carlo points per leaf.
#
# A leaf's effective volume is (hits / n_mc) x its volume, with hits ~
# Binomial(n_mc, p) for the leaf's inside fraction p, and its density
# divides by it: 1 / (a noisy volume) is biased upward, most for leaves
# that the region's boundary leaves with a small p. So a fit integrates to
# more than 1 over a region of many pieces, thin parts and holes, and
# n_mc = 50 is not enough there; for a region that fills its box every
# point is a hit and more points only cost time.
#
# default_n_mc() predicts the bias of the integral from the region and the
# depth alone (no data, no random draws) and returns the first n_mc of the
# ladder whose predicted bias is below `target`. The prediction follows
# the leaves the forest itself grows: the leaf of a random partition tree
# that holds a point x is reached by `depth` splits, each along a uniform
# dimension at a uniform position (or the midpoint) of the cell holding x,
# wherever the other cells split. So `n_leaves` points x of the box, each
# with its own path of splits, give a sample of leaves drawn in proportion
# to their volume; a fixed set of quasi-random test points in each leaf,
# through contains(), gives its inside fraction p. Weighted by p (so that
# leaves count by their inside volume, the mass of a uniform density), the
# exact mean of p / p_hat over hits ~ Binomial(n_mc, p), with 0 for no hit
# (such a leaf adds nothing), is the expected integral of the fit.
#
# The sample's points come from fixed quasi-random sequences (a Kronecker
# sequence for the points and their splits, Halton points inside each
# leaf), so the answer is the same on every call and R's generator is left
# alone. A region that fills its box gets 1 (see region_fills_box()).
# 50 to 400: 50 is the estimator's long-standing default, which
# serves most regions; each step doubles the cost of growth and halves the
# bias, and 400 brings the worst real window of experiments/integral.R (a county
# of thin barrier islands, predicted 1.06 at 50) to within 0.02. A target
# of 0.01 leaves room for what the prediction cannot see: data that crowd
# near the boundary weigh its leaves more than a uniform density does.
#
# With `at_least`, the answer is the larger of that and the ladder's, so
# when it is the ladder's top or above no prediction is needed. The ladder
# is tried from its foot and the first number below the target ends it:
# the answer is the same as from every number's bias, in less time.
default_n_mc <- function(region, depth, random_split = TRUE, ladder = c(50L, 100L, 200L, 400L),
                         target = 0.01, at_least = 0) {
  if (region_fills_box(region)) return(1L)
  if (at_least >= ladder[length(ladder)]) return(at_least)
  p <- predicted_leaf_fractions(region, depth, random_split)
  chosen <- ladder[length(ladder)]
  for (n in ladder) {
    if (isTRUE(abs(integral_bias(p, n)) < target)) {
      chosen <- n
      break
    }
  }
  if (chosen >= at_least) chosen else at_least
}

# A box region whose box is its bounding box: every Monte Carlo point is
# a hit, so one point per leaf gives each leaf's volume exactly; more
# points would only draw more numbers (and so grow other random trees of
# the same kind) at a cost in time.
region_fills_box <- function(region) {
  if (region_kind(region) != "shape") return(FALSE)
  shape <- region$shape
  is.list(shape) && identical(shape$kind, "box") && identical(shape$lower, region$lower) &&
    identical(shape$upper, region$upper)
}

# The expected integral of the fit over its region, minus 1, for each n_mc
# of `n_mc`, from a sample of leaves at `depth`. The test points are
# spent in two rounds: a few per leaf first, then many more in the leaves
# whose few test points did not all agree, which are the only ones that
# can be biased. R-function regions answer one point at a time at a cost
# of microseconds each, so they get a smaller sample.
predicted_integral_bias <- function(region, depth, n_mc, random_split = TRUE,
                                    budget = integral_bias_budget(region)) {
  p <- predicted_leaf_fractions(region, depth, random_split, budget)
  vapply(n_mc, function(n) integral_bias(p, n), numeric(1))
}

# The inside fractions p of predicted_integral_bias()'s sample of leaves.
predicted_leaf_fractions <- function(region, depth, random_split = TRUE,
                                     budget = integral_bias_budget(region)) {
  first <- 32L
  # At depth 0 every leaf is the whole box.
  n_leaves <- if (depth == 0L) 1L else max(64L, as.integer(budget %/% (3 * first)))
  leaves <- sampled_leaves(region, depth, n_leaves, random_split)
  tests <- halton_points(first, region$dim)
  hits <- leaf_hits(region, leaves, tests)
  p <- hits / first
  mixed <- which(hits > 0 & hits < first)
  more <- if (length(mixed)) min(1024, (budget - n_leaves * first) %/% length(mixed)) else 0
  if (more > first) {
    tests <- halton_points(as.integer(more), region$dim)[-seq_len(first), , drop = FALSE]
    p[mixed] <- (hits[mixed] + leaf_hits(region, leaves[mixed, , drop = FALSE], tests)) / more
  }
  p
}

# The expected integral minus 1 at `n` points per leaf, for the leaves'
# inside fractions `p` (0 when no leaf has any inside).
integral_bias <- function(p, n) {
  if (!any(p > 0)) return(0)
  fixed_sum(p * expected_volume_ratio(p, n)) / fixed_sum(p) - 1
}

# Test points per prediction: 5e4 through a compiled or vectorised test
# (a few hundredths of a second for a polygon of a thousand vertices),
# 1e4 through an R function called once per point. The spread of the
# prediction over shifted samples is then about a tenth of the bias.
integral_bias_budget <- function(region) {
  if (predicate_kind(region) == "pointwise") 1e4 else 5e4
}

# E[p / (hits / n); hits > 0] for hits ~ Binomial(n, p), for each p (the
# distinct values once each, as the columns of one matrix whose column sums
# are fixed_sum()'s of each).
expected_volume_ratio <- function(p, n) {
  values <- sort(unique(p))
  k <- seq_len(n)
  ratio <- numeric(length(values))
  positive <- which(values > 0)
  if (length(positive)) {
    q <- rep(values[positive], each = n)
    terms <- stats::dbinom(k, n, q) * (n * q / k)
    ratio[positive] <- fixed_col_sums(matrix(terms, n))
  }
  ratio[match(p, values)]
}

# `n_leaves` leaves at `depth`, one around each point of a Kronecker
# sequence in the box, as a matrix of their lower corners (columns 1..d)
# and upper corners (columns d+1..2d). Every level of a leaf's path uses
# two further coordinates of the sequence: one for the dimension and one
# for the position of the split.
sampled_leaves <- function(region, depth, n_leaves, random_split) {
  d <- region$dim
  index <- seq_len(n_leaves)
  steps <- kronecker_steps(d + 2L * depth)
  coordinate <- function(j) (index * steps[j]) %% 1
  lower <- matrix(region$lower, n_leaves, d, byrow = TRUE)
  upper <- matrix(region$upper, n_leaves, d, byrow = TRUE)
  x <- lower
  for (j in seq_len(d)) x[, j] <- region$lower[j] + (region$upper[j] - region$lower[j]) * coordinate(j)
  for (level in seq_len(depth)) {
    k <- pmin(d, floor(coordinate(d + 2L * level - 1L) * d) + 1)
    at <- cbind(index, k)
    lo <- lower[at]
    hi <- upper[at]
    split <- if (random_split) (hi - lo) * coordinate(d + 2L * level) + lo else 0.5 * (lo + hi)
    left <- x[at] <= split
    upper[at[left, , drop = FALSE]] <- split[left]
    lower[at[!left, , drop = FALSE]] <- split[!left]
  }
  cbind(lower, upper)
}

# Steps of a Kronecker sequence in `s` dimensions: the fractional parts of
# the square roots of the first primes, which no rational relation ties.
kronecker_steps <- function(s) sqrt(first_primes(s)) %% 1

# How many of the unit-cube points `tests` (mapped into each leaf) lie
# inside the region, per leaf of `leaves`, in one call of contains().
leaf_hits <- function(region, leaves, tests) {
  d <- region$dim
  m <- nrow(tests)
  n <- nrow(leaves)
  points <- matrix(0, n * m, d)
  for (j in seq_len(d)) {
    lower <- rep(leaves[, j], each = m)
    width <- rep(leaves[, d + j] - leaves[, j], each = m)
    points[, j] <- lower + width * rep(tests[, j], n)
  }
  colSums(matrix(contains(region, points), m, n))
}
