# Counting and evaluation cost, ns per point per tree, at depths 6 to 12, and
# the peak memory of a call against what the forest's leaves must hold.
#
#   Rscript bench/throughput.R [--quick]
#
# Counting = time(n_train = N) - time(n_train = 0); evaluation likewise with
# N evaluation rows; both with a compiled always-true region and n_mc = 1 so
# that growth is a small, equal part of both runs. Peak memory: a fresh R
# process per depth, VmHWM after the call minus VmRSS before it; the leaves
# must hold at least 2 d + 1 doubles and one int each (corners, effective
# volume, count).
source(file.path("bench", "common.R"))
load_compiled_regions()

box <- bench_region_xptr("box")
d <- 2L
n_trees <- 20L
N <- if (quick) 2e4 else 1e5
depths <- 6:12
pts <- matrix(runif(N * d), N, d)
none <- matrix(0, 0, d)
rows <- list()
for (D in depths) {
  t0 <- best_time(rfde(none, none, box, D, n_trees, rep(0, d), rep(1, d), 1L))
  t_count <- best_time(rfde(pts, none, box, D, n_trees, rep(0, d), rep(1, d), 1L))
  t_eval <- best_time(rfde(none, pts, box, D, n_trees, rep(0, d), rep(1, d), 1L))
  rows[[length(rows) + 1]] <- data.frame(
    depth = D, count_ns = (t_count - t0) / (N * n_trees) * 1e9,
    eval_ns = (t_eval - t0) / (N * n_trees) * 1e9, grow_ms = t0 * 1e3)
}
res <- do.call(rbind, rows)
cat(sprintf("Counting and evaluation, d = %d, %d trees, %g points: ns per point per tree\n", d, n_trees, N))
print(format(res, digits = 3), row.names = FALSE)

peak_of_call <- function(D, n_trees, d) {
  code <- sprintf(paste0(
    "suppressPackageStartupMessages(library(cobaltWren));",
    "rss <- function(f) as.numeric(sub('[^0-9]*([0-9]+).*', '\\\\1', grep(f, readLines('/proc/self/status'), value = TRUE))) * 1024;",
    "p <- vectorised_predicate(function(m) rep(TRUE, nrow(m)));",
    "x <- matrix(runif(%d), ncol = %d); invisible(gc()); before <- rss('^VmRSS');",
    "r <- cobaltWren:::forest_native(train = x, eval_points = x, predicate = p, max_depth = %dL, ",
    "n_trees = %dL, lower = rep(0, %d), upper = rep(1, %d), n_mc = 1L, seed = 1L, random_split = TRUE);",
    "cat(rss('^VmHWM') - before)"), 1000 * d, d, D, n_trees, d, d)
  as.numeric(system2(file.path(R.home("bin"), "Rscript"), c("-e", shQuote(code)), stdout = TRUE))
}
mem <- do.call(rbind, lapply(if (quick) c(10L, 14L) else c(10L, 12L, 14L), function(D) {
  leaves <- n_trees * 2^D
  need <- leaves * ((2 * d + 1) * 8 + 4)
  peak <- peak_of_call(D, n_trees, d)
  data.frame(depth = D, leaves = leaves, leaf_payload_MB = need / 2^20, peak_MB = peak / 2^20,
             peak_over_payload = peak / need, bytes_per_leaf = peak / leaves)
}))
cat(sprintf("\nPeak memory of one call (d = %d, %d trees) vs the leaves' payload\n", d, n_trees))
print(format(mem, digits = 3), row.names = FALSE)
