# Compiles a C++ fixture under tests/testthat/cpp/ against the installed
# package headers, once per test run, and returns the environment holding its
# exported functions. A fixture that cannot be built (no working compiler,
# headers missing) skips the calling test with the compiler's message.
cpp_fixture <- local({
  cache <- list()
  function(file) {
    skip_on_cran()
    hit <- cache[[file]]
    if (is.environment(hit)) return(hit)
    if (is.character(hit)) skip(hit)
    env <- new.env(parent = globalenv())
    # The package itself builds with -ffp-contract=off; the fixtures must
    # round the draws the same way.
    old_flags <- Sys.getenv("PKG_CXXFLAGS", unset = NA)
    Sys.setenv(PKG_CXXFLAGS = "-ffp-contract=off")
    built <- tryCatch({
      Rcpp::sourceCpp(test_path("cpp", file), env = env,
                      cacheDir = file.path(tempdir(), "cobaltWren-cpp-fixtures"),
                      verbose = FALSE)
      TRUE
    }, error = function(e) conditionMessage(e))
    if (is.na(old_flags)) Sys.unsetenv("PKG_CXXFLAGS") else Sys.setenv(PKG_CXXFLAGS = old_flags)
    if (!isTRUE(built)) {
      cache[[file]] <<- sprintf("C++ fixture %s does not build: %s", file, built)
      skip(cache[[file]])
    }
    cache[[file]] <<- env
    env
  }
})
