# Compiled regions. A region object holds only the C++ source of its
# condition. Its compiled unit is loaded once per session, from the cache of
# compiled units when it is there (region-cpp-cache.R), so a region saved to
# disk or sent to a cluster worker on the same machine finds it again without
# compiling. The check of a condition is in region-cpp-condition.R, the
# generated unit and its compile in region-cpp-unit.R.

#' A region given by a compiled C++ condition
#'
#' The condition is a C++ expression in the point `x`, which holds one
#' coordinate per dimension: `x[0]` is the first, `x.size()` the dimension.
#' The region is the set of points of the box `[lower, upper]` at which the
#' expression is true. The density estimator then tests its Monte Carlo
#' points in compiled code, without entering R, which is typically one to two
#' orders of magnitude faster than an R function.
#'
#' **The condition is code, not data: it is compiled and run as C++ on
#' your machine, with your permissions.** Only pass conditions you would be
#' willing to run as a program. The checks below keep the generated source
#' to one expression and keep every read of the point checked; they do not
#' make other code safe to run (a condition can still call the functions
#' that R's and Rcpp's headers declare).
#'
#' What a condition may use: the point `x`, read only as `x[i]` (a
#' coordinate, by value) and `x.size()` (the dimension); numbers; C++'s
#' arithmetic, comparison and logical operators (also spelt `and`, `or`,
#' `not`) and `? :`; conversions to arithmetic types such as `int(x[0])` or
#' `(int)x[0]`; the math functions `std::abs`, `std::fabs`, `std::sqrt`,
#' `std::cbrt`, `std::hypot`, `std::pow`, `std::exp`, `std::exp2`,
#' `std::expm1`, `std::log`, `std::log2`, `std::log10`, `std::log1p`, the
#' trigonometric and hyperbolic functions and their inverses (`std::sin`
#' to `std::atanh`, `std::atan2`), `std::floor`, `std::ceil`, `std::trunc`,
#' `std::round`, `std::nearbyint`, `std::rint`, `std::fmod`,
#' `std::remainder`, `std::fmin`, `std::fmax`, `std::fdim`, `std::fma`,
#' `std::copysign`, `std::nextafter`, `std::erf`, `std::erfc`,
#' `std::tgamma`, `std::lgamma`, `std::isnan`, `std::isinf`,
#' `std::isfinite`, `std::isnormal` and `std::signbit` (also without
#' `std::`); and the constants of `<cmath>` such as `INFINITY`, `NAN` and
#' `M_PI`.
#'
#' The condition is read as the compiler reads it, token by token. It may
#' not contain control characters other than tabs and line breaks,
#' characters outside ASCII, backslashes, trigraphs (`??=` and the like),
#' string or character literals, comments, `;`, braces in any spelling (`{`,
#' `}`, `<%`, `%>`) or preprocessor tokens (`#`, `%:`), and its parentheses
#' and brackets (`[` `]` or `<:` `:>`) must pair up. Nor may it use `x` in
#' any other way than `x[i]` and `x.size()` (so `x` is never passed,
#' copied, cast or addressed), names that begin with `_` or hold `__`
#' (reserved to the compiler and to the code generated around the
#' condition), names of the `std` namespace other than the math functions
#' above (`std::min` and `std::max` return references: use `std::fmin` and
#' `std::fmax`), casts (`static_cast`, `reinterpret_cast`, `const_cast`,
#' `dynamic_cast`, or a conversion to a pointer or reference type such as
#' `(double*)`), `addressof`, `operator`, `template`, `typename`, `new`,
#' `delete`, `asm`, `const`, `volatile`, lambdas or attributes. A literal
#' index `x[k]` must be below the dimension. Every read of `x` is checked
#' when the condition runs: an index outside `0` to `x.size() - 1`, or one
#' that is not a whole number, ends the call with an error of class
#' `"cobaltWren_bad_index"` and never reads memory; `x` and `x[i]` are
#' values, so their address cannot be taken. Undefined behaviour that the
#' compiler can see in the condition (a division by zero, a shift by more
#' than the width, a signed overflow, a null dereference) fails the
#' compile, so write an infinity as `INFINITY`, not `1.0 / 0`. An integer
#' division or remainder by zero that only happens as the condition runs
#' (`1 / int(x[0])` at `x[0] = 0.5`) cannot be caught and ends the R
#' process: divide doubles, or divide integers by constants.
#'
#' Nothing is compiled when the region is built. The condition is compiled
#' (a few seconds) the first time the region is used, and kept: for the rest
#' of the session, every region with the same condition and box shares it,
#' and the compiled unit is stored in a cache directory (see the Options
#' section of [cobaltWren-package]), from which later sessions and the
#' cluster workers of the same machine load it in a fraction of a second. A
#' region saved with [saveRDS()] or sent to a cluster worker carries only its
#' source. Compiling needs a C++ compiler (the one R is configured with,
#' `R CMD config CXX`); a unit already in the cache loads without one.
#' Otherwise, using the region fails with an error of class
#' `"cobaltWren_no_compiler"`. A condition that does not compile fails with
#' an error of class `"cobaltWren_compile_error"` showing the compiler's
#' messages.
#'
#' Each compiled unit is a shared library, and R loads at most
#' `R_MAX_NUM_DLLS` of them into one process (100 unless the environment
#' variable is set before R starts; see [dyn.load()]). A session that has
#' reached the limit fails to load another unit with an error of class
#' `"cobaltWren_dll_limit"` that counts the compiled regions it holds; the
#' unit stays in the cache for the next session. A cache that cannot take
#' a new unit (it cannot be written, or its disk is full) gives a warning of
#' class `"cobaltWren_cache_unwritable"`, and the units of the session are
#' compiled in its temporary directory instead.
#'
#' Combining compiled regions with [region_intersect()], [region_union()]
#' and [region_complement()] (or `&`, `|`, `!`) gives a compiled region.
#'
#' @param condition One string: a C++ expression in `x` that converts to
#'   `bool`, e.g. `"x[0] * x[0] + x[1] * x[1] <= 1"`. The math functions of
#'   `<cmath>` listed under Details are available as `std::sqrt()`, `std::exp()`,
#'   and so on; `x` offers only `x[i]` and `x.size()`, so write the
#'   coordinates out.
#' @param lower,upper Numeric vectors of finite values, one per dimension,
#'   with `lower < upper`: the bounding box. Their length is the dimension.
#' @return A region (see [regions]) whose `cpp` field holds the C++ source
#'   of its full condition, box test included.
#' @examples
#' \dontshow{old <- options(cobaltWren.cache_dir = file.path(tempdir(), "cobaltWren-cache"))}
#' disc <- region_cpp("x[0] * x[0] + x[1] * x[1] <= 1",
#'                    lower = c(-1, -1), upper = c(1, 1))
#' disc
#' \donttest{
#' # compiles on first use (needs a C++ compiler), or loads from the cache
#' contains(disc, rbind(c(0, 0), c(1, 1)))
#' }
#' \dontshow{options(old)}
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
  d <- length(lower)
  new_region(lower, upper,
             contains = function(x) region_unit_point_inside(compiled_region_unit(source, d), x),
             contains_rows = function(m) region_unit_rows_inside(compiled_region_unit(source, d), m),
             cpp = list(condition = source), label = label)
}

