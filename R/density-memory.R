# The guards a forest passes before anything is grown: the memory one call
# of the estimator takes and the limit it must stay under
# (check_forest_memory()), and the scale of the box, where the estimator's
# double arithmetic holds (check_density_scale()).

# Every tree is complete, so the size of a call is known before the first
# tree is grown: refusing a forest that cannot fit beats a long growth that
# ends in std::bad_alloc (or in swapping). `n_eval` is the number of rows
# predict() evaluates by default, the training points.
check_forest_memory <- function(n_trees, max_depth, region, n_mc, n_train, n_eval = n_train,
                                call = sys.call(-1L)) {
  needed <- forest_memory_bytes(n_trees, max_depth, region$dim, n_mc, n_train, n_eval,
                                predicate_kind(region))
  limit <- forest_memory_limit(call)
  if (needed > limit) {
    abort_bad_input(sprintf(paste0(
      "A forest of %d trees of depth %d in %d dimensions with %s per leaf ",
      "needs about %s (%.0f bytes) for its trees, their indexes and its working copies, ",
      "more than the limit of %s (%.0f bytes).\n",
      "Lower `max_depth` or `n_trees`, or raise the limit with ",
      "options(cobaltWren.max_forest_bytes = <bytes>)."),
      n_trees, max_depth, region$dim, monte_carlo_points(n_mc), format_bytes(needed), needed,
      format_bytes(limit),
      limit),
      "cobaltWren_forest_too_large", call)
  }
  invisible(needed)
}

# How the region's predicate reaches the estimator (region_native_predicate()):
# compiled code tests the points of a compiled condition and of a shape, R
# the points of the other two kinds.
predicate_kind <- function(region) {
  switch(region_kind(region),
         cpp = ,
         shape = "compiled",
         vectorised = "vectorised",
         "function" = "pointwise")
}

# Bytes glibc's malloc sets aside for a request of `bytes`: an 8-byte chunk
# header, rounded up to 16, at least 32.
heap_chunk_bytes <- function(bytes) {
  pmax(32, ceiling((bytes + 8) / 16) * 16)
}

# Estimated peak bytes of one call with `n_train` training and `n_eval`
# evaluation rows in `d` dimensions, for a predicate of `kind` ("compiled",
# "vectorised" or "pointwise"). What the estimator holds at once:
# - every tree as its index: per inner node its split value and dimension
#   (a byte when d <= 256, else 4), per leaf one double, its term;
# - while the trees are grown: the one tree being grown and counted (48-byte
#   nodes, 72-byte leaf cells with two corner vectors of d doubles each, and
#   per leaf a cell pointer and a count) and the training rows inside the
#   box, copied row by row with their row numbers;
# - then, while they are evaluated: the density vector and one block of at
#   most 65536 evaluation rows with their sums;
# - for an R function, what R allocates for its calls and only frees at its
#   next collection, up to R's default trigger of 64 MiB: for a vectorised
#   one, per batch of Monte Carlo points (at most 1 MiB of coordinates, see
#   forest_leaf_batch.h) the matrix, the verdicts and 4 + 4d vectors of the
#   batch's rows for what the function computes on them, and besides the
#   batch itself and a copy of a last partial batch; for a per-point one,
#   about 500 bytes per call.
forest_memory_bytes <- function(n_trees, max_depth, d, n_mc = 1, n_train = 0, n_eval = n_train,
                                kind = "compiled") {
  leaves <- 2^max_depth
  inner <- leaves - 1
  index <- heap_chunk_bytes(8 * inner) + heap_chunk_bytes(if (d <= 256) inner else 4 * inner) +
    heap_chunk_bytes(8 * leaves)
  cell <- 72 + 2 * heap_chunk_bytes(8 * d)
  tree <- (2 * leaves - 1) * 48 + leaves * (cell + 8 + 4)
  training <- n_train * (8 * d + 4)
  block <- min(n_eval, 65536)
  evaluation <- 8 * n_eval + block * (8 * d + 4 + 8)
  points <- n_trees * leaves * max(n_mc, 0)
  r_calls <- 0
  if (kind == "vectorised") {
    rows <- min(max(1, floor(2^20 / (8 * max(d, 1)))), leaves * max(n_mc, 1))
    per_batch <- rows * (8 * d + 8 + (4 + 4 * d) * 8)
    r_calls <- 2 * rows * 8 * d + min(2^26, max(1, ceiling(points / rows)) * per_batch)
  } else if (kind == "pointwise") {
    r_calls <- min(2^26, 500 * points)
  }
  # The training copy and the grown tree go before the densities come.
  n_trees * index + r_calls + max(tree + training, evaluation)
}

