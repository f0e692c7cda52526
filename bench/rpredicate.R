# R-function predicates: ns per call on the per-point path against a plain R
# loop calling the same function the same number of times, and seconds per
# Monte Carlo point of the vectorised (batched) path against the per-point
# path at n_mc = 100.
#
#   Rscript bench/rpredicate.R [--quick]
source(file.path("bench", "common.R"))

in_ball <- function(x) sum(x^2) <= 1
in_ball_rows <- vectorised_predicate(function(m) rowSums(m^2) <= 1)
# The same test without rowSums()'s argument checks (an R closure of its own).
in_ball_lean <- vectorised_predicate(function(m) .rowSums(m^2, nrow(m), ncol(m)) <= 1)
depth <- 6L
n_trees <- if (quick) 5L else 20L
n_mc <- 100L
rows <- list()
for (d in c(2L, 5L)) {
  none <- matrix(0, 0, d)
  n_calls <- n_trees * 2^depth * n_mc
  x <- runif(d)
  m <- matrix(runif(n_mc * d, -1, 1), n_mc, d)
  in_ball(x); in_ball(x); in_ball_rows(m); in_ball_rows(m); in_ball_lean(m); in_ball_lean(m)
  n_leaves <- n_trees * 2^depth
  # The vectorised function alone: called as often, on one fixed matrix.
  t <- best_times(list(
    path = quote(rfde(none, none, in_ball, depth, n_trees, rep(-1, d), rep(1, d), n_mc)),
    loop = quote(for (i in seq_len(n_calls)) in_ball(x)),
    vec = quote(rfde(none, none, in_ball_rows, depth, n_trees, rep(-1, d), rep(1, d), n_mc)),
    lean = quote(rfde(none, none, in_ball_lean, depth, n_trees, rep(-1, d), rep(1, d), n_mc)),
    fn = quote(for (i in seq_len(n_leaves)) in_ball_rows(m))))
  t_path <- t[["path"]]; t_loop <- t[["loop"]]; t_vec <- t[["vec"]]; t_lean <- t[["lean"]]
  t_fn <- t[["fn"]]
  rows[[length(rows) + 1]] <- data.frame(
    d = d, path_ns_per_call = t_path / n_calls * 1e9, loop_ns_per_call = t_loop / n_calls * 1e9,
    path_over_loop = t_path / t_loop, vectorised_ns_per_point = t_vec / n_calls * 1e9,
    per_point_over_vectorised = t_path / t_vec, per_point_over_lean = t_path / t_lean,
    vec_call_alone_ns_per_point = t_fn / n_calls * 1e9,
    leaf_overhead_us = (t_vec - t_fn) / n_leaves * 1e6)
}
# Identical densities on both paths (same draws, same verdicts).
tr <- matrix(runif(400, -1, 1), 200)
ev <- matrix(runif(100, -1, 1), 50)
stopifnot(identical(rfde(tr, ev, in_ball, 5, 4, c(-1, -1), c(1, 1), 30),
                    rfde(tr, ev, in_ball_rows, 5, 4, c(-1, -1), c(1, 1), 30)))
res <- do.call(rbind, rows)
cat(sprintf("R predicates (depth %d, %d trees, n_mc %d)\n", depth, n_trees, n_mc))
print(format(res, digits = 3), row.names = FALSE)
cat(sprintf("goal per-point path <= plain R loop per call: %s (worst %.2f)\n",
            all(res$path_over_loop <= 1), max(res$path_over_loop)))
cat(sprintf("goal vectorised >= 10x fewer seconds per MC point: rowSums %s (worst %.1fx), lean %s (worst %.1fx)\n",
            all(res$per_point_over_vectorised >= 10), min(res$per_point_over_vectorised),
            all(res$per_point_over_lean >= 10), min(res$per_point_over_lean)))
cat(sprintf("  (rowSums(m^2) <= 1 alone costs %.0f%% of the batched path per point)\n",
            100 * max(res$vec_call_alone_ns_per_point / res$vectorised_ns_per_point)))
