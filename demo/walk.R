## A walk along the unit circle, the zero set of f(p) = |p|^2 - 1.
##
## The walk starts off the circle, moves inwards while |f| decreases and from
## its first recorded point on stays inside the band |f| < tolerance, so the
## recorded points trace a random walk along the circle. The plot is written
## to walk.png in $COBALTWREN_OUT (default: the working directory).

library(cobaltWren)

set.seed(42)
circle <- function(p) sum(p^2) - 1
pts <- sample_level_set(2000, circle, start = c(1.5, 0), step_sd = 0.1,
                        tolerance = 0.05)

radius <- sqrt(rowSums(pts^2))
angle <- atan2(pts[, 2], pts[, 1])
cat(sprintf("%d points; radius from %.4f to %.4f (band: |r^2 - 1| < 0.05)\n",
            nrow(pts), min(radius), max(radius)))
cat(sprintf("the walk visited %d of 36 ten-degree sectors\n",
            length(unique(floor((angle + pi) / (pi / 18))))))

png_file <- file.path(Sys.getenv("COBALTWREN_OUT", "."), "walk.png")
png(png_file, width = 700, height = 700, res = 110)
theta <- seq(0, 2 * pi, length.out = 721)
plot(cos(theta), sin(theta), type = "l", col = "grey60", lwd = 2, asp = 1,
     xlim = c(-1.1, 1.6), ylim = c(-1.1, 1.1), xlab = "x", ylab = "y",
     main = "sample_level_set() on the unit circle")
points(pts[, 1], pts[, 2], pch = 20, cex = 0.5,
       col = hcl.colors(nrow(pts), "viridis"))
points(1.5, 0, pch = 4, cex = 1.5, lwd = 2, col = "firebrick")
legend("center", bty = "n", cex = 0.8,
       legend = c("unit circle", "recorded points (dark = early)", "start"),
       col = c("grey60", hcl.colors(3, "viridis")[2], "firebrick"),
       lty = c(1, NA, NA), pch = c(NA, 20, 4))
invisible(dev.off())
cat("wrote", normalizePath(png_file), "\n")
