#' Sample points near the zero set of a function
#'
#' A random walk with Gaussian steps looks for points `p` where
#' `abs(f(p)) < tolerance`: the band around the level set `f = 0`. Each
#' attempt proposes `current + rnorm(d, 0, step_sd)`. A proposal inside the
#' band is recorded and becomes the current point; otherwise the walk moves
#' to it only when `abs(f)` decreases there, and stays put if not. The start
#' itself is never recorded. Once a point is recorded every later move is a
#' recording, so the rows trace a walk along the band.
#'
#' `f` is called once at `start` before the walk begins, and the walk is
#' refused (an error of class `"cobaltWren_bad_f_value"`) unless that value
#' is one finite number. During the walk `f` is called twice per attempt, at
#' the current point and at the proposal, in R's global environment. A value
#' that is `NA` or `NaN` there neither records nor moves; a value that is
#' not one number (a vector of two, a string, `NULL`) ends the walk with an
#' error of class `"cobaltWren_bad_f_value"`.
#'
#' The steps come from R's normal generator: [set.seed()] before the call
#' reproduces the walk. `f` may draw random numbers itself (the draws of `f`
#' and of the walk's steps are one stream, as if the walk were written in R),
#' and the walk stays reproducible as long as `f`'s draws depend only on
#' that stream.
#'
#' A walk that cannot reach the band, or one that leaves it through values
#' of `f` that are `NA`, never records its points. After `max_attempts`
#' attempts it stops with an error of class `"cobaltWren_walk_stalled"`
#' whose message says how many points were recorded in how many attempts.
#' The walk also polls for a user interrupt every 100 recorded points (and on
#' every attempt while none is recorded yet), so it can be stopped with
#' Ctrl-C / Esc. The errors of `f` itself reach the caller unchanged.
#'
#' @section Several chains:
#' With `chains = k` (or a `start` matrix of `k` rows), `k` independent
#' walks of `n` points each are run, from one `start` or from a start each.
#' Every chain draws from a stream of its own: one integer is drawn from
#' your generator (as `sample.int(.Machine$integer.max, 1)` does), it seeds
#' R's `"L'Ecuyer-CMRG"` generator (as [set.seed()] does), and chain `i`
#' takes the `i`-th of the streams that [parallel::nextRNGStream()] derives
#' from it, the way `parallel` gives each worker a stream of its own. A
#' chain's points therefore depend only on that one draw, not on where the
#' chain runs: here, one after another, on the workers of a `parallel`
#' cluster (`cluster = cl`), or on the workers of the [future][future::plan]
#' plan in force (`cluster = "future"`, which needs the future.apply
#' package); the result is identical whatever the number of workers. On
#' workers, `f` travels with its own environment, but not with objects of
#' your global environment that it uses; the workers must have cobaltWren
#' installed. No progress bar is shown for chains run on workers.
#'
#' After a call with several chains your generator is where that single draw
#' left it: the same kind (`RNGkind()`), and `.Random.seed` as after
#' `sample.int(.Machine$integer.max, 1)`, whatever `f` drew. (The
#' `"Box-Muller"` normal generator keeps the second value of each pair
#' outside `.Random.seed`; it is cleared whenever a chain's stream or
#' yours is entered.) With one chain (the default) the walk draws from your
#' generator directly, as described above.
#'
#' A chain that stops (stalled, or a bad value of `f`) does not stop the
#' others: every chain runs, here or on the workers, and the call then ends
#' with the error of the first chain that stopped. The error carries the
#' points of every chain (those of a stopped chain so far) and how each
#' chain ended, and is the same however many workers there are. An error
#' raised by `f` itself ends the call as `f` raised it.
#'
#' @param n Number of points to record per chain (a non-negative whole
#'   number).
#' @param f Function of one numeric vector of length `length(start)`
#'   (`ncol(start)` for a matrix), returning one number. Its zero set is the
#'   surface walked.
#' @param start Numeric vector: the starting point, whose length is the
#'   dimension. Or a numeric matrix with one row per chain: the start of
#'   each chain.
#' @param step_sd Standard deviation of every coordinate of a step (one
#'   non-negative finite number). Small steps follow the band closely but
#'   explore slowly; a step much larger than the band's width makes most
#'   proposals miss it. A step of a few times the band's width (measured in
#'   the coordinates, not in `f`) usually moves well along it.
#' @param tolerance Half-width of the band (one positive number, `Inf`
#'   allowed): a proposal `p` is recorded when `abs(f(p)) < tolerance`.
#' @param progress Show a one-line progress bar on the console (per chain,
#'   for chains run here). It is redrawn in place with a carriage return
#'   each time the percentage of recorded points rises, and its line ends
#'   with a newline when the walk ends, also by an error or an interrupt. By
#'   default it is shown only in an interactive session whose console
#'   redraws a line in place ([cli::is_dynamic_tty()] when cli is installed,
#'   else a terminal or RStudio's console), and never while knitr runs.
#' @param max_attempts The most attempts a chain may make: one whole number
#'   from 1 to 2^53, or `Inf` for no limit. The default, a million plus a
#'   thousand per point, lets even a slow walk find the band and record its
#'   points; a walk that reaches the limit stops with an error of class
#'   `"cobaltWren_walk_stalled"`.
#' @param chains Number of independent walks (a whole number from 1 to
#'   10000); by default 1, or one per row of a `start` matrix.
#' @param cluster Where chains run when there are several: `NULL` (here,
#'   one after another), a cluster from [parallel::makeCluster()], or
#'   `"future"` for the current [future][future::plan] plan (through
#'   [future.apply::future_lapply()]).
#' @return A numeric matrix with `n * chains` rows and `length(start)`
#'   columns, of class `"cobaltWren_walk"`: the recorded points of each chain
#'   in the order recorded, chain after chain. Attribute `"walk"` holds the
#'   settings (`f`, `start`, `step_sd`, `tolerance`, `max_attempts`) and the
#'   chains: `chains` (their number), `chain` (the chain of every row),
#'   `starts` (one row per chain) and `attempts` (the attempts each chain
#'   made). It prints with a short header ([print.cobaltWren_walk()]) and
#'   plots over its level set, one colour per chain
#'   ([plot.cobaltWren_walk()]); subsetting with `[` gives a plain matrix.
#'
#'   The errors `"cobaltWren_walk_stalled"` and `"cobaltWren_bad_f_value"`
#'   carry the points recorded by every chain as such a matrix in their
#'   element `points`, with `chain` (the first chain that stopped), `status`
#'   (how each chain ended: `"done"`, `"stalled"`, `"bad_value"` for a value
#'   of `f` that is not one number, `"bad_start"` for `f(start)` that is not
#'   one finite number) and `attempts` (the attempts each chain made).
#' @examples
#' set.seed(1)
#' circle <- function(p) sum(p^2) - 1
#' pts <- sample_level_set(200, circle, start = c(1, 0), step_sd = 0.05,
#'                         tolerance = 0.02, progress = FALSE)
#' summary(sqrt(rowSums(pts^2)))
#'
#' # Four chains from four starts (with `cluster = cl` they would run on the
#' # workers of a parallel cluster, and give the same points).
#' starts <- rbind(c(1, 0), c(0, 1), c(-1, 0), c(0, -1))
#' set.seed(2)
#' four <- sample_level_set(100, circle, start = starts, step_sd = 0.05,
#'                          tolerance = 0.02, progress = FALSE)
#' four
#'
#' # A band that cannot be reached: the walk gives up.
#' stalled <- tryCatch(
#'   sample_level_set(10, function(p) sum(p^2) + 1, start = c(0, 0),
#'                    max_attempts = 1000, progress = FALSE),
#'   cobaltWren_walk_stalled = function(e) e)
#' conditionMessage(stalled)
#' @export
sample_level_set <- function(n, f, start, step_sd = 0.1, tolerance = 0.01,
                             progress = show_progress_by_default(),
                             max_attempts = 1e6 + 1000 * n,
                             chains = if (is.matrix(start)) nrow(start) else 1L,
                             cluster = NULL) {
  n <- check_whole(n, "n")
  f <- check_function(f, "f")
  starts <- check_walk_starts(start, "start")
  chains <- check_whole(chains, "chains", min = 1, max = 10000)
  starts <- check_starts_per_chain(starts, chains)
  step_sd <- check_number(step_sd, "step_sd", min = 0, finite = TRUE)
  tolerance <- check_number(tolerance, "tolerance", min = 0, open_min = TRUE)
  progress <- check_flag(progress, "progress")
  max_attempts <- check_attempt_limit(max_attempts, "max_attempts")
  cluster <- check_walk_cluster(cluster, "cluster")

  settings <- list(f = f, start = if (chains == 1L && !is.matrix(start)) starts[1L, ] else starts,
                   step_sd = step_sd, tolerance = tolerance, max_attempts = max_attempts)
  tasks <- lapply(seq_len(chains), function(i) {
    list(start = starts[i, ], n = n, step_sd = step_sd, tolerance = tolerance,
         max_attempts = max_attempts, progress = progress)
  })
  chain_results <- if (chains == 1L) {
    list(walk_chain(tasks[[1L]], f))
  } else {
    run_chains(tasks, f, cluster)
  }
  walk_from_chains(chain_results, settings, starts, n, call = sys.call())
}

