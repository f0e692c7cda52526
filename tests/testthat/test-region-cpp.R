test_that("region_cpp() wants one string and a box", {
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
  expect_identical(disc$cpp$condition, paste(
    "x[0] >= (-0x1p+0) && x[0] <= (0x1p+0) && x[1] >= (-0x1p+0) && x[1] <= (0x1p+0) &&",
    "(x[0] * x[0] + x[1] * x[1] <= 0.5)"))
  expect_identical(format(disc),
                   c("<cobaltWren region> 2-D, compiled C++ predicate",
                     "  C++ condition `x[0] * x[0] + x[1] * x[1] <= 0.5`",
                     "  bounding box: [-1, 1] x [-1, 1]"))
  # The corners as exact hexadecimal literals.
  expect_identical(region_cpp("true", 0.1, 1 / 3)$cpp$condition,
                   "x[0] >= (0x1.999999999999ap-4) && x[0] <= (0x1.5555555555555p-2) && (true)")
  other <- region_cpp("x[1] > 0", c(0, 0), c(2, 2))
  expect_identical((disc & other)$cpp$condition,
                   paste0("(", disc$cpp$condition, ") && (", other$cpp$condition, ")"))
  expect_identical((disc | other)$cpp$condition,
                   paste0("(", disc$cpp$condition, ") || (", other$cpp$condition, ")"))
  expect_identical((!disc)$cpp$condition, paste0(
    "x[0] >= (-0x1p+0) && x[0] <= (0x1p+0) && x[1] >= (-0x1p+0) && x[1] <= (0x1p+0) && !(",
    disc$cpp$condition, ")"))
  expect_identical((other & !disc)$cpp$condition, paste0(
    "(", other$cpp$condition, ") && (",
    "x[0] >= (0x0p+0) && x[0] <= (0x1p+1) && x[1] >= (0x0p+0) && x[1] <= (0x1p+1) && !(",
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

test_that("box corners are written exactly, as hexadecimal literals of their bits", {
  # A literal read back the way C99 reads it: (1.fraction or 0.fraction) x 2^power.
  read_hex <- function(literal) {
    parts <- regmatches(literal, regexec("^\\((-?)0x([01])\\.?([0-9a-f]*)p([+-][0-9]+)\\)$", literal))[[1L]]
    fraction <- if (nzchar(parts[4L])) as.numeric(paste0("0x", parts[4L])) else 0
    digits <- nchar(parts[4L])
    magnitude <- (as.numeric(parts[3L]) * 16^digits + fraction) * 2^(as.integer(parts[5L]) - 4L * digits)
    if (parts[2L] == "-") -magnitude else magnitude
  }
  values <- c(0, -0, 1, -1.5, 0.1, 1 / 3, -123456.789, pi * 1e-300, 1 + 2^-52, 1e308,
              .Machine$double.xmax, .Machine$double.xmin, 2^-1074, 2^-1022 - 2^-1074, -2^-1070)
  literals <- cobaltWren:::cpp_number(values)
  expect_identical(literals[1:4], c("(0x0p+0)", "(-0x0p+0)", "(0x1p+0)", "(-0x1.8p+0)"))
  expect_identical(literals[13:14], c("(0x0.0000000000001p-1022)", "(0x0.fffffffffffffp-1022)"))
  for (i in seq_along(values)) {
    back <- read_hex(literals[i])
    expect_identical(back, values[i], info = literals[i])
    expect_identical(1 / back, 1 / values[i], info = literals[i])  # the sign of zero
  }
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
  # The box test is exact at corners that have no short decimal form.
  thin <- region_cpp("true", c(0.1, -1), c(1 / 3, 1))
  expect_identical(contains(thin, rbind(c(0.1, 0), c(1 / 3, 0), c(0.1 - 2^-56, 0), c(1 / 3 + 2^-54, 0))),
                   c(TRUE, TRUE, FALSE, FALSE))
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
  unit_flags <- cobaltWren:::region_unit_flags()
  expect_identical(unit_flags[["PKG_CXXFLAGS"]], plugin$env$PKG_CXXFLAGS)
  expect_match(unit_flags[["PKG_CPPFLAGS"]], plugin$env$PKG_CPPFLAGS, fixed = TRUE)
  expect_match(unit_flags[["PKG_CPPFLAGS"]], system.file("include", package = "Rcpp"), fixed = TRUE)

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

test_that("compiled balls of dimensions 1 to 8 agree with the package's ball, every read checked", {
  skip_without_compiler()
  # x[x.size()] is read at the points whose first coordinate is 0.75 only:
  # there the condition must fail, elsewhere agree with the ball bit for bit.
  condition <- function(d) {
    j <- seq_len(d) - 1L
    paste0("(x[0] != 0.75 || x[x.size()] > 0) && ",
           paste0("x[", j, "] * x[", j, "]", collapse = " + "), " <= 1")
  }
  # The eight units compile side by side in child processes, which publish
  # them to this run's cache; this process then loads them from there.
  warmed <- in_children(lapply(1:8, function(d) list(f = function(condition, d) {
    contains(region_cpp(condition, rep(-1, d), rep(1, d)), rep(0, d))
  }, args = list(condition(d), d))))
  for (d in 1:8) expect_identical(warmed[[d]]$value, TRUE, label = describe_outcome(warmed[[d]]))

  set.seed(5)
  for (d in 1:8) {
    compiled <- region_cpp(condition(d), rep(-1, d), rep(1, d))
    native <- region_ball(rep(0, d), 1)
    edge <- diag(d)
    points <- rbind(matrix(runif(300 * d, -1.2, 1.2), ncol = d), edge, -edge, rep(0, d),
                    edge * (1 + 2^-52), rep(NaN, d), rep(sqrt(1 / d), d))
    verdicts <- contains(native, points)
    expect_identical(contains(compiled, points), verdicts, info = d)
    expect_true(any(verdicts) && !all(verdicts), info = d)
    train <- points[1:40, , drop = FALSE]
    density <- function(region) {
      rfde(train, points, cobaltWren:::region_native_predicate(region), 3L, 2L, rep(-1, d),
           rep(1, d), 20L, 7L, TRUE)
    }
    expect_identical(density(compiled), density(native), info = d)
    expect_error(contains(compiled, c(0.75, rep(0, d - 1L))),
                 sprintf("reads `x[%d]`, but an index of `x` must be a whole number from 0 to %d", d,
                         d - 1L), fixed = TRUE, class = "cobaltWren_bad_index", info = d)
  }
})
