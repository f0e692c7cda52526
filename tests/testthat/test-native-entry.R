# The .Call wrappers of the package's two libraries: registration, argument
# conversions and their order, and what a caller's object looks like on the
# native side.

walk_good <- list(n_samples = 2L, start = c(0, 0), f = function(p) 0, step_sd = 1,
                  tolerance = Inf, show_progress = FALSE)
walk_call <- function(args) do.call(walk_raw, unname(args))

density_good <- list(train = matrix(c(1, 2, 3, 4), 2), eval_points = matrix(c(1, 2), 1),
                     predicate = function(p) TRUE, max_depth = 2L, n_trees = 3L,
                     lower = c(0, 0), upper = c(5, 5), n_mc = 10L, seed = 1L,
                     random_split = TRUE)
density_call <- function(args) do.call(rfde, unname(args))

not_compatible <- "Rcpp::not_compatible"
not_a_matrix <- "Rcpp::not_a_matrix"

test_that("each failed conversion of the walk's arguments is an error with its message and classes", {
  cases <- list(
    list("n_samples", c(1, 2), msg_extent(2), not_compatible),
    list("n_samples", NULL, msg_extent(0), not_compatible),
    list("n_samples", "3", msg_type("character", "integer"), not_compatible),
    list("n_samples", list(3), msg_type("list", "integer"), not_compatible),
    list("start", "a", msg_type("character", "double"), not_compatible),
    list("start", list(0, 0), msg_type("list", "double"), not_compatible),
    list("start", NULL, msg_type("NULL", "double"), not_compatible),
    list("f", "sum", msg_function("character"), not_compatible),
    list("f", NULL, msg_function("NULL"), not_compatible),
    list("f", 1, msg_function("double"), not_compatible),
    list("step_sd", numeric(0), msg_extent(0), not_compatible),
    list("step_sd", "a", msg_type("character", "double"), not_compatible),
    list("tolerance", c(1, 1, 1), msg_extent(3), not_compatible),
    list("tolerance", list(1), msg_type("list", "double"), not_compatible),
    list("show_progress", c(TRUE, FALSE), msg_extent(2), not_compatible),
    list("show_progress", "yes", msg_type("character", "logical"), not_compatible)
  )
  for (case in cases) {
    calls <- 0L
    args <- walk_good
    args$f <- function(p) {
      calls <<- calls + 1L
      0
    }
    args[case[[1]]] <- list(case[[2]])
    label <- sprintf("%s = %s", case[[1]], deparse(case[[2]]))
    expect_cpp_error(walk_call(args), case[[3]], case[[4]], label)
    expect_identical(calls, 0L, label = label)
  }
})

test_that("each failed conversion of the density's arguments is an error with its message and classes", {
  cases <- list(
    list("train", c(1, 2, 3, 4), "Not a matrix.", not_a_matrix),
    list("train", data.frame(a = 1, b = 2), msg_type("list", "double"), not_compatible),
    list("train", matrix("a", 2, 2), msg_type("character", "double"), not_compatible),
    list("eval_points", 1:2, "Not a matrix.", not_a_matrix),
    list("eval_points", list(1, 2), msg_type("list", "double"), not_compatible),
    list("random_split", NULL, msg_extent(0), not_compatible),
    list("random_split", "yes", msg_type("character", "logical"), not_compatible),
    list("seed", c(1L, 2L), msg_extent(2), not_compatible),
    list("seed", "1", msg_type("character", "integer"), not_compatible),
    list("n_mc", list(10), msg_type("list", "integer"), not_compatible),
    list("upper", "5", msg_type("character", "double"), not_compatible),
    list("lower", NULL, msg_type("NULL", "double"), not_compatible),
    list("n_trees", 1:3, msg_extent(3), not_compatible),
    list("max_depth", numeric(0), msg_extent(0), not_compatible)
  )
  for (case in cases) {
    asked <- 0L
    args <- density_good
    args$predicate <- function(p) {
      asked <<- asked + 1L
      TRUE
    }
    args[case[[1]]] <- list(case[[2]])
    label <- sprintf("%s = %s", case[[1]], deparse(case[[2]]))
    expect_cpp_error(density_call(args), case[[3]], case[[4]], label)
    expect_identical(asked, 0L, label = label)
  }
})

