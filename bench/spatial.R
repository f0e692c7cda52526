# Spatial regions and outputs: a spatstat mask tested natively against the
# same nearest-pixel test as a vectorised R region, as ns per Monte Carlo
# sample of growth; Dare county (three polygons) as their union against the
# same rings as one even-odd polygon; and the whole task on chorley
# (forest_density() of the ppp, as.im() on 128 x 128 pixels, plot() with
# contours into a PNG) against density.ppp(edge = TRUE) with the same
# image and plot.
#
#   Rscript bench/spatial.R [--quick]
source(file.path("bench", "common.R"))
suppressPackageStartupMessages({
  library(spatstat.geom)
  library(sf)
})

depth <- 8L
n_trees <- if (quick) 4L else 10L
n_mc <- if (quick) 500L else 2000L
n_samples <- n_trees * 2^depth * n_mc

# ---- a mask, natively and through R ------------------------------------------------
chorley <- spatstat.geom::unmark(spatstat.data::chorley)
mask <- as_region(as.mask(Window(chorley), dimyx = 128))
as_r <- vectorised_predicate(mask$contains_rows)
t <- grow_ns(list(native = native_predicate(mask), r = as_r), mask$lower, mask$upper, depth,
             n_trees, n_mc)
cat(sprintf("Mask of 128 x 128 pixels, growth (depth %d, %d trees, n_mc %d), ns per sample:\n",
            depth, n_trees, n_mc))
cat(sprintf("  native %.1f, vectorised R %.1f: R / native %.1f\n", t[["native"]], t[["r"]],
            t[["r"]] / t[["native"]]))

# ---- a union of polygons against one polygon of all rings ---------------------------
nc <- st_read(system.file("shape/nc.shp", package = "sf"), quiet = TRUE)
dare <- st_transform(nc[nc$NAME == "Dare", ], 32119)
union <- as_region(dare)
rings <- lapply(union$shape$parts, function(p) list(x = p$x, y = p$y))
one_polygon <- region_polygon(rings)
t <- grow_ns(list(union = native_predicate(union), one = native_predicate(one_polygon)),
             union$lower, union$upper, depth, n_trees, n_mc)
cat(sprintf("Dare county: union of 3 polygons %.1f ns per sample, one even-odd polygon %.1f: %.2fx\n",
            t[["union"]], t[["one"]], t[["union"]] / t[["one"]]))

# ---- the task on chorley ------------------------------------------------------------
png_file <- tempfile(fileext = ".png")
forest_task <- quote({
  fit <- forest_density(chorley)
  image <- spatstat.geom::as.im(fit)
  grDevices::png(png_file, 760, 680)
  plot(fit, grid = 128, levels = c(0.5, 0.9))
  grDevices::dev.off()
})
kernel_task <- quote({
  kernel <- spatstat.explore::density.ppp(chorley, sigma = 1, edge = TRUE, dimyx = 128)
  grDevices::png(png_file, 760, 680)
  plot(kernel)
  contour(kernel, add = TRUE)
  grDevices::dev.off()
})
t <- best_times(list(forest = forest_task, kernel = kernel_task), reps = if (quick) 2 else 5)
cat(sprintf(paste("Chorley (1036 points): forest_density() + as.im() + plot() %.3f s,",
                  "density.ppp(edge = TRUE) + plot() %.3f s: ratio %.2f\n"),
            t[["forest"]], t[["kernel"]], t[["forest"]] / t[["kernel"]]))
unlink(png_file)
