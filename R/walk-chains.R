# Several chains of sample_level_set(): each walks on a stream of its own,
# derived from one draw of the caller's generator the way `parallel` gives
# workers their streams, so a chain's points do not depend on where or next
# to which other chains it runs. The caller's generator is left where that
# one draw left it.

run_chains <- function(tasks, f, cluster) {
  streams <- chain_streams(length(tasks))
  caller_seed <- get(".Random.seed", envir = globalenv())
  on.exit(start_stream(caller_seed))
  for (i in seq_along(tasks)) tasks[[i]]$seed <- streams[[i]]
  if (is.null(cluster)) return(run_chains_here(tasks, f))
  # A worker's console is not the caller's.
  for (i in seq_along(tasks)) tasks[[i]]$progress <- FALSE
  if (identical(cluster, "future")) {
    # The worker sets each chain's stream itself; future.seed = NULL tells
    # future.apply not to set one and not to warn that the chains draw.
    return(future.apply::future_lapply(tasks, on_worker, task = "walk_chain_worker", walk_f = f,
                                       cache_dir = getOption("cobaltWren.cache_dir"),
                                       future.seed = NULL))
  }
  parallel::clusterApplyLB(cluster, tasks, on_worker, task = "walk_chain_worker", walk_f = f,
                           cache_dir = getOption("cobaltWren.cache_dir"))
}

# The streams of k chains: one integer drawn from the caller's generator
# seeds L'Ecuyer-CMRG, whose streams follow one another by
# parallel::nextRNGStream(). Each is a complete .Random.seed, the caller's
# normal and sample kinds included.
chain_streams <- function(k) {
  base_seed <- sample.int(.Machine$integer.max, 1L)
  drawn <- get(".Random.seed", envir = globalenv())
  on.exit(assign(".Random.seed", drawn, envir = globalenv()))
  set.seed(base_seed, kind = "L'Ecuyer-CMRG")
  streams <- vector("list", k)
  streams[[1L]] <- get(".Random.seed", envir = globalenv())
  for (i in seq_len(k - 1L)) streams[[i + 1L]] <- parallel::nextRNGStream(streams[[i]])
  streams
}

# One chain after another, here. A chain that stalls or meets a bad value
# of f does not stop the later ones, as on workers, so that the result is
# the same wherever the chains run; an error of f itself ends the call.
run_chains_here <- function(tasks, f) {
  results <- vector("list", length(tasks))
  for (i in seq_along(tasks)) {
    start_stream(tasks[[i]]$seed)
    results[[i]] <- walk_chain(tasks[[i]], f)
  }
  results
}

# Puts R's generator in the state `seed` (a .Random.seed). The Box-Muller
# normal generator keeps the second value of each pair outside
# .Random.seed; it is cleared, so that what follows depends on `seed` alone.
start_stream <- function(seed) {
  assign(".Random.seed", seed, envir = globalenv())
  if (identical(RNGkind()[2L], "Box-Muller")) RNGkind(normal.kind = "Box-Muller")
}

# How a chain ended: "done", "stalled" (at `max_attempts`), "bad_value" (f
# returned something other than one number) or "bad_start" (f(start) is not
# one finite number).
chain_status <- function(result) {
  if (!is.null(result$refused)) return("bad_start")
  stopped <- attr(result$points, "stopped")
  if (is.null(stopped)) "done" else if (identical(stopped, "bad_value")) "bad_value" else "stalled"
}

# One chain on a worker (through on_worker()). An error (of f, say) comes
# back as a value, to be raised again in chain order. (Not `f`:
# clusterApplyLB() would take it for its `fun`.)
walk_chain_worker <- function(task, walk_f) {
  start_stream(task$seed)
  tryCatch(walk_chain(task, walk_f), error = function(e) list(error = e))
}
