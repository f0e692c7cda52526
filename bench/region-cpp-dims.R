# A compiled region against the package's own ball, dimension by dimension:
# the unit ball of dimensions 2 to 8 as region_ball() (tested in the
# package's compiled code) and as a region_cpp() condition (the box test
# and the sum of squares, every read of `x` checked, called through the
# external pointer), as ns per Monte Carlo sample of growth, timed
# interleaved in one run. The two agree on every point (the ball's scaling
# is 1 for radius 1, so both sum the same squares in the same order).
#
#   Rscript bench/region-cpp-dims.R [--quick]
source(file.path("bench", "common.R"))

depth <- 8L
n_trees <- if (quick) 4L else 10L
n_mc <- if (quick) 500L else 2000L
goal <- 1.2

cpp_ball <- function(d) {
  j <- seq_len(d) - 1L
  region_cpp(paste0(paste0("x[", j, "] * x[", j, "]", collapse = " + "), " <= 1"),
             rep(-1, d), rep(1, d))
}

rows <- list()
for (d in 2:8) {
  native <- region_ball(rep(0, d), 1)
  compiled <- cpp_ball(d)
  stopifnot(identical(native$lower, compiled$lower), identical(native$upper, compiled$upper))
  predicates <- list(native = native_predicate(native),
                     cpp = native_predicate(compiled))  # compiles here, outside the timing
  t <- grow_ns(predicates, native$lower, native$upper, depth, n_trees, n_mc)
  rows[[d]] <- data.frame(d = d, native_ns = t[["native"]], region_cpp_ns = t[["cpp"]],
                          ratio = t[["cpp"]] / t[["native"]])
}
res <- do.call(rbind, rows)
cat(sprintf("Growth (depth %d, %d trees, n_mc %d), ns per Monte Carlo sample, unit ball\n",
            depth, n_trees, n_mc))
print(format(res, digits = 3), row.names = FALSE)
cat(sprintf("goal region_cpp() <= %.1f x region_ball() at every d: %s\n", goal,
            all(res$ratio <= goal)))
