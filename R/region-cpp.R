# Compiled regions. A region object holds only the C++ source of its
# condition; the compiled unit lives in this session's cache, so a region
# saved to disk or sent to a cluster worker is compiled again where it is
# used, once per distinct condition and session.

region_cache <- new.env(parent = emptyenv())
region_cache$units <- new.env(parent = emptyenv())
region_cache$compilations <- 0L
region_cache$compiler <- NULL

#' A region given by a compiled C++ condition
#'
#' The condition is a C++ expression in the point `x`, a
#' `const Rcpp::NumericVector&` holding one coordinate per dimension
#' (`x[0]` is the first). The region is the set of points of the box
#' `[lower, upper]` at which the expression is true. The density estimator
#' then tests its Monte Carlo points in compiled code, without entering R,
#' which is typically one to two orders of magnitude faster than an R
#' function.
#'
#' **The condition is compiled and run as C++ code on your machine, with
#' your permissions.** Only pass conditions you would be willing to run as a
#' program. To keep the generated source to one expression, the condition
#' may not contain `;`, `{`, `}`, `#`, `//`, `/*`, a backslash at the end of
#' a line, digraphs (`<%`, `%>`, `%:`) or `??`, and its parentheses and
#' brackets must balance. Literal indices `x[k]` must be below the
#' dimension.
#'
#' Nothing is compiled when the region is built. The condition is compiled
#' (with [Rcpp::sourceCpp()], a few seconds) the first time the region is
#' used in an R session, and the result is kept for the rest of the session:
#' every region with the same condition and box shares it. A region saved with
#' [saveRDS()] or sent to a cluster worker carries only its source and is
#' compiled again there. Compiling needs a C++ compiler (the one R is
#' configured with, `R CMD config CXX`); without one, using the region fails
#' with an error of class `"cobaltWren_no_compiler"`. A condition that does
#' not compile fails with an error of class `"cobaltWren_compile_error"`
#' showing the compiler's messages.
#'
#' Combining compiled regions with [region_intersect()], [region_union()]
#' and [region_complement()] (or `&`, `|`, `!`) gives a compiled region.
#'
#' @param condition One string: a C++ expression in `x` that converts to
#'   `bool`, e.g. `"x[0] * x[0] + x[1] * x[1] <= 1"`. Functions of `<cmath>`
#'   are available as `std::sqrt()`, `std::exp()`, and so on; Rcpp sugar
#'   (vectorised arithmetic on `x`) is not, so write the coordinates out.
#' @param lower,upper Numeric vectors of finite values, one per dimension,
#'   with `lower < upper`: the bounding box. Their length is the dimension.
#' @return A region (see [regions]) whose `cpp` field holds the C++ source
#'   of its full condition, box test included.
#' @examples
#' disc <- region_cpp("x[0] * x[0] + x[1] * x[1] <= 1",
#'                    lower = c(-1, -1), upper = c(1, 1))
#' disc
#' \donttest{
#' # compiles on first use (needs a C++ compiler)
#' contains(disc, rbind(c(0, 0), c(1, 1)))
#' }
#' @export
region_cpp <- function(condition, lower, upper) {
  box <- check_box(lower, upper)
  condition <- check_cpp_condition(condition, length(box$lower))
  source <- paste0(cpp_box_condition(box$lower, box$upper), " && (", condition, ")")
  new_compiled_region(source, box$lower, box$upper,
                      label = sprintf("C++ condition `%s`", gsub("[[:space:]]+", " ", condition)))
}

new_compiled_region <- function(source, lower, upper, label) {
  force(source)
  new_region(lower, upper,
             contains = function(x) compiled_region_unit(source)$point_inside(x),
             contains_rows = function(m) compiled_region_unit(source)$rows_inside(m),
             cpp = list(condition = source), label = label)
}

# Anything that could end the expression and start a statement, a comment,
# a preprocessor line or a line splice in the generated source.
cpp_forbidden <- c(";", "{", "}", "#", "//", "/*", "<%", "%>", "%:", "??")

