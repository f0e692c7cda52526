# Compiled units kept across sessions, in one directory per machine and
# user (options(cobaltWren.cache_dir), by default under
# tools::R_user_dir("cobaltWren", "cache")).
#
# <cache>/<key>/ holds one unit: its library cw_<key>.so, its source
# cw_<key>.cpp and unit.dcf, a record of its key, its library's file name and
# MD5 sum. The key is the MD5 sum of everything that makes a unit fit this
# R: the translation unit (condition and template), the R, Rcpp and
# cobaltWren versions, the package's headers, R's Makeconf and the Makevars
# files that R CMD SHLIB reads, and the unit's flags. A cached unit loads
# without a compiler.
#
# A unit is compiled in a directory of its own, <cache>/tmp-<pid>-<n>,
# loaded from there, and published by renaming that directory to
# <cache>/<key>. The rename is atomic: other processes see a whole entry or
# none, and when several processes (or forked children) build the same unit
# at once the first rename wins and the others keep the copy they loaded.
# An entry is trusted only when its record names its key and the library's
# checksum matches, and the loaded library then says it is that unit; any
# other entry is moved away (renamed to trash-<pid>-<n>, then deleted) and
# built again. A record's modification time marks the entry's last use; past
# options(cobaltWren.cache_max_bytes), the least recently used entries go.
#
# Two failures keep a valid entry. At R's limit of loaded DLLs
# (R_MAX_NUM_DLLS) a unit cannot be loaded, from the cache or freshly built:
# the entry stays (a unit just built is published) and the error says how
# many compiled regions the process holds. A cache that cannot take a new
# entry (a full disk, a quota) makes the build move to the session's
# temporary directory, with the warning of an unwritable cache.

# The unit of `source`: from the cache when it holds an intact copy,
# otherwise compiled (which needs a compiler) and published there.
region_unit_for <- function(source) {
  key <- region_unit_key(source)
  dir <- region_cache_dir()
  if (!is.null(dir)) {
    unit <- cached_region_unit(dir, key)
    if (!is.null(unit)) return(unit)
  }
  require_compiler()
  build_region_unit(dir, key, source)
}

# Compiles and loads the unit of `key` in a new build directory, inside the
# cache `dir` when it can be written, and publishes it there. A build that
# fails because the cache cannot take it is done again in the session's
# temporary directory.
build_region_unit <- function(dir, key, source) {
  build <- new_build_dir(dir)
  publish <- function() {
    # Fails when another process published the unit first: this process
    # goes on with its own loaded copy.
    if (!suppressWarnings(file.rename(build$path, file.path(dir, key)))) {
      unlink(build$path, recursive = TRUE)
    }
  }
  unit <- tryCatch({
    path <- compile_region_unit(build$path, key, source)
    if (build$published) write_cache_record(build$path, key)
    tryCatch(load_region_unit(path, key), error = function(e) {
      if (inherits(e, "cobaltWren_dll_limit")) stop(e)
      abort(paste("The compiled C++ condition of a region did not load:", conditionMessage(e)),
            "cobaltWren_compile_error")
    })
  }, error = function(e) {
    if (build$published && inherits(e, "cobaltWren_dll_limit")) {
      publish()  # a valid unit: kept for the next session
      stop(e)
    }
    unlink(build$path, recursive = TRUE)
    if (build$published && inherits(e, "cobaltWren_cache_write_failed")) {
      cache_unwritable(dir, e$what)
      return(NULL)
    }
    stop(e)
  })
  if (is.null(unit)) return(build_region_unit(dir, key, source))
  if (build$published) {
    publish()
    evict_region_units(dir, key)
  }
  unit
}

# ---- options -------------------------------------------------------------------

region_cache_dir <- function() {
  dir <- getOption("cobaltWren.cache_dir")
  if (is.null(dir)) return(tools::R_user_dir("cobaltWren", "cache"))
  if (isFALSE(dir)) return(NULL)
  if (!is.character(dir) || length(dir) != 1L || is.na(dir) || !nzchar(dir)) {
    abort_bad_input(sprintf(paste(
      "`options(cobaltWren.cache_dir)` must be NULL (the default directory), FALSE (no cache)",
      "or the path of a directory, not %s."), describe(dir)), "cobaltWren_bad_option")
  }
  path.expand(dir)
}

