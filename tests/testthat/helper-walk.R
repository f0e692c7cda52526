# Shared by the tests of the entry layer and of the surface walk.

# The raw entry points, called the way the package's R code calls them.
walk_raw <- function(n_samples, start, f, step_sd = 1, tolerance = Inf, show_progress = FALSE) {
  .Call(cobaltWren:::`_cobaltWren_walk_the_surface`, n_samples, start, f, step_sd, tolerance,
        show_progress)
}

density_raw <- function(train, eval_points, predicate, max_depth, n_trees, lower, upper, n_mc,
                        seed, random_split) {
  .Call(cobaltWren:::`_cobaltWren_RFDE_gen`, train, eval_points, predicate, max_depth, n_trees,
        lower, upper, n_mc, seed, random_split)
}

# The classes R sees for a C++ exception of class `cls`.
entry_error_classes <- function(cls) c(cls, "C++Error", "error", "condition")

# The condition an expression signals, or NULL when it signals none.
entry_catch <- function(expr) {
  tryCatch({
    expr
    NULL
  }, condition = identity)
}

# The same walk in plain R: the same draws from R's generator in the same
# order (d per attempt, in coordinate order), f called on the current point
# and then on the proposal, the same strict comparisons.
walk_reference <- function(n_samples, start, f, step_sd, tolerance) {
  d <- length(start)
  result <- matrix(0, n_samples, d)
  current <- start
  storage.mode(current) <- "double"  # keeps the names, like R's coercion
  n_recorded <- 0L
  while (n_recorded < n_samples) {
    proposal <- numeric(d)
    for (j in seq_len(d)) proposal[j] <- current[[j]] + rnorm(1, 0, step_sd)
    f_current <- as.double(f(current))
    f_proposal <- as.double(f(proposal))
    if (isTRUE(abs(f_proposal) < tolerance)) {
      current <- proposal
      n_recorded <- n_recorded + 1L
      result[n_recorded, ] <- current
    } else if (isTRUE(abs(f_proposal) < abs(f_current))) {
      current <- proposal
    }
  }
  result
}

# f wrapped so that every argument it receives is kept, attributes and all.
walk_logged <- function(f) {
  seen <- list()
  list(
    f = function(p) {
      seen[[length(seen) + 1L]] <<- p
      f(p)
    },
    seen = function() seen
  )
}

# R's seed after `set.seed(seed)` and `n_draws` normal draws.
walk_seed_after <- function(seed, n_draws) {
  set.seed(seed)
  if (n_draws > 0) rnorm(n_draws)
  get(".Random.seed", envir = globalenv())
}

walk_current_seed <- function() get(".Random.seed", envir = globalenv())

# The text of the progress bar for a walk of n points that runs to the end.
walk_progress_text <- function(n) {
  percent <- (seq_len(n) * 100) %/% n
  shown <- unique(percent)  # non-decreasing, so each first rise is kept once
  paste0("\rProgress: [", shown, "%] ", strrep("=", shown %/% 2), ">", collapse = "")
}

# The first n normal draws after `set.seed(seed)`.
walk_seed_draws <- function(seed, n) {
  set.seed(seed)
  rnorm(n)
}
