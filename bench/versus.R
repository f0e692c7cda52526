# This build against another one (today's release, a branch, ...) on one
# table of workloads, as ratios measured in one run.
#
#   COBALTWREN_BASELINE_LIB=/path/to/other/lib Rscript bench/versus.R [--quick]
#
# (bench/run.sh runs it when COBALTWREN_BASELINE_LIB is set.) Each build runs
# in a child R process of its own (callr), so the two never share a session;
# the workloads are timed interleaved, one round of every workload on both
# builds per repeat, each as the best of three runs in a row, and the best
# of the repeats counts. Both builds are
# reached through what both have: forest_density() fits evaluated with the
# internal density_values(object, points), the call predict(mask = FALSE)
# makes. Peak memory is a fresh child's VmHWM during the call minus its
# VmRSS before it (bench/peak.cpp).
#
# Workloads:
#   whole      d = 2, 10^5 training points, a 512 x 512 grid, 100 trees of
#              depth 13, n_mc = 50, a compiled disk (region_cpp)
#   growth     overhead per leaf beyond its Monte Carlo samples: growth only
#              (no rows), n_mc = 1 and 33, t = leaves * (overhead + n_mc * s)
#   evaluation ns per point per tree at depth 13 (50 and 300 trees) and 16:
#              the time with N evaluation rows minus the time with none
#   counting   ns per point per tree at depth 13, likewise with training rows
#   vectorised a vectorised R region (region_function) against its own test
#              called once on one matrix of as many rows as the forest draws
#   function   region_function() against a bare R loop calling its f, and a
#              plain per-point R test
#   interrupt  seconds from a SIGINT to the end of the child, by kind
source(file.path("bench", "common.R"))

baseline_lib <- Sys.getenv("COBALTWREN_BASELINE_LIB")
if (!nzchar(baseline_lib)) stop("set COBALTWREN_BASELINE_LIB to the library of the other build")
this_lib <- dirname(system.file(package = "cobaltWren"))
other_libs <- setdiff(normalizePath(.libPaths()), normalizePath(this_lib))
builds <- list(new = c(this_lib, other_libs), baseline = c(baseline_lib, other_libs))
reps <- if (quick) 2L else 3L

# ---- the child side: sent to each session once ------------------------------

