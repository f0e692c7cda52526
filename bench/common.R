# Shared set-up of the benchmark scripts and of the statistical studies of
# experiments/. Each script starts with
#   source(file.path("bench", "common.R"))
# and runs from the package's top directory (bench/run.sh and
# experiments/run.sh run them there),
# against the cobaltWren found on R_LIBS (install it first, outside src/).
# Here: the sources' top directory, --quick, the density entry, the
# compiled units, and the timers.

if (!file.exists(file.path("bench", "common.R")) ||
    !identical(unname(read.dcf("DESCRIPTION", "Package")[1, 1]), "cobaltWren")) {
  stop("run the benchmarks from cobaltWren's top directory, e.g. with sh bench/run.sh")
}
bench_root <- normalizePath(".")
suppressPackageStartupMessages(library(cobaltWren))
quick <- "--quick" %in% commandArgs(trailingOnly = TRUE)

# The density entry with the benchmarks' defaults, its counts as integers.
rfde <- function(train, eval_points, predicate, max_depth, n_trees, lower, upper, n_mc,
                 seed = 1L, random_split = TRUE) {
  cobaltWren:::forest_native(train = train, eval_points = eval_points, predicate = predicate,
                             max_depth = as.integer(max_depth), n_trees = as.integer(n_trees),
                             lower = as.numeric(lower), upper = as.numeric(upper),
                             n_mc = as.integer(n_mc), seed = as.integer(seed),
                             random_split = random_split)
}

# Compiles a C++ file of the sources (a path from the top directory) into
# `env`. The files depend on the package, whose plugin gives them its
# headers and compiler flags.
bench_source_cpp <- function(path, env = globalenv()) {
  Rcpp::sourceCpp(file.path(bench_root, path), env = env,
                  cacheDir = file.path(tempdir(), "cobaltWren-bench"))
}

# The compiled regions and floor loops of bench/floor.cpp.
load_compiled_regions <- function() bench_source_cpp(file.path("bench", "floor.cpp"))

# Elapsed seconds of `expr`, the best of `reps` runs (the machine is shared).
best_time <- function(expr, reps = 5, gc_first = FALSE) {
  e <- substitute(expr)
  pf <- parent.frame()
  min(vapply(seq_len(reps), function(i) {
    system.time(eval(e, pf), gcFirst = gc_first)[["elapsed"]]
  }, numeric(1)))
}

# The heavy workload's data: 1e5 points drawn uniformly in the unit disk and
# a 512 x 512 grid over [-1, 1]^2, from the current seed. It uses base R
# only, so the scripts hand it to their child processes (callr) as an
# argument.
unit_disk_data <- function() {
  angle <- runif(1e5, 0, 2 * pi)
  radius <- sqrt(runif(1e5))
  side <- seq(-1, 1, length.out = 512)
  list(train = cbind(radius * cos(angle), radius * sin(angle)),
       grid = cbind(rep(side, 512), rep(side, each = 512)))
}

# Best elapsed seconds of each of several expressions, run interleaved (one
# of each per round) so that a change of the machine's load hits all alike.
best_times <- function(exprs, reps = 5, env = parent.frame()) {
  t <- matrix(NA_real_, reps, length(exprs), dimnames = list(NULL, names(exprs)))
  for (r in seq_len(reps)) {
    for (k in seq_along(exprs)) {
      t[r, k] <- system.time(eval(exprs[[k]], env), gcFirst = FALSE)[["elapsed"]]
    }
  }
  apply(t, 2, min)
}

# Growth only (no rows) with each predicate over the box [lower, upper],
# timed interleaved: ns per Monte Carlo sample.
grow_ns <- function(predicates, lower, upper, depth = 8L, n_trees = if (quick) 4L else 10L,
                    n_mc = if (quick) 500L else 2000L) {
  none <- matrix(0, 0, length(lower))
  exprs <- lapply(predicates, function(p) {
    bquote(rfde(none, none, .(p), .(depth), .(n_trees), .(lower), .(upper), .(n_mc)))
  })
  best_times(exprs, reps = 3) / (n_trees * 2^depth * n_mc) * 1e9
}

# The predicate a region hands to the estimator.
native_predicate <- function(region) cobaltWren:::region_native_predicate(region)
