# The cache of compiled units: one compile per machine, units that load in
# later sessions without a compiler, damaged entries rebuilt, concurrent
# compiles that all succeed, the options that move or turn off the cache,
# and eviction of the least recently used entries.

unit_entries <- function(dir) list.files(dir, pattern = "^[0-9a-f]{32}$")

# An entry whose record matches its library.
entry_intact <- function(dir, key) {
  record <- file.path(dir, key, "unit.dcf")
  if (!file.exists(record)) return(FALSE)
  fields <- read.dcf(record)
  library_file <- file.path(dir, key, fields[1L, "File"])
  identical(unname(fields[1L, "Key"]), key) &&
    identical(unname(fields[1L, "MD5"]), unname(tools::md5sum(library_file)))
}

# Compiles or loads `condition` in the child, optionally as if no compiler
# were on the PATH, and reports its verdicts and compiles.
use_condition <- function(condition, no_compiler = FALSE, other = NULL) {
  if (no_compiler) {
    assign("compiler", "", envir = cobaltWren:::region_cache)
    assign("compiler_command", "no-such-c++", envir = cobaltWren:::region_cache)
  }
  region <- region_cpp(condition, c(-2, -2), c(2, 2))
  out <- list(verdicts = contains(region, rbind(c(0, 0), c(1.9, 1.9))),
              compilations = cobaltWren:::region_cache$compilations)
  if (!is.null(other)) {
    out$other <- tryCatch(contains(region_cpp(other, c(-2, -2), c(2, 2)), c(0, 0)),
                          error = function(e) class(e)[1L])
  }
  out
}

test_that("a unit compiled once loads in later sessions, also without a compiler", {
  skip_without_compiler()
  dir <- tempfile("cache-")
  on.exit(unlink(dir, recursive = TRUE))
  condition <- fresh_condition("later sessions")
  first <- in_children(list(list(f = use_condition, args = list(condition))), cache_dir = dir)[[1L]]
  expect_identical(first$value, list(verdicts = c(TRUE, FALSE), compilations = 1L),
                   label = describe_outcome(first))
  key <- unit_entries(dir)
  expect_length(key, 1L)
  expect_identical(list.files(dir), key)
  expect_setequal(list.files(file.path(dir, key)),
                  c(paste0("cw_", key, c(".cpp", .Platform$dynlib.ext)), "unit.dcf"))
  expect_true(entry_intact(dir, key))

  later <- in_children(list(
    list(f = use_condition, args = list(condition)),
    list(f = use_condition, args = list(condition, no_compiler = TRUE,
                                        other = fresh_condition("never compiled")))),
    cache_dir = dir)
  expect_identical(later[[1L]]$value, list(verdicts = c(TRUE, FALSE), compilations = 0L),
                   label = describe_outcome(later[[1L]]))
  expect_identical(later[[2L]]$value,
                   list(verdicts = c(TRUE, FALSE), compilations = 0L,
                        other = "cobaltWren_no_compiler"),
                   label = describe_outcome(later[[2L]]))
  expect_identical(unit_entries(dir), key)
})

