# Faults that adversarial use found in compiled regions, each run in a child
# process: several used to crash R (a read far past the point, a trap
# compiled for a division by zero), the others compiled code that was not
# one expression, failed on long conditions or gave wrong verdicts under a
# decimal comma. Each now ends in a classed error with a clear message, or
# in the right value, and the process lives on to report it.

# A job whose error must have class `class` and a message holding `message`.
fault <- function(name, f, args = list(), class, message) {
  list(name = name, f = f, args = args, class = class, message = message)
}
# A job that must return `value`.
sound <- function(name, f, args = list(), value) {
  list(name = name, f = f, args = args, value = value)
}

build <- function(condition, lower = 0, upper = 1) region_cpp(condition, lower, upper)
use <- function(condition, point, lower = 0, upper = 1) {
  contains(region_cpp(condition, lower, upper), point)
}
# The forest itself calling the compiled predicate.
grow <- function(condition, lower = 0, upper = 1) {
  region <- region_cpp(condition, lower, upper)
  predicate <- cobaltWren:::region_native_predicate(region)
  cobaltWren:::forest_native(train = matrix(0.5), eval_points = matrix(0.5), predicate = predicate,
                             max_depth = 2L, n_trees = 2L, lower = lower, upper = upper,
                             n_mc = 5L, seed = 1L, random_split = TRUE)
}

test_that("compiled-region faults end in classed errors or right values, in child processes", {
  skip_without_compiler()
  one_dimension <- "but the region has 1 dimension (`x[0]` to `x[0]`)"
  bad_index <- function(index) {
    sprintf(paste("The C++ condition of a region reads `x[%s]`, but an index of `x` must be a",
                  "whole number from 0 to 0 (the region has 1 dimension)."), index)
  }
  not_one_expression <- "`condition` must be one C++ expression in `x`; "
  tampered <- tempfile(fileext = ".rds")
  on.exit(unlink(tampered))
  region <- region_cpp("x[0] > 0.5", 0, 1)
  region$cpp$condition <- "true) || (true; }\n%:define X"
  environment(region$contains)$source <- region$cpp$condition
  saveRDS(region, tampered)

  cases <- list(
    # Indexes past the point: refused early when written as literals, and
    # checked at every read when computed.
    fault("index 1e9", build, list("x[1e9] > 0"), "cobaltWren_bad_condition",
          paste0(not_one_expression, "it reads `x[1e9]`, ", one_dimension)),
    fault("digit separator", build, list("x[1'0] > 0"), "cobaltWren_bad_condition",
          "it reads `x[1'0]`"),
    fault("digraph brackets", build, list("x<:5:> > 0"), "cobaltWren_bad_condition",
          "it reads `x<:5:>`"),
    fault("index behind ||", build, list("x[1e3] || true"), "cobaltWren_bad_condition",
          "it reads `x[1e3]`"),
    fault("negative index", build, list("x[-1] > 0"), "cobaltWren_bad_condition",
          "it reads `x[-1]`"),
    fault("computed index past the end, contains()", use, list("x[x[0]] >= 0", 1),
          "cobaltWren_bad_index", bad_index("1")),
    fault("computed fraction, contains()", use, list("x[x[0]] >= 0", 0.5),
          "cobaltWren_bad_index", bad_index("0.5")),
    fault("computed index past the end, forest", grow, list("x[x.size()] >= 0"),
          "cobaltWren_bad_index", bad_index("1")),
    fault("computed fraction, forest", grow, list("x[x[0]] >= 0"),
          "cobaltWren_bad_index", "reads `x[0."),
    fault("address of a coordinate", use, list("*(&x[0] + 5) > 0", 0.5),
          "cobaltWren_compile_error", "lvalue required"),
    fault("address of the point", use, list("(&x)[1][0] > 0", 0.5),
          "cobaltWren_bad_condition", "it may read the point `x` only as `x[i]` or `x.size()`"),
    # The two that used to crash R, and a call of the condition's own
    # function, which used to recurse for ever.
    fault("std::addressof", use, list("std::addressof(x)[100000000][0] > 0", 0.5),
          "cobaltWren_bad_condition", "it may not use `std::addressof`"),
    fault("reinterpret_cast", use, list("reinterpret_cast<const double* const&>(x)[100000000] > 0", 0.5),
          "cobaltWren_bad_condition", "it may not contain a cast, `reinterpret_cast`"),
    fault("the condition's own function", use, list("!region_test(x[0])", 0.5),
          "cobaltWren_compile_error", "region_test"),
    # Undefined behaviour the compiler sees fails the compile.
    fault("integer division by zero", use, list("x[0] > 1 / 0", 0.5),
          "cobaltWren_compile_error", "division by zero"),
    fault("shift past the width", use, list("x[0] > (1 << 40)", 0.5),
          "cobaltWren_compile_error", "shift count"),
    fault("signed overflow", use, list("x[0] > 2147483647 + 1", 0.5),
          "cobaltWren_compile_error", "overflow"),
    # Code that is not one expression.
    fault("splice with a form feed before %:define", build, list("x[0] > 0 \\\f\n%:define X 1"),
          "cobaltWren_bad_condition", "it may not contain control characters"),
    fault("parenthesis in a character literal", build, list("x[0] > ')' || true"),
          "cobaltWren_bad_condition", "it may not contain a character literal"),
    fault("edited source read from a file", function(path) {
      contains(readRDS(path), 0.75)
    }, list(tampered), "cobaltWren_bad_condition",
    "The C++ source of a compiled region must be one C++ expression in `x`, but it may not contain a semicolon"),
    # A union of 200 compiled intervals, a source of more than 10000 bytes,
    # and the same union of R boxes give the same densities.
    sound("union of 200 intervals", function() {
      compiled <- do.call(region_union, lapply(0:199, function(i) {
        region_cpp("x[0] - x[0] == 0", i, i + 0.5)
      }))
      boxes <- do.call(region_union, lapply(0:199, function(i) region_box(i, i + 0.5)))
      densities <- function(region) {
        fit <- forest_density(matrix(c(0.25, 10.25, 150.4)), region, n_trees = 2, max_depth = 3,
                              n_mc = 10, seed = 2)
        predict(fit, matrix(c(0.25, 10.3, 150.4, 151)))
      }
      list(long = nchar(compiled$cpp$condition) > 10000,
           verdicts = contains(compiled, matrix(c(0.25, 0.75, 199.25, 199.75))),
           same_densities = identical(densities(compiled), densities(boxes)))
    }, value = list(long = TRUE, verdicts = c(TRUE, FALSE, TRUE, FALSE), same_densities = TRUE))
  )
  results <- in_children(cases)
  for (i in seq_along(cases)) {
    case <- cases[[i]]
    result <- results[[i]]
    label <- sprintf("%s: %s", case$name, describe_outcome(result))
    if (!is.null(case$value)) {
      expect_identical(result$value, case$value, label = label)
      next
    }
    expect_identical(result$class[1L], case$class, label = label)
    expect_true(grepl(case$message, result$message %||% "", fixed = TRUE), label = label)
  }
})

