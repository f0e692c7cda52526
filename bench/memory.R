# The memory guard's estimate against the measured peak of one call, over a
# table of cases (goal: within 1.5x either way).
#
#   Rscript bench/memory.R [--quick]
#
# Each case runs in a fresh child R process: the inputs are made, the
# compiled region is built and used once, and then bench_peak_bytes()
# (bench/peak.cpp) measures one call: the VmHWM during it minus the VmRSS
# before it, after handing the allocator's free memory back to the system
# and resetting the high-water mark. The estimate is the one
# forest_density() checks, forest_memory_bytes(), with the case's numbers.
#
# A second table does the same for whole selections of the depth
# (forest_density(max_depth = "cv")): the estimate is the largest that the
# guard checked, selection_memory_bytes() at each depth scored.
source(file.path("bench", "common.R"))
# Built once here; the children find them in the cache.
load_compiled_regions()
bench_source_cpp(file.path("bench", "peak.cpp"))

cases <- data.frame(
  label = c("whole call", "deep trees", "many trees", "many rows", "5 dimensions",
            "vectorised, n_mc = 5e7", "vectorised, deep", "per-point R function",
            "native shape"),
  d = c(2, 2, 2, 2, 5, 2, 2, 2, 2),
  depth = c(13, 16, 8, 8, 12, 0, 10, 6, 13),
  trees = c(100, 10, 5000, 20, 50, 2, 20, 4, 100),
  n_mc = c(50, 5, 5, 10, 10, 5e7, 50, 20, 50),
  n_train = c(1e5, 1e5, 1e4, 2e6, 2e5, 1e3, 1e4, 1e6, 1e5),
  n_eval = c(262144, 1e5, 1e4, 2e6, 2e5, 1e3, 1e4, 1e6, 262144),
  kind = c("compiled", "compiled", "compiled", "compiled", "compiled", "vectorised",
           "vectorised", "pointwise", "shape"),
  stringsAsFactors = FALSE)
if (quick) cases <- cases[c(1, 6, 8, 9), ]

# The goal line of a table of estimates: every `what` within 1.5x of its
# measured peak, either way.
report_goal <- function(estimate_over_peak, what) {
  worst <- max(pmax(estimate_over_peak, 1 / estimate_over_peak))
  cat(sprintf("goal: every %s within 1.5x of its peak: %s (worst %.2fx)\n", what,
              if (worst <= 1.5) "met" else "MISSED", worst))
}

peak_of <- function(case) {
  callr::r(function(case, floor_cpp, peak_cpp, cache) {
    suppressPackageStartupMessages(library(cobaltWren))
    env <- new.env()
    Rcpp::sourceCpp(floor_cpp, env = env, cacheDir = cache)
    Rcpp::sourceCpp(peak_cpp, env = env, cacheDir = cache)
    d <- case$d
    predicate <- switch(case$kind,
      compiled = env$bench_region_xptr("ball"),
      vectorised = vectorised_predicate(function(m) rowSums(m^2) <= 1),
      shape = cobaltWren:::region_native_predicate(region_ball(rep(0, d), 1)),
      pointwise = cobaltWren:::region_native_predicate(
        region_function(function(p) sum(p^2) <= 1, rep(-1, d), rep(1, d))))
    set.seed(1)
    train <- matrix(runif(case$n_train * d, -1, 1), ncol = d)
    eval_points <- matrix(runif(case$n_eval * d, -1, 1), ncol = d)
    call <- function(train, eval_points, n_trees, max_depth, n_mc) {
      cobaltWren:::forest_native(train = train, eval_points = eval_points, predicate = predicate,
                                 max_depth = as.integer(max_depth), n_trees = as.integer(n_trees),
                                 lower = rep(-1, d), upper = rep(1, d), n_mc = as.integer(n_mc),
                                 seed = 1L, random_split = TRUE)
    }
    invisible(call(train[1:2, , drop = FALSE], eval_points[1:2, , drop = FALSE], 1, 1, 1))
    invisible(gc())
    seconds <- NA_real_
    peak <- env$bench_peak_bytes(function() {
      seconds <<- system.time(call(train, eval_points, case$trees, case$depth, case$n_mc))[[3]]
    })
    c(peak = peak, seconds = seconds)
  }, list(case = as.list(case), floor_cpp = file.path(bench_root, "bench", "floor.cpp"),
          peak_cpp = file.path(bench_root, "bench", "peak.cpp"),
          cache = file.path(tempdir(), "cobaltWren-bench")))
}