check_cpp_condition <- function(condition, d, call = sys.call(-1L)) {
  if (!is.character(condition) || length(condition) != 1L || is.na(condition) ||
      !nzchar(trimws(condition))) {
    abort_arg("condition", "one non-empty string holding a C++ expression in `x`", condition, call)
  }
  bad <- function(what) {
    abort_region(sprintf("`condition` must be one C++ expression in `x`; %s.", what), call,
                 class = "cobaltWren_bad_condition")
  }
  found <- cpp_forbidden[vapply(cpp_forbidden, grepl, logical(1), x = condition, fixed = TRUE)]
  if (length(found)) {
    bad(sprintf(paste("it may not contain `%s` (no statements, blocks, comments or",
                      "preprocessor lines: `;`, `{`, `}`, `#`, `//`, `/*` and a",
                      "backslash-newline are refused)"), found[1L]))
  }
  if (grepl("\\\\[[:blank:]\r]*(\n|$)", condition)) {
    bad("it may not contain a backslash at the end of a line (a line splice)")
  }
  chars <- strsplit(condition, "", fixed = TRUE)[[1L]]
  for (pair in list(c("(", ")"), c("[", "]"))) {
    depth <- cumsum((chars == pair[1L]) - (chars == pair[2L]))
    if (any(depth < 0L) || (length(depth) && depth[length(depth)] != 0L)) {
      bad(sprintf("its `%s` and `%s` do not balance", pair[1L], pair[2L]))
    }
  }
  index <- regmatches(condition, gregexpr("\\bx[[:space:]]*\\[[[:space:]]*[0-9]+[[:space:]]*\\]",
                                          condition, perl = TRUE))[[1L]]
  if (length(index)) {
    k <- as.numeric(gsub("[^0-9]", "", index))
    if (any(k >= d)) {
      bad(sprintf("it reads `%s`, but the region has %d dimension%s (`x[0]` to `x[%d]`)",
                  index[k >= d][1L], d, if (d == 1L) "" else "s", d - 1L))
    }
  }
  condition
}

# Exact decimal forms: "%.17g" reads back as the same double, so the
# compiled box test agrees with the R one on every point.
cpp_number <- function(v) sprintf("(%.17g)", v)

cpp_box_condition <- function(lower, upper) {
  j <- seq_along(lower) - 1L
  paste0("x[", j, "] >= ", cpp_number(lower), " && x[", j, "] <= ", cpp_number(upper),
         collapse = " && ")
}

# The translation unit of one condition. `region_condition_cell` is the
# static cell whose address the external pointer carries: the estimator
# reads the predicate's address from it. The unit is built without
# floating-point contraction, like the package itself, and without Rcpp's
# sugar and modules, which halves the compile time.
region_unit_source <- function(source) {
  paste(c(
    "// [[Rcpp::plugins(cobaltWren_region)]]",
    "#include <Rcpp/Lightest>",
    "",
    "namespace {",
    "",
    "bool region_condition(const Rcpp::NumericVector& x) {",
    "  return static_cast<bool>(",
    source,
    "  );",
    "}",
    "",
    "bool (*const region_condition_cell)(const Rcpp::NumericVector&) = &region_condition;",
    "",
    "}  // namespace",
    "",
    "// [[Rcpp::export]]",
    "SEXP region_pointer() {",
    "  return R_MakeExternalPtr(const_cast<void*>(static_cast<const void*>(&region_condition_cell)),",
    "                           R_NilValue, R_NilValue);",
    "}",
    "",
    "// [[Rcpp::export]]",
    "bool region_point_inside(const Rcpp::NumericVector& x) { return region_condition(x); }",
    "",
    "// [[Rcpp::export]]",
    "Rcpp::LogicalVector region_rows_inside(const Rcpp::NumericMatrix& points) {",
    "  const int n = points.nrow();",
    "  const int d = points.ncol();",
    "  Rcpp::LogicalVector inside(n);",
    "  Rcpp::NumericVector x(d);",
    "  for (int i = 0; i < n; ++i) {",
    "    for (int j = 0; j < d; ++j) x[j] = points(i, j);",
    "    inside[i] = region_condition(x);",
    "  }",
    "  return inside;",
    "}"
  ), collapse = "\n")
}

