# Small helpers shared by several files.

`%||%` <- function(a, b) if (is.null(a)) b else a

# Axis labels for the columns of `m`: its column names, or x1, x2, ...
axis_labels <- function(m) {
  labels <- colnames(m)
  if (is.null(labels)) labels <- paste0("x", seq_len(ncol(m)))
  labels
}

# Evaluates `code` with R's Mersenne Twister seeded by `seed` (R's default
# kinds, whatever the session uses), so its draws depend on `seed` alone,
# and puts the session's random-number state back as it was (or leaves it
# absent, as it was: the estimator's own entry creates one later anyway).
with_forest_seed <- function(seed, code) {
  had_state <- exists(".Random.seed", envir = globalenv(), inherits = FALSE)
  saved <- if (had_state) get(".Random.seed", envir = globalenv())
  kinds <- RNGkind()
  on.exit({
    if (had_state) {
      assign(".Random.seed", saved, envir = globalenv())
    } else {
      suppressWarnings(RNGkind(kinds[1L], kinds[2L], kinds[3L]))
      rm(".Random.seed", envir = globalenv())
    }
  })
  set.seed(seed, kind = "Mersenne-Twister", normal.kind = "Inversion", sample.kind = "Rejection")
  code
}

# "1 Monte Carlo point" or "n Monte Carlo points".
monte_carlo_points <- function(n_mc) {
  sprintf("%d Monte Carlo point%s", n_mc, if (n_mc == 1L) "" else "s")
}
