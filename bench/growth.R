# What tree growth and evaluation cost, as ratios measured in one run.
#
#   Rscript bench/growth.R [--quick]
#
# 1. Compiled predicate (the unit disk): growth time per Monte Carlo sample
#    against a floor loop in C++ that draws the same kind of 32-bit outputs
#    from std::mt19937 and runs the same inline test (goal: within 2x).
# 2. R-function predicate: time per predicate call during growth against a
#    plain R `for` loop calling the same function on a vector as many times
#    (goal: no worse). The vectorised kind is shown beside it.
# 3. Evaluation: time per (row, tree), and R's allocations during counting
#    and evaluation, from Rprofmem: a forest with 64 times the trees must not
#    allocate more (no R vector per row or per (row, tree)).
#
# The compiled predicates and the floor loop come from the test fixture
# tests/testthat/cpp/compiled_predicates.cpp.
source(file.path("bench", "common.R"))
bench_source_cpp(file.path("tests", "testthat", "cpp", "compiled_predicates.cpp"))

# Densities over the unit disk's box [-1, 1]^2. Times are the best of three
# runs, each after a collection, unless said otherwise.
disk_rfde <- function(train, eval_points, predicate, max_depth, n_trees, n_mc) {
  rfde(train, eval_points, predicate, max_depth, n_trees, c(-1, -1), c(1, 1), n_mc)
}
ns <- function(seconds, n) sprintf("%8.1f ns", 1e9 * seconds / n)

one_row <- matrix(0, 1, 2)
no_rows <- matrix(0, 0, 2)

cat("cobaltWren growth benchmark", if (quick) "(quick)", "\n")
cat(R.version.string, "|", Sys.info()[["machine"]], "\n\n")

# ---- 1. compiled predicate against the floor loop ----
depth <- 10L
n_trees <- if (quick) 2L else 8L
n_mc <- 500L
samples <- n_trees * 2^depth * n_mc
disk <- compiled_predicate("unit_disk")
t_forest <- best_time(disk_rfde(one_row, no_rows, disk, depth, n_trees, n_mc), reps = 3,
                      gc_first = TRUE)
t_floor <- best_time(floor_unit_disk_hits(1L, samples, c(-1, -1), c(1, 1)), reps = 3,
                     gc_first = TRUE)
hits <- floor_unit_disk_hits(1L, samples, c(-1, -1), c(1, 1))
cat("1. compiled unit disk,", format(samples, big.mark = ","), "Monte Carlo samples",
    sprintf("(%d trees of depth %d, n_mc %d, d = 2)\n", n_trees, depth, n_mc))
cat("   forest growth per sample ", ns(t_forest, samples), "\n")
cat("   floor loop per sample    ", ns(t_floor, samples),
    sprintf("  (hit fraction %.4f, pi/4 = %.4f)\n", hits / samples, pi / 4))
cat(sprintf("   ratio forest / floor      %8.2f   (goal: <= 2)\n\n", t_forest / t_floor))

# ---- 2. R predicate against a plain R loop ----
r_disk <- function(p) p[1] * p[1] + p[2] * p[2] <= 1
depth <- 8L
n_trees <- if (quick) 1L else 4L
n_mc <- 200L
calls <- n_trees * 2^depth * n_mc
plain_loop <- function(f, n) {
  p <- c(0.3, -0.4)
  for (i in seq_len(n)) f(p)
  invisible(NULL)
}
vectorised <- vectorised_predicate(function(m) m[, 1] * m[, 1] + m[, 2] * m[, 2] <= 1)
# R's evaluator is noisy on a shared machine: more repetitions here.
t_forest_r <- best_time(disk_rfde(one_row, no_rows, r_disk, depth, n_trees, n_mc), reps = 5,
                        gc_first = TRUE)
t_loop <- best_time(plain_loop(r_disk, calls), reps = 5, gc_first = TRUE)
t_vectorised <- best_time(disk_rfde(one_row, no_rows, vectorised, depth, n_trees, n_mc),
                          reps = 3, gc_first = TRUE)
stopifnot(identical(disk_rfde(one_row, one_row, r_disk, depth, n_trees, n_mc),
                    disk_rfde(one_row, one_row, vectorised, depth, n_trees, n_mc)))
cat("2. R unit disk,", format(calls, big.mark = ","), "predicate calls",
    sprintf("(%d trees of depth %d, n_mc %d)\n", n_trees, depth, n_mc))
cat("   forest growth per call   ", ns(t_forest_r, calls), "\n")
cat("   plain R for loop per call", ns(t_loop, calls), "\n")
cat(sprintf("   ratio forest / loop       %8.2f   (goal: <= 1)\n", t_forest_r / t_loop))
cat("   vectorised, per sample   ", ns(t_vectorised, calls),
    sprintf("  (%.1fx faster than per call, same densities)\n\n", t_forest_r / t_vectorised))

# ---- 3. evaluation: time per (row, tree) and R allocations ----
depth <- 6L
n_mc <- 4L
n_eval <- if (quick) 2e4 else 1e5
n_train <- if (quick) 2e4 else 1e5
grid <- function(n) {
  i <- seq_len(n)
  cbind(sin(1.3 * i), cos(2.1 * i + 0.4))
}
train <- grid(n_train)
eval_points <- grid(n_eval + 7)[-(1:7), ]

# Rprofmem lines written while `expr` runs: "new page" lines are fresh pages
# of small vectors, numbered lines large vectors.
allocations <- function(expr) {
  file <- tempfile()
  Rprofmem(file, threshold = 0)
  force(expr)
  Rprofmem(NULL)
  lines <- readLines(file)
  unlink(file)
  c(new_pages = sum(grepl("^new page", lines)),
    large_vectors = sum(grepl("^[0-9]+ ?:", lines)))
}

count <- function(n, ...) format(n, big.mark = ",", scientific = FALSE, ...)
cat("3. evaluation and counting,", count(n_eval), "evaluation rows,", count(n_train),
    "training rows, depth", depth, "\n")
for (trees in c(1L, 64L)) {
  t_grow <- best_time(disk_rfde(no_rows, no_rows, disk, depth, trees, n_mc), reps = 3,
                      gc_first = TRUE)
  t_count <- best_time(disk_rfde(train, no_rows, disk, depth, trees, n_mc), reps = 3,
                       gc_first = TRUE)
  t_eval <- best_time(disk_rfde(no_rows, eval_points, disk, depth, trees, n_mc), reps = 3,
                      gc_first = TRUE)
  cat(sprintf("   %2d tree(s): per (row, tree) counting %s, evaluation %s\n", trees,
              ns(t_count - t_grow, n_train * trees), ns(t_eval - t_grow, n_eval * trees)))
  # The same forest with no rows, with the rows, and with every row twice:
  # what counting and evaluation allocate is the difference.
  for (times in 0:2) {
    rows_train <- train[rep(seq_len(n_train), times), , drop = FALSE]
    rows_eval <- eval_points[rep(seq_len(n_eval), times), , drop = FALSE]
    gc()
    a <- allocations(disk_rfde(rows_train, rows_eval, disk, depth, trees, n_mc))
    cat(sprintf("              %s rows: R allocations %3d new pages, %d large vectors\n",
                count(times * n_eval, width = 9), a[["new_pages"]],
                a[["large_vectors"]]))
  }
}
cat("   (growth makes one small point vector per leaf; of the large vectors one is R's\n",
    "   saved seed, written when the random-number bracket closes, and the other, with\n",
    "   rows, the result. An R vector per row or per (row, tree) would add thousands\n",
    "   of new pages, growing with the rows and the trees.)\n")
