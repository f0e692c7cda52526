# A county holding a quarter of the points: 500 points in each of Wake,
# Mecklenburg, Guilford and Dare (sf's nc.shp in EPSG:32119, metres), a fit
# with the defaults on the whole state, and the probability of Wake against
# its sample share of 0.25.
#
#   Rscript experiments/nc-counties.R [--quick] [seeds]
suppressPackageStartupMessages({library(cobaltWren); library(sf)})
nc <- st_transform(st_read(system.file("shape/nc.shp", package = "sf"), quiet = TRUE), 32119)
# Kilometres keep the box's volume near the package's comfortable range.
nc_km <- nc
st_geometry(nc_km) <- st_geometry(nc) / 1000
st_crs(nc_km) <- NA
counties <- c("Wake", "Mecklenburg", "Guilford", "Dare")
state <- st_union(st_geometry(nc_km))
wake <- st_geometry(nc_km)[nc_km$NAME == "Wake"]
args <- commandArgs(trailingOnly = TRUE)
quick <- "--quick" %in% args
args <- args[!startsWith(args, "--")]
seeds <- if (length(args)) as.integer(args) else if (quick) 1L else 1:3
for (s in seeds) {
  set.seed(s)
  pts <- do.call(rbind, lapply(counties, function(name) {
    st_coordinates(st_sample(st_geometry(nc_km)[nc_km$NAME == name], 500, exact = TRUE))
  }))
  t <- system.time({
    fit <- suppressWarnings(forest_density(pts, state, seed = s))
    p <- probability(fit, wake)
  })[["elapsed"]]
  depths <- if (is.null(fit$mixture)) fit$settings$max_depth else fit$mixture$depths
  cat(sprintf("seed %d: P(Wake) %.3f (se %.3f), %.1f s; depths %s; search %s\n", s, p$estimate,
              p$std_error, t, paste(depths, collapse = " "),
              if (is.null(fit$selection$bound)) "ended by its rule" else
                paste("bounded:", fit$selection$bound$kind)))
}
