# The compiled unit of one region: its C++ translation unit, the compile
# into a shared library with R CMD SHLIB, and the load of that library.
#
# A unit is a small library named `cw_<key>` (its key names everything it
# was built from, see region-cpp-cache.R). It registers four routines with
# R and no symbol besides: the external pointer to its predicate's cell,
# the verdicts on the rows of a matrix and on one point, and the key it was
# built for, which the loader compares with the key it asked for. Its
# routines are called from native.R.

region_unit_name <- function(key) paste0("cw_", key)

# The translation unit of `source` for `key`. The condition sees the point as
# `x`, which stands for a fresh copy of a cobaltWren::RegionPoint wherever
# it appears: a value without an address, whose every element access is
# checked, and a prvalue, so that no cast can reinterpret it as a reference
# to the bytes that hold the coordinates' address. Every name that the
# generated code declares has a `cw__` prefix, which the check of a
# condition refuses (region-cpp-condition.R): a condition cannot call its own
# function, or the unit's routines. The condition's function comes first, so
# nothing of the unit but itself is declared where the condition is read.
# The compiler errors on undefined behaviour it can prove in the condition
# (a division by zero, a shift past the width, a signed overflow, a null
# dereference) instead of compiling a trap; the pragmas hold only for the
# condition, so the headers' own warnings stay warnings.
region_unit_source <- function(source, key) {
  gcc_errors <- c("div-by-zero", "overflow", "shift-count-overflow", "shift-count-negative",
                  "shift-negative-value", "shift-overflow=2", "null-dereference", "nonnull",
                  "sequence-point", "uninitialized", "return-type",
                  "aggressive-loop-optimizations")
  clang_errors <- c("division-by-zero", "integer-overflow", "shift-count-overflow",
                    "shift-count-negative", "shift-negative-value", "shift-overflow",
                    "null-dereference", "nonnull", "unsequenced", "uninitialized", "return-type")
  pragmas <- function(compiler, errors) sprintf('#pragma %s diagnostic error "-W%s"', compiler, errors)
  paste(c(
    "// A compiled region of cobaltWren. Generated; the expression in",
    "// cw__test() is the region's condition.",
    "#include <Rcpp/Light>",
    "#include <R_ext/Rdynload.h>",
    "",
    "#include <cobaltWren/region_point.h>",
    "",
    "#include <cstddef>",
    "#include <stdexcept>",
    "#include <vector>",
    "",
    "namespace {",
    "",
    "#if defined(__clang__)",
    "#pragma clang diagnostic push",
    "#pragma clang diagnostic ignored \"-Wunknown-warning-option\"",
    pragmas("clang", clang_errors),
    "#elif defined(__GNUC__)",
    "#pragma GCC diagnostic push",
    "#pragma GCC diagnostic ignored \"-Wpragmas\"",
    pragmas("GCC", gcc_errors),
    "#endif",
    "inline bool cw__test(const cobaltWren::RegionPoint cw__x) {",
    "#define x (::cobaltWren::RegionPoint(cw__x))",
    "  return static_cast<bool>(",
    source,
    "  );",
    "#undef x",
    "}",
    "#if defined(__clang__)",
    "#pragma clang diagnostic pop",
    "#elif defined(__GNUC__)",
    "#pragma GCC diagnostic pop",
    "#endif",
    "",
    "inline cobaltWren::RegionPoint cw__point(const double* coordinates, std::size_t dim) {",
    "  return cobaltWren::RegionPointSource::point(coordinates, dim);",
    "}",
    "",
    "// The point's length is read once per test, its coordinates inline.",
    "bool cw__condition(const Rcpp::NumericVector& point) {",
    "  return cw__test(cw__point(point.begin(), static_cast<std::size_t>(point.size())));",
    "}",
    "",
    "// The cell behind the external pointer: the estimator reads the",
    "// predicate's address from it.",
    "bool (*const cw__condition_cell)(const Rcpp::NumericVector&) = &cw__condition;",
    "",
    sprintf("const char* const cw__unit_key = \"%s\";", key),
    "",
    "SEXP cw__pointer() {",
    "  return R_MakeExternalPtr(const_cast<void*>(static_cast<const void*>(&cw__condition_cell)),",
    "                           R_NilValue, R_NilValue);",
    "}",
    "",
    "SEXP cw__key() { return Rf_mkString(cw__unit_key); }",
    "",
    "// R allocates before any C++ object exists, so that an R error there",
    "// skips no destructor; REAL() comes first for the same reason.",
    "SEXP cw__point_inside(SEXP point) {",
    "  BEGIN_RCPP",
    "  if (TYPEOF(point) != REALSXP) throw std::invalid_argument(\"expected a double vector\");",
    "  const double* coordinates = REAL(point);",
    "  SEXP inside = PROTECT(Rf_allocVector(LGLSXP, 1));",
    "  LOGICAL(inside)[0] = cw__test(cw__point(coordinates, static_cast<std::size_t>(XLENGTH(point))));",
    "  UNPROTECT(1);",
    "  return inside;",
    "  END_RCPP",
    "}",
    "",
    "SEXP cw__rows_inside(SEXP points) {",
    "  BEGIN_RCPP",
    "  if (TYPEOF(points) != REALSXP || !Rf_isMatrix(points)) {",
    "    throw std::invalid_argument(\"expected a double matrix\");",
    "  }",
    "  const double* values = REAL(points);",
    "  const R_xlen_t n = Rf_nrows(points);",
    "  const std::size_t d = static_cast<std::size_t>(Rf_ncols(points));",
    "  SEXP inside = PROTECT(Rf_allocVector(LGLSXP, n));",
    "  std::vector<double> row(d);",
    "  for (R_xlen_t i = 0; i < n; ++i) {",
    "    for (std::size_t j = 0; j < d; ++j) row[j] = values[i + static_cast<R_xlen_t>(j) * n];",
    "    LOGICAL(inside)[i] = cw__test(cw__point(row.data(), d));",
    "  }",
    "  UNPROTECT(1);",
    "  return inside;",
    "  END_RCPP",
    "}",
    "",
    "const R_CallMethodDef cw__routines[] = {",
    "    {\"region_pointer\", reinterpret_cast<DL_FUNC>(&cw__pointer), 0},",
    "    {\"region_unit_key\", reinterpret_cast<DL_FUNC>(&cw__key), 0},",
    "    {\"region_point_inside\", reinterpret_cast<DL_FUNC>(&cw__point_inside), 1},",
    "    {\"region_rows_inside\", reinterpret_cast<DL_FUNC>(&cw__rows_inside), 1},",
    "    {NULL, NULL, 0}};",
    "",
    "}  // namespace",
    "",
    sprintf("extern \"C\" void R_init_%s(DllInfo* dll) {", region_unit_name(key)),
    "  R_registerRoutines(dll, NULL, cw__routines, NULL, NULL);",
    "  R_useDynamicSymbols(dll, FALSE);",
    "}"
  ), collapse = "\n")
}

