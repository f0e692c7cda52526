# The check of a compiled region's condition: it reads the condition as a
# C++ compiler does and keeps it to one expression, when the region is
# built and again before its source is compiled.

refusal <- function(condition, message) list(condition = condition, message = message)

test_that("conditions that are not one C++ expression are refused, in every spelling", {
  no_statements <- "(no statements, blocks, comments, literals or preprocessor directives)"
  cases <- list(
    refusal("x[0] > 0; std::system(\"ls\")", paste("it may not contain a semicolon, `;`", no_statements)),
    refusal("x[0] > int{0}", "it may not contain an opening brace, `{`"),
    refusal("x[0] > 0 }", "it may not contain a closing brace, `}`"),
    refusal("x[0] > 0 <% %>", "it may not contain an opening brace, `<%`"),
    refusal("x[0] > 0 %> 1", "it may not contain a closing brace, `%>`"),
    refusal("x[0] > 0 ??< 1", "it may not contain the trigraph `??<` (which stands for `{`)"),
    refusal("#include <cstdlib>\nx[0] > 0", "it may not contain a preprocessor token, `#`"),
    refusal("%:define A\nx[0] > 0", "it may not contain a preprocessor token, `%:`"),
    refusal("x[0] > 0 %:%: 1", "it may not contain a preprocessor token, `%:%:`"),
    refusal("x[0] > 0 ??= 1", "it may not contain the trigraph `??=` (which stands for `#`)"),
    refusal("x[0] > 0 // inside", "it may not contain a comment, `//`"),
    refusal("x[0] /* first */ > 0", "it may not contain a comment, `/*`"),
    # Line splices, also with whitespace, a form feed or a vertical tab
    # between the backslash and the newline, and spelt as a trigraph.
    refusal("x[0] > 0 \\\n && true", "it may not contain a backslash at the end of a line (a line splice)"),
    refusal("x[0] > 0 \\  \n && true", "it may not contain a backslash at the end of a line (a line splice)"),
    refusal("x[0] > 0 \\  ", "it may not contain a backslash at the end of a line (a line splice)"),
    refusal("x[0] > 0 \\\f\n%:define X", "it may not contain control characters (byte 11 is the control code 0x0C)"),
    refusal("x[0] > 0 \\\v\n%:include <cstdlib>", "it may not contain control characters (byte 11 is the control code 0x0B)"),
    refusal("x[0] > 0 ??/\n%:define X", "it may not contain the trigraph `??/` (which stands for `\\`)"),
    refusal("x[0] > 0 && \\u0078[0] > 0", "it may not contain a backslash (no escapes or universal character names)"),
    refusal("x[0] > 0\u00a0", "it may only contain ASCII characters (byte 9 is not ASCII)"),
    refusal("x[0] > 0 \u202e", "it may only contain ASCII characters (byte 10 is not ASCII)"),
    refusal("x[0] > 0 \001", "it may not contain control characters (byte 10 is the control code 0x01)"),
    refusal("x[0] > 0 $", "it may not contain a character outside C++'s basic character set, `$`"),
    # Literals, whose contents could hide a bracket or a statement.
    refusal("x[0] > ')' || true", "it may not contain a character literal, `'`"),
    refusal("x[0] > u8'a'", "it may not contain a character literal, `u8'`"),
    refusal("x[0] > L'a'", "it may not contain a character literal, `L'`"),
    refusal("x[0] > std::atoi(\"1\")", "it may not contain a string literal, `\"`"),
    refusal("x[0] > std::atoi(U\"1\")", "it may not contain a string literal, `U\"`"),
    refusal("x[0] > std::atoi(u8R\"x(1)x\")", "it may not contain a raw string literal, `u8R\"`"),
    refusal("x[0] > std::atoi(LR\"(1)\")", "it may not contain a raw string literal, `LR\"`"),
    # Brackets, on tokens: digraphs count, literals and comments never get here.
    refusal("x[0] > 0) || (true", "its `(` and `)` do not balance"),
    refusal("(x[0] > 0", "its `(` and `)` do not balance"),
    refusal("x[0 > 0", "its `[` and `]` do not balance"),
    refusal("x<:0 > 0", "its `[` and `]` do not balance"),
    refusal("x[0:> > 0) || (x[1]", "its `(` and `)` do not balance"),
    refusal("x(0] > 0", "its brackets do not pair up (a `(` is closed by `]`)"),
    # Literal indexes: an early message (the point checks every index as the
    # condition runs).
    refusal("x[0] + x [ 2 ] > 0", "it reads `x [ 2 ]`, but the region has 2 dimensions (`x[0]` to `x[1]`)"),
    refusal("x[1e9] > 0", "it reads `x[1e9]`, but the region has 2 dimensions"),
    refusal("x[1'0] > 0", "it reads `x[1'0]`, but the region has 2 dimensions"),
    refusal("x<:5:> > 0", "it reads `x<:5:>`, but the region has 2 dimensions"),
    refusal("x[1e3] || true", "it reads `x[1e3]`, but the region has 2 dimensions"),
    refusal("x[-1] > 0", "it reads `x[-1]`, but the region has 2 dimensions"),
    refusal("x[0.5] > 0", "it reads `x[0.5]`, but the region has 2 dimensions"),
    refusal("x[0x2] > 0", "it reads `x[0x2]`, but the region has 2 dimensions"),
    refusal("x[0b10u] > 0", "it reads `x[0b10u]`, but the region has 2 dimensions"),
    refusal("x[0x1p1] > 0", "it reads `x[0x1p1]`, but the region has 2 dimensions")
  )
  for (case in cases) {
    expect_error(region_cpp(case$condition, c(0, 0), c(1, 1)),
                 paste0("`condition` must be one C++ expression in `x`; ", case$message),
                 fixed = TRUE, class = "cobaltWren_bad_condition", info = encodeString(case$condition))
  }
})

