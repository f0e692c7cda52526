# Cost of counting training rows into a tree, from R.
#
#   Rscript bench/counting.R [--quick]
#
# 1. drop_samples_down_tree on a hand-built tree through the test fixture
#    tests/testthat/cpp/tree_fixture.cpp: ns per (row, tree level), and the R
#    allocations made while counting 1000 and 200000 rows, read from Rprofmem
#    (R reports every new page of small vectors there, so a per-row R vector
#    shows up as pages that grow with the rows; the fixture's one-vector-per-row
#    query is run the same way as a control).
# 2. The same through the density entry point: the time of a call with n
#    training rows minus that of a call with none (same seed, so the same
#    trees), divided by n x trees x depth.
#
# Times are from one run on one machine: compare them, don't quote them alone.
source(file.path("bench", "common.R"))

fx <- new.env()
bench_source_cpp(file.path("tests", "testthat", "cpp", "tree_fixture.cpp"), env = fx)

d <- 3L
depth <- 10L
n <- if (quick) 50000L else 200000L
box_lower <- rep(0, d)
box_upper <- rep(1, d)

# A complete tree in depth-first order with random splits inside each region.
random_tree <- function(depth, lower, upper) {
  dims <- integer(0)
  values <- numeric(0)
  grow <- function(level, lower, upper) {
    if (level == 0L) {
      dims <<- c(dims, -1L)
      values <<- c(values, 0)
      return(invisible())
    }
    k <- sample.int(d, 1L)
    v <- stats::runif(1L, lower[k], upper[k])
    dims <<- c(dims, k - 1L)
    values <<- c(values, v)
    left_upper <- upper
    left_upper[k] <- v
    grow(level - 1L, lower, left_upper)
    right_lower <- lower
    right_lower[k] <- v
    grow(level - 1L, right_lower, upper)
  }
  grow(depth, lower, upper)
  fx$hand_tree(dims, values, lower, upper)
}

set.seed(1)
tree <- random_tree(depth, box_lower, box_upper)
rows <- matrix(stats::runif(n * d, -0.01, 1.01), ncol = d)

cat(sprintf("d = %d, depth %d, %d rows (%.1f%% outside the box)\n", d, depth, n,
            100 * mean(rowSums(rows < 0 | rows > 1) > 0)))

t_drop <- best_time(fx$tree_drop(tree, rows, box_lower, box_upper), reps = 10, gc_first = TRUE)
cat(sprintf("fixture drop_samples_down_tree:   %6.2f ns per (row, tree level)\n",
            1e9 * t_drop / (n * depth)))

# R allocations while counting, by Rprofmem.
profile_lines <- function(expr) {
  log <- tempfile(fileext = ".txt")
  gc()
  utils::Rprofmem(log, threshold = 0)
  force(expr)
  utils::Rprofmem(NULL)
  lines <- if (file.exists(log)) readLines(log) else character(0)
  c(new_pages = sum(grepl("new page", lines)), large_vectors = sum(!grepl("new page", lines)))
}
for (m in c(1000L, n)) {
  sub <- rows[seq_len(m), , drop = FALSE]
  counted <- profile_lines(fx$tree_drop(tree, sub, box_lower, box_upper))
  control <- profile_lines(fx$tree_leaves_of_rows(tree, sub))
  cat(sprintf(paste0("R allocations, %6d rows: counting %d new pages, %d large vectors",
                     " | control (an R vector per row) %d new pages\n"),
              m, counted[["new_pages"]], counted[["large_vectors"]], control[["new_pages"]]))
}

# The same counting inside the density entry point.
n_trees <- 5L
train <- rows
no_train <- rows[0, , drop = FALSE]
no_eval <- matrix(numeric(0), 0, d)
inside <- function(x) TRUE
call_density <- function(train) {
  rfde(train, no_eval, inside, depth, n_trees, box_lower, box_upper, 1L, seed = 7L)
}
t_with <- best_time(call_density(train), reps = 5, gc_first = TRUE)
t_without <- best_time(call_density(no_train), reps = 5, gc_first = TRUE)
cat(sprintf("entry point, %d trees:             %6.2f ns per (row, tree level)\n", n_trees,
            1e9 * (t_with - t_without) / (n * n_trees * depth)))
