library(testthat)
library(cobaltWren)

test_check("cobaltWren")
