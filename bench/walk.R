# The level-set walk: ns per call of f on the walk's path against a plain R
# loop doing the same work (one normal per coordinate and two calls of f per
# attempt), and what the hand-over of R's generator to f adds per call of f
# (the hand-over alone, timed in a compiled loop, against the walk's time
# per call). Also the controlled walk of sample_level_set() against the raw
# entry, and several chains here against one chain.
#
#   Rscript bench/walk.R [--quick]
source(file.path("bench", "common.R"))

handover <- new.env()
bench_source_cpp(file.path("bench", "walk_handover.cpp"), env = handover)

raw_walk <- function(n, start, f) {
  cobaltWren:::walk_native(f = f, start = start, n_samples = n, step_sd = 0.1, tolerance = Inf,
                           show_progress = FALSE)
}
controlled_walk <- function(n, start, f) {
  cobaltWren:::walk_native(f = f, start = start, n_samples = n, step_sd = 0.1, tolerance = Inf,
                           show_progress = FALSE, max_attempts = 1e9)
}
# The same walk written in R (tolerance Inf: every attempt records).
loop_walk <- function(n, start, f) {
  d <- length(start)
  result <- matrix(0, n, d)
  current <- start
  for (i in seq_len(n)) {
    proposal <- current + stats::rnorm(d, 0, 0.1)
    f(current)
    f(proposal)
    current <- proposal
    result[i, ] <- current
  }
  result
}

n <- if (quick) 20000L else 100000L
rows <- list()
for (d in c(2L, 20L)) {
  start <- rep(0.1, d)
  fs <- list(`sum(p^2) - 1` = function(p) sum(p^2) - 1, `0` = function(p) 0)
  for (name in names(fs)) {
    f <- fs[[name]]
    raw_walk(100L, start, f); loop_walk(100L, start, f); handover$rng_handovers(100L)
    t <- best_times(list(
      raw = quote(raw_walk(n, start, f)),
      controlled = quote(controlled_walk(n, start, f)),
      loop = quote(loop_walk(n, start, f)),
      handover = quote(handover$rng_handovers(n)),
      draws = quote(handover$draws_alone(n))), reps = if (quick) 5 else 9)
    t[["handover"]] <- t[["handover"]] - t[["draws"]]
    calls <- 2 * n
    rows[[length(rows) + 1L]] <- data.frame(
      d = d, f = name, walk_ns_per_call = t[["raw"]] / calls * 1e9,
      loop_ns_per_call = t[["loop"]] / calls * 1e9, walk_over_loop = t[["raw"]] / t[["loop"]],
      handover_ns_per_call = t[["handover"]] / calls * 1e9,
      handover_share = t[["handover"]] / t[["raw"]],
      controlled_over_raw = t[["controlled"]] / t[["raw"]])
  }
}
res <- do.call(rbind, rows)
cat(sprintf("Walks of %d points, tolerance Inf (every attempt records)\n", n))
print(format(res, digits = 3), row.names = FALSE)
cat(sprintf("goal walk <= the same walk written in R, per call of f: %s (worst %.2f)\n",
            all(res$walk_over_loop <= 1.05), max(res$walk_over_loop)))
cat(sprintf(paste("  the hand-over of R's generator adds %.0f-%.0f ns per call of f",
                  "(%.0f-%.0f%% of the walk)\n"),
            min(res$handover_ns_per_call), max(res$handover_ns_per_call),
            100 * min(res$handover_share), 100 * max(res$handover_share)))

# Several chains here: the streams' set-up and the checks at the starts.
circle <- function(p) sum(p^2) - 1
per_chain <- if (quick) 2000L else 10000L
t <- best_times(list(
  one = quote(sample_level_set(4L * per_chain, circle, c(1, 0), 0.05, Inf, progress = FALSE)),
  four = quote(sample_level_set(per_chain, circle, c(1, 0), 0.05, Inf, chains = 4,
                                progress = FALSE))), reps = 3)
cat(sprintf("4 chains of %d points here / 1 chain of %d: %.2f\n", per_chain, 4L * per_chain,
            t[["four"]] / t[["one"]]))
