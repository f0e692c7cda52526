# Growth with a compiled predicate against its floor: the same 32-bit outputs
# drawn with std::mt19937, the same coordinates and the same membership test
# inline, with no tree, no cells and no callback (floor.cpp). Both as ns per
# Monte Carlo sample; growth also pays its inner-node draws, leaf cells and
# the predicate's indirect call.
#
#   Rscript bench/floor.R [--quick]
source(file.path("bench", "common.R"))
load_compiled_regions()

ball <- bench_region_xptr("ball")
depth <- 8L
n_trees <- if (quick) 4L else 10L
n_mc <- if (quick) 500L else 2000L
rows <- list()
for (d in c(1L, 2L, 3L, 5L)) {
  n <- n_trees * 2^depth * n_mc
  none <- matrix(0, 0, d)
  t_grow <- best_time(rfde(none, none, ball, depth, n_trees, rep(-1, d), rep(1, d), n_mc, 42L))
  t_floor <- best_time(floor_out <- bench_floor_ball(n, d, -1, 1, 42L))
  t_engine <- best_time(engine_out <- bench_floor_ball_forest_rng(n, d, -1, 1, 42L))
  stopifnot(floor_out[1] == engine_out[1])  # same stream, same hits
  rows[[length(rows) + 1]] <- data.frame(
    d = d, floor_ns = t_floor / n * 1e9, engine_inline_ns = t_engine / n * 1e9,
    growth_ns = t_grow / n * 1e9, growth_over_floor = t_grow / t_floor)
}
res <- do.call(rbind, rows)
cat(sprintf("Growth (depth %d, %d trees, n_mc %d, compiled unit-ball test) vs the floor, ns per MC sample\n",
            depth, n_trees, n_mc))
print(format(res, digits = 3), row.names = FALSE)
cat(sprintf("goal growth <= 1.5 x floor: %s (worst %.2f)\n", all(res$growth_over_floor <= 1.5),
            max(res$growth_over_floor)))
