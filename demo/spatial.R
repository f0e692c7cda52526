## Spatial data as spatstat and sf keep them: the Chorley-Ribble cancer
## cases with their window, a county in three parts from the shapefile that
## sf ships, and a density in three dimensions seen through its marginal
## maps. The estimates are probability densities on their regions (per
## km^2 here): they integrate to 1 over the region. The plots are written to
## $COBALTWREN_OUT (default: the working directory).

library(cobaltWren)

out_dir <- Sys.getenv("COBALTWREN_OUT", ".")
needed <- c("spatstat.geom", "spatstat.data", "sf")
missing <- needed[!vapply(needed, requireNamespace, logical(1), quietly = TRUE)]
if (length(missing)) stop("this demo needs the packages ", paste(missing, collapse = ", "))

write_png <- function(file, width, height, code) {
  png_file <- file.path(out_dir, file)
  grDevices::png(png_file, width = width, height = height, res = 110)
  code
  invisible(grDevices::dev.off())
  cat("wrote", normalizePath(png_file), "\n")
}

# A point pattern brings its window: the region is Window(chorley).
# Its marks (lung or larynx) are left out: the density of all the cases.
chorley <- spatstat.geom::unmark(spatstat.data::chorley)
fit <- forest_density(chorley)
print(fit)
image <- spatstat.geom::as.im(fit)
cat(sprintf("integral of the image over the window: %.4f\n", spatstat.geom::integral(image)))
incinerator <- unlist(spatstat.data::chorley.extra$incin)
print(probability(fit, region_ball(incinerator, 2)))
write_png("spatial-chorley.png", 760, 680, {
  plot(fit, levels = c(0.5, 0.9), main = "Chorley-Ribble cases: density per km^2")
  points(incinerator[1], incinerator[2], pch = 3, cex = 2, lwd = 2, col = "red")
})

# Dare County, North Carolina: a MULTIPOLYGON of three parts, projected to
# kilometres. The points are made up: gathered around a place on the
# mainland, and spread evenly.
nc <- sf::st_read(system.file("shape/nc.shp", package = "sf"), quiet = TRUE)
km <- paste("+proj=lcc +lat_0=33.75 +lon_0=-79 +lat_1=36.1666666666667 +lat_2=34.3333333333333",
            "+x_0=609601.22 +y_0=0 +datum=NAD83 +units=km +no_defs")
dare <- sf::st_transform(nc[nc$NAME == "Dare", ], km)
county <- as_region(dare)
print(county)
set.seed(11)
in_county <- function(m) m[contains(county, m), , drop = FALSE]
sites <- rbind(in_county(cbind(rnorm(2000, 893, 5), rnorm(2000, 228, 6)))[1:250, ],
               in_county(cbind(runif(20000, county$lower[1], county$upper[1]),
                               runif(20000, county$lower[2], county$upper[2])))[1:150, ])
sites <- sf::st_as_sf(data.frame(sites), coords = 1:2, crs = sf::st_crs(dare))
fit_dare <- forest_density(sites, dare, n_mc = 400)
print(probability(fit_dare))
write_png("spatial-dare.png", 560, 760, {
  plot(fit_dare, levels = c(0.5, 0.9), main = "Dare County: density per km^2")
})

# Three dimensions: points near one corner of a ball, seen through the
# marginal density of each pair of coordinates.
set.seed(5)
ball <- region_ball(c(0, 0, 0), 1)
near <- matrix(rnorm(6000, 0.3, 0.35), ncol = 3)
fit3 <- forest_density(near[contains(ball, near), ], ball)
write_png("spatial-marginals.png", 760, 720, {
  plot(fit3, levels = 0.5, main = "Marginal densities of a 3-D estimate in the unit ball")
})