child_setup <- function(quick, disk_data) {
  suppressPackageStartupMessages(library(cobaltWren))
  fit_of <- function(region, x, n_trees, max_depth, n_mc) {
    structure(list(x = x, region = region,
                   settings = list(n_trees = as.integer(n_trees), max_depth = as.integer(max_depth),
                                   n_mc = as.integer(n_mc), random_split = TRUE),
                   seed = 1L),
              class = "cobaltWren_density")
  }
  values <- function(fit, points) cobaltWren:::density_values(fit, points)
  set.seed(1)
  disk <- region_cpp("x[0] * x[0] + x[1] * x[1] <= 1", c(-1, -1), c(1, 1))
  everywhere <- region_cpp("true", c(-1, -1), c(1, 1))
  # A vectorised R test (a region_ball() is tested natively where shapes are).
  ball <- region_function(function(m) rowSums(m * m) <= 1, c(-1, -1), c(1, 1),
                          vectorised = TRUE)
  f <- function(p) sum(p * p) <= 1
  pointwise <- region_function(f, c(-1, -1), c(1, 1))
  # A region whose test is a plain R function of one point, which both
  # builds call as it is.
  plain <- structure(list(dim = 2L, lower = c(-1, -1), upper = c(1, 1), contains = f,
                          contains_rows = NULL, cpp = NULL, label = "plain R test"),
                     class = "cobaltWren_region")
  in_box <- function(n) matrix(runif(2 * n, -1, 1), n, 2)
  sample <- disk_data()
  train <- sample$train
  grid <- sample$grid
  none <- matrix(0, 0, 2)
  n_rows <- 1e5
  rows <- in_box(n_rows)
  vec_trees <- if (quick) 4L else 10L
  vec_points <- in_box(vec_trees * 2^10 * 50)
  fn_calls <- (if (quick) 4 else 32) * 2^6 * 50
  p <- c(0.3, -0.4)
  whole_trees <- if (quick) 20L else 100L
  w <- list(
    whole = function() values(fit_of(disk, train, whole_trees, 13, 50), grid),
    grow_1 = function() values(fit_of(disk, none, 20, 13, 1), none),
    grow_33 = function() values(fit_of(disk, none, 20, 13, 33), none),
    eval_13_50_none = function() values(fit_of(everywhere, none, 50, 13, 1), none),
    eval_13_50 = function() values(fit_of(everywhere, none, 50, 13, 1), rows),
    eval_13_300_none = function() values(fit_of(everywhere, none, 300, 13, 1), none),
    eval_13_300 = function() values(fit_of(everywhere, none, 300, 13, 1), rows),
    eval_16_20_none = function() values(fit_of(everywhere, none, 20, 16, 1), none),
    eval_16_20 = function() values(fit_of(everywhere, none, 20, 16, 1), rows),
    count_13_20_none = function() values(fit_of(everywhere, none, 20, 13, 1), none),
    count_13_20 = function() values(fit_of(everywhere, rows, 20, 13, 1), none),
    vectorised = function() values(fit_of(ball, none, vec_trees, 10, 50), none),
    vectorised_test = function() ball$contains_rows(vec_points),
    region_function = function() values(fit_of(pointwise, none, fn_calls / (2^6 * 50), 6, 50),
                                         none),
    r_function = function() values(fit_of(plain, none, fn_calls / (2^6 * 50), 6, 50), none),
    bare_f = function() for (i in seq_len(fn_calls)) f(p)
  )
  sizes <- list(whole_leaves = whole_trees * 2^13, grow_leaves = 20 * 2^13, n_rows = n_rows,
                vec_points = nrow(vec_points), fn_calls = fn_calls, whole_trees = whole_trees)
  assign("bench_workloads", w, globalenv())
  for (name in names(w)) w[[name]]()  # compiles the regions, warms the caches
  list(lib = dirname(system.file(package = "cobaltWren")), sizes = sizes)
}

# The best of `inner` runs in a row: a workload is fast or slow also by
# what the run before it left (memory the allocator kept mapped, the cache,
# R's heap), so each is timed at its best after a run of its own.
child_run <- function(name, inner = 3L) {
  w <- get("bench_workloads", globalenv())[[name]]
  invisible(gc())
  min(vapply(seq_len(inner), function(i) system.time(w(), gcFirst = FALSE)[["elapsed"]], 1))
}
inner_runs <- c(whole = 1L)

# The peak memory of the whole call in a fresh process: in a session that
# has run it before, the allocator reuses what it kept and the peak hides.
# bench_peak_bytes() (bench/peak.cpp) measures it.
bench_source_cpp(file.path("bench", "peak.cpp"))  # built once; the children reuse it
whole_call_peak <- function(libs, n_trees) {
  callr::r(function(n_trees, peak_cpp, cache, disk_data) {
    suppressPackageStartupMessages(library(cobaltWren))
    env <- new.env()
    Rcpp::sourceCpp(peak_cpp, env = env, cacheDir = cache)
    set.seed(1)
    disk <- region_cpp("x[0] * x[0] + x[1] * x[1] <= 1", c(-1, -1), c(1, 1))
    sample <- disk_data()
    train <- sample$train
    grid <- sample$grid
    fit <- structure(list(x = train, region = disk,
                          settings = list(n_trees = as.integer(n_trees), max_depth = 13L,
                                          n_mc = 50L, random_split = TRUE), seed = 1L),
                     class = "cobaltWren_density")
    small <- fit
    small$x <- train[1:10, ]
    small$settings$n_trees <- 1L
    invisible(cobaltWren:::density_values(small, grid[1:10, ]))  # compiles the disk
    invisible(gc())
    env$bench_peak_bytes(function() cobaltWren:::density_values(fit, grid))
  }, list(n_trees = n_trees, peak_cpp = file.path(bench_root, "bench", "peak.cpp"),
          cache = file.path(tempdir(), "cobaltWren-bench"), disk_data = unit_disk_data),
          libpath = libs)
}