# One chain: the check of f at its start, then the walk, on R's generator
# as it stands. Failures of f's values come back as values, so that a chain
# run on a worker reports them as one run here does. f is called at the
# start the way the walk calls it: the function itself, in the global
# environment.
walk_chain <- function(task, f) {
  at_start <- eval(as.call(list(f, task$start)), globalenv())
  if (!is_one_finite_number(at_start)) return(list(points = NULL, refused = list(at_start)))
  points <- walk_native(f = f, start = task$start, n_samples = task$n, step_sd = task$step_sd,
                        tolerance = task$tolerance, show_progress = task$progress,
                        max_attempts = task$max_attempts)
  list(points = points)
}

is_one_finite_number <- function(x) {
  (is.double(x) || is.integer(x) || is.logical(x)) && length(x) == 1L && is.finite(x)
}

# The walk object of the chains' results, or the error of the first chain
# that failed, carrying the points of every chain and how each ended. An
# error of f itself, caught on a worker, is raised again as it was (the
# first in chain order).
walk_from_chains <- function(chain_results, settings, starts, n, call) {
  for (result in chain_results) if (!is.null(result$error)) stop(result$error)
  status <- vapply(chain_results, chain_status, character(1))
  failed <- which(status != "done")
  if (!length(failed)) return(new_walk(chain_results, settings, starts))
  i <- failed[1L]
  failure <- chain_failure(chain_results[[i]], i, nrow(starts), starts[i, ], n)
  failure$points <- new_walk(chain_results, settings, starts)
  failure$chain <- i
  failure$status <- status
  failure$attempts <- chain_attempts(chain_results)
  failure$call <- call
  stop(failure)
}

