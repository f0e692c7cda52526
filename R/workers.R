# Running the package's own code on the workers of a `parallel` cluster or
# a future plan: density evaluation (density-cluster.R) and walk chains
# (walk-chains.R) both go through on_worker().

# Runs the package's function `task` on a worker, with the caller's cache of
# compiled regions. Its environment is the base namespace, not the package
# namespace, so that sending it needs nothing but base R; the package is then
# loaded on the worker by name, with a message that says where the worker
# looked if it is missing.
on_worker <- function(..., task, cache_dir = NULL) {
  if (!requireNamespace("cobaltWren", quietly = TRUE)) {
    stop(sprintf(paste0("package 'cobaltWren' is not installed in the worker's library paths (%s); ",
                        "set them with parallel::clusterCall(cl, function(p) .libPaths(p), <paths>)"),
                 paste(.libPaths(), collapse = ", ")), call. = FALSE)
  }
  old <- options(cobaltWren.cache_dir = cache_dir)
  on.exit(options(old))
  get(task, envir = asNamespace("cobaltWren"))(...)
}
environment(on_worker) <- baseenv()
