# predict() on a cluster: the rows are split into one block per worker,
# every worker grows the same forest from the same seed, and the blocks come
# back in row order, so the result is the single call's, bit for bit.

density_values_on_cluster <- function(object, points, cluster, call = sys.call(-1L)) {
  check_portable_region(object$region, "region", call)
  if (nrow(points) == 0L) return(numeric(0))
  blocks <- parallel::splitIndices(nrow(points), length(cluster))
  blocks <- blocks[lengths(blocks) > 0L]
  chunks <- lapply(blocks, function(rows) points[rows, , drop = FALSE])
  values <- parallel::clusterApply(cluster, chunks, density_worker, object = object,
                                   cache_dir = getOption("cobaltWren.cache_dir"))
  unlist(values, use.names = FALSE)
}

# Runs on a worker. Its environment is the base namespace, not the package
# namespace, so that sending it needs nothing but base R; the package is
# then loaded on the worker by name, with a message that says where the
# worker looked if it is missing. The worker uses the caller's cache of
# compiled regions, so that on the caller's machine it loads the units the
# caller has compiled.
density_worker <- function(points, object, cache_dir = NULL) {
  if (!requireNamespace("cobaltWren", quietly = TRUE)) {
    stop(sprintf(paste0("package 'cobaltWren' is not installed in the worker's library paths (%s); ",
                        "set them with parallel::clusterCall(cl, function(p) .libPaths(p), <paths>)"),
                 paste(.libPaths(), collapse = ", ")), call. = FALSE)
  }
  old <- options(cobaltWren.cache_dir = cache_dir)
  on.exit(options(old))
  asNamespace("cobaltWren")$density_values(object, points)
}
environment(density_worker) <- baseenv()

# A region object carries only source code and R functions; an external
# pointer anywhere in it is an address in this process and would arrive on a
# cluster worker as a null pointer.
is_portable_region <- function(region) !holds_external_pointer(unclass(region))

holds_external_pointer <- function(x) {
  if (typeof(x) == "externalptr") return(TRUE)
  if (is.list(x)) return(any(vapply(x, holds_external_pointer, logical(1))))
  FALSE
}
