# The North Carolina counties that experiments/nc-counties.R and
# bench/warp-regions.R share: sf's nc.shp in EPSG:32119, in kilometres (which
# keep the box's volume near the package's comfortable range), the state as
# the union of its counties, Wake, and nc_points(s): 500 points in each of
# Wake, Mecklenburg, Guilford and Dare from set.seed(s).
suppressPackageStartupMessages(library(sf))
nc <- st_transform(st_read(system.file("shape/nc.shp", package = "sf"), quiet = TRUE), 32119)
nc_km <- nc
st_geometry(nc_km) <- st_geometry(nc) / 1000
st_crs(nc_km) <- NA
nc_state <- st_union(st_geometry(nc_km))
nc_wake <- st_geometry(nc_km)[nc_km$NAME == "Wake"]
nc_points <- function(s) {
  set.seed(s)
  do.call(rbind, lapply(c("Wake", "Mecklenburg", "Guilford", "Dare"), function(name) {
    st_coordinates(st_sample(st_geometry(nc_km)[nc_km$NAME == name], 500, exact = TRUE))
  }))
}