cpp_box_condition <- function(lower, upper) {
  j <- seq_along(lower) - 1L
  paste0("x[", j, "] >= ", cpp_number(lower), " && x[", j, "] <= ", cpp_number(upper),
         collapse = " && ")
}

# Doubles as C99 hexadecimal floating literals, built from their bits: exact,
# so the compiled box test agrees with the R one on every point, and the
# same in every locale (sprintf()'s "%g" and "%a" write the decimal point of
# LC_NUMERIC, which a decimal comma turns into C++'s comma operator).
cpp_number <- function(v) vapply(v, cpp_hex_double, "", USE.NAMES = FALSE)

cpp_hex_double <- function(value) {
  if (!is.finite(value)) stop("a C++ literal needs a finite number")
  bytes <- rev(writeBin(value, raw(), size = 8L, endian = "little"))  # sign and exponent first
  high <- as.integer(bytes[1L]) * 256L + as.integer(bytes[2L])
  sign <- if (high >= 32768L) "-" else ""
  exponent <- (high %/% 16L) %% 2048L
  fraction <- paste0(substring(as.character(bytes[2L] & as.raw(0x0f)), 2L),
                     paste(as.character(bytes[3:8]), collapse = ""))
  fraction <- sub("0+$", "", fraction)
  digits <- if (nzchar(fraction)) paste0(".", fraction) else ""
  literal <- if (exponent == 0L && !nzchar(fraction)) {
    "0x0p+0"
  } else if (exponent == 0L) {
    paste0("0x0", digits, "p-1022")  # subnormal
  } else {
    power <- exponent - 1023L
    paste0("0x1", digits, "p", if (power >= 0L) "+" else "-", abs(power))
  }
  paste0("(", sign, literal, ")")
}

# Rcpp::sourceCpp() calls this for every file that says
# `// [[Rcpp::depends(cobaltWren)]]` (it looks the name up in the package's
# namespace, so it needs no export): the test fixtures and the benchmarks
# then build with the package's headers and, like the package itself,
# without fusing a multiply and an add into one rounding, so their arithmetic
# matches the densities' bit for bit. Compiled regions build with the same
# flags (region_unit_flags()).
inlineCxxPlugin <- function(...) {
  include <- system.file("include", package = "cobaltWren")
  list(env = list(PKG_CPPFLAGS = paste0("-I\"", include, "\""),
                  PKG_CXXFLAGS = "-ffp-contract=off"))
}

# This session's compiled units, one per distinct source, found by match()
# on the sources (a source can be longer than the 10000 bytes of an R
# variable name), and what the compiler lookup found.
region_cache <- new.env(parent = emptyenv())
region_cache$sources <- character()
region_cache$units <- list()
region_cache$compilations <- 0L
region_cache$builds <- 0L
region_cache$compiler <- NULL

# The compiled unit of `source`, a region's full condition in `d`
# dimensions: the one already loaded in this session, else from the cache
# of compiled units, else compiled. The source is checked again first: it
# may have been edited or read from a file since its region was built.
compiled_region_unit <- function(source, d) {
  i <- match(source, region_cache$sources)
  if (!is.na(i)) return(region_cache$units[[i]])
  check_cpp_source(source, d)
  unit <- region_unit_for(source)
  region_cache$sources <- c(region_cache$sources, source)
  region_cache$units <- c(region_cache$units, list(unit))
  unit
}