test_that("a call with several bad arguments fails on the one converted first", {
  # One bad value per argument, each with a message of its own; listed in
  # the order of conversion. Spoiling a suffix of the list must fail on its
  # first element.
  walk_bad <- list(
    show_progress = list(c(TRUE, TRUE, TRUE), msg_extent(3)),
    tolerance = list(c(1, 1, 1, 1), msg_extent(4)),
    step_sd = list("a", msg_type("character", "double")),
    f = list(1, msg_function("double")),
    start = list(list(0), msg_type("list", "double")),
    n_samples = list(numeric(0), msg_extent(0))
  )
  density_bad <- list(
    train = list(1:3, "Not a matrix."),
    eval_points = list("a", msg_type("character", "double")),
    random_split = list(NULL, msg_extent(0)),
    seed = list(c(1, 2), msg_extent(2)),
    n_mc = list("a", msg_type("character", "integer")),
    upper = list(list(1), msg_type("list", "double")),
    lower = list(NULL, msg_type("NULL", "double")),
    n_trees = list(1:3, msg_extent(3)),
    max_depth = list(list(1), msg_type("list", "integer"))
  )
  entries <- list(
    list(good = walk_good, bad = walk_bad, call = walk_call),
    list(good = density_good, bad = density_bad, call = density_call)
  )
  for (entry in entries) {
    order <- names(entry$bad)
    for (i in seq_along(order)) {
      args <- entry$good
      for (name in order[i:length(order)]) args[name] <- list(entry$bad[[name]][[1]])
      cond <- catch_condition(entry$call(args))
      expect_identical(conditionMessage(cond), entry$bad[[order[i]]][[2]],
                       label = sprintf("bad %s", paste(order[i:length(order)], collapse = ", ")))
    }
  }
})

test_that("the walk accepts R's coercions of its arguments", {
  plain <- list(n_samples = 3L, start = c(1, 0), f = circle, step_sd = 0.1, tolerance = 0.2,
                show_progress = FALSE)
  # Each case: the arguments changed, and the plain values they stand for.
  cases <- list(
    list(list(start = c(1L, 0L)), list()),
    list(list(start = c(TRUE, FALSE)), list()),
    list(list(step_sd = 1L, tolerance = 2L), list(step_sd = 1, tolerance = 2)),
    list(list(n_samples = 3.9), list()),
    list(list(n_samples = TRUE), list(n_samples = 1L)),
    list(list(show_progress = 0L), list()),
    list(list(show_progress = NA), list(show_progress = TRUE)),
    list(list(f = sum), list(f = function(p) sum(p), tolerance = 0.5))
  )
  for (case in cases) {
    coerced <- modifyList(modifyList(plain, case[[2]]), case[[1]])
    expected <- modifyList(plain, case[[2]])
    set.seed(11)
    out_coerced <- capture.output(got <- walk_call(coerced))
    seed_coerced <- current_seed()
    set.seed(11)
    out_expected <- capture.output(want <- walk_call(expected))
    label <- deparse(case[[1]])
    expect_identical(got, want, label = label)
    expect_identical(out_coerced, out_expected, label = label)
    expect_identical(seed_coerced, current_seed(), label = label)
  }
})

test_that("the density accepts integer matrices, fractional counts and a logical NA", {
  expected <- density_call(density_good)
  args <- density_good
  args$train <- matrix(1:4, 2)
  args$eval_points <- matrix(1:2, 1)
  args$max_depth <- 2.9
  args$n_trees <- 3.5
  args$lower <- c(0L, 0L)
  args$upper <- c(5L, 5L)
  args$n_mc <- 10.2
  args$seed <- TRUE
  args$random_split <- NA
  train_before <- args$train
  got <- density_call(args)
  expect_identical(got, expected)
  expect_identical(args$train, train_before)
  expect_identical(typeof(args$train), "integer")
})

test_that("a double argument reaches the walk as the caller's object, a coerced one as a copy", {
  skip_if_not(capabilities("profmem"), "R built without memory profiling")
  # tracemem reports every copy of a traced vector: R's coercion and R's
  # duplicate both report and pass the trace on. The walk duplicates the
  # start it is given exactly once, so the reports show which object that was.
  copies <- function(start) {
    tracemem(start)
    out <- capture.output(res <- walk_raw(2L, start, function(p) 0, 1, Inf, FALSE))
    untracemem(start)
    m <- regmatches(out, regexec("^tracemem\\[(0x[0-9a-f]+) -> (0x[0-9a-f]+)\\]", out))
    lapply(m, `[`, 2:3)
  }
  address <- function(x) sub("^<(.*)>$", "\\1", tracemem(x))

  start <- c(0.5, -0.5)
  own <- address(start)
  untracemem(start)
  reports <- copies(start)
  expect_length(reports, 1L)
  expect_identical(reports[[1]][1], own)
  expect_identical(start, c(0.5, -0.5))

  start <- c(a = 1L, b = -1L)
  own <- address(start)
  untracemem(start)
  reports <- copies(start)
  expect_length(reports, 2L)
  expect_identical(reports[[1]][1], own)            # the coercion
  expect_identical(reports[[2]][1], reports[[1]][2])  # the walk copies the new object
  expect_identical(start, c(a = 1L, b = -1L))
})