test_that("a condition reads `x` only as x[i] and x.size(), and cannot reach past the point", {
  # Escape attempts, each refused before anything is compiled: the two that
  # used to crash R, the generated code's own names (a condition that calls
  # its own function never returns), and every other way to an address.
  general <- paste("(a condition reads `x` only as `x[i]` and `x.size()`: no casts, addresses,",
                   "operator functions, templates, allocations or assembly)")
  reserved <- function(name) {
    sprintf(paste("it may not use the reserved name `%s` (names that begin with `_` or hold `__`",
                  "belong to the compiler and to the code generated around the condition)"), name)
  }
  uses_x <- function(shown) {
    sprintf("it may read the point `x` only as `x[i]` or `x.size()`, not as in `%s`", shown)
  }
  std_name <- function(name) sprintf("it may not use `std::%s`: of `std`, a condition may call", name)
  cases <- list(
    refusal("std::addressof(x)[100000000][0] > 0", std_name("addressof")),
    refusal("reinterpret_cast<const double* const&>(x)[100000000] > 0",
            paste("it may not contain a cast, `reinterpret_cast`", general)),
    refusal("static_cast<int>(x[0]) > 0", "it may not contain a cast, `static_cast`"),
    refusal("const_cast<double&>(x[0]) > 0", "it may not contain a cast, `const_cast`"),
    refusal("dynamic_cast<void*>(x[0]) > 0", "it may not contain a cast, `dynamic_cast`"),
    refusal("((double* const&)x)[9] > 0", "it may not contain a type qualifier, `const`"),
    refusal("((double**&)x)[0][9] > 0", "it may not contain a pointer or reference type, `&)`"),
    refusal("*(double*)0 > 0", "it may not contain a pointer or reference type, `*)`"),
    refusal("(&(double bitand)x[0])[9] > 0", "it may not contain a pointer or reference type, `bitand )`"),
    refusal("(double and)x[0] > 0", "it may not contain a pointer or reference type, `and )`"),
    refusal("std::fmax<double*>(0, 0) > 0", "it may not contain a pointer or reference type, `*>`"),
    refusal("(&x)[1][0] > 0", uses_x("&x)")),
    refusal("region_test(x)", uses_x("(x)")),
    refusal("!region_test(x)", uses_x("(x)")),
    refusal("std::fmax(x, x)[0] > 0", uses_x("(x,")),
    refusal("(true ? x : x)[0] > 0", uses_x("?x:")),
    refusal("sizeof x > 0", uses_x("sizeof x>")),
    refusal("cw__test(x)", reserved("cw__test")),
    refusal("!cw__condition_cell", reserved("cw__condition_cell")),
    refusal("__builtin_addressof(x[0]) != 0", reserved("__builtin_addressof")),
    refusal("_Exit(0) > 0", reserved("_Exit")),
    refusal("addressof(x[0]) != 0", "it may not contain an address, `addressof`"),
    refusal("operator+(x[0], 1) > 0", "it may not contain an operator function, `operator`"),
    refusal("S::template f<int>(x[0]) > 0", "it may not contain a template, `template`"),
    refusal("new double[9] != 0", "it may not contain an allocation, `new`"),
    refusal("(delete new int, true)", "it may not contain an allocation, `delete`"),
    refusal("asm(x[0]) > 0", "it may not contain inline assembly, `asm`"),
    refusal("std::numeric_limits<double*>::infinity()[9] > 0", std_name("numeric_limits")),
    refusal("std::max(x[0], x[1]) > 0", std_name("max")),
    refusal("std::launder(x[0]) > 0", std_name("launder")),
    refusal("::std::system(x[0]) > 0", std_name("system")),
    refusal("[=](double y) -> bool (y > 0)(x[0])",
            "it may not contain a lambda or an attribute, a `[` that does not index anything"),
    refusal("x[0] > 0 && [[likely]] true", "it may not contain a lambda or an attribute"),
    refusal("x[0] > 0 && <:<:likely:>:> true",
            "it may not contain a lambda or an attribute, a `<:` that does not index anything")
  )
  for (case in cases) {
    expect_error(region_cpp(case$condition, c(0, 0), c(1, 1)),
                 paste0("`condition` must be one C++ expression in `x`; ", case$message),
                 fixed = TRUE, class = "cobaltWren_bad_condition", info = case$condition)
  }
  # The message lists the math functions that a condition may call.
  expect_error(region_cpp("std::max(x[0], 1) > 0", 0, 1),
               "call only the math functions abs, fabs, sqrt, .*, signbit\\.$",
               class = "cobaltWren_bad_condition")
})

