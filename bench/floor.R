# Growth with a compiled predicate against its floor: the same 32-bit outputs
# drawn with std::mt19937, the same coordinates and the same membership test
# inline, with no tree, no cells and no callback (floor.cpp). Both as ns per
# Monte Carlo sample; growth also pays its inner-node draws, leaf cells and
# the predicate's indirect call. Then the whole heavy call against the sum of
# its parts' floors (below), along each path of the bulk draws.
#
#   [COBALTWREN_BASELINE_LIB=<library>] Rscript bench/floor.R [--quick]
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

# ---- The whole call against its floor ---------------------------------------
#
# The heavy call: d = 2, 10^5 training points in the unit disk, a 512 x 512
# grid, 100 trees of depth 13, n_mc = 50, the disk compiled with
# region_cpp(). Its floor is the sum of what no implementation of the same
# forest avoids, each part timed on its own in bench/floor.cpp: the call's
# engine outputs drawn and turned into coordinates in bulk along the best
# path (bench_floor_draws), one call of the compiled disk per Monte Carlo
# sample (bench_floor_predicate), and the descents of counting and of
# evaluation through flat trees of the same depth (bench_floor_descents).
# The call without the grid (growth and counting) is held to the floor's
# first three parts.
#
# Each path of this build runs in a child session of its own, forced with
# COBALTWREN_SIMD (avx2 falls back to sse2 on a processor without it), and,
# with COBALTWREN_BASELINE_LIB=<library>, another build beside them; the
# rounds are interleaved and the best of each counts.
heavy_trees <- if (quick) 20L else 100L
heavy_reps <- if (quick) 2L else 5L
# The heavy call itself: 13 levels over the compiled unit disk, 50 Monte
# Carlo points a leaf. The child processes get it as an argument.
heavy_forest <- function(train, grid, n_trees, predicate) {
  cobaltWren:::forest_native(train = train, eval_points = grid, predicate = predicate,
                             max_depth = 13L, n_trees = n_trees, lower = c(-1, -1),
                             upper = c(1, 1), n_mc = 50L, seed = 1L, random_split = TRUE)
}
heavy_setup <- function(floor_cpp, cache, n_trees, disk_data, forest) {
  suppressPackageStartupMessages(library(cobaltWren))
  env <- new.env()
  # Another build may not have the bulk draws' header: it gets no floor.
  if (!is.null(floor_cpp)) Rcpp::sourceCpp(floor_cpp, env = env, cacheDir = cache)
  set.seed(1)
  disk <- region_cpp("x[0] * x[0] + x[1] * x[1] <= 1", c(-1, -1), c(1, 1))
  predicate <- cobaltWren:::region_native_predicate(disk)
  sample <- disk_data()
  train <- sample$train
  grid <- sample$grid
  none <- matrix(0, 0, 2)
  heavy <- function(eval_points = grid) forest(train, eval_points, n_trees, predicate)
  without_grid <- function() heavy(none)
  leaves <- n_trees * 2^13
  floor_parts <- function() {
    words <- n_trees * ((2^13 - 1) * 3 + 2^13 * 2 * 2 * 50)
    c(draws = env$bench_floor_draws(words, 2L, 1L)[[2]],
      predicate = env$bench_floor_predicate(predicate, leaves * 50, 2L, 1L)[[2]],
      env$bench_floor_descents(train, grid, 13L, n_trees, 1L)[2:3])
  }
  assign("heavy_bench", list(heavy = heavy, without_grid = without_grid, floor_parts = floor_parts),
         globalenv())
  invisible(heavy())
  list(path = if (is.null(floor_cpp)) "" else env$bench_draw_path(), sum = sum(heavy()),
       lib = dirname(system.file(package = "cobaltWren")))
}
heavy_round <- function(what) {
  b <- get("heavy_bench", globalenv())
  invisible(gc())
  if (what == "floor") {
    parts <- b$floor_parts()
    names(parts) <- c("draws", "predicate", "counting", "evaluation")
    return(parts)
  }
  f <- if (what == "call") b$heavy else b$without_grid
  min(vapply(1:2, function(i) system.time(f(), gcFirst = FALSE)[["elapsed"]], 1))
}

this_lib <- dirname(system.file(package = "cobaltWren"))
lib_rest <- setdiff(normalizePath(.libPaths()), normalizePath(this_lib))
heavy_builds <- list(avx2 = c(this_lib, lib_rest), sse2 = c(this_lib, lib_rest),
                     scalar = c(this_lib, lib_rest))
