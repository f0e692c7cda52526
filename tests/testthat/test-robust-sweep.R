# Every argument position of both .Call entry points and of every exported
# function, given each value of a pool of bad inputs while the other
# arguments stay valid. Each call must end in a value or an R error with a
# message (exactly the conversion's message where the value cannot be
# converted), leave R working and R's random-number state as the entry
# points define it, and signal no warning outside the explained list below.
# Vectors are longer than 16 doubles so that an over-read leaves R's small
# vector pool and is seen by valgrind and ASan.

# Warnings a bad value may legitimately cause, each with its reason.
allowed_warnings <- c(
  # Inf, -Inf and NaN given where an integer is expected become NA.
  "NAs introduced by coercion to integer range",
  # eval_points with fewer columns than train: the checked read past the
  # end of a point warns and goes on.
  "subscript out of bounds \\(index [0-9]+ >= vector size [0-9]+\\)",
  # max_depth = NULL asks for the depth search, which on the sweep's collinear
  # points keeps improving until its time budget ends it, and says so.
  "The depth search stopped before depth [0-9]+: it would end past [0-9.e+-]+ seconds"
)
warning_explained <- function(w) any(vapply(allowed_warnings, grepl, logical(1), x = w))

# A fresh pool per call, so that the function in it starts with zero calls.
bad_values <- function() {
  list(
    `NULL` = NULL, zero_dbl = numeric(0), zero_int = integer(0), zero_chr = character(0),
    NA_lgl = NA, NA_int = NA_integer_, NA_real = NA_real_, NA_chr = NA_character_,
    NA_cplx = NA_complex_, `NaN` = NaN, `Inf` = Inf, neg_Inf = -Inf,
    huge_int = .Machine$integer.max, string = "a", list = list(1, 2),
    data_frame = data.frame(a = as.numeric(1:20), b = as.numeric(21:40)),
    env = new.env(), fun = with_budget(function(x) "not a number", 1000),
    null_xptr = null_external_pointer(),
    zero_rows = matrix(numeric(0), 0, 17), zero_cols = matrix(numeric(0), 20, 0),
    vector = as.numeric(1:40)
  )
}

# Cases that would legitimately need a huge allocation or hours of work;
# they belong to the memory-limited child process of test-soundness.R, or
# fail fast here but abort under the memory tools (a failed huge allocation
# aborts there).
heavy_case <- function(entry, slot, value_name) {
  if (value_name != "huge_int") return(FALSE)
  if (entry == "forest" && slot == "n_trees") return(TRUE)  # 2^31 tree slots: 16 GiB
  # 2^31 Monte Carlo points per leaf: hours of sound work (predicate calls in
  # batches of bounded size, or native tests), interruptible, not a failed
  # allocation.
  if (entry == "export" && slot == "n_mc") return(TRUE)
  memory_tool_active() && slot %in% c("n_samples", "n")     # 2^31 x 20 doubles
}

# What the conversions of the entry layer must say about `x`, or NULL when
# it converts. `kind` is the conversion; `target` R's name of the type.
conversion_failure <- function(kind, x) {
  coercible <- typeof(x) %in% c("double", "integer", "logical", "complex", "raw")
  incompatible <- function(target) {
    list(class = "Rcpp::not_compatible",
         message = sprintf("Not compatible with requested type: [type=%s; target=%s].",
                           typeof(x), target))
  }
  single <- function(target) {
    if (length(x) != 1L) {
      return(list(class = "Rcpp::not_compatible",
                  message = sprintf("Expecting a single value: [extent=%d].", length(x))))
    }
    if (!coercible) return(incompatible(target))
    NULL
  }
  switch(kind,
    vector = if (!coercible) incompatible("double"),
    matrix = if (!coercible) incompatible("double") else if (!is.matrix(x)) {
      list(class = "Rcpp::not_a_matrix", message = "Not a matrix.")
    },
    int = single("integer"), double = single("double"), bool = single("logical"),
    fun = if (!is.function(x)) {
      list(class = "Rcpp::not_compatible",
           message = sprintf(paste0("Cannot convert object to a function: [type=%s; ",
                                    "target=CLOSXP, SPECIALSXP, or BUILTINSXP]."), typeof(x)))
    },
    predicate = if (is.function(x)) NULL else if (typeof(x) != "externalptr") {
      list(class = "Rcpp::not_compatible",
           message = sprintf("Expecting an external pointer: [type=%s].", typeof(x)))
    } else {
      list(class = "Rcpp::exception", message = "external pointer is not valid")
    })
}