# The flags of a unit's compile: the package's headers and Rcpp's, and the
# package's own arithmetic flags (inlineCxxPlugin()), so that a compiled
# condition computes exactly what the same expression in the package would.
region_unit_flags <- function() {
  plugin <- inlineCxxPlugin()$env
  rcpp <- system.file("include", package = "Rcpp")
  c(PKG_CPPFLAGS = paste0("-I\"", rcpp, "\" ", plugin$PKG_CPPFLAGS),
    PKG_CXXFLAGS = plugin$PKG_CXXFLAGS,
    PKG_LIBS = "")
}

# Compiles the unit of `source` in the directory `dir` (private to this
# process) and returns the path of the library. R CMD SHLIB runs in `dir`,
# so that no Makevars of the caller's working directory joins in, with the
# unit's flags in place of any PKG_* variables of the environment.
compile_region_unit <- function(dir, key, source) {
  name <- region_unit_name(key)
  write_unit_source(file.path(dir, paste0(name, ".cpp")), region_unit_source(source, key))
  library_file <- paste0(name, .Platform$dynlib.ext)
  flags <- region_unit_flags()
  saved <- Sys.getenv(names(flags), unset = NA, names = TRUE)
  do.call(Sys.setenv, as.list(flags))
  old_wd <- setwd(dir)
  on.exit({
    setwd(old_wd)
    for (name in names(saved)) {
      if (is.na(saved[[name]])) Sys.unsetenv(name) else do.call(Sys.setenv, as.list(saved[name]))
    }
  })
  # The tests stand in for the compiler here (region_cache$compile_hook, a
  # function of the build directory: its output, or NULL to compile).
  hook <- region_cache$compile_hook
  output <- if (is.function(hook)) hook(dir)
  if (is.null(output)) {
    output <- suppressWarnings(system2(
      file.path(R.home("bin"), "R"), c("CMD", "SHLIB", "-o", library_file, paste0(name, ".cpp")),
      stdout = TRUE, stderr = TRUE))
  }
  status <- attr(output, "status")
  failed <- (!is.null(status) && status != 0L) || !file.exists(library_file)
  full <- grep(cache_write_failure_pattern, output, value = TRUE, ignore.case = TRUE)
  if (failed && length(full)) abort_cache_write(paste0("the compiler says: ", full[1L]))
  if (failed) {
    # The errors, and where in the condition those inside the expansion of
    # `x` happened.
    messages <- grep("error:|in expansion of macro", output, value = TRUE, ignore.case = TRUE)
    if (length(messages) == 0L) messages <- utils::tail(output, 20L)
    abort(paste(c("The C++ condition of a region did not compile:", paste0("  ", source),
                  "Compiler messages:", messages), collapse = "\n"),
          "cobaltWren_compile_error")
  }
  # Only the source and the library stay: objects, and the symbol tables
  # that R CMD check asks R CMD SHLIB for, are not part of a unit.
  unlink(setdiff(list.files(all.files = TRUE, no.. = TRUE), c(paste0(name, ".cpp"), library_file)),
         recursive = TRUE)
  region_cache$compilations <- region_cache$compilations + 1L
  file.path(dir, library_file)
}