# The flags land in the shell command of the compile step, so "2>&1" sends
# the compiler's diagnostics to the output that sourceCpp() collects instead
# of straight to the console: a failed compile can then quote them.
region_plugin <- function() list(env = list(PKG_CXXFLAGS = "-ffp-contract=off 2>&1"))

# The compiled unit of `source`, compiled on first use in this session.
compiled_region_unit <- function(source) {
  unit <- region_cache$units[[source]]
  if (is.null(unit)) {
    unit <- compile_region_unit(source)
    assign(source, unit, envir = region_cache$units)
  }
  unit
}

compile_region_unit <- function(source) {
  require_compiler()
  Rcpp::registerPlugin("cobaltWren_region", region_plugin)
  # The environment keeps the unit's library loaded, and with it the cell
  # behind the external pointer.
  env <- new.env(parent = baseenv())
  output <- character()
  sink_to <- textConnection("output", "w", local = TRUE)
  sink(sink_to)
  on.exit({
    sink()
    close(sink_to)
  })
  result <- tryCatch(
    suppressMessages(Rcpp::sourceCpp(code = region_unit_source(source), env = env,
                                     showOutput = FALSE, verbose = FALSE)),
    error = function(e) e)
  sink()
  close(sink_to)
  on.exit()
  if (inherits(result, "error")) {
    messages <- grep("error:", output, value = TRUE, ignore.case = TRUE)
    if (length(messages) == 0L) messages <- c(utils_tail(output, 20L), conditionMessage(result))
    stop(errorCondition(
      paste(c("The C++ condition of a region did not compile:", paste0("  ", source),
              "Compiler messages:", messages), collapse = "\n"),
      class = "cobaltWren_compile_error", call = NULL))
  }
  region_cache$compilations <- region_cache$compilations + 1L
  pointer <- env$region_pointer()
  list(env = env, pointer = pointer, point_inside = env$region_point_inside,
       rows_inside = env$region_rows_inside)
}

utils_tail <- function(x, n) x[seq.int(max(1L, length(x) - n + 1L), length.out = min(n, length(x)))]

# The compiler R builds with, looked up once per session: "" when it is not
# on the PATH.
compiler_path <- function() {
  if (is.null(region_cache$compiler)) {
    cxx <- tryCatch(
      suppressWarnings(system2(file.path(R.home("bin"), "R"), c("CMD", "config", "CXX"),
                               stdout = TRUE, stderr = FALSE)),
      error = function(e) character())
    program <- strsplit(trimws(paste(cxx, collapse = " ")), "[[:space:]]+")[[1L]][1L]
    region_cache$compiler_command <- if (is.na(program)) "" else program
    region_cache$compiler <- if (is.na(program) || !nzchar(program)) "" else unname(Sys.which(program))
  }
  region_cache$compiler
}

require_compiler <- function() {
  if (nzchar(compiler_path())) return(invisible(TRUE))
  command <- region_cache$compiler_command
  what <- if (is.null(command) || !nzchar(command)) {
    "R has no C++ compiler configured (`R CMD config CXX` is empty)"
  } else {
    sprintf("R is configured to use `%s`, which is not on the PATH", command)
  }
  stop(errorCondition(
    paste0("A region_cpp() region is compiled on first use, but no C++ compiler was found: ", what,
           ". Install a compiler (e.g. r-base-dev on Debian or Ubuntu, Rtools on Windows, ",
           "the Xcode command line tools on macOS), or describe the region with ",
           "region_function() or the other region_*() constructors instead."),
    class = "cobaltWren_no_compiler", call = NULL))
}
