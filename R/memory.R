# Memory taken by a grown forest. All trees stay in memory until the last
# evaluation row is done, and every tree is complete, so the size is known
# before the first tree is grown: refusing a forest that cannot fit is
# better than a long growth that ends in std::bad_alloc (or in swapping).

# Bytes glibc's malloc sets aside for a request of `bytes`: an 8-byte chunk
# header, rounded up to 16, at least 32.
heap_chunk_bytes <- function(bytes) {
  pmax(32, ceiling((bytes + 8) / 16) * 16)
}

# Estimated bytes for the nodes and leaf cells of `n_trees` trees of depth
# `max_depth` in `d` dimensions. A node (split dimension and value, the
# owner of its cell and of its two children, the leaf flag) is 48 bytes; a
# leaf cell holds two corner vectors of `d` doubles (24 bytes each plus
# their heap blocks), the two volumes and the count. For the evaluation
# every tree is also copied into two flat arrays: a 16-byte split per inner
# node and one double per leaf.
forest_memory_bytes <- function(n_trees, max_depth, d) {
  node_bytes <- heap_chunk_bytes(48)
  cell_bytes <- heap_chunk_bytes(2 * 24 + 2 * 8 + 8) + 2 * heap_chunk_bytes(8 * d)
  leaves <- 2^max_depth
  nodes <- 2 * leaves - 1
  index_bytes <- heap_chunk_bytes(16 * (leaves - 1)) + heap_chunk_bytes(8 * leaves)
  n_trees * (nodes * node_bytes + leaves * cell_bytes + index_bytes)
}

# The limit, from the option, checked like an argument.
forest_memory_limit <- function(call = sys.call(-1L)) {
  limit <- getOption("cobaltWren.max_forest_bytes", 2^32)
  if (!is.numeric(limit) || length(limit) != 1L || is.na(limit) || limit <= 0) {
    stop(errorCondition(
      sprintf("Option `cobaltWren.max_forest_bytes` must be one positive number of bytes, not %s.",
              describe(limit)),
      class = c("cobaltWren_bad_option", "cobaltWren_bad_argument"), call = call))
  }
  as.double(limit)
}

format_bytes <- function(bytes) {
  units <- c("bytes", "KiB", "MiB", "GiB", "TiB", "PiB")
  power <- if (bytes < 1024) 0 else min(floor(log(bytes, 1024)), length(units) - 1)
  if (power == 0) return(sprintf("%.0f bytes", bytes))
  sprintf("%.1f %s", bytes / 1024^power, units[power + 1])
}

check_forest_memory <- function(n_trees, max_depth, d, call = sys.call(-1L)) {
  needed <- forest_memory_bytes(n_trees, max_depth, d)
  limit <- forest_memory_limit(call)
  if (needed > limit) {
    stop(errorCondition(
      sprintf(paste0(
        "A forest of %d trees of depth %d in %d dimensions needs about %s (%.0f bytes) ",
        "for its nodes and leaves, more than the limit of %s (%.0f bytes).\n",
        "Lower `max_depth` or `n_trees`, or raise the limit with ",
        "options(cobaltWren.max_forest_bytes = <bytes>)."),
        n_trees, max_depth, d, format_bytes(needed), needed, format_bytes(limit), limit),
      class = c("cobaltWren_forest_too_large", "cobaltWren_bad_argument"), call = call))
  }
  invisible(needed)
}