# Runs one call, collecting warnings, printed output and the outcome.
outcome <- function(fn, args) {
  warns <- character()
  out <- withCallingHandlers(
    tryCatch({
      printed <- utils::capture.output(value <- do.call(fn, args))
      list(kind = "value", value = value)
    }, error = function(e) list(kind = "error", class = class(e), msg = conditionMessage(e))),
    warning = function(w) {
      warns <<- c(warns, conditionMessage(w))
      invokeRestart("muffleWarning")
    })
  out$warnings <- warns
  out
}

describe_outcome <- function(out) {
  paste(c(out$kind, out$class[1], out$msg, out$warnings[seq_len(min(2, length(out$warnings)))]),
        collapse = " | ")
}

# What is wrong with one outcome (an empty vector when nothing is): it must
# be a value or an error with a message, the expected conversion error where
# there is one, with only explained warnings. Collecting the problems and
# asserting once per argument keeps the sweep fast and its report readable.
outcome_problems <- function(out, expected) {
  problems <- character()
  if (!(out$kind == "value" || (out$kind == "error" && nzchar(out$msg)))) {
    problems <- c(problems, "neither a value nor an error with a message")
  }
  unexplained <- out$warnings[!vapply(out$warnings, warning_explained, logical(1))]
  if (length(unexplained)) {
    problems <- c(problems, paste("unexplained warning:", unexplained[1]))
  }
  if (!is.null(expected)) {
    wanted <- cpp_error_classes(expected$class)
    if (!identical(out$kind, "error") || !identical(out$msg, expected$message) ||
        !identical(out$class, wanted)) {
      problems <- c(problems, sprintf("expected error <%s> \"%s\"", wanted[1], expected$message))
    }
  }
  problems
}

report <- function(label, out, problems) {
  if (length(problems)) paste0(label, " gave ", describe_outcome(out), ": ", problems) else NULL
}

forest_d <- wide_d
forest_train <- wide_train
# The same points drawn in towards the centre: inside the ball of radius 0.5
# around (0.5, ..., 0.5).
central_train <- 0.5 + (forest_train - 0.5) / 10
forest_slots <- list(
  train = "matrix", eval_points = "matrix", predicate = "predicate", max_depth = "int",
  n_trees = "int", lower = "vector", upper = "vector", n_mc = "int", seed = "int",
  random_split = "bool")
valid_forest_args <- function() {
  list(train = forest_train, eval_points = forest_train,
       predicate = with_budget(function(p) sum(p) < forest_d / 2, 400),
       max_depth = 2L, n_trees = 2L, lower = rep(0, forest_d), upper = rep(1, forest_d),
       n_mc = 5L, seed = 42L, random_split = TRUE)
}

test_that("the density entry point survives a bad value in every argument", {
  for (slot in names(forest_slots)) {
    found <- character()
    for (nm in names(bad_values())) {
      if (heavy_case("forest", slot, nm)) next
      args <- valid_forest_args()
      args[slot] <- list(bad_values()[[nm]])
      label <- sprintf("RFDE_gen(%s = %s)", slot, nm)
      set.seed(7)
      seed_before <- .Random.seed
      out <- outcome(rfde, unname(args))
      expected <- conversion_failure(forest_slots[[slot]], args[[slot]])
      if (is.null(expected) && slot == "predicate" && nm == "fun") {
        expected <- list(class = "Rcpp::not_compatible",
                         message = "Not compatible with requested type: [type=character; target=logical].")
      }
      if (is.null(expected) && slot == "n_trees" && is.na(args[[slot]])) {
        # NA and what converts to it are the most negative integer.
        expected <- list(class = "std::length_error",
                         message = "cannot create std::vector larger than max_size()")
      }
      problems <- outcome_problems(out, expected)
      # The forest never touches R's generator: the state is loaded and saved
      # unchanged, also on every error path.
      if (!identical(.Random.seed, seed_before)) problems <- c(problems, ".Random.seed changed")
      if (out$kind == "value" && !(is.double(out$value) && is.null(attributes(out$value)) &&
                                   length(out$value) == NROW(args$eval_points))) {
        problems <- c(problems, "not a plain density vector, one value per evaluation row")
      }
      found <- c(found, report(label, out, problems))
    }
    expect_identical(found, character(), label = slot)
  }
  # Still healthy: a valid call works after all of them.
  expect_length(rfde(forest_train, forest_train, function(p) TRUE, 1L, 1L,
                           rep(0, forest_d), rep(1, forest_d), 2L, 1L, FALSE), 20L)
})

