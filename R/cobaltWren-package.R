#' cobaltWren: density estimation inside bounded regions and level-set sampling
#'
#' Two numerical services over points in d-dimensional space:
#'
#' * [sample_level_set()] walks near the zero set of a function with Gaussian
#'   steps, driven by R's own random-number generator.
#'
#' @keywords internal
#' @useDynLib cobaltWren, .registration = TRUE
#' @importFrom Rcpp sourceCpp
"_PACKAGE"