default_cache_max_bytes <- 256 * 2^20

region_cache_max_bytes <- function() {
  bound <- getOption("cobaltWren.cache_max_bytes", default_cache_max_bytes)
  if (!is.numeric(bound) || length(bound) != 1L || is.na(bound) || bound < 0) {
    abort_bad_input(sprintf(paste(
      "`options(cobaltWren.cache_max_bytes)` must be one non-negative number of bytes, not %s."),
      describe(bound)), "cobaltWren_bad_option")
  }
  bound
}

# ---- keys ----------------------------------------------------------------------

region_unit_key <- function(source) {
  md5_of_lines(c(region_build_identity(), region_unit_source(source, "KEY")))
}

# What the compile of every unit depends on besides its source, read once
# per session.
region_build_identity <- function() {
  if (is.null(region_cache$identity)) {
    # Every installed header, those under internal/ too: a unit includes
    # region_point.h, and the key stays right whatever that comes to include.
    headers <- list.files(system.file("include", "cobaltWren", package = "cobaltWren"),
                          full.names = TRUE, recursive = TRUE)
    # In an order of their own (radix: by bytes), not the collation of the
    # locale, so that every locale computes the same key.
    files <- c(file.path(R.home("etc"), Sys.getenv("R_ARCH"), "Makeconf"), tools::makevars_site(),
               tools::makevars_user(), sort(headers, method = "radix"))
    files <- files[file.exists(files)]
    flags <- region_unit_flags()
    region_cache$identity <- c(
      "cobaltWren compiled region unit",
      paste("R:", R.version$version.string, R.version$platform, .Platform$dynlib.ext),
      paste("cobaltWren:", format(utils::packageVersion("cobaltWren"))),
      paste("Rcpp:", format(utils::packageVersion("Rcpp"))),
      paste0(names(flags), "=", flags),
      paste(files, unname(tools::md5sum(files))))
  }
  region_cache$identity
}

md5_of_lines <- function(lines) {
  file <- tempfile("cobaltWren-key-")
  on.exit(unlink(file))
  writeLines(lines, file, useBytes = TRUE)
  unname(tools::md5sum(file))
}

# ---- entries -------------------------------------------------------------------

# The unit of `key` loaded from `dir`, or NULL when there is no intact entry
# (a damaged one is moved away). At the limit of DLLs the entry stays and
# the error goes on.
cached_region_unit <- function(dir, key) {
  entry <- file.path(dir, key)
  if (!dir.exists(entry)) return(NULL)
  unit <- tryCatch(load_cache_entry(entry, key), error = function(e) {
    if (inherits(e, "cobaltWren_dll_limit")) stop(e)
    NULL
  })
  if (is.null(unit)) {
    # Gone meanwhile (another process evicted it): nothing to move away.
    if (dir.exists(entry)) discard_cache_entry(dir, entry)
    return(NULL)
  }
  try(Sys.setFileTime(file.path(entry, "unit.dcf"), Sys.time()), silent = TRUE)
  unit
}

load_cache_entry <- function(entry, key) {
  record <- read.dcf(file.path(entry, "unit.dcf"), fields = c("Key", "File", "MD5"))
  library_file <- paste0(region_unit_name(key), .Platform$dynlib.ext)
  path <- file.path(entry, library_file)
  if (nrow(record) != 1L || !identical(unname(record[1L, "Key"]), key) ||
      !identical(unname(record[1L, "File"]), library_file) ||
      !identical(unname(record[1L, "MD5"]), unname(tools::md5sum(path)))) {
    stop("the record does not match the library", call. = FALSE)
  }
  load_region_unit(path, key)
}

write_cache_record <- function(dir, key) {
  library_file <- paste0(region_unit_name(key), .Platform$dynlib.ext)
  path <- file.path(dir, library_file)
  record <- file.path(dir, "unit.dcf")
  written <- tryCatch({
    write.dcf(data.frame(Key = key, File = library_file,
                         MD5 = unname(tools::md5sum(path)), Bytes = format(file.size(path)),
                         R = R.version$version.string,
                         cobaltWren = format(utils::packageVersion("cobaltWren"))),
              record)
    identical(unname(read.dcf(record, fields = "Key")[1L, 1L]), key)
  }, error = function(e) FALSE, warning = function(w) FALSE)
  if (!written) abort_cache_write(sprintf("the record %s could not be written", record))
}