test_that("a damaged or foreign entry is moved away and built again", {
  skip_without_compiler()
  root <- tempfile("damage-")
  on.exit(unlink(root, recursive = TRUE))
  mine <- fresh_condition("damaged entry")
  foreign <- fresh_condition("foreign entry")
  built <- in_children(list(list(f = use_condition, args = list(mine)),
                            list(f = use_condition, args = list(foreign))),
                       cache_dir = file.path(root, "mine"))
  expect_true(all(vapply(built, function(r) identical(r$value$verdicts, c(TRUE, FALSE)),
                         logical(1))))
  key <- unit_entries(file.path(root, "mine"))
  expect_length(key, 2L)
  own_key <- cobaltWren:::region_unit_key(region_cpp(mine, c(-2, -2), c(2, 2))$cpp$condition)
  foreign_key <- setdiff(key, own_key)
  expect_length(foreign_key, 1L)

  library_name <- function(k) paste0("cw_", k, .Platform$dynlib.ext)
  set_record <- function(entry, field, value) {
    record <- read.dcf(file.path(entry, "unit.dcf"))
    record[1L, field] <- value
    write.dcf(record, file.path(entry, "unit.dcf"))
  }
  rehash <- function(entry) {
    set_record(entry, "MD5", unname(tools::md5sum(file.path(entry, library_name(own_key)))))
  }
  damages <- list(
    "truncated library" = function(entry) {
      path <- file.path(entry, library_name(own_key))
      writeBin(readBin(path, "raw", 200L), path)
    },
    "garbage library" = function(entry) {
      writeBin(as.raw(rep(0:255, 8)), file.path(entry, library_name(own_key)))
    },
    "garbage library, record to match" = function(entry) {
      writeBin(as.raw(rep(0:255, 8)), file.path(entry, library_name(own_key)))
      rehash(entry)
    },
    "garbage record" = function(entry) {
      writeBin(as.raw(c(1:31, 0xff, 0xfe)), file.path(entry, "unit.dcf"))
    },
    "no record" = function(entry) unlink(file.path(entry, "unit.dcf")),
    "record of another key" = function(entry) set_record(entry, "Key", foreign_key),
    "foreign library, record to match" = function(entry) {
      file.copy(file.path(root, "mine", foreign_key, library_name(foreign_key)),
                file.path(entry, library_name(own_key)), overwrite = TRUE)
      rehash(entry)
    }
  )
  dirs <- file.path(root, paste0("case-", seq_along(damages)))
  for (i in seq_along(damages)) {
    dir.create(file.path(dirs[i], own_key), recursive = TRUE)
    file.copy(list.files(file.path(root, "mine", own_key), full.names = TRUE),
              file.path(dirs[i], own_key))
    damages[[i]](file.path(dirs[i], own_key))
  }
  results <- in_children(lapply(dirs, function(dir) {
    list(f = use_condition, args = list(mine), cache_dir = dir)
  }))
  for (i in seq_along(damages)) {
    label <- sprintf("%s: %s", names(damages)[i], describe_outcome(results[[i]]))
    expect_identical(results[[i]]$value, list(verdicts = c(TRUE, FALSE), compilations = 1L),
                     label = label)
    expect_true(entry_intact(dirs[i], own_key), label = label)
    expect_identical(list.files(dirs[i]), own_key, label = label)
  }
})

test_that("processes and forked children that compile one condition at once all succeed", {
  skip_without_compiler()
  skip_on_os("windows")
  n <- 6L
  dir <- tempfile("shared-")
  ready <- file.path(tempdir(), sprintf("ready-%d-%d", Sys.getpid(), seq_len(n)))
  on.exit(unlink(c(dir, ready), recursive = TRUE))
  # Each process waits until all are ready, then compiles.
  together <- function(condition, ready, me) {
    file.create(ready[me])
    while (!all(file.exists(ready))) Sys.sleep(0.005)
    region <- region_cpp(condition, c(-2, -2), c(2, 2))
    list(verdicts = contains(region, rbind(c(0, 0), c(1.9, 1.9))),
         compilations = cobaltWren:::region_cache$compilations)
  }
  condition <- fresh_condition("processes at once")
  results <- in_children(lapply(seq_len(n), function(me) {
    list(f = together, args = list(condition, ready, me))
  }), cache_dir = dir, max_running = n)
  for (result in results) {
    expect_identical(result$value$verdicts, c(TRUE, FALSE), label = describe_outcome(result))
  }
  expect_gte(sum(vapply(results, function(r) r$value$compilations %||% 0L, integer(1))), 1L)
  key <- unit_entries(dir)
  expect_length(key, 1L)
  expect_identical(list.files(dir), key)
  expect_true(entry_intact(dir, key))
})