# ---- timings, interleaved --------------------------------------------------

sessions <- lapply(builds, function(libs) {
  callr::r_session$new(options = callr::r_session_options(libpath = libs))
})
setups <- lapply(sessions, function(s) s$run(child_setup, list(quick = quick, disk_data = unit_disk_data)))
for (b in names(setups)) cat(sprintf("%-8s cobaltWren from %s\n", b, setups[[b]]$lib))
sizes <- setups$new$sizes

names_w <- c("whole", "grow_1", "grow_33", "eval_13_50_none", "eval_13_50", "eval_13_300_none",
             "eval_13_300", "eval_16_20_none", "eval_16_20", "count_13_20_none", "count_13_20",
             "vectorised", "vectorised_test", "region_function", "r_function", "bare_f")
times <- array(NA_real_, c(reps, length(names_w), 2),
               dimnames = list(NULL, names_w, names(builds)))
for (r in seq_len(reps)) {
  for (name in names_w) {
    inner <- if (name %in% names(inner_runs)) inner_runs[[name]] else 3L
    for (b in names(builds)) {
      times[r, name, b] <- sessions[[b]]$run(child_run, list(name = name, inner = inner))
    }
  }
}
best <- apply(times, c(2, 3), min)
peak_whole <- sapply(names(builds), function(b) {
  min(vapply(1:2, function(i) whole_call_peak(builds[[b]], sizes$whole_trees), numeric(1)))
})

per_leaf <- function(b) {
  s <- (best["grow_33", b] - best["grow_1", b]) / (32 * sizes$grow_leaves)
  c(overhead_ns = (best["grow_1", b] / sizes$grow_leaves - s) * 1e9, sample_ns = s * 1e9)
}
per_point_tree <- function(b, with, without, n_trees) {
  (best[with, b] - best[without, b]) / (sizes$n_rows * n_trees) * 1e9
}
metric <- function(b) {
  leaf <- per_leaf(b)
  c(whole_s = best["whole", b], whole_peak_MB = peak_whole[[b]] / 2^20,
    leaf_overhead_ns = leaf[["overhead_ns"]], sample_ns = leaf[["sample_ns"]],
    eval13_50_ns = per_point_tree(b, "eval_13_50", "eval_13_50_none", 50),
    eval13_300_ns = per_point_tree(b, "eval_13_300", "eval_13_300_none", 300),
    eval16_ns = per_point_tree(b, "eval_16_20", "eval_16_20_none", 20),
    count13_ns = per_point_tree(b, "count_13_20", "count_13_20_none", 20),
    vectorised_ns = best["vectorised", b] / sizes$vec_points * 1e9,
    vectorised_test_ns = best["vectorised_test", b] / sizes$vec_points * 1e9,
    region_function_ns = best["region_function", b] / sizes$fn_calls * 1e9,
    r_function_ns = best["r_function", b] / sizes$fn_calls * 1e9,
    bare_f_ns = best["bare_f", b] / sizes$fn_calls * 1e9)
}
m <- sapply(names(builds), metric)
cat(sprintf(paste("\nBest of %d interleaved repeats, each the best of 3 runs in a row",
                  "(the whole call: of 1)%s\n"), reps, if (quick) ", quick" else ""))
print(data.frame(measure = rownames(m), new = signif(m[, "new"], 4),
                 baseline = signif(m[, "baseline"], 4),
                 new_over_baseline = round(m[, "new"] / m[, "baseline"], 3)), row.names = FALSE)

goal <- function(label, value, ok) cat(sprintf("  %-62s %8.3f  %s\n", label, value,
                                               if (ok) "met" else "MISSED"))
