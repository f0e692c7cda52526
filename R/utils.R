# Small helpers shared by several files.

`%||%` <- function(a, b) if (is.null(a)) b else a

# Axis labels for the columns of `m`: its column names, or x1, x2, ...
axis_labels <- function(m) {
  labels <- colnames(m)
  if (is.null(labels)) labels <- paste0("x", seq_len(ncol(m)))
  labels
}