heavy_env <- c(avx2 = "avx2", sse2 = "sse2", scalar = "scalar")
baseline_lib <- Sys.getenv("COBALTWREN_BASELINE_LIB")
if (nzchar(baseline_lib)) {
  heavy_builds$baseline <- c(baseline_lib, lib_rest)
  heavy_env[["baseline"]] <- ""
}
heavy_sessions <- lapply(names(heavy_builds), function(b) {
  callr::r_session$new(options = callr::r_session_options(
    libpath = heavy_builds[[b]], env = c(COBALTWREN_SIMD = heavy_env[[b]])))
})
names(heavy_sessions) <- names(heavy_builds)
floor_cpp <- file.path(bench_root, "bench", "floor.cpp")
cache <- file.path(tempdir(), "cobaltWren-bench")
heavy_info <- lapply(names(heavy_sessions), function(b) {
  heavy_sessions[[b]]$run(heavy_setup, list(floor_cpp = if (b != "baseline") floor_cpp,
                                            cache = cache, n_trees = heavy_trees,
                                            disk_data = unit_disk_data, forest = heavy_forest))
})
names(heavy_info) <- names(heavy_sessions)
stopifnot(length(unique(vapply(heavy_info, `[[`, 1, "sum"))) == 1)  # the same densities
heavy_t <- matrix(NA_real_, heavy_reps, length(heavy_sessions),
                  dimnames = list(NULL, names(heavy_sessions)))
growth_t <- heavy_t
floor_t <- list()
for (r in seq_len(heavy_reps)) {
  for (b in names(heavy_sessions)) {
    heavy_t[r, b] <- heavy_sessions[[b]]$run(heavy_round, list("call"))
    growth_t[r, b] <- heavy_sessions[[b]]$run(heavy_round, list("without grid"))
  }
  floor_t[[r]] <- heavy_sessions$avx2$run(heavy_round, list("floor"))
  floor_t[[r]][["draws_sse2"]] <- heavy_sessions$sse2$run(heavy_round, list("floor"))[["draws"]]
}
for (s in heavy_sessions) s$close()
floor_best <- apply(do.call(rbind, floor_t), 2, min)
floor_s <- sum(floor_best[c("draws", "predicate", "counting", "evaluation")])
heavy_best <- apply(heavy_t, 2, min)
growth_best <- apply(growth_t, 2, min)
floor_growth_s <- sum(floor_best[c("draws", "predicate", "counting")])
cat(sprintf("\nThe whole call (%d trees) against its floor, best of %d interleaved rounds\n",
            heavy_trees, heavy_reps))
cat(sprintf("floor, s: %.3f = draws %.3f (along %s; along sse2 %.3f) + predicate %.3f + counting %.3f + evaluation %.3f\n",
            floor_s, floor_best[["draws"]], heavy_info$avx2$path, floor_best[["draws_sse2"]],
            floor_best[["predicate"]], floor_best[["counting"]], floor_best[["evaluation"]]))
heavy_res <- data.frame(build = names(heavy_best),
                        path = vapply(heavy_info, `[[`, "", "path"),
                        call_s = heavy_best, call_over_floor = heavy_best / floor_s,
                        without_grid_s = growth_best,
                        without_grid_over_floor = growth_best / floor_growth_s)
if (!is.null(heavy_info$baseline)) heavy_res$path[heavy_res$build == "baseline"] <- "(its own)"
print(format(heavy_res, digits = 3), row.names = FALSE, width = 160)
cat(sprintf(paste("(without the grid: growth and counting only, against the floor's draws,",
                  "predicate and counting, %.3f s)\n"), floor_growth_s))
cat(sprintf("goal call <= 1.25 x floor (path %s): %s (%.2f)\n", heavy_info$avx2$path,
            if (heavy_best[["avx2"]] <= 1.25 * floor_s) "met" else "MISSED",
            heavy_best[["avx2"]] / floor_s))

# The heavy call's peak memory in a fresh process (bench/peak.cpp: VmHWM
# during the call minus VmRSS before it), this build and the other one.
bench_source_cpp(file.path("bench", "peak.cpp"))  # built once; the children reuse it
heavy_peak_mb <- function(libs) {
  callr::r(function(peak_cpp, cache, n_trees, disk_data, forest) {
    suppressPackageStartupMessages(library(cobaltWren))
    env <- new.env()
    Rcpp::sourceCpp(peak_cpp, env = env, cacheDir = cache)
    set.seed(1)
    disk <- region_cpp("x[0] * x[0] + x[1] * x[1] <= 1", c(-1, -1), c(1, 1))
    predicate <- cobaltWren:::region_native_predicate(disk)
    sample <- disk_data()
    train <- sample$train
    grid <- sample$grid
    call <- function(train, grid, n_trees) forest(train, grid, n_trees, predicate)
    invisible(call(train[1:10, ], grid[1:10, ], 1L))
    invisible(gc())
    env$bench_peak_bytes(function() call(train, grid, n_trees)) / 2^20
  }, list(peak_cpp = file.path(bench_root, "bench", "peak.cpp"), cache = cache,
          n_trees = heavy_trees, disk_data = unit_disk_data, forest = heavy_forest),
    libpath = libs)
}
peaks <- sapply(intersect(c("avx2", "baseline"), names(heavy_builds)), function(b) {
  min(vapply(1:2, function(i) heavy_peak_mb(heavy_builds[[b]]), numeric(1)))
})
cat(sprintf("peak MB of the whole call: %s\n",
            paste(sprintf("%s %.2f", names(peaks), peaks), collapse = ", ")))
