# Calling the compiled half and judging what it signals: the two entries
# through the package's wrappers (with defaults for quick calls), the
# condition catcher and the exact-error expectation, the classes and the
# conversion messages of the entry layer, and the tools of the robustness
# tests (call budgets, torture, interrupts, memory limits).

# The density entry with every argument by position, in the entry's order.
rfde <- function(train, eval_points, predicate, max_depth = 2L, n_trees = 2L,
                 lower = c(-1, -1), upper = c(1, 1), n_mc = 5L, seed = 1L,
                 random_split = TRUE) {
  cobaltWren:::forest_native(train = train, eval_points = eval_points, predicate = predicate,
                             max_depth = max_depth, n_trees = n_trees, lower = lower,
                             upper = upper, n_mc = n_mc, seed = seed,
                             random_split = random_split)
}

# The walk entry, its arguments by position in the order the entry converts
# them from the last (n_samples, start, f, step_sd, tolerance, show_progress).
walk_raw <- function(n_samples, start, f, step_sd = 1, tolerance = Inf, show_progress = FALSE) {
  cobaltWren:::walk_native(f = f, start = start, n_samples = n_samples, step_sd = step_sd,
                           tolerance = tolerance, show_progress = show_progress)
}

# ---- conditions ------------------------------------------------------------------

# The condition an expression signals first, or NULL when it signals none.
catch_condition <- function(expr) {
  tryCatch({
    expr
    NULL
  }, condition = identity)
}

# The classes R sees for a C++ exception of class `cls`.
cpp_error_classes <- function(cls) c(cls, "C++Error", "error", "condition")

# An error with exactly this message, built by the entry layer from a C++
# exception of class `class`: (class, "C++Error", "error", "condition"),
# with the elements message, call and cppstack.
expect_cpp_error <- function(expr, message, class, label = NULL) {
  cond <- catch_condition(expr)
  expect_false(is.null(cond), label = label %||% "an error was signalled")
  if (is.null(cond)) return(invisible(NULL))
  expect_identical(conditionMessage(cond), message, label = label)
  expect_identical(class(cond), cpp_error_classes(class), label = label)
  expect_identical(names(unclass(cond)), c("message", "call", "cppstack"), label = label)
  invisible(cond)
}

# Each case: a quoted call and a part of the message its error must hold.
expect_refusals <- function(cases, class = "cobaltWren_bad_argument") {
  for (case in cases) {
    expect_error(eval(case[[1]]), case[[2]], fixed = TRUE, class = class,
                 info = deparse(case[[1]]))
  }
}

# The entry layer's conversion messages.
msg_type <- function(type, target) {
  sprintf("Not compatible with requested type: [type=%s; target=%s].", type, target)
}
msg_extent <- function(n) sprintf("Expecting a single value: [extent=%d].", n)
msg_function <- function(type) {
  sprintf("Cannot convert object to a function: [type=%s; target=CLOSXP, SPECIALSXP, or BUILTINSXP].",
          type)
}

# ---- robustness ------------------------------------------------------------------

`%||%` <- function(x, y) if (is.null(x)) y else x

# valgrind and ASan preload their runtime; under them a failed huge
# allocation aborts the process instead of failing, and everything is slow.
memory_tool_active <- function() grepl("asan|vgpreload", Sys.getenv("LD_PRELOAD"))

skip_under_memory_tools <- function() {
  skip_if(memory_tool_active(), "memory tool active")
}

skip_under_valgrind <- function() {
  skip_if(grepl("vgpreload", Sys.getenv("LD_PRELOAD")), "valgrind active")
}

# A later walk draws from R's stream and saves the state it leaves: only
# true when the random-number bracket of every earlier call was closed.
expect_bracket_closed <- function() {
  set.seed(11)
  before <- .Random.seed
  res <- walk_raw(4L, seq(0.05, 1, by = 0.05), function(p) 0, 0.1, 1, FALSE)
  expect_identical(dim(res), c(4L, 20L))
  expect_identical(.Random.seed, seed_after_normals(before, 4 * 20, 0.1))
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

# An external pointer whose address is null: a deserialised external
# pointer never keeps its address.
null_external_pointer <- function() {
  p <- getNativeSymbolInfo("_cobaltWren_RFDE_gen", "cobaltWren")$address
  unserialize(serialize(p, NULL))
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

# Runs `code` in a fresh Rscript that finds only cobaltWren and Rcpp beside
# R's own packages (none of the suggested ones). The code must assign its
# answer to `answer`; returns it, after expecting that it was saved (the
# process output is the failure's label).
run_without_suggested <- function(code) {
  lib <- tempfile("lib-")
  dir.create(lib)
  script <- tempfile(fileext = ".R")
  answer_file <- tempfile(fileext = ".rds")
  on.exit(unlink(c(lib, script, answer_file), recursive = TRUE))
  for (p in c("cobaltWren", "Rcpp")) file.symlink(find.package(p), file.path(lib, p))
  writeLines(c(code, sprintf("saveRDS(answer, %s)", deparse(answer_file))), script)
  out <- system2(file.path(R.home("bin"), "Rscript"), c("--vanilla", shQuote(script)),
                 env = c(paste0("R_LIBS=", lib), "R_LIBS_USER=/nonexistent",
                         "R_LIBS_SITE=/nonexistent"),
                 stdout = TRUE, stderr = TRUE)
  testthat::expect_true(file.exists(answer_file), label = paste(out, collapse = "\n"))
  readRDS(answer_file)
}