test_that("forked children of a session that has just read a fit all compile its condition", {
  skip_without_compiler()
  skip_on_os("windows")
  # Forked children leave through _exit with R's heap in place, which
  # valgrind, following the fork, reports as lost.
  skip_under_valgrind()
  n <- 6L
  # A fit read from a file, whose condition no cache holds yet.
  fit_file <- tempfile(fileext = ".rds")
  on.exit(unlink(fit_file), add = TRUE)
  saved <- in_children(list(list(f = function(condition, path) {
    region <- region_cpp(condition, c(-2, -2), c(2, 2))
    train <- cbind(c(0.1, -0.4, 0.7, 1.2, -0.9), c(0.2, 0.6, -0.6, 0.1, -0.5))
    saveRDS(forest_density(train, region, n_trees = 3, max_depth = 3, n_mc = 20, seed = 8), path)
  }, args = list(fresh_condition("forked children"), fit_file))), cache_dir = tempfile("other-"))
  fit <- readRDS(fit_file)
  forked_dir <- tempfile("forked-")
  on.exit(unlink(forked_dir, recursive = TRUE), add = TRUE)
  withr::local_options(cobaltWren.cache_dir = forked_dir)
  # R CMD check --as-cran allows two cores; this test is not run on CRAN.
  withr::local_envvar(c("_R_CHECK_LIMIT_CORES_" = "false"))
  newdata <- rbind(c(0, 0), c(0.5, -0.5), c(1.9, 1.9))
  forked <- parallel::mclapply(seq_len(n), function(i) predict(fit, newdata), mc.cores = n,
                               mc.preschedule = FALSE)
  serial <- predict(fit, newdata)
  for (densities in forked) expect_identical(densities, serial)
  expect_length(unit_entries(forked_dir), 1L)
})

test_that("the cache can be moved or turned off, and one that cannot be written only warns", {
  skip_without_compiler()
  withr::local_options(cobaltWren.cache_dir = NULL)
  expect_identical(cobaltWren:::region_cache_dir(), tools::R_user_dir("cobaltWren", "cache"))
  withr::local_options(cobaltWren.cache_dir = "~/elsewhere")
  expect_identical(cobaltWren:::region_cache_dir(), path.expand("~/elsewhere"))
  for (bad in list(TRUE, 1, c("a", "b"), NA_character_, "")) {
    withr::local_options(cobaltWren.cache_dir = bad)
    expect_error(cobaltWren:::region_cache_dir(), "`options(cobaltWren.cache_dir)` must be NULL",
                 fixed = TRUE, class = "cobaltWren_bad_option")
  }
  for (bad in list(-1, "100", NA_real_, c(1, 2))) {
    withr::local_options(cobaltWren.cache_max_bytes = bad)
    expect_error(cobaltWren:::region_cache_max_bytes(),
                 "`options(cobaltWren.cache_max_bytes)` must be one non-negative number of bytes",
                 fixed = TRUE, class = "cobaltWren_bad_option")
  }

  # Turned off: compiled for this session only, nothing written to the cache.
  withr::local_options(cobaltWren.cache_dir = FALSE)
  region <- region_cpp(fresh_condition("cache off"), c(-2, -2), c(2, 2))
  expect_identical(contains(region, rbind(c(0, 0), c(1.9, 1.9))), c(TRUE, FALSE))
  key <- cobaltWren:::region_unit_key(region$cpp$condition)
  expect_false(dir.exists(file.path(test_cache_dir, key)))

  # A cache below a regular file cannot be made: one warning, and the unit
  # works for the session.
  blocker <- tempfile()
  file.create(blocker)
  withr::defer(unlink(blocker))
  withr::local_options(cobaltWren.cache_dir = file.path(blocker, "cache"))
  cache <- cobaltWren:::region_cache
  withr::defer(assign("warned_unwritable", NULL, envir = cache))
  assign("warned_unwritable", NULL, envir = cache)
  region <- region_cpp(fresh_condition("cache unwritable"), c(-2, -2), c(2, 2))
  expect_warning(verdicts <- contains(region, rbind(c(0, 0), c(1.9, 1.9))),
                 "cannot be written: compiled regions are kept for this session only",
                 class = "cobaltWren_cache_unwritable")
  expect_identical(verdicts, c(TRUE, FALSE))
  expect_silent(expect_false(cobaltWren:::cache_dir_writable(file.path(blocker, "cache"))))
})

