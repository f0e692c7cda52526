# The argument checks themselves; the exported functions' tests show which
# check guards which argument.

test_that("one whole-number check serves counts, bounded settings and seeds", {
  check_whole <- cobaltWren:::check_whole
  limit <- .Machine$integer.max
  counts <- "one whole number between 0 and 2147483647"
  seeds <- "one whole number between -2147483647 and 2147483647"
  grids <- "one whole number between 2 and 2000"
  cases <- list(
    # x, min, max, expected wording or NULL, value when accepted
    list(0, 0, limit, NULL, 0L),
    list(3L, 0, limit, NULL, 3L),
    list(2147483647, 0, limit, NULL, 2147483647L),
    list(-2147483647, -limit, limit, NULL, -2147483647L),
    list(2000, 2, 2000, NULL, 2000L),
    list(-1, 0, limit, counts, NULL),
    list(2^31, 0, limit, counts, NULL),
    list(2.5, 0, limit, counts, NULL),
    list(Inf, 0, limit, counts, NULL),
    list(NaN, 0, limit, counts, NULL),
    list(NA_integer_, 0, limit, counts, NULL),
    list(TRUE, 0, limit, counts, NULL),
    list("3", 0, limit, counts, NULL),
    list(c(1, 2), 0, limit, counts, NULL),
    list(-2^31, -limit, limit, seeds, NULL),
    list(1, 2, 2000, grids, NULL),
    list(2001L, 2, 2000, grids, NULL)
  )
  for (case in cases) {
    label <- deparse(case[[1]])
    got <- catch_condition(check_whole(case[[1]], "n", min = case[[2]], max = case[[3]]))
    if (is.null(case[[4]])) {
      expect_identical(check_whole(case[[1]], "n", min = case[[2]], max = case[[3]]), case[[5]],
                       label = label)
      expect_null(got, label = label)
    } else {
      expect_s3_class(got, "cobaltWren_bad_argument")
      expect_identical(conditionMessage(got),
                       sprintf("`n` must be %s, not %s.", case[[4]],
                               cobaltWren:::describe(case[[1]])), label = label)
    }
  }
  # The bounds default to a count.
  expect_identical(conditionMessage(catch_condition(check_whole(-1, "n"))),
                   "`n` must be one whole number between 0 and 2147483647, not double -1.")
})

test_that("a refused argument is reported against the caller's call", {
  ns <- asNamespace("cobaltWren")
  checks <- list(
    quote(ns$check_whole(x, "x")), quote(ns$check_number(x, "x")),
    quote(ns$check_flag(x, "x")), quote(ns$check_function(x, "x")),
    quote(ns$check_point(x, "x")), quote(ns$check_finite_vector(x, "x")),
    quote(ns$check_region(x, "x")), quote(ns$check_density_region(x, "x")),
    quote(ns$check_cluster(x, "x")), quote(ns$check_density_object(x))
  )
  for (check in checks) {
    exported <- eval(call("function", as.pairlist(alist(x = )), check))
    err <- catch_condition(exported("not this"))
    expect_s3_class(err, "cobaltWren_bad_argument")
    expect_identical(conditionCall(err), quote(exported("not this")), label = deparse(check))
  }
})
