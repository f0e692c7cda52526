# Shared set-up of the benchmark scripts: the package (from R_LIBS), the raw
# density entry, the compiled regions of floor.cpp, and a timer.
suppressPackageStartupMessages(library(cobaltWren))

bench_dir <- local({
  args <- commandArgs(trailingOnly = FALSE)
  file <- sub("^--file=", "", args[grep("^--file=", args)])
  if (length(file)) dirname(normalizePath(file[1])) else "bench"
})
quick <- "--quick" %in% commandArgs(trailingOnly = TRUE)

rfde <- function(train, eval_points, predicate, max_depth, n_trees, lower, upper, n_mc,
                 seed = 1L, random_split = TRUE) {
  .Call(cobaltWren:::`_cobaltWren_RFDE_gen`, train, eval_points, predicate,
        as.integer(max_depth), as.integer(n_trees), as.numeric(lower), as.numeric(upper),
        as.integer(n_mc), as.integer(seed), random_split)
}

load_compiled_regions <- function() {
  # Same flags as the package: no contraction of multiply-adds.
  old <- Sys.getenv("PKG_CXXFLAGS")
  Sys.setenv(PKG_CXXFLAGS = "-ffp-contract=off")
  on.exit(Sys.setenv(PKG_CXXFLAGS = old))
  Rcpp::sourceCpp(file.path(bench_dir, "floor.cpp"), env = globalenv(),
                  cacheDir = file.path(tempdir(), "cobaltWren-bench"))
}

# Elapsed seconds of `expr`, the best of `reps` runs (the machine is shared).
best_time <- function(expr, reps = 5) {
  e <- substitute(expr)
  pf <- parent.frame()
  min(vapply(seq_len(reps), function(i) system.time(eval(e, pf), gcFirst = FALSE)[["elapsed"]],
             numeric(1)))
}

fmt <- function(x, digits = 3) formatC(x, digits = digits, format = "fg", flag = "#")

# The class that routes an R function to the batched path (what
# vectorised_predicate() adds).
as_vectorised <- function(f) {
  class(f) <- c("cobaltWren_vectorised", "function")
  f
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
