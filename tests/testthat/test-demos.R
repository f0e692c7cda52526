# The demos run as the demo command runs them, each in a process of its
# own, and write the plots their index entry names.

test_that("every demo runs and writes the PNGs its index entry names", {
  skip_on_cran()
  skip_if_not_installed("callr")
  skip_if(memory_tool_active(), "the demos are plain R; too slow under the memory tools")
  index <- utils::demo(package = "cobaltWren")$results
  expect_setequal(index[, "Item"], c("density", "spatial", "walk"))
  for (k in seq_len(nrow(index))) {
    name <- index[k, "Item"]
    entry <- index[k, "Title"]
    if (name == "spatial") {
      skip_if_not_installed("sf")
      skip_if_not_installed("spatstat.geom")
      skip_if_not_installed("spatstat.data")
    }
    out <- tempfile(paste0("demo-", name, "-"))
    dir.create(out)
    printed <- callr::r(function(name) {
      utils::capture.output(demo(name, package = "cobaltWren", character.only = TRUE,
                                 ask = FALSE, echo = FALSE))
    }, list(name), libpath = .libPaths(), env = c(callr::rcmd_safe_env(), COBALTWREN_OUT = out))
    expected <- regmatches(entry, gregexpr("[[:alnum:]_-]+[.]png", entry))[[1L]]
    expect_setequal(list.files(out), expected)
    expect_true(all(file.size(file.path(out, expected)) > 1000), label = name)
    expect_true(any(grepl("^wrote ", printed)), label = name)
    unlink(out, recursive = TRUE)
  }
})