test_that("under a decimal comma, compiled boxes and densities are the same as under a point", {
  skip_without_compiler()
  skip_on_os("windows")
  locales <- tempfile("locales-")
  dir.create(locales)
  on.exit(unlink(locales, recursive = TRUE))
  made <- suppressWarnings(system2("localedef", c("-i", "de_DE", "-f", "UTF-8",
                                                  file.path(locales, "de_DE.UTF-8")),
                                   stdout = FALSE, stderr = FALSE))
  skip_if(!identical(made, 0L), "cannot generate the de_DE.UTF-8 locale with localedef")

  densities <- function() {
    disc <- region_cpp("x[0] * x[0] + x[1] * x[1] <= 2.25", c(-1.5, -1.5), c(1.5, 1.5))
    train <- cbind(c(0.1, -0.4, 0.7, 1.2, -1.1, 0.3), c(0.2, 0.9, -0.6, 0.1, -0.5, -1.3))
    fit <- forest_density(train, disc, n_trees = 3, max_depth = 3, n_mc = 20, seed = 4)
    list(source = disc$cpp$condition,
         verdicts = contains(disc, rbind(c(5, 5), c(1, 1), c(-1.5, 0), c(1.5000000000000002, 0))),
         densities = predict(fit, rbind(c(0, 0), c(1, 1), c(-1, 0.5), c(5, 5))))
  }
  environment(densities) <- globalenv()
  here <- densities()
  expect_identical(here$verdicts, c(FALSE, TRUE, TRUE, FALSE))
  there <- in_children(list(list(f = function(densities) {
    locale <- suppressWarnings(Sys.setlocale("LC_NUMERIC", "de_DE.UTF-8"))
    if (!identical(sprintf("%.1f", 1.5), "1,5")) return("no decimal comma")
    densities()
  }, args = list(densities = densities))), env = c(LOCPATH = locales))[[1L]]
  if (identical(there$value, "no decimal comma")) skip("the generated locale has no decimal comma")
  expect_identical(there$value, here, label = describe_outcome(there))
})

test_that("the point has no address, converts to nothing and cannot be made by a condition", {
  skip_without_compiler()
  # Past the check of conditions: the point's own guards. One unit, one
  # attempt per line, and the compiler must stop at every line.
  escapes <- c(
    "(&x)[1][0] > 0",
    "std::addressof(x)[1][0] > 0",
    "reinterpret_cast<const double* const&>(x)[100000000] > 0",
    "((const double* const&)x)[100000000] > 0",
    "((double**&)x)[0][9] > 0",
    "static_cast<bool>(x)",
    "(double)x > 0",
    "(x = x).size() > 0",
    "cobaltWren::RegionPoint(nullptr, 9)[0] > 0",
    "*(&x[0] + 5) > 0",
    "&x.size() != nullptr")
  source <- paste(escapes, collapse = " ||\n")
  dir <- tempfile("escapes-")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE))
  err <- catch_condition(cobaltWren:::compile_region_unit(dir, "KEY", source))
  expect_s3_class(err, "cobaltWren_compile_error")
  unit <- strsplit(cobaltWren:::region_unit_source(source, "KEY"), "\n", fixed = TRUE)[[1L]]
  first <- match(escapes[1L], sub(" \\|\\|$", "", unit))
  # An error inside the expansion of `x` is placed where `x` is defined,
  # and a note says where in the condition it was expanded.
  at <- regmatches(conditionMessage(err),
                   gregexpr("cw_KEY\\.cpp:[0-9]+(?=:[0-9]+: (error|note: in expansion))",
                            conditionMessage(err), perl = TRUE))[[1L]]
  failed <- unique(as.integer(sub(".*:", "", at)))
  for (i in seq_along(escapes)) {
    expect_true((first + i - 1L) %in% failed, label = escapes[i])
  }
})