test_that("the shapes' rows entry converts its points as the density's matrices are converted", {
  ball <- cobaltWren:::shape_predicate(region_ball(c(0, 0), 1))
  cases <- list(
    list(c(0, 0), "Not a matrix.", not_a_matrix),
    list(data.frame(a = 0, b = 0), msg_type("list", "double"), not_compatible),
    list(matrix("a", 1, 2), msg_type("character", "double"), not_compatible))
  for (case in cases) {
    expect_cpp_error(cobaltWren:::shape_rows_native(ball, case[[1]]), case[[2]], case[[3]],
                     label = deparse(case[[1]]))
  }
  # An integer matrix is converted; rows with a missing coordinate come back NA.
  expect_identical(cobaltWren:::shape_rows_native(ball, rbind(c(0L, 0L), c(2L, 0L), c(NA, 0L))),
                   c(TRUE, FALSE, NA))
  expect_identical(cobaltWren:::shape_rows_native(ball, matrix(0, 0, 2)), logical(0))
})

# What a library registers: its .Call routines by name with their argument
# counts, nothing for the other interfaces, and no dynamic lookup, so that
# `.Call` finds no other symbol of it, as a caller outside the package would
# try one.
expect_registered_only <- function(library, routines, hidden) {
  registered <- getDLLRegisteredRoutines(library)
  expect_identical(lengths(unclass(registered)),
                   c(.C = 0L, .Call = length(routines), .Fortran = 0L, .External = 0L),
                   label = library)
  calls <- registered$.Call
  expect_setequal(names(calls), names(routines))
  for (name in names(routines)) {
    expect_identical(calls[[name]]$numParameters, routines[[name]], label = name)
    expect_true(is.loaded(name, PACKAGE = library), label = name)
  }
  expect_false(getLoadedDLLs()[[library]][["dynamicLookup"]])
  for (name in hidden) {
    expect_false(is.loaded(name, PACKAGE = library), label = name)
    expect_error(do.call(".Call", list(name, NULL, matrix(0, 1, 1), PACKAGE = library)),
                 sprintf("^\"%s\" not available for \\.Call\\(\\) for package \"%s\"$", name,
                         library),
                 label = name)
    expect_error(getNativeSymbolInfo(name, library), "no such symbol", label = name)
  }
}

test_that("the library registers only its two .Call routines and no other symbol can be found", {
  expect_registered_only(
    "cobaltWren",
    list(`_cobaltWren_RFDE_gen` = 10L, `_cobaltWren_walk_the_surface` = 6L),
    hidden = c("_cobaltWren_shape_rows_inside", "_cobaltWrenShapes_shape_rows_inside",
               "R_init_cobaltWren", "walk_the_surface", "RFDE_gen", "shape_rows_inside"))
})

test_that("the shapes' library registers only its rows test and no other symbol can be found", {
  expect_registered_only(
    "cobaltWrenShapes",
    list(`_cobaltWrenShapes_shape_rows_inside` = 2L),
    hidden = c("_cobaltWren_shape_rows_inside", "_cobaltWren_RFDE_gen", "R_init_cobaltWrenShapes",
               "shape_rows_inside"))
  # The registered name is found by a caller that names the library.
  ball <- cobaltWren:::shape_predicate(region_ball(c(0, 0), 1))
  expect_identical(.Call("_cobaltWrenShapes_shape_rows_inside", ball, rbind(c(0, 0), c(1, 1)),
                         PACKAGE = "cobaltWrenShapes"),
                   c(TRUE, FALSE))
  dll <- getLoadedDLLs()[["cobaltWrenShapes"]]
  expect_identical(normalizePath(dirname(dll[["path"]])),
                   normalizePath(dirname(getLoadedDLLs()[["cobaltWren"]][["path"]])))
})