# ---- a depth's selection -----------------------------------------------------------

# R vectors a selection leaves to R's collector are collected once they pass
# this many bytes (selection_collector()).
selection_garbage_bytes <- 32 * 2^20

# Bytes of R vectors that one fold of a selection leaves behind
# (score_depth()): the fold's mask and its negation, its training rows, the
# two groups' densities, and the held-out and integral terms computed from
# them.
selection_fold_garbage_bytes <- function(sizes) {
  vector_bytes(4 * sizes$n) * 2 + vector_bytes(8 * sizes$d * sizes$n_train) +
    2 * vector_bytes(8 * sizes$n_eval) + 4 * vector_bytes(8 * sizes$n_held) +
    5 * vector_bytes(8 * sizes$n_integral_inside) + vector_bytes(4 * sizes$n_integral_inside)
}

# Bytes that one depth's default n_mc leaves (default_n_mc(): its test
# points in the sampled leaves, the vectors that place them and their
# verdicts), nothing for a region that fills its box.
selection_depth_garbage_bytes <- function(sizes, region) {
  if (region_fills_box(region)) return(0)
  integral_bias_budget(region) * (40 * sizes$d + 60)
}

# Bytes left before the first depth: the copies of the checks, the
# locations' keys (a string of d hexadecimal numbers per point, and one
# column of them per coordinate) and the integral's drawn points.
selection_setup_garbage_bytes <- function(sizes) {
  d <- sizes$d
  n <- sizes$n
  2 * vector_bytes(8 * d * n) + n * (d * 80 + 256) + d * vector_bytes(8 * n) +
    2 * vector_bytes(8 * d * sizes$n_integral)
}

# Estimated peak bytes of a selection while it scores `depth`, the
# `scored`-th depth, with `sizes` from selection_sizes():
# - what it keeps: the points' folds and membership, the integral's points
#   inside the region and every fold's evaluation rows (its held-out points
#   and the integral's);
# - the R vectors it left so far, which selection_collector() collects
#   once they pass selection_garbage_bytes: those of its set-up, of each
#   depth's n_mc and of each fold;
# - one call of the estimator with the group's trees on the largest fold.
selection_memory_bytes <- function(sizes, depth, n_mc, kind, scored, region = NULL) {
  d <- sizes$d
  kept <- 2 * vector_bytes(4 * sizes$n) + vector_bytes(8 * d * sizes$n_integral_inside) +
    sizes$folds * vector_bytes(8 * d * sizes$n_integral_inside) +
    vector_bytes(8 * d * sizes$n_inside) + 4 * vector_bytes(4 * sizes$n_integral)
  fold <- selection_fold_garbage_bytes(sizes)
  per_depth <- if (is.null(region)) 0 else selection_depth_garbage_bytes(sizes, region)
  left <- selection_setup_garbage_bytes(sizes) + scored * (per_depth + sizes$folds * fold)
  garbage <- min(left, selection_garbage_bytes + max(fold, per_depth))
  call <- forest_memory_bytes(sizes$group_trees, depth, d, n_mc, sizes$n_train, sizes$n_eval,
                              kind)
  kept + garbage + call
}

# A selection whose next depth would not fit under the limit is refused
# like a forest.
check_selection_memory <- function(sizes, depth, region, n_mc, scored, call = sys.call(-1L)) {
  needed <- selection_memory_bytes(sizes, depth, n_mc, predicate_kind(region), scored, region)
  limit <- forest_memory_limit(call)
  if (needed > limit) {
    abort_bad_input(sprintf(paste0(
      "Choosing the depth by cross-validation needs about %s (%.0f bytes) at depth %d ",
      "(%d folds of %d points in %d dimensions, %d integral points), more than the limit of ",
      "%s (%.0f bytes).\n",
      "Give `max_depth` or `depths` up to a lower depth, or raise the limit with ",
      "options(cobaltWren.max_forest_bytes = <bytes>)."),
      format_bytes(needed), needed, depth, sizes$folds, sizes$n, sizes$d, sizes$n_integral,
      format_bytes(limit), limit),
      "cobaltWren_forest_too_large", call)
  }
  invisible(needed)
}