# A write into a build directory failed: a full disk, a quota, a read-only
# file system. In the cache, the build moves to the temporary directory.
abort_cache_write <- function(what) {
  condition <- new_condition(
    sprintf("Cannot write the compiled unit of a region's C++ condition: %s.", what),
    c("cobaltWren_cache_write_failed", "cobaltWren_compile_error"))
  condition$what <- what
  stop(condition)
}

cache_write_failure_pattern <- "No space left on device|Disk quota exceeded|Read-only file system"

# A directory of this process to compile in: inside the cache directory,
# whose entries it becomes by a rename, or inside the session's temporary
# directory when there is no cache or it cannot be written.
new_build_dir <- function(dir) {
  published <- !is.null(dir) && cache_dir_writable(dir)
  base <- if (published) dir else file.path(tempdir(), "cobaltWren-units")
  dir.create(base, showWarnings = FALSE, recursive = TRUE)
  repeat {
    region_cache$builds <- region_cache$builds + 1L
    # The process id keeps processes, forked children among them, apart.
    path <- file.path(base, sprintf("tmp-%d-%d", Sys.getpid(), region_cache$builds))
    if (dir.create(path, showWarnings = FALSE)) break
    if (!dir.exists(path)) {
      if (published) {
        cache_unwritable(dir, sprintf("cannot create %s", path))
        return(new_build_dir(dir))
      }
      abort(sprintf("Cannot create a directory to compile a region's C++ condition in (%s).",
                    path), "cobaltWren_compile_error")
    }
  }
  list(path = path, published = published)
}

cache_dir_writable <- function(dir) {
  if (dir %in% region_cache$unwritable_dirs) return(FALSE)
  dir.create(dir, showWarnings = FALSE, recursive = TRUE)
  if (dir.exists(dir) && file.access(dir, 2L) == 0L) return(TRUE)
  cache_unwritable(dir, remember = FALSE)
  FALSE
}

# New units of this session go to the temporary directory instead of the
# cache `dir`; the first time, a warning says so (`why`, when known, is
# what failed). A cache that failed a write (a full disk) takes no new
# units for the rest of the session; its entries still load.
cache_unwritable <- function(dir, why = NULL, remember = TRUE) {
  if (remember) region_cache$unwritable_dirs <- union(region_cache$unwritable_dirs, dir)
  if (!isTRUE(region_cache$warned_unwritable)) {
    region_cache$warned_unwritable <- TRUE
    warn(sprintf(paste(
      "The cache of compiled regions (%s) cannot be written%s: compiled regions are kept for this",
      "session only. Set options(cobaltWren.cache_dir) to a directory you can write, or to FALSE."),
      dir, if (is.null(why)) "" else sprintf(" (%s)", why)), "cobaltWren_cache_unwritable")
  }
}

discard_cache_entry <- function(dir, entry) {
  region_cache$builds <- region_cache$builds + 1L
  trash <- file.path(dir, sprintf("trash-%d-%d", Sys.getpid(), region_cache$builds))
  if (suppressWarnings(file.rename(entry, trash))) entry <- trash
  unlink(entry, recursive = TRUE)
}

# Keeps the cache within its bound, the entry `keep` (just published)
# always, and clears what crashed processes left behind.
evict_region_units <- function(dir, keep) {
  entries <- list.files(dir, pattern = "^[0-9a-f]{32}$", full.names = TRUE)
  used <- file.mtime(file.path(entries, "unit.dcf"))
  bytes <- vapply(entries, function(entry) {
    sum(file.size(list.files(entry, full.names = TRUE, all.files = TRUE, no.. = TRUE)),
        na.rm = TRUE)
  }, numeric(1))
  newest_first <- order(basename(entries) != keep, -as.numeric(used), na.last = TRUE)
  over <- newest_first[cumsum(bytes[newest_first]) > region_cache_max_bytes()]
  for (entry in entries[over]) {
    if (basename(entry) != keep) discard_cache_entry(dir, entry)
  }
  leftovers <- list.files(dir, pattern = "^(tmp|trash)-", full.names = TRUE)
  stale <- leftovers[difftime(Sys.time(), file.mtime(leftovers), units = "hours") > 24]
  unlink(stale[!is.na(stale)], recursive = TRUE)
}