rows <- lapply(seq_len(nrow(cases)), function(i) {
  case <- cases[i, ]
  measured <- peak_of(case)
  estimate <- cobaltWren:::forest_memory_bytes(case$trees, case$depth, case$d, case$n_mc,
                                               case$n_train, case$n_eval,
                                               if (case$kind == "shape") "compiled" else case$kind)
  data.frame(case = case$label, kind = case$kind, estimate_MB = estimate / 2^20,
             peak_MB = measured[["peak"]] / 2^20, estimate_over_peak = estimate / measured[["peak"]],
             seconds = measured[["seconds"]])
})
res <- do.call(rbind, rows)
cat("Memory of one call: the guard's estimate against the measured peak\n")
print(format(res, digits = 3), row.names = FALSE)
report_goal(res$estimate_over_peak, "estimate")

# ---- selections --------------------------------------------------------------------

selection_cases <- data.frame(
  label = c("box, 8-D", "box, 8-D", "box, 8-D", "box, 8-D", "box, 2-D", "ball, 3-D",
            "ball, 5-D"),
  d = c(8, 8, 8, 8, 2, 3, 5),
  n = c(300, 2000, 1e4, 1e5, 1e4, 2e4, 5e3),
  region = c("box", "box", "box", "box", "box", "ball", "ball"),
  stringsAsFactors = FALSE)
if (quick) selection_cases <- selection_cases[c(2, 3, 7), ]

selection_peak_of <- function(case) {
  callr::r(function(case, peak_cpp, cache) {
    suppressPackageStartupMessages(library(cobaltWren))
    env <- new.env()
    Rcpp::sourceCpp(peak_cpp, env = env, cacheDir = cache)
    d <- case$d
    region <- if (case$region == "box") region_box(rep(0, d), rep(1, d)) else
      region_ball(rep(0, d), 1)
    set.seed(1)
    x <- matrix(stats::rbeta(case$n * d, 2, 5), ncol = d)
    x <- x[contains(region, x), , drop = FALSE]
    invisible(forest_density(x[1:50, ], region, n_trees = 2, max_depth = 1, seed = 1L))
    invisible(gc())
    fit <- NULL
    seconds <- NA_real_
    peak <- env$bench_peak_bytes(function() {
      seconds <<- system.time(fit <<- forest_density(x, region, max_depth = "cv",
                                                     seed = 1L))[[3]]
    })
    ns <- asNamespace("cobaltWren")
    s <- fit$selection
    draws <- ns$selection_draws(ns$point_locations(fit$x), s$folds, s$n_integral, fit$region,
                                fit$settings$n_trees, fit$seed)
    sizes <- ns$selection_sizes(fit$x, draws, contains(fit$region, fit$x), s$folds)
    estimate <- max(vapply(seq_along(s$curve$depth), function(j) {
      ns$selection_memory_bytes(sizes, s$curve$depth[j], s$curve$n_mc[j],
                                ns$predicate_kind(fit$region), j, fit$region)
    }, numeric(1)))
    c(n = nrow(x), deepest = max(s$curve$depth), estimate = estimate, peak = peak,
      seconds = seconds)
  }, list(case = as.list(case), peak_cpp = file.path(bench_root, "bench", "peak.cpp"),
          cache = file.path(tempdir(), "cobaltWren-bench")))
}

selection_rows <- lapply(seq_len(nrow(selection_cases)), function(i) {
  case <- selection_cases[i, ]
  m <- selection_peak_of(case)
  data.frame(case = case$label, n = m[["n"]], deepest = m[["deepest"]],
             estimate_MB = m[["estimate"]] / 2^20, peak_MB = m[["peak"]] / 2^20,
             estimate_over_peak = m[["estimate"]] / m[["peak"]], seconds = m[["seconds"]])
})
selections <- do.call(rbind, selection_rows)
cat("\nMemory of a selection of the depth (max_depth = \"cv\"): the guard's estimate against the peak\n")
print(format(selections, digits = 3), row.names = FALSE)
report_goal(selections$estimate_over_peak, "selection's estimate")
