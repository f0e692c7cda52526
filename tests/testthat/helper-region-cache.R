# Compiled regions in the tests: the cache of compiled units of this run
# lives in its temporary directory, never in the user's home. The option
# covers this process, its cluster workers and the child processes started by
# in_children(); R_USER_CACHE_DIR (tools::R_user_dir()) covers any other
# process the tests start.
test_cache_dir <- file.path(tempdir(), "cobaltWren-test-cache")
options(cobaltWren.cache_dir = test_cache_dir)
Sys.setenv(R_USER_CACHE_DIR = file.path(tempdir(), "cobaltWren-test-user-cache"))

skip_without_compiler <- function() {
  skip_on_cran()
  if (!nzchar(cobaltWren:::compiler_path())) {
    skip("no C++ compiler on the PATH (the one `R CMD config CXX` names): compiled regions cannot be built")
  }
}

compilations <- function() cobaltWren:::region_cache$compilations

# A condition that no other test compiles, so that no cache holds its unit
# yet (the cache directory is new in every run): `tag` names the test.
fresh_condition <- function(tag, template = "x[0] * x[0] + x[1] * x[1] <= %s") {
  codes <- utf8ToInt(tag)
  sprintf(template, paste0("1.", sum(codes * seq_along(codes))))
}

# Runs each job in a fresh R process with this process's library paths and
# the cache directory `cache_dir`, at most `max_running` at a time. A job
# is list(f = <function>, args = <list>), with an optional cache_dir of its
# own; `f` runs with the package attached and must be self-contained (it is
# sent without its environment). Returns,
# per job, list(value = <what f returned>), or for an R error list(class =,
# message =), or for a process that died list(died = TRUE, status =, output =).
in_children <- function(jobs, cache_dir = getOption("cobaltWren.cache_dir"), env = character(),
                        max_running = 4L, timeout = 300) {
  run <- function(f, args, lib, cache_dir) {
    .libPaths(lib)
    options(cobaltWren.cache_dir = cache_dir)
    suppressPackageStartupMessages(library(cobaltWren))
    tryCatch(list(value = do.call(f, args)),
             error = function(e) list(class = class(e), message = conditionMessage(e)))
  }
  results <- vector("list", length(jobs))
  running <- list()
  queued <- seq_along(jobs)
  deadline <- Sys.time() + timeout
  while (length(queued) || length(running)) {
    while (length(queued) && length(running) < max_running) {
      i <- queued[1L]
      queued <- queued[-1L]
      f <- jobs[[i]]$f
      environment(f) <- globalenv()
      running[[as.character(i)]] <- callr::r_bg(
        run, args = list(f = f, args = jobs[[i]]$args %||% list(), lib = .libPaths(),
                         cache_dir = jobs[[i]]$cache_dir %||% cache_dir),
        env = c(callr::rcmd_safe_env(), env), stderr = "2>&1", supervise = TRUE)
    }
    for (name in names(running)) {
      p <- running[[name]]
      if (p$is_alive() && Sys.time() < deadline) next
      if (p$is_alive()) p$kill()
      results[[as.integer(name)]] <- tryCatch(p$get_result(), error = function(e) {
        list(died = TRUE, status = p$get_exit_status(), output = p$read_all_output())
      })
      running[[name]] <- NULL
    }
    Sys.sleep(0.05)
  }
  results
}

# The outcome of a job as one line, for the labels of failed expectations.
describe_outcome <- function(result) {
  if (isTRUE(result$died)) return(sprintf("died (status %s): %s", result$status, result$output))
  if (!is.null(result$class)) return(paste(c(result$class[1L], result$message), collapse = ": "))
  paste(deparse(result$value), collapse = " ")
}