cat("\nGoals\n")
speedup <- m["whole_s", "baseline"] / m["whole_s", "new"]
goal("1. whole call: baseline / new time (>= 3)", speedup, speedup >= 3)
memory <- m["whole_peak_MB", "new"] / m["whole_peak_MB", "baseline"]
goal("1. whole call: new / baseline peak memory (<= 0.25)", memory, memory <= 0.25)
leaf <- m["leaf_overhead_ns", "new"] / m["leaf_overhead_ns", "baseline"]
goal("2. growth overhead per leaf: new / baseline (<= 1/3)", leaf, leaf <= 1 / 3)
for (key in c("eval13_50_ns", "eval16_ns")) {
  r <- m[key, "new"] / m[key, "baseline"]
  goal(sprintf("3. evaluation %s: new / baseline (<= 0.5)", key), r, r <= 0.5)
}
trees <- m["eval13_300_ns", "new"] / m["eval13_50_ns", "new"]
goal("3. evaluation per point per tree, 300 / 50 trees, new (<= 1.2)", trees, trees <= 1.2)
count <- m["count13_ns", "new"] / m["count13_ns", "baseline"]
goal("4. counting at depth 13: new / baseline (<= 0.5)", count, count <= 0.5)
vec <- m["vectorised_ns", "new"] / m["vectorised_test_ns", "new"]
goal("5. vectorised region per point / its test on one matrix (<= 1.5)", vec, vec <= 1.5)
fn <- m["region_function_ns", "new"] / m["bare_f_ns", "new"]
goal("6. region_function() per point / a bare call of f (<= 1.2)", fn, fn <= 1.2)
for (s in sessions) s$close()

# ---- interrupts ---------------------------------------------------------------

# A child starts a call that would run for minutes, says READY, and is sent
# SIGINT a second later; the latency is the time from the signal to the
# child's end (bounded at 60 s, when it is killed).
interrupt_latency <- function(libs, kind) {
  p <- callr::r_bg(function(kind) {
    suppressPackageStartupMessages(library(cobaltWren))
    fit_of <- function(region, x, n_trees, max_depth, n_mc) {
      structure(list(x = x, region = region,
                     settings = list(n_trees = as.integer(n_trees),
                                     max_depth = as.integer(max_depth),
                                     n_mc = as.integer(n_mc), random_split = TRUE),
                     seed = 1L), class = "cobaltWren_density")
    }
    none <- matrix(0, 0, 2)
    many <- matrix(runif(2e6, -1, 1), 1e6, 2)
    disk <- region_cpp("x[0] * x[0] + x[1] * x[1] <= 1", c(-1, -1), c(1, 1))
    fit <- switch(kind,
                  compiled = fit_of(disk, none, 1, 0, 2e9),
                  r_function = fit_of(region_function(function(p) sum(p^2) <= 1, c(-1, -1),
                                                      c(1, 1)), none, 1, 0, 2e9),
                  vectorised = fit_of(region_ball(c(0, 0), 1), none, 1000, 0, 2e7),
                  counting = fit_of(disk, many, 5000, 4, 1),
                  evaluation = fit_of(disk, none, 5000, 4, 1))
    points <- if (kind == "evaluation") many else none
    cobaltWren:::density_values(fit_of(disk, none, 1, 0, 1), none)  # compiles the disk
    cat("READY\n")
    res <- tryCatch(cobaltWren:::density_values(fit, points), interrupt = function(e) "interrupted")
    if (identical(res, "interrupted")) res else "finished"
  }, list(kind = kind), libpath = libs, stdout = "|")
  seen <- character()
  deadline <- Sys.time() + 120
  while (!any(seen == "READY") && p$is_alive() && Sys.time() < deadline) {
    p$poll_io(200)
    seen <- c(seen, p$read_output_lines())
  }
  Sys.sleep(1)
  t0 <- Sys.time()
  p$interrupt()
  p$wait(60000)
  latency <- as.numeric(Sys.time() - t0, units = "secs")
  if (p$is_alive()) {
    p$kill()
    return(Inf)
  }
  if (!identical(p$get_result(), "interrupted")) return(NA_real_)  # ended before the signal
  latency
}
kinds <- c("compiled", "r_function", "vectorised", "counting", "evaluation")
latency <- sapply(names(builds), function(b) {
  vapply(kinds, function(k) interrupt_latency(builds[[b]], k), numeric(1))
})
cat("\nInterrupt latency, seconds from SIGINT to the end of the child\n")
print(round(latency, 2))
goal("7. slowest reaction to an interrupt, new (<= 1 s)", max(latency[, "new"]),
     max(latency[, "new"]) <= 1)