test_that("entries beyond the size bound go, least recently used first", {
  dir <- tempfile("evict-")
  on.exit(unlink(dir, recursive = TRUE))
  keys <- sprintf("%032d", 1:5)
  now <- Sys.time()
  for (i in seq_along(keys)) {
    entry <- file.path(dir, keys[i])
    dir.create(entry, recursive = TRUE)
    writeBin(raw(1000L), file.path(entry, paste0("cw_", keys[i], ".so")))
    writeLines(paste("Key:", keys[i]), file.path(entry, "unit.dcf"))
    Sys.setFileTime(file.path(entry, "unit.dcf"), now - (6 - i) * 60)  # key 5 used last
  }
  entry_bytes <- 1000 + file.size(file.path(dir, keys[1], "unit.dcf"))
  # Left behind by crashed processes: removed once a day old.
  leftovers <- file.path(dir, c("tmp-1-1", "trash-1-2", "tmp-2-1"))
  for (path in leftovers) dir.create(path)
  Sys.setFileTime(leftovers[1:2], now - 2 * 86400)

  withr::local_options(cobaltWren.cache_max_bytes = 2.5 * entry_bytes)
  # Key 1, the oldest, was just published: it stays, with the newest beside it.
  cobaltWren:::evict_region_units(dir, keys[1])
  expect_setequal(list.files(dir), c(keys[c(1, 5)], "tmp-2-1"))
  withr::local_options(cobaltWren.cache_max_bytes = 0)
  cobaltWren:::evict_region_units(dir, keys[5])
  expect_setequal(list.files(dir), c(keys[5], "tmp-2-1"))
})

test_that("the key depends on every installed header, the internal ones too", {
  include <- system.file("include", "cobaltWren", package = "cobaltWren")
  headers <- list.files(include, full.names = TRUE, recursive = TRUE)
  expect_true(file.path(include, "region_point.h") %in% headers)
  expect_true(any(dirname(headers) == file.path(include, "internal")))
  identity <- cobaltWren:::region_build_identity()
  lines <- identity[startsWith(identity, include)]
  expect_setequal(sub(" [0-9a-f]{32}$", "", lines), headers)
})

test_that("at R's limit of DLLs a cached unit stays in the cache, with a classed error", {
  skip_without_compiler()
  skip_on_os("windows")
  dir <- tempfile("limit-")
  on.exit(unlink(dir, recursive = TRUE))
  withr::local_options(cobaltWren.cache_dir = dir)
  condition <- fresh_condition("dll limit")
  expect_identical(contains(region_cpp(condition, c(-2, -2), c(2, 2)), c(0, 0)), TRUE)
  key <- unit_entries(dir)
  expect_length(key, 1L)
  library_file <- file.path(dir, key, paste0("cw_", key, .Platform$dynlib.ext))
  before <- unname(tools::md5sum(library_file))

  # Another session fills R's table of DLLs with copies of a library, then
  # uses the region, whose unit is in the cache.
  result <- tempfile(fileext = ".rds")
  script <- tempfile(fileext = ".R")
  on.exit(unlink(c(result, script)), add = TRUE)
  writeLines(c(
    sprintf(".libPaths(%s)", paste(deparse(.libPaths()), collapse = "")),
    "suppressPackageStartupMessages(library(cobaltWren))",
    "invisible(tools::md5sum(tempdir()))  # a session that has used the tools",
    sprintf("options(cobaltWren.cache_dir = %s)", deparse(dir)),
    sprintf("copies <- file.path(tempdir(), 'copies'); dir.create(copies)"),
    "n <- 0L",
    "repeat {",
    "  copy <- file.path(copies, sprintf('copy%d.so', n))",
    sprintf("  file.copy(%s, copy)", deparse(library_file)),
    "  if (inherits(tryCatch(dyn.load(copy), error = identity), 'error')) break",
    "  n <- n + 1L",
    "}",
    sprintf("region <- region_cpp(%s, c(-2, -2), c(2, 2))", deparse(condition)),
    "err <- tryCatch(contains(region, c(0, 0)), error = identity)",
    "saveRDS(list(class = class(err), message = conditionMessage(err), copies = n,",
    "             compilations = cobaltWren:::region_cache$compilations), ",
    sprintf("        %s)", deparse(result))), script)
  status <- system2(file.path(R.home("bin"), "Rscript"), c("--vanilla", shQuote(script)),
                    stdout = FALSE, stderr = FALSE, env = "R_MAX_NUM_DLLS=100")
  expect_identical(status, 0L)
  out <- readRDS(result)
  expect_gt(out$copies, 0L)
  expect_identical(out$class[1L], "cobaltWren_dll_limit")
  expect_match(out$message, paste(
    "This R process holds too many compiled regions to load another one: 0 compiled regions",
    "and 100 DLLs in all are loaded, and R loads at most R_MAX_NUM_DLLS = 100 (see ?dyn.load)."),
    fixed = TRUE)
  expect_identical(out$compilations, 0L)
  # The entry is the one compiled before, intact.
  expect_identical(unit_entries(dir), key)
  expect_true(entry_intact(dir, key))
  expect_identical(unname(tools::md5sum(library_file)), before)
})

