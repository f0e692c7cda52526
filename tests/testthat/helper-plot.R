# What the maps' tests read back from a device: the graphics operations
# that a plot records.

# The graphics operations that `expr` records on a null device, by name
# ("C_raster", "C_image", "C_contour", "C_polygon", ...).
drawing_ops <- function(expr) {
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  grDevices::dev.control("enable")
  force(expr)
  vapply(grDevices::recordPlot()[[1]], function(op) op[[2]][[1]]$name, character(1))
}

# The graphics operations that `expr` records, each as its name and its
# arguments (the arguments of the graphics call, in its order).
drawing_calls <- function(expr) {
  grDevices::pdf(NULL, width = 7, height = 5)
  on.exit(grDevices::dev.off())
  grDevices::dev.control("enable")
  force(expr)
  lapply(grDevices::recordPlot()[[1]], function(op) {
    list(name = op[[2]][[1]]$name, args = op[[2]][-1])
  })
}
calls_named <- function(calls, name) Filter(function(op) identical(op$name, name), calls)
text_labels <- function(calls) {
  unlist(lapply(calls_named(calls, "C_text"), function(op) {
    if (is.character(op$args[[2]])) op$args[[2]] else character(0)
  }))
}