test_that("both entry points open the bracket: a missing .Random.seed is created", {
  calls <- list(
    forest = function() rfde(forest_train, forest_train, function(p) TRUE, 0L, 1L,
                                   rep(0, forest_d), rep(1, forest_d), 1L, 1L, FALSE),
    walk = function() walk_raw(1L, c(0, 0), function(p) 0, 0.1, 1, FALSE),
    failed_walk = function() try(walk_raw(1L, "a", function(p) 0, 0.1, 1, FALSE), silent = TRUE))
  for (name in names(calls)) {
    set.seed(1)
    rm(".Random.seed", envir = globalenv())
    calls[[name]]()
    expect_true(exists(".Random.seed", envir = globalenv(), inherits = FALSE), label = name)
  }
})

walk_d <- 20L
walk_slots <- list(n_samples = "int", start = "vector", f = "fun", step_sd = "double",
                   tolerance = "double", show_progress = "bool")
valid_walk_args <- function() {
  list(n_samples = 3L, start = seq(0.05, 1, by = 0.05),
       f = with_budget(function(p) sum(p^2) - 1, 200), step_sd = 0.1, tolerance = Inf,
       show_progress = FALSE)
}

test_that("the walk entry point survives a bad value in every argument", {
  for (slot in names(walk_slots)) {
    found <- character()
    for (nm in names(bad_values())) {
      if (heavy_case("walk", slot, nm)) next
      args <- valid_walk_args()
      args[slot] <- list(bad_values()[[nm]])
      label <- sprintf("walk_the_surface(%s = %s)", slot, nm)
      set.seed(7)
      seed_before <- .Random.seed
      out <- outcome(walk_raw, unname(args))
      expected <- conversion_failure(walk_slots[[slot]], args[[slot]])
      if (is.null(expected) && slot == "f" && nm == "fun") {
        expected <- list(class = "Rcpp::not_compatible",
                         message = "Not compatible with requested type: [type=character; target=double].")
      }
      problems <- outcome_problems(out, expected)
      # The walk advances R's stream by its draws: `d` normals per attempt,
      # made before the two calls of f of that attempt.
      n_draws <- length(args$start) * ceiling((calls_made(args$f) %||% 0) / 2)
      sd <- if (n_draws > 0) as.double(args$step_sd) else 0
      if (!identical(.Random.seed, seed_after_normals(seed_before, n_draws, sd))) {
        problems <- c(problems, sprintf(".Random.seed not advanced by exactly %g draws", n_draws))
      }
      if (out$kind == "value" &&
          !identical(dim(out$value), c(as.integer(args$n_samples), length(args$start)))) {
        problems <- c(problems, "not an n_samples x d matrix")
      }
      found <- c(found, report(label, out, problems))
    }
    expect_identical(found, character(), label = slot)
  }
  expect_identical(dim(walk_raw(2L, c(0, 0), function(p) 0, 0.1, 1, FALSE)), c(2L, 2L))
})

test_that("a negative n_samples ends in R's own error before any draw", {
  set.seed(3)
  seed_before <- .Random.seed
  f <- with_budget(function(p) 0, 10)
  expect_error(walk_raw(NA_integer_, seq_len(walk_d) / 10, f, 0.1, 1, FALSE),
               "negative length vectors are not allowed", fixed = TRUE)
  expect_identical(calls_made(f), 0)
  expect_identical(.Random.seed, seed_before)
})

