# Products of regions: a x b is the set of points whose first a$dim
# coordinates lie in a and whose next b$dim coordinates lie in b, and so on
# for more parts. A product of the package's shapes is a shape (its
# description lists theirs), tested in compiled code.

#' Product of regions
#'
#' `region_product(a, b, ...)` is the region a x b x ...: a point lies inside
#' when its first `a$dim` coordinates lie in `a`, its next `b$dim` in `b`,
#' and so on. Its dimension is the sum of the parts' dimensions and its
#' bounding box their boxes side by side, so its volume is the product of
#' their volumes. Use it for a window times a time interval (points with
#' x, y and a time), a polygon times a depth range, or a disk times a
#' circle's angle.
#'
#' A product of the package's shapes (balls, boxes, polygons, half-spaces,
#' pixel masks, spatial windows and their combinations, products included)
#' is itself a shape: the estimator tests it in compiled code, and a fit
#' takes the cross-validated depth by default as for other compiled
#' regions. A product with an R region ([region_function()]) or a
#' [region_cpp()] region is an R region that asks each part about its own
#' coordinates (vectorised when every part is).
#'
#' @param ... Two or more regions (see [regions]) or spatial windows (a
#'   spatstat `owin`, sf polygons; see [as_region()]), in the order of their
#'   coordinates. Nested products are flattened.
#' @return A region of dimension the sum of the parts' dimensions.
#' @seealso [region_intersect()] for regions of the same dimension.
#' @examples
#' # the unit disk times the interval [0, 366]: (x, y, day of the year)
#' cylinder <- region_product(region_ball(c(0, 0), 1), region_box(0, 366))
#' cylinder
#' contains(cylinder, rbind(c(0, 0, 10), c(0.9, 0.9, 10), c(0, 0, 400)))
#' @export
region_product <- function(...) {
  call <- sys.call()
  regions <- list(...)
  if (length(regions) < 2L) {
    abort_bad_input(sprintf("`region_product()` needs at least 2 regions, not %d.",
                            length(regions)), call = call)
  }
  regions <- lapply(seq_along(regions), function(i) {
    r <- regions[[i]]
    if (is_spatial_region(r)) r <- as_region(r)
    check_region(r, sprintf("..%d", i), call)
  })
  # Nested products are flattened: (a x b) x c is a x b x c.
  regions <- unlist(lapply(regions, function(r) {
    if (is.null(r$product_of)) list(r) else r$product_of
  }), recursive = FALSE)
  dims <- vapply(regions, function(r) as.integer(r$dim), integer(1))
  ends <- cumsum(dims)
  columns <- lapply(seq_along(regions), function(k) seq_len(dims[k]) + (ends[k] - dims[k]))
  lower <- unlist(lapply(regions, `[[`, "lower"))
  upper <- unlist(lapply(regions, `[[`, "upper"))
  contains <- function(x) {
    for (k in seq_along(regions)) {
      if (!as_verdict(regions[[k]]$contains(x[columns[[k]]]), x[columns[[k]]], "test `contains`")) {
        return(FALSE)
      }
    }
    TRUE
  }
  contains_rows <- NULL
  if (all_vectorised(regions)) {
    contains_rows <- function(m) {
      inside <- rep(TRUE, nrow(m))
      for (k in seq_along(regions)) {
        open <- which(inside)
        if (length(open) == 0L) break
        part <- m[open, columns[[k]], drop = FALSE]
        inside[open] <- as_verdicts(regions[[k]]$contains_rows(part), part,
                                    "vectorised test `contains_rows`")
      }
      inside
    }
  }
  kinds <- vapply(regions, region_kind, "")
  shape <- if (all(kinds == "shape")) list(kind = "product", parts = lapply(regions, `[[`, "shape"))
  if (!is.null(shape) && shape_depth(shape) > max_shape_depth) shape <- NULL
  region <- new_region(lower, upper, contains, contains_rows, label = paren_labels(regions, " x "),
                       shape = shape)
  region$product_of <- regions
  region
}
