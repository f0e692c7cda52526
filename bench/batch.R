# Many subregions in one call of the estimator: the probabilities of the 100
# counties of sf's nc.shp (EPSG:32119) under a fit of 2000 points, as one
# probability() of the whole set against one probability() of one county
# (the goal: at most 3x) and, for scale, against one call per county.
#
#   Rscript bench/batch.R [--quick]
source(file.path("bench", "common.R"))
suppressPackageStartupMessages(library(sf))

nc <- st_transform(st_read(system.file("shape/nc.shp", package = "sf"), quiet = TRUE), 32119)
state <- as_region(nc)
set.seed(1)
candidates <- cbind(runif(20000, state$lower[1], state$upper[1]),
                    runif(20000, state$lower[2], state$upper[2]))
train <- candidates[contains(state, candidates), ][1:2000, ]
fit <- forest_density(train, state, seed = 1L)
counties <- lapply(seq_len(nrow(nc)), function(i) nc[i, ])
n <- 1024L

batch <- probability(fit, nc, n = n)
one_by_one <- vapply(counties, function(county) probability(fit, county, n = n)$estimate, 0)
stopifnot(identical(batch$estimate, one_by_one))

reps <- if (quick) 2 else 5
t <- best_times(list(one = quote(probability(fit, counties[[1]], n = n)),
                     batch = quote(probability(fit, nc, n = n))), reps = reps)
t_each <- if (quick) NA_real_ else best_time(for (county in counties) probability(fit, county, n = n),
                                             reps = 1)
cat(sprintf("Fit: %d points, depth %d, %d trees, n_mc %d; n = %d per replicate\n",
            nrow(train), fit$settings$max_depth, fit$settings$n_trees, fit$settings$n_mc, n))
cat(sprintf("100 counties in one call: %.2f s; one county: %.2f s; batch / one = %.2f (goal <= 3)\n",
            t[["batch"]], t[["one"]], t[["batch"]] / t[["one"]]))
if (!is.na(t_each)) {
  cat(sprintf("one call per county: %.1f s, %.0fx the batch\n", t_each, t_each / t[["batch"]]))
}
