# Memory taken by a grown forest, and the limit it must stay under
# (check_forest_memory() refuses a forest above it before it is grown).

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
