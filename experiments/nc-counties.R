# A county holding a quarter of the points: 500 points in each of Wake,
# Mecklenburg, Guilford and Dare (experiments/nc-data.R), a fit with the
# defaults on the whole state, and the probability of Wake against its
# sample share of 0.25.
#
#   Rscript experiments/nc-counties.R [--quick] [seeds]
suppressPackageStartupMessages(library(cobaltWren))
source(file.path("experiments", "nc-data.R"))
args <- commandArgs(trailingOnly = TRUE)
quick <- "--quick" %in% args
args <- args[!startsWith(args, "--")]
seeds <- if (length(args)) as.integer(args) else if (quick) 1L else 1:3
for (s in seeds) {
  pts <- nc_points(s)
  t <- system.time({
    fit <- suppressWarnings(forest_density(pts, nc_state, seed = s))
    p <- probability(fit, nc_wake)
  })[["elapsed"]]
  depths <- if (is.null(fit$mixture)) fit$settings$max_depth else fit$mixture$depths
  cat(sprintf("seed %d: P(Wake) %.3f (se %.3f), %.1f s; depths %s; search %s\n", s, p$estimate,
              p$std_error, t, paste(depths, collapse = " "),
              if (is.null(fit$selection$bound)) "ended by its rule" else
                paste("bounded:", fit$selection$bound$kind)))
}