# Writes the unit's source, and checks that all of it arrived: a full disk
# can leave a short file behind without an error.
write_unit_source <- function(path, text) {
  bytes <- charToRaw(enc2utf8(paste0(text, "\n")))
  done <- tryCatch({
    con <- file(path, "wb")
    tryCatch(writeBin(bytes, con), finally = close(con))
    TRUE
  }, error = function(e) FALSE, warning = function(w) FALSE)
  if (!done || !identical(file.size(path), as.double(length(bytes)))) {
    abort_cache_write(sprintf("%s could not be written", path))
  }
}

# Loads the library at `path` and checks that it is the unit of `key`: a
# library that does not load, lacks the routines or was built for another key
# is an error (the caller then builds the unit afresh). The library stays
# loaded for the session: its cell is what the external pointer refers to.
load_region_unit <- function(path, key) {
  dll <- tryCatch(dyn.load(path, local = TRUE, now = TRUE), error = function(e) {
    if (dll_limit_reached(e)) abort_dll_limit(key)
    stop(e)
  })
  routine_names <- c(pointer = "region_pointer", key = "region_unit_key",
                     point_inside = "region_point_inside", rows_inside = "region_rows_inside")
  routines <- tryCatch(lapply(routine_names, getNativeSymbolInfo, PACKAGE = dll),
                       error = function(e) NULL)
  unit <- list(key = key, path = path, routines = routines)
  built_for <- if (!is.null(routines)) region_unit_built_for(unit)
  if (!identical(built_for, key)) {
    try(dyn.unload(path), silent = TRUE)
    stop(sprintf("%s is not the compiled region %s", path, key), call. = FALSE)
  }
  unit$pointer <- region_unit_pointer(unit)
  unit
}

# R loads at most R_MAX_NUM_DLLS libraries into a process (100 unless set
# before R starts; see ?dyn.load), and each compiled region is one.
dll_limit <- function() {
  limit <- suppressWarnings(as.integer(Sys.getenv("R_MAX_NUM_DLLS")))
  if (is.na(limit)) 100L else limit
}

dll_limit_reached <- function(e) {
  grepl("maximal number of DLLs", conditionMessage(e), fixed = TRUE) ||
    length(getLoadedDLLs()) >= dll_limit()
}

abort_dll_limit <- function(key) {
  units <- length(region_cache$units)
  abort(sprintf(paste(
    "This R process holds too many compiled regions to load another one: %d compiled region%s",
    "and %d DLLs in all are loaded, and R loads at most R_MAX_NUM_DLLS = %d (see ?dyn.load).",
    "The unit of this region (%s) stays in the cache of compiled regions. Use it in a new R",
    "session, or set the environment variable R_MAX_NUM_DLLS (up to 1000) before R starts."),
    units, if (units == 1L) "" else "s", length(getLoadedDLLs()), dll_limit(),
    region_unit_name(key)), "cobaltWren_dll_limit")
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