# Bytes R takes for a vector of `bytes` of data: a 48-byte header (large
# vectors are allocated one by one, through malloc).
vector_bytes <- function(bytes) heap_chunk_bytes(48 + bytes)

# The limit, from the option, checked like an argument.
forest_memory_limit <- function(call = sys.call(-1L)) {
  limit <- getOption("cobaltWren.max_forest_bytes", 2^32)
  if (!is.numeric(limit) || length(limit) != 1L || is.na(limit) || limit <= 0) {
    abort_bad_input(
      sprintf("Option `cobaltWren.max_forest_bytes` must be one positive number of bytes, not %s.",
              describe(limit)),
      "cobaltWren_bad_option", call)
  }
  as.double(limit)
}

format_bytes <- function(bytes) {
  units <- c("bytes", "KiB", "MiB", "GiB", "TiB", "PiB")
  power <- if (bytes < 1024) 0 else min(floor(log(bytes, 1024)), length(units) - 1)
  if (power == 0) return(sprintf("%.0f bytes", bytes))
  sprintf("%.1f %s", bytes / 1024^power, units[power + 1])
}

# The estimator divides each leaf's count by n_train x the leaf's effective
# volume, in doubles. Past the ends of the double range that arithmetic no
# longer holds: a box volume or an n_train x volume beyond the largest
# double makes densities 0, and leaves whose widths or one-point effective
# volumes fall below the smallest normal double lose their precision (or
# become 0). Midpoint splits halve lower + upper of a cell, which overflows
# for coordinates beyond half the largest double. Such scales are refused.
check_density_scale <- function(region, n_train, max_depth, n_mc, random_split,
                                names = density_part_names(), call = sys.call(-1L)) {
  largest <- .Machine$double.xmax
  smallest <- .Machine$double.xmin
  volume <- box_volume(region$lower, region$upper)
  widths <- region$upper - region$lower
  refuse <- function(problem, advice) {
    abort_bad_input(sprintf("The bounding box of `%s`, %s, %s. %s", names[["region"]],
                            format_box(region$lower, region$upper), problem, advice),
                    "cobaltWren_bad_scale", call)
  }
  rescale <- "Rescale the coordinates (measure them in other units) to bring the box's volume nearer 1."
  fewer <- sprintf("Lower `%s` or `%s`, or rescale the coordinates.", names[["max_depth"]],
                   names[["n_mc"]])
  if (!is.finite(volume)) {
    refuse(sprintf("has a volume beyond the largest double (%s)", format_number(largest)), rescale)
  }
  if (volume < smallest) {
    refuse(sprintf("has volume %s, below the smallest normal double (%s)", format_number(volume),
                   format_number(smallest)), rescale)
  }
  if (!is.finite(n_train * volume)) {
    refuse(sprintf(paste("has volume %s: times the %d training points of `%s` that is beyond the",
                         "largest double (%s), and every density would be 0"),
                   format_number(volume), n_train, names[["x"]], format_number(largest)),
           rescale)
  }
  thin <- which(widths * 2^-max_depth < smallest)
  if (length(thin)) {
    j <- thin[1L]
    refuse(sprintf(paste("is %s wide in coordinate %d: halved %d times (`%s`) that is below the",
                         "smallest normal double (%s)"),
                   format_number(widths[j]), j, max_depth, names[["max_depth"]],
                   format_number(smallest)), fewer)
  }
  one_point <- volume * 2^-max_depth / n_mc
  if (one_point < smallest) {
    refuse(sprintf(paste("has volume %s: one Monte Carlo point of %d (`%s`) in a leaf at depth %d",
                         "(`%s`) stands for a volume of %s, below the smallest normal double (%s)"),
                   format_number(volume), n_mc, names[["n_mc"]], max_depth, names[["max_depth"]],
                   format_number(one_point), format_number(smallest)), fewer)
  }
  if (!random_split && !all(is.finite(2 * pmax(abs(region$lower), abs(region$upper))))) {
    refuse(sprintf(paste("has coordinates beyond half the largest double (%s): midpoint splits",
                         "add a cell's lower and upper bound, which would overflow"),
                   format_number(largest / 2)),
           sprintf("Use random splits (`%s = TRUE`) or rescale the coordinates.",
                   names[["random_split"]]))
  }
  invisible(volume)
}

# The volume of the box [lower, upper] as the estimator computes it: the
# widths multiplied up from 1.0 in increasing dimension (prod() would
# accumulate in long double and round differently).
box_volume <- function(lower, upper) Reduce(`*`, upper - lower, 1.0)
