# Binary masks: a grid of pixels, each inside or outside, as spatstat keeps
# a mask window. A point of the frame belongs to the pixel whose centre is
# nearest, and a point beyond the outer pixel centres to the outer pixel.
# That is spatstat's own rule (nearest.raster.point(): the pixel index is
# 1 + round((x - first centre) / step), clamped to the grid), so a mask
# region gives inside.owin()'s verdict on every point of the frame.
# The compiled test in shape_geometry.h runs the same operations in the same
# order; R's round() is the C library's nearbyint(), half to even.

# The region of the pixels `m` (a logical matrix, rows along y from the
# bottom, columns along x from the left) with the first pixel centre at
# (x0, y0), pixel sizes `xstep` by `ystep` and the frame [lower, upper]:
# the region's bounding box, outside which nothing is inside.
region_mask <- function(m, x0, y0, xstep, ystep, lower, upper, call = sys.call(-1L)) {
  if (!is.logical(m) || !is.matrix(m) || nrow(m) < 1L || ncol(m) < 1L || anyNA(m)) {
    abort_arg("m", "a logical matrix of pixels without missing values", m, call)
  }
  x0 <- check_number(x0, "x0", finite = TRUE, call = call)
  y0 <- check_number(y0, "y0", finite = TRUE, call = call)
  xstep <- check_number(xstep, "xstep", min = 0, open_min = TRUE, finite = TRUE, call = call)
  ystep <- check_number(ystep, "ystep", min = 0, open_min = TRUE, finite = TRUE, call = call)
  box <- check_box(lower, upper, 2L, call)
  if (!any(m)) {
    abort_no_volume("The mask must have at least one pixel inside, but every pixel is outside.",
                    call)
  }
  m <- matrix(as.vector(m), nrow(m), ncol(m))
  shape <- list(kind = "mask", m = m, x0 = x0, y0 = y0, xstep = xstep, ystep = ystep,
                lower = box$lower, upper = box$upper)
  rows <- mask_rows_test(shape)
  label <- sprintf("mask of %d x %d pixels (%d inside) in box %s", ncol(m), nrow(m), sum(m),
                   format_box(box$lower, box$upper))
  new_region(box$lower, box$upper, contains = point_from_rows(rows), contains_rows = rows,
             shape = shape, label = label)
}

# The verdicts for the rows of a matrix: inside the frame, the nearest
# pixel's value. Missing coordinates are outside.
mask_rows_test <- function(shape) {
  m <- shape$m
  n_rows <- nrow(m)
  n_cols <- ncol(m)
  function(points) {
    inside <- rows_in_box(points, shape$lower, shape$upper)
    at <- which(inside)
    if (length(at) == 0L) return(inside)
    column <- 1 + round((points[at, 1L] - shape$x0) / shape$xstep)
    row <- 1 + round((points[at, 2L] - shape$y0) / shape$ystep)
    column <- pmax(1, pmin(column, n_cols))
    row <- pmax(1, pmin(row, n_rows))
    inside[at] <- m[cbind(row, column)]
    inside
  }
}
