# Compiled regions. A region object holds only the C++ source of its
# condition; the compiled unit lives in this session's cache, so a region
# saved to disk or sent to a cluster worker is compiled again where it is
# used, once per distinct condition and session.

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
# reads the predicate's address from it. Depending on the package gives the
# unit the package's own compiler flags (inlineCxxPlugin() below); it is
# built without Rcpp's sugar and modules, which halves the compile time.
region_unit_source <- function(source) {
  paste(c(
    "// [[Rcpp::depends(cobaltWren)]]",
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

# Rcpp::sourceCpp() calls this for every file that says
# `// [[Rcpp::depends(cobaltWren)]]` (it looks the name up in the package's
# namespace, so it needs no export): compiled regions, the test fixtures and
# the benchmarks then build with the package's headers and, like the package
# itself, without fusing a multiply and an add into one rounding, so their
# arithmetic matches the densities' bit for bit.
inlineCxxPlugin <- function(...) {
  include <- system.file("include", package = "cobaltWren")
  list(env = list(PKG_CPPFLAGS = paste0("-I\"", include, "\""),
                  PKG_CXXFLAGS = "-ffp-contract=off"))
}

# This session's compiled units, one per distinct condition, and what the
# compiler lookup found.
region_cache <- new.env(parent = emptyenv())
region_cache$units <- new.env(parent = emptyenv())
region_cache$compilations <- 0L
region_cache$compiler <- NULL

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
  # The environment keeps the unit's library loaded, and with it the cell
  # behind the external pointer.
  env <- new.env(parent = baseenv())
  output <- character()
  sink_to <- textConnection("output", "w", local = TRUE)
  sink(sink_to)
  # sourceCpp() adds PKG_CXXFLAGS from the environment to the plugin's
  # flags, which land in the shell command of the compile step: "2>&1" there
  # sends the compiler's diagnostics to the output that sourceCpp() collects
  # (and prints into the sink on failure) instead of straight to the console,
  # so that a failed compile can quote them.
  user_flags <- Sys.getenv("PKG_CXXFLAGS", unset = NA)
  Sys.setenv(PKG_CXXFLAGS = paste(c(if (!is.na(user_flags)) user_flags, "2>&1"), collapse = " "))
  restore <- function() {
    if (is.na(user_flags)) Sys.unsetenv("PKG_CXXFLAGS") else Sys.setenv(PKG_CXXFLAGS = user_flags)
    sink()
    close(sink_to)
  }
  on.exit(restore())
  result <- tryCatch(
    suppressMessages(Rcpp::sourceCpp(code = region_unit_source(source), env = env,
                                     showOutput = FALSE, verbose = FALSE)),
    error = function(e) e)
  # Before any error of ours, which R would otherwise print into the sink.
  restore()
  on.exit()
  if (inherits(result, "error")) {
    messages <- grep("error:", output, value = TRUE, ignore.case = TRUE)
    if (length(messages) == 0L) messages <- c(utils::tail(output, 20L), conditionMessage(result))
    abort(paste(c("The C++ condition of a region did not compile:", paste0("  ", source),
                  "Compiler messages:", messages), collapse = "\n"),
          "cobaltWren_compile_error")
  }
  region_cache$compilations <- region_cache$compilations + 1L
  pointer <- env$region_pointer()
  list(env = env, pointer = pointer, point_inside = env$region_point_inside,
       rows_inside = env$region_rows_inside)
}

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
  abort(paste0("A region_cpp() region is compiled on first use, but no C++ compiler was found: ",
               what, ". Install a compiler (e.g. r-base-dev on Debian or Ubuntu, Rtools on ",
               "Windows, the Xcode command line tools on macOS), or describe the region with ",
               "region_function() or the other region_*() constructors instead."),
        "cobaltWren_no_compiler")
}
