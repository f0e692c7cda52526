skip_without_compiler <- function() {
  skip_on_cran()
  if (!nzchar(cobaltWren:::compiler_path())) {
    skip("no C++ compiler on the PATH (the one `R CMD config CXX` names): compiled regions cannot be built")
  }
}

compilations <- function() cobaltWren:::region_cache$compilations

test_that("conditions that are not one C++ expression are refused before compiling", {
  cases <- list(
    list("x[0] > 0; std::system(\"ls\")", "it may not contain `;`"),
    list("x[0] > int{0}", "it may not contain `{`"),
    list("x[0] > 0 }", "it may not contain `}`"),
    list("#include <cstdlib>\nx[0] > 0", "it may not contain `#`"),
    list("x[0] > 0 // inside", "it may not contain `//`"),
    list("x[0] /* first */ > 0", "it may not contain `/*`"),
    list("x[0] > 0 <% %>", "it may not contain `<%`"),
    list("%:define A\nx[0] > 0", "it may not contain `%:`"),
    list("x[0] > 0 ??= 1", "it may not contain `??`"),
    list("x[0] > 0 \\\n && true", "it may not contain a backslash at the end of a line"),
    list("x[0] > 0 \\  ", "it may not contain a backslash at the end of a line"),
    list("x[0] > 0) || (true", "its `(` and `)` do not balance"),
    list("(x[0] > 0", "its `(` and `)` do not balance"),
    list("x[0 > 0", "its `[` and `]` do not balance"),
    list("x[0] + x [ 2 ] > 0", "it reads `x [ 2 ]`, but the region has 2 dimensions (`x[0]` to `x[1]`)")
  )
  for (case in cases) {
    expect_error(region_cpp(case[[1]], c(0, 0), c(1, 1)), case[[2]], fixed = TRUE,
                 class = "cobaltWren_bad_condition", info = case[[1]])
  }
  for (bad in list(1, c("x[0] > 0", "true"), NA_character_, " \n ")) {
    expect_error(region_cpp(bad, 0, 1), "`condition` must be one non-empty string holding a C++ expression",
                 fixed = TRUE, class = "cobaltWren_bad_argument")
  }
  expect_error(region_cpp("x[0] > 0", c(0, 0), c(1, -1)),
               "`upper` must be greater than `lower` in every coordinate", fixed = TRUE,
               class = "cobaltWren_bad_argument")
})

test_that("a compiled region holds its source, is compiled lazily and combines into compiled regions", {
  before <- compilations()
  disc <- region_cpp("x[0] * x[0] + x[1] * x[1] <= 0.5", c(-1, -1), c(1, 1))
  expect_identical(disc$cpp$condition,
                   "x[0] >= (-1) && x[0] <= (1) && x[1] >= (-1) && x[1] <= (1) && (x[0] * x[0] + x[1] * x[1] <= 0.5)")
  expect_identical(format(disc),
                   c("<cobaltWren region> 2-D, compiled C++ predicate",
                     "  C++ condition `x[0] * x[0] + x[1] * x[1] <= 0.5`",
                     "  bounding box: [-1, 1] x [-1, 1]"))
  # Exact decimal forms of the box in the generated test.
  expect_identical(region_cpp("true", 0.1, 1 / 3)$cpp$condition,
                   "x[0] >= (0.10000000000000001) && x[0] <= (0.33333333333333331) && (true)")
  other <- region_cpp("x[1] > 0", c(0, 0), c(2, 2))
  expect_identical((disc & other)$cpp$condition,
                   paste0("(", disc$cpp$condition, ") && (", other$cpp$condition, ")"))
  expect_identical((disc | other)$cpp$condition,
                   paste0("(", disc$cpp$condition, ") || (", other$cpp$condition, ")"))
  expect_identical((!disc)$cpp$condition,
                   paste0("x[0] >= (-1) && x[0] <= (1) && x[1] >= (-1) && x[1] <= (1) && !(",
                          disc$cpp$condition, ")"))
  expect_identical((other & !disc)$cpp$condition,
                   paste0("(", other$cpp$condition, ") && (",
                          "x[0] >= (0) && x[0] <= (2) && x[1] >= (0) && x[1] <= (2) && !(",
                          disc$cpp$condition, "))"))
  expect_null((disc & region_ball(c(0, 0), 1))$cpp)
  expect_identical(compilations(), before)
})

test_that("without a compiler, using a compiled region fails with a classed error", {
  cache <- cobaltWren:::region_cache
  saved <- mget(c("compiler", "compiler_command"), envir = cache, ifnotfound = list(NULL))
  on.exit(for (name in names(saved)) assign(name, saved[[name]], envir = cache))
  assign("compiler", "", envir = cache)
  assign("compiler_command", "no-such-c++", envir = cache)
  region <- region_cpp("x[0] > 0.123456789", 0, 1)
  expect_error(contains(region, 0.5),
               "no C++ compiler was found: R is configured to use `no-such-c++`, which is not on the PATH",
               fixed = TRUE, class = "cobaltWren_no_compiler")
  expect_error(cobaltWren:::region_native_predicate(region), class = "cobaltWren_no_compiler")
})

