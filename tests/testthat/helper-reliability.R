# Helpers for the robustness tests (bad inputs, failures inside R callbacks,
# interrupts, allocation failures, garbage-collector torture).

raw_forest <- function(...) .Call(cobaltWren:::`_cobaltWren_RFDE_gen`, ...)
raw_walk <- function(...) .Call(cobaltWren:::`_cobaltWren_walk_the_surface`, ...)

# valgrind and ASan preload their runtime; under them a failed huge
# allocation aborts the process instead of failing, and everything is slow.
memory_tool_active <- function() grepl("asan|vgpreload", Sys.getenv("LD_PRELOAD"))

skip_under_memory_tools <- function() {
  skip_if(memory_tool_active(), "memory tool active")
}

# Evaluates `expr` with a collection at every allocation. Errors are caught
# while torture is on and re-raised after it is off, so that testthat's
# handlers (backtraces) do not run under torture.
with_gctorture <- function(expr, step = 1L) {
  old <- gctorture2(step)
  res <- tryCatch(expr, error = function(e) e)
  gctorture2(old)
  if (inherits(res, "error")) stop(res)
  res
}

# `f` with a call budget: after `max_calls` calls it raises an error of
# class "budget_used_up" instead of answering, so a walk or a forest that
# would run until interrupted ends. `calls_made(g)` counts every call,
# the refused one included.
with_budget <- function(f, max_calls) {
  calls <- 0
  function(x) {
    calls <<- calls + 1
    if (calls > max_calls) {
      stop(errorCondition(sprintf("call budget of %d used up", max_calls),
                          class = "budget_used_up"))
    }
    f(x)
  }
}
calls_made <- function(g) {
  if (is.function(g) && !is.null(environment(g))) environment(g)$calls else NULL
}
`%||%` <- function(x, y) if (is.null(x)) y else x

# An external pointer whose address is null: a deserialised external
# pointer never keeps its address.
null_external_pointer <- function() {
  p <- getNativeSymbolInfo("_cobaltWren_RFDE_gen", "cobaltWren")$address
  unserialize(serialize(p, NULL))
}

# R's generator state after `n` normal draws with standard deviation `sd`
# from the state `seed` (a .Random.seed). R's rnorm() calls the same
# generator function per element as the walk, so it draws nothing when `sd`
# is 0, infinite or NaN, exactly as the walk does.
seed_after_normals <- function(seed, n, sd) {
  old <- get0(".Random.seed", globalenv(), inherits = FALSE)
  on.exit(assign(".Random.seed", old, globalenv()))
  assign(".Random.seed", seed, globalenv())
  suppressWarnings(stats::rnorm(n, 0, sd))
  get(".Random.seed", globalenv())
}

# Sends SIGINT to this R process `delay` seconds from now, from a detached
# shell (R appends " &" to the command when wait = FALSE).
interrupt_self_after <- function(delay) {
  system(sprintf("(sleep %s; kill -INT %d) >/dev/null 2>&1", delay, Sys.getpid()), wait = FALSE)
}

# Runs `code` (a character vector of R lines) in a fresh R process whose
# address space is limited to `limit_mb` megabytes (ulimit -v), with this
# process's library paths. The code must assign its answer to `answer`;
# returns that answer, or the process output when it produced none.
run_with_memory_limit <- function(code, limit_mb, timeout = 120) {
  script <- tempfile(fileext = ".R")
  answer_file <- tempfile(fileext = ".rds")
  on.exit(unlink(c(script, answer_file)))
  writeLines(c(code, sprintf("saveRDS(answer, %s)", deparse(answer_file))), script)
  r <- file.path(R.home("bin"), "R")
  cmd <- sprintf("ulimit -v %d && R_LIBS=%s exec %s --vanilla --no-echo -f %s 2>&1",
                 as.integer(limit_mb * 1024), shQuote(paste(.libPaths(), collapse = ":")),
                 shQuote(r), shQuote(script))
  out <- suppressWarnings(system2("bash", c("-c", shQuote(cmd)), stdout = TRUE,
                                  timeout = timeout))
  if (!file.exists(answer_file)) return(list(output = out, status = attr(out, "status")))
  readRDS(answer_file)
}
