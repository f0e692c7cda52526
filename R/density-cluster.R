# predict() on several workers: the rows are split into one contiguous block
# per worker, every worker grows the same forest from the same seed and
# evaluates its block, and the blocks come back in row order, so the result
# is the single call's, bit for bit, whatever the number of workers.
#
# Growing and counting the forest is what every worker must repeat on every
# call (a call keeps nothing once it returns). What it need not repeat is
# loading the package, done once when the worker is first used, and
# receiving the fit: a worker of a parallel cluster keeps the last fit it
# was sent under a fingerprint of its content, and gets the fit again only
# when that changes. A future plan sends it with every call, as futures do.

density_values_on_workers <- function(object, points, cluster, call = sys.call(-1L)) {
  check_portable_region(object$region, "object$region", call)
  # The call may hold the data it was made with; workers need none of it.
  object <- object[intersect(c("x", "region", "settings", "seed", "mixture", "warp"), names(object))]
  n_blocks <- min(nrow(points), if (identical(cluster, "future")) future_blocks() else length(cluster))
  blocks <- parallel::splitIndices(nrow(points), n_blocks)
  chunks <- lapply(blocks, function(rows) points[rows, , drop = FALSE])
  values <- if (identical(cluster, "future")) {
    values_on_future(object, chunks, call)
  } else {
    values_on_cluster(object, chunks, cluster[seq_along(chunks)], call)
  }
  unlist(values, use.names = FALSE)
}

# One block per worker of the plan; a plan without a bound on its workers
# (a scheduler's queue) gets a fixed number of blocks.
future_blocks <- function() {
  n <- future::nbrOfWorkers()
  if (is.finite(n)) max(1L, as.integer(n)) else 64L
}

values_on_cluster <- function(object, chunks, cluster, call) {
  key <- fit_fingerprint(object)
  on_workers({
    has_fit <- unlist(parallel::clusterCall(cluster, on_worker, task = "worker_has_fit",
                                            key = key))
    if (!all(has_fit)) {
      parallel::clusterCall(cluster[!has_fit], on_worker, task = "worker_keep_fit",
                            object = object, key = key)
    }
    parallel::clusterApply(cluster, chunks, on_worker, task = "worker_density_values", key = key,
                           cache_dir = getOption("cobaltWren.cache_dir"))
  }, call)
}

values_on_future <- function(object, chunks, call) {
  # future.seed = NULL: the estimator never draws from R's generator, but its
  # entry opens R's random-number scope, which creates .Random.seed on a
  # fresh worker; future would take that for an unsound use of random
  # numbers.
  on_workers(future.apply::future_lapply(chunks, on_worker, task = "worker_density_values",
                                         object = object,
                                         cache_dir = getOption("cobaltWren.cache_dir"),
                                         future.seed = NULL,
                                         future.chunk.size = 1L, future.packages = character()),
             call)
}

# A failure on a worker, or of the connection to it, as one classed error.
on_workers <- function(expr, call) {
  tryCatch(expr, error = function(e) {
    abort(paste("Evaluating the density on the workers failed:", conditionMessage(e)),
          "cobaltWren_worker_error", call)
  })
}

# A fingerprint of the fit's content: the MD5 sum of its serialisation.
fit_fingerprint <- function(object) {
  file <- tempfile("cobaltWren-fit-")
  on.exit(unlink(file))
  saveRDS(object, file, compress = FALSE)
  unname(tools::md5sum(file))
}


# ---- the worker's side ------------------------------------------------------------

# The last fit this process was sent, under its fingerprint.
worker_fit <- new.env(parent = emptyenv())

worker_has_fit <- function(key) identical(worker_fit$key, key)

worker_keep_fit <- function(object, key) {
  worker_fit$key <- NULL
  worker_fit$object <- object
  worker_fit$key <- key
  TRUE
}

worker_density_values <- function(points, key = NULL, object = NULL) {
  if (is.null(object)) {
    if (!worker_has_fit(key)) stop("the worker does not hold the fit it was asked to evaluate")
    object <- worker_fit$object
  }
  density_values(object, points)
}

# A region object carries only source code and R functions; an external
# pointer anywhere in it is an address in this process and would arrive on a
# cluster worker as a null pointer.
is_portable_region <- function(region) !holds_external_pointer(unclass(region))

holds_external_pointer <- function(x) {
  if (typeof(x) == "externalptr") return(TRUE)
  if (is.list(x)) return(any(vapply(x, holds_external_pointer, logical(1))))
  FALSE
}

check_cluster <- function(x, arg, call = sys.call(-1L)) {
  if (is.null(x)) return(NULL)
  if (identical(x, "future")) {
    require_suggested("future.apply", sprintf("`%s = \"future\"`", arg), call)
    return(x)
  }
  if (!inherits(x, "cluster") || !is.list(x)) {
    abort_arg(arg, "NULL, a cluster from parallel::makeCluster() or \"future\"", x, call)
  }
  if (length(x) == 0L) {
    abort_bad_input(sprintf("`%s` must have at least one worker, not 0.", arg),
                    "cobaltWren_bad_cluster", call)
  }
  not_node <- which(!vapply(unclass(x), is.list, logical(1)))
  if (length(not_node)) {
    abort_bad_input(sprintf("`%s` must hold cluster nodes only, but its element %d is %s.", arg,
                            not_node[1L], describe(unclass(x)[[not_node[1L]]])),
                    "cobaltWren_bad_cluster", call)
  }
  x
}

# A region object carries only source code and R functions; an external
# pointer anywhere in it is an address in this process and would arrive on a
# cluster worker as a null pointer.
check_portable_region <- function(region, arg, call = sys.call(-1L)) {
  if (!is_portable_region(region)) {
    abort_bad_input(sprintf(paste(
      "`%s` holds an external pointer: a bare external pointer cannot be sent to cluster",
      "workers; build the region with region_cpp() so that workers can recompile it from its",
      "source."), arg), "cobaltWren_not_portable", call)
  }
  region
}