# The condition for a chain that did not record its points, or NULL.
chain_failure <- function(result, i, chains, start, n) {
  where <- if (chains > 1L) sprintf(" (chain %d of %d)", i, chains) else ""
  if (!is.null(result$refused)) {
    return(new_condition(
      sprintf("`f(start)` must be one finite number%s, not %s; `start` is %s.", where,
              describe(result$refused[[1L]]), format_point(start)),
      c("cobaltWren_bad_f_value", "cobaltWren_bad_argument")))
  }
  points <- result$points
  stopped <- attr(points, "stopped")
  if (is.null(stopped)) return(NULL)
  attempts <- attr(points, "attempts")
  recorded <- sprintf("%d of %d point%s recorded", nrow(points), n, if (n == 1L) "" else "s")
  if (identical(stopped, "bad_value")) {
    return(new_condition(
      sprintf("`f` must return one number, but at attempt %s%s it returned %s (%s).",
              format_count(attempts), where, describe(attr(points, "bad_value")[[1L]]),
              recorded),
      "cobaltWren_bad_f_value"))
  }
  new_condition(
    sprintf(paste0(
      "The walk stalled%s: %s in %s attempts, the limit `max_attempts`. ",
      "Either the band |f| < tolerance is out of reach from `start` (f is NA or does not ",
      "decrease towards it), or it is too narrow for `step_sd`: widen `tolerance`, change ",
      "`step_sd` or `start`, or raise `max_attempts`. The points so far are in the ",
      "condition's element `points`."),
      where, recorded, format_count(attempts)),
    "cobaltWren_walk_stalled")
}