# One valid call per exported function; the sweep replaces one argument at a
# time. Lazy results (a density fit) are evaluated as part of the call.
valid_export_calls <- list(
  sample_level_set = function() {
    list(fn = sample_level_set,
         args = list(n = 3, f = with_budget(function(p) sum(p^2) - 1, 200),
                     start = seq(0.05, 1, by = 0.05), step_sd = 0.1, tolerance = Inf,
                     progress = FALSE))
  },
  forest_density = function() {
    ball <- cobaltWren::region_ball(rep(0.5, forest_d), 0.5)
    list(fn = function(...) {
      fit <- forest_density(...)
      stats::predict(fit, forest_train)
    }, args = list(x = central_train, region = ball, n_trees = 2, max_depth = 2, n_mc = 5,
                   random_split = TRUE, seed = 1))
  },
  select_depth = function() {
    ball <- cobaltWren::region_ball(rep(0.5, forest_d), 0.5)
    list(fn = function(...) select_depth(...)$curve,
         args = list(x = central_train, region = ball, folds = 2, depths = 0:1, n_trees = 2,
                     n_mc = 5, random_split = TRUE, seed = 1, n_integral = 40))
  },
  region_ball = function() {
    list(fn = function(...) contains(region_ball(...), forest_train),
         args = list(center = rep(0.5, forest_d), radius = 0.3))
  },
  region_box = function() {
    list(fn = function(...) contains(region_box(...), forest_train),
         args = list(lower = rep(0, forest_d), upper = rep(0.5, forest_d)))
  },
  region_function = function() {
    list(fn = function(...) contains(region_function(...), forest_train),
         args = list(f = function(p) sum(p) < 8, lower = rep(0, forest_d),
                     upper = rep(1, forest_d), vectorised = FALSE))
  },
  contains = function() {
    list(fn = contains,
         args = list(region = cobaltWren::region_box(rep(0, forest_d), rep(0.5, forest_d)),
                     points = forest_train))
  },
  is_region = function() {
    list(fn = is_region, args = list(x = cobaltWren::region_ball(c(0, 0), 1)))
  },
  region_complement = function() {
    list(fn = function(...) contains(region_complement(...), forest_train),
         args = list(region = cobaltWren::region_ball(rep(0.5, forest_d), 0.3),
                     lower = rep(0, forest_d), upper = rep(1, forest_d)))
  },
  region_halfspaces = function() {
    list(fn = function(...) contains(region_halfspaces(...), forest_train),
         args = list(A = matrix(1, 1, forest_d), b = 8, lower = rep(0, forest_d),
                     upper = rep(1, forest_d)))
  },
  region_intersect = function() {
    list(fn = function(...) contains(region_intersect(...), forest_train),
         args = list(cobaltWren::region_ball(rep(0.5, forest_d), 0.5),
                     cobaltWren::region_box(rep(0, forest_d), rep(0.6, forest_d))))
  },
  region_union = function() {
    list(fn = function(...) contains(region_union(...), forest_train),
         args = list(cobaltWren::region_ball(rep(0.5, forest_d), 0.2),
                     cobaltWren::region_box(rep(0, forest_d), rep(0.3, forest_d))))
  },
  region_product = function() {
    list(fn = function(...) contains(region_product(...), forest_train),
         args = list(cobaltWren::region_ball(rep(0.5, forest_d - 1L), 0.5),
                     cobaltWren::region_box(0, 0.6)))
  },
  region_polygon = function() {
    list(fn = function(...) contains(region_polygon(...), forest_train[, 1:2]),
         args = list(x = c(0, 1, 1, 0.5, 0), y = c(0, 0, 1, 0.6, 1), rule = "evenodd"))
  },
  # Only the region is made: compiling it (on first use) would cost seconds
  # for every variant.
  region_cpp = function() {
    list(fn = region_cpp,
         args = list(condition = "x[0] + x[1] <= 1", lower = c(0, 0), upper = c(1, 1)))
  },
  vectorised_predicate = function() {
    list(fn = function(...) vectorised_predicate(...)(forest_train),
         args = list(f = function(m) rowSums(m) < 8))
  },
  as_region = function() {
    list(fn = function(...) contains(as_region(...), forest_train[, 1:2]),
         args = list(x = cobaltWren::region_polygon(c(0, 1, 1, 0.5, 0), c(0, 0, 1, 0.6, 1))))
  },
  probability = function() {
    ball <- cobaltWren::region_ball(rep(0.5, forest_d), 0.5)
    fit <- forest_density(central_train, ball, n_trees = 2, max_depth = 2, n_mc = 5, seed = 1L)
    list(fn = function(...) probability(...)$estimate,
         args = list(fit = fit, subregion = cobaltWren::region_box(rep(0, forest_d), rep(0.5, forest_d)),
                     n = 64, replicates = 2))
  },
  as_spatraster = function() {
    fit <- forest_density(square_points(), unit_square_region(), n_trees = 2, max_depth = 2,
                          n_mc = 5, seed = 1L)
    list(fn = function(...) terra::values(as_spatraster(...)),
         args = list(x = fit, grid = 8, crs = ""))
  },
  relative_risk = function() {
    fit <- function(x) {
      forest_density(x, unit_square_region(), n_trees = 2, max_depth = 2, n_mc = 5, seed = 1L)
    }
    pts <- square_points()
    list(fn = function(...) stats::predict(relative_risk(...), pts),
         args = list(cases = fit(pts[1:20, ]), controls = fit(pts[21:60, ]), case = NULL,
                     log = TRUE, pseudo_count = 1, tolerance = FALSE, n_sim = 3,
                     alternative = "upper", grid = 8))
  },
  validate_region = function() {
    list(fn = validate_region,
         args = list(region = cobaltWren::region_ball(rep(0.5, forest_d), 0.5), arg = "region",
                     call = quote(f(region))))
  }
)