test_that("a cache on a full disk only warns: the unit is built in the temporary directory", {
  skip_without_compiler()
  dir <- tempfile("full-")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE))
  withr::local_options(cobaltWren.cache_dir = dir)
  cache <- cobaltWren:::region_cache
  withr::defer({
    assign("compile_hook", NULL, envir = cache)
    assign("warned_unwritable", NULL, envir = cache)
    assign("unwritable_dirs", setdiff(cache$unwritable_dirs, dir), envir = cache)
  })
  assign("warned_unwritable", NULL, envir = cache)
  # The compiler's words when the disk is full; builds elsewhere compile.
  full <- normalizePath(dir)
  assign("compile_hook", function(build) {
    if (!startsWith(normalizePath(build), full)) return(NULL)
    structure(c("cw_x.cpp:1: fatal error: error writing to /tmp/ccx.s: No space left on device",
                "compilation terminated."), status = 1L)
  }, envir = cache)
  before <- compilations()
  region <- region_cpp(fresh_condition("full disk"), c(-2, -2), c(2, 2))
  expect_warning(verdicts <- contains(region, rbind(c(0, 0), c(1.9, 1.9))),
                 "cannot be written (the compiler says: cw_x.cpp:1: fatal error: error writing to /tmp/ccx.s: No space left on device): compiled regions are kept for this session only",
                 fixed = TRUE, class = "cobaltWren_cache_unwritable")
  expect_identical(verdicts, c(TRUE, FALSE))
  expect_identical(compilations() - before, 1L)
  expect_identical(list.files(dir), character())
  # The next unit goes to the temporary directory at once, without a word.
  other <- region_cpp(fresh_condition("full disk, again"), c(-2, -2), c(2, 2))
  expect_silent(expect_identical(contains(other, c(0, 0)), TRUE))
  expect_identical(list.files(dir), character())
})

test_that("the key of a unit is the same in every collation", {
  cache <- cobaltWren:::region_cache
  saved <- cache$identity
  old <- Sys.getlocale("LC_COLLATE")
  withr::defer({
    Sys.setlocale("LC_COLLATE", old)
    assign("identity", saved, envir = cache)
  })
  key_in <- function(locale) {
    if (!nzchar(suppressWarnings(Sys.setlocale("LC_COLLATE", locale)))) return(NULL)
    assign("identity", NULL, envir = cache)
    cobaltWren:::region_unit_key("x[0] > 0")
  }
  in_c <- key_in("C")
  in_utf8 <- key_in("C.UTF-8")
  skip_if(is.null(in_utf8), "no C.UTF-8 locale")
  expect_identical(in_utf8, in_c)
})
