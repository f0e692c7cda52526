## Forest density estimates inside a disk and an annulus, and a walk plotted
## with its level set.
##
## The points are uniform in each region, so the true density is flat:
## 1 / pi on the unit disk and 1 / (pi * (1 - 0.5^2)) = 0.424 on the annulus
## between radii 0.5 and 1. The forest weights every leaf by the part of it
## that lies inside the region, so the estimate stays flat up to the
## boundary instead of fading out as a kernel estimate would. The plots are
## written to $COBALTWREN_OUT (default: the working directory).

library(cobaltWren)

out_dir <- Sys.getenv("COBALTWREN_OUT", ".")

uniform_in_ring <- function(n, inner, outer) {
  angle <- runif(n, 0, 2 * pi)
  radius <- sqrt(runif(n, inner^2, outer^2))
  cbind(x = radius * cos(angle), y = radius * sin(angle))
}

show_fit <- function(fit, truth, file, main) {
  inside <- predict(fit)
  cat(sprintf("%s: %d points, %d trees of depth %d; density at the points from %.3f to %.3f, median %.3f (true %.3f)\n",
              main, nrow(fit$x), fit$settings$n_trees, fit$settings$max_depth, min(inside),
              max(inside), stats::median(inside), truth))
  png_file <- file.path(out_dir, file)
  grDevices::png(png_file, width = 720, height = 680, res = 110)
  plot(fit, grid = 160, main = main)
  invisible(grDevices::dev.off())
  cat("wrote", normalizePath(png_file), "\n")
}

set.seed(7)
disk <- region_ball(c(0, 0), 1)
fit_disk <- forest_density(uniform_in_ring(2000, 0, 1), disk)
show_fit(fit_disk, 1 / pi, "density-disk.png", "Uniform points on the unit disk")

annulus <- disk & region_complement(region_ball(c(0, 0), 0.5), c(-1, -1), c(1, 1))
fit_annulus <- forest_density(uniform_in_ring(2000, 0.5, 1), annulus)
show_fit(fit_annulus, 1 / (pi * 0.75), "density-annulus.png",
         "Uniform points on an annulus")
print(summary(fit_annulus))

set.seed(42)
walk <- sample_level_set(2000, function(p) sum(p^2) - 1, start = c(1.3, 0), step_sd = 0.15,
                         tolerance = 0.05, progress = FALSE)
print(walk)
png_file <- file.path(out_dir, "density-walk.png")
grDevices::png(png_file, width = 680, height = 680, res = 110)
plot(walk, main = "sample_level_set() near the unit circle")
invisible(grDevices::dev.off())
cat("wrote", normalizePath(png_file), "\n")