# Without terra its valid call cannot succeed; it is then swept with its
# defaults only.
if (!requireNamespace("terra", quietly = TRUE)) valid_export_calls$as_spatraster <- NULL

test_that("every exported function survives a bad value in every argument", {
  exports <- sort(getNamespaceExports("cobaltWren"))
  for (name in exports) {
    fn <- getExportedValue("cobaltWren", name)
    if (!is.function(fn)) next
    base <- if (name %in% names(valid_export_calls)) {
      valid_export_calls[[name]]()
    } else {
      list(fn = fn, args = list())  # defaults only: what a missing argument does
    }
    if (name %in% names(valid_export_calls)) {
      # The sweep means something only if the unchanged call succeeds.
      valid <- outcome(base$fn, base$args)
      expect_identical(c(valid$kind, valid$warnings), "value",
                       label = paste(name, "valid call:", describe_outcome(valid)))
    }
    slots <- names(formals(fn))
    for (slot in slots) {
      found <- character()
      for (nm in names(bad_values())) {
        if (heavy_case("export", slot, nm)) next
        call <- if (name %in% names(valid_export_calls)) valid_export_calls[[name]]() else base
        args <- call$args
        if (slot == "...") {
          args <- c(args, unname(bad_values()[nm]))
        } else {
          args[slot] <- list(bad_values()[[nm]])
        }
        label <- sprintf("%s(%s = %s)", name, slot, nm)
        set.seed(7)
        seed_before <- .Random.seed
        out <- outcome(call$fn, args)
        problems <- outcome_problems(out, NULL)
        if (name == "sample_level_set") {
          # Checked in R before the walk starts (no draw), or walked: f is
          # called once at the start and twice per attempt, and each attempt
          # draws one normal per coordinate; several chains (a start matrix
          # of several rows) draw once from the caller's stream instead.
          calls <- calls_made(args$f) %||% 0
          if (is.matrix(args$start) && nrow(args$start) > 1L && calls > 0) {
            if (!identical(.Random.seed, seed_after_chain_draw(seed_before))) {
              problems <- c(problems, ".Random.seed not advanced by one draw for the chains")
            }
          } else {
            d <- if (is.matrix(args$start)) ncol(args$start) else length(args$start)
            draws <- d * (calls %/% 2)
            sd <- if (draws > 0) as.double(args$step_sd) else 0
            if (!identical(.Random.seed, seed_after_normals(seed_before, draws, sd))) {
              problems <- c(problems,
                            sprintf(".Random.seed not advanced by exactly %g draws", draws))
            }
          }
        }
        found <- c(found, report(label, out, problems))
      }
      expect_identical(found, character(), label = paste(name, slot))
    }
  }
  # The package still works afterwards.
  expect_identical(dim(walk_raw(2L, c(0, 0), function(p) 0, 0.1, 1, FALSE)), c(2L, 2L))
  uncovered <- setdiff(exports, names(valid_export_calls))
  if (length(uncovered)) {
    skip(paste("swept with their defaults only (add a valid call):",
               paste(uncovered, collapse = ", ")))
  }
})