test_that("compiled regions agree with the R regions, also in the estimator, and compile once", {
  skip_without_compiler()
  compiled_region <- function() {
    disc <- region_cpp("x[0]*x[0] + x[1]*x[1] <= 1", c(-1, -1), c(1, 1))
    square <- region_cpp("true", c(0, 0), c(2, 2))
    corner <- region_cpp("x[0] + x[1] > 2.5", c(-1, -1), c(2, 2))
    (disc | square) & !corner
  }
  r_region <- (region_ball(c(0, 0), 1) | region_box(c(0, 0), c(2, 2))) &
    region_halfspaces(c(1, 1), 2.5, c(-1, -1), c(2, 2))
  compiled <- compiled_region()
  expect_false(is.null(compiled$cpp))

  set.seed(11)
  points <- rbind(matrix(runif(4000, -1.5, 2.5), ncol = 2),
                  c(1, 0), c(0, -1), c(2, 0.5), c(1.25, 1.25), c(2, 2), c(-1, 0), c(NaN, 0.5))
  before <- compilations()
  verdicts <- contains(r_region, points)
  expect_identical(contains(compiled, points), verdicts)
  expect_identical(tail(verdicts, 7), c(TRUE, TRUE, TRUE, TRUE, FALSE, TRUE, FALSE))
  expect_true(any(verdicts) && !all(verdicts))
  expect_identical(vapply(1:50, function(i) compiled$contains(points[i, ]), logical(1)),
                   verdicts[1:50])
  expect_lte(compilations() - before, 1L)
  after_first_use <- compilations()

  # The same condition built again reuses the compiled unit and its pointer.
  again <- compiled_region()
  pointer <- cobaltWren:::region_native_predicate(compiled)
  expect_identical(typeof(pointer), "externalptr")
  expect_identical(cobaltWren:::region_native_predicate(again), pointer)
  expect_identical(contains(again, points[1:100, ]), verdicts[1:100])

  # A mixed region is an R region whose compiled part runs from R.
  mixed <- compiled & region_ball(c(1, 1), 1)
  expect_null(mixed$cpp)
  expect_identical(contains(mixed, points), contains(r_region & region_ball(c(1, 1), 1), points))

  train <- points[1:200, ]
  density <- function(predicate) {
    rfde(train, points[1:300, ], predicate, 4L, 3L, c(-1, -1), c(2, 2), 30L, 5L, TRUE)
  }
  expect_identical(density(pointer), density(cobaltWren:::region_native_predicate(r_region)))
  expect_identical(density(cobaltWren:::region_native_predicate(mixed)),
                   density(cobaltWren:::region_native_predicate(r_region & region_ball(c(1, 1), 1))))

  # A saved region carries only its source and works after reading it back.
  path <- tempfile(fileext = ".rds")
  on.exit(unlink(path))
  saveRDS(compiled, path)
  restored <- readRDS(path)
  expect_identical(restored$cpp, compiled$cpp)
  expect_identical(contains(restored, points[1:100, ]), verdicts[1:100])
  expect_identical(compilations(), after_first_use)
})

test_that("a condition that does not compile reports the compiler's messages", {
  skip_without_compiler()
  before <- compilations()
  region <- region_cpp("x[0] > no_such_threshold", 0, 1)
  expect_error(contains(region, 0.5), "Compiler messages:\n.*no_such_threshold",
               class = "cobaltWren_compile_error")
  expect_identical(compilations(), before)
})

test_that("code compiled against the package gets its flags: a * b + c keeps both roundings", {
  plugin <- cobaltWren:::inlineCxxPlugin()
  expect_match(plugin$env$PKG_CXXFLAGS, "-ffp-contract=off", fixed = TRUE)
  expect_match(plugin$env$PKG_CPPFLAGS, system.file("include", package = "cobaltWren"),
               fixed = TRUE)
  expect_match(cobaltWren:::region_unit_source("true"), "// [[Rcpp::depends(cobaltWren)]]",
               fixed = TRUE)

  fx <- cpp_fixture("fp_contract_fixture.cpp")
  skip_if_not(fx$cpu_has_fma(), "the CPU has no fused multiply-add")
  # a * a is 1 + 2^-29 + 2^-60, which rounds to 1 + 2^-29: R's two
  # roundings give 2^-29, one fused rounding keeps the 2^-60.
  a <- 1 + 2^-30
  c <- -1
  expect_identical(a * a + c, 2^-29)
  expect_identical(fx$fused_multiply_add(a, a, c), 2^-29 + 2^-60)
  expect_identical(fx$multiply_add(a, a, c), a * a + c)
})