test_that("C++ expressions of every form are accepted, the generated sources included", {
  accepted <- c(
    "x[0] * x[0] + x[1] * x[1] <= 1",
    "std::sqrt(x<:0:> * x<:0:>) < 1 and not (x[1] > 0.5)",
    "x[0] > 0x1.8p-1 && x[1] < 1'000.5e-3 && x[0] != 1.5e+0f",
    "x[0] > 0 ? x[1] > 0 : x[1] < 0",
    "x[1u] >= 0 && x[0x1] >= 0 && x[1.0] >= 0 && x[x.size() - 1] >= 0",
    "x[0] >= 0\t&&\r\n  x[1] >= 0",
    "std::fmax(x[0], x[1]) < INFINITY && std::isfinite(x[0]) && sqrt(x[1]) >= 0",
    "int(x[0] * 10) % 2 == 0 && (int)(x[1] * 10) % 2 == 0 && x[0] * 2 < 3",
    "(x[0] > 0) & (x[1] > 0) && x . size ( ) == 2",
    "x[0] > 1 ?? 2")  # no trigraph: the compiler, not the check, refuses it
  for (condition in accepted) {
    expect_identical(region_cpp(condition, c(0, 0), c(1, 1))$cpp$condition,
                     paste0(cobaltWren:::cpp_box_condition(c(0, 0), c(1, 1)), " && (", condition, ")"),
                     info = condition)
  }
  disc <- region_cpp("x[0] * x[0] + x[1] * x[1] <= 1", c(-1.5, -1.5), c(1.5, 1.5))
  combined <- (disc | region_cpp("x[0] > 1", c(0, 0), c(3, 3))) & !disc
  expect_silent(cobaltWren:::check_cpp_source(combined$cpp$condition, 2L))
  # Sources written before the corners were hexadecimal still pass.
  expect_silent(cobaltWren:::check_cpp_source(
    "x[0] >= (-1) && x[0] <= (0.10000000000000001) && x[1] >= (1e+300) && (true)", 2L))
})

test_that("a source edited after the region was built is checked again before it is compiled", {
  before <- compilations()
  region <- region_cpp("x[0] > 0", c(0, 0), c(1, 1))
  path <- tempfile(fileext = ".rds")
  on.exit(unlink(path))
  edits <- list(
    c("true) || (true; }\n%:define X", "it may not contain a semicolon, `;`"),
    c("true) || std::system(\"ls\") || (true", "it may not contain a string literal"),
    c("x[0] > 0 \\\f\n", "it may not contain control characters"),
    c("x[0] > x[7]", "it reads `x[7]`, but the region has 2 dimensions"))
  saveRDS(region, path)
  for (edit in edits) {
    # The source is in the region twice: for the estimator, and in the
    # environment of its tests for contains().
    edited <- readRDS(path)
    edited$cpp$condition <- edit[[1L]]
    environment(edited$contains)$source <- edit[[1L]]
    for (use in list(function() contains(edited, c(0.5, 0.5)),
                     function() cobaltWren:::region_native_predicate(edited))) {
      err <- catch_condition(use())
      expect_s3_class(err, "cobaltWren_bad_condition")
      expect_match(conditionMessage(err), paste0(
        "The C++ source of a compiled region must be one C++ expression in `x`, but ", edit[[2L]]),
        fixed = TRUE, info = edit[[1L]])
    }
  }
  expect_identical(compilations(), before)
})