# Attempts are counted in a double: they may pass 2^31.
format_count <- function(x) sprintf("%.0f", x)

chain_attempts <- function(chain_results) {
  vapply(chain_results, function(r) {
    a <- attr(r$points, "attempts")
    if (is.null(a)) 0 else a
  }, numeric(1))
}

# The "cobaltWren_walk" matrix of the chains' points, chain after chain.
new_walk <- function(chain_results, settings, starts) {
  parts <- lapply(chain_results, function(r) {
    m <- r$points
    if (is.null(m)) m <- matrix(0, 0L, ncol(starts))
    attributes(m) <- list(dim = dim(m))
    m
  })
  points <- if (length(parts) == 1L) parts[[1L]] else do.call(rbind, parts)
  settings$chains <- length(chain_results)
  settings$chain <- rep(seq_along(parts), vapply(parts, nrow, integer(1)))
  settings$starts <- starts[seq_along(parts), , drop = FALSE]
  settings$attempts <- chain_attempts(chain_results)
  structure(points, class = c("cobaltWren_walk", "matrix", "array"), walk = settings)
}

# The bar redraws its line with a carriage return, which only a console
# that moves its cursor shows as one line: not knitr's output, a log file
# or a sink.
show_progress_by_default <- function(interactive = base::interactive(),
                                     knitting = isTRUE(getOption("knitr.in.progress")),
                                     dynamic = console_is_dynamic()) {
  interactive && !knitting && dynamic
}

console_is_dynamic <- function(has_cli = requireNamespace("cli", quietly = TRUE)) {
  if (has_cli) return(isTRUE(cli::is_dynamic_tty(stdout())))
  sink.number() == 0L && (isatty(stdout()) || nzchar(Sys.getenv("RSTUDIO")))
}

# ---- checks ------------------------------------------------------------------

# The start of each chain, one per row: a point (a vector, see check_point())
# or a matrix of them. Column names are kept: f sees them at its first calls.
check_walk_starts <- function(x, arg, call = sys.call(-1L)) {
  if (!is.matrix(x)) {
    x <- check_point(x, arg, call)
    starts <- matrix(x, nrow = 1L)
    colnames(starts) <- names(x)
    return(starts)
  }
  if (!is.numeric(x) || any(!is.finite(x))) {
    got <- describe(x)
    if (is.numeric(x)) {
      got <- paste(got, if (anyNA(x)) "with missing values" else "with infinite values")
    }
    abort_bad_input(sprintf(paste("`%s` must be a numeric vector of finite values or a matrix",
                                  "of them with one row per chain, not %s."), arg, got),
                    call = call)
  }
  if (nrow(x) == 0L) {
    abort_bad_input(sprintf("`%s` must have at least one row (one start per chain), not %s.", arg,
                            describe(x)), call = call)
  }
  storage.mode(x) <- "double"
  dimnames(x) <- if (!is.null(colnames(x))) list(NULL, colnames(x))
  x
}

# One start for every chain, or as many starts as chains.
check_starts_per_chain <- function(starts, chains, call = sys.call(-1L)) {
  if (nrow(starts) == 1L) return(starts[rep(1L, chains), , drop = FALSE])
  if (nrow(starts) != chains) {
    abort_bad_input(sprintf("`start` has %d rows, one start per chain, but `chains` is %d.",
                            nrow(starts), chains), call = call)
  }
  starts
}

check_attempt_limit <- function(x, arg, call = sys.call(-1L)) {
  ok <- is.numeric(x) && length(x) == 1L && !is.na(x) && x >= 1 &&
    (is.infinite(x) || (x == floor(x) && x <= 2^53))
  if (!ok) abort_arg(arg, "one whole number from 1 to 2^53, or Inf", x, call)
  as.double(x)
}

check_walk_cluster <- function(x, arg, call = sys.call(-1L)) {
  if (identical(x, "future")) {
    require_suggested("future.apply", sprintf("`%s = \"future\"`", arg), call)
    return(x)
  }
  if (!is.null(x) && !inherits(x, "cluster")) {
    abort_arg(arg, "NULL, a cluster from parallel::makeCluster() or \"future\"", x, call)
  }
  x
}
