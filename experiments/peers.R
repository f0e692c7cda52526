# Accuracy and time of the forest against ks::kde, spatstat's edge-corrected
# density.ppp (polygonal window) and MASS::kde2d on workloads with known
# densities inside bounded regions.
#
#   Rscript experiments/peers.R [--quick]
#
# Accuracy: RMSE against the true density over uniform points inside the
# region ("all") and over those of them within 0.1 of the region's boundary
# ("boundary"). Ratios are peer RMSE / forest RMSE (> 1: the forest is closer).
#
# Settings, fixed before any run and never fitted to the evaluation points:
#   forest  100 trees (40 with --quick), 64 Monte Carlo points per leaf,
#           random split positions, compiled region test. The depth is chosen
#           from the training data alone by L2 cross-validation (the usual
#           least-squares criterion, int f^2 - 2 mean f(held-out)): 30-tree
#           forests on 80% of the points, scored on the other 20%, over depths
#           rule - 2, rule, ..., rule + 6 with rule = round(log2(n) d/(d+2)) (the
#           histogram rate for the number of leaves); int f^2 by 4000 uniform
#           points in the region. A pilot on independent samples showed the
#           best depth moves by 6 levels between a flat density and a smooth
#           5-D one, so no single rule of thumb serves all workloads.
#           With COBALTWREN_PEERS_FOREST=defaults the forest is instead
#           forest_density() with its defaults (30 trees, the depth by
#           cross-validation, the default points per leaf) on the package's
#           own region, and with COBALTWREN_PEERS_FOREST=rule the same with
#           max_depth = "rule"; those two runs take the 2-D workloads only
#           (the peers' boundary goals).
#   ks      kde with the plug-in bandwidth Hpi for d <= 2 and the
#           normal-scale Hns for d >= 3 (Hpi is too slow there at n = 1e5).
#   MASS    kde2d with its default bandwidth.nrd, 256 x 256 grid over the
#           bounding box, bilinear interpolation at the evaluation points.
#   spatstat density.ppp(edge = TRUE) in owin(poly = ...) (512-gon for
#           circles), sigma = bw.diggle on at most 5000 points, scaled by
#           (n / 5000)^(-1/6) above that; 256 x 256 pixels, interpolated.
source(file.path("bench", "common.R"))
source(file.path("experiments", "workloads.R"))
suppressPackageStartupMessages({
  library(ks); library(MASS); library(spatstat.geom); library(spatstat.explore)
})
load_compiled_regions()

set.seed(20240611)
ns <- if (quick) c(1e3, 1e4) else c(1e3, 1e4, 1e5)
n_trees <- if (quick) 40L else 100L
n_eval <- if (quick) 1500 else 4000

forest_depth <- function(w, x) {
  rule <- round(log2(nrow(x)) * w$d / (w$d + 2))
  depths <- as.integer(pmin(16, pmax(2, rule + seq(-2, 6, by = 2))))
  hold <- sample.int(nrow(x), round(0.2 * nrow(x)))
  u <- uniform_in(w, 4000)
  vol <- region_volume(w)
  p <- bench_region_xptr(compiled_region[[w$name]])
  score <- vapply(depths, function(D) {
    f <- rfde(x[-hold, , drop = FALSE], rbind(u, x[hold, , drop = FALSE]), p, D, 30L, w$lower,
              w$upper, 64L, seed = 11L)
    vol * mean(f[seq_len(nrow(u))]^2) - 2 * mean(f[-seq_len(nrow(u))])
  }, numeric(1))
  depths[which.min(score)]
}

bilinear <- function(g, x) {
  # g: list(x, y, z) on a regular grid; x: two-column matrix.
  fx <- (x[, 1] - g$x[1]) / diff(g$x[1:2]) + 1; fy <- (x[, 2] - g$y[1]) / diff(g$y[1:2]) + 1
  i <- pmin(pmax(floor(fx), 1), length(g$x) - 1); j <- pmin(pmax(floor(fy), 1), length(g$y) - 1)
  a <- fx - i; b <- fy - j
  g$z[cbind(i, j)] * (1 - a) * (1 - b) + g$z[cbind(i + 1, j)] * a * (1 - b) +
    g$z[cbind(i, j + 1)] * (1 - a) * b + g$z[cbind(i + 1, j + 1)] * a * b
}

forest_mode <- Sys.getenv("COBALTWREN_PEERS_FOREST", "tuned")
if (!forest_mode %in% c("tuned", "defaults", "rule")) {
  stop("COBALTWREN_PEERS_FOREST: tuned, defaults or rule")
}
if (forest_mode != "tuned") workloads <- Filter(function(w) w$d == 2, workloads)

# The compiled test of each workload's region (bench/floor.cpp).
compiled_region <- c(disk = "ball", square = "box", annulus = "annulus", ball3 = "ball",
                     box5 = "box")

methods <- list(
  forest = function(w, x, ev) {
    if (forest_mode != "tuned") {
      fit <- forest_density(x, w$region(), seed = 7L,
                            max_depth = if (forest_mode == "rule") "rule")
      cat(sprintf("  (forest, %s: depth %d, %d Monte Carlo point%s per leaf)\n", forest_mode,
                  fit$settings$max_depth, fit$settings$n_mc, if (fit$settings$n_mc == 1L) "" else "s"))
      return(predict(fit, ev))
    }
    p <- bench_region_xptr(compiled_region[[w$name]])
    D <- forest_depth(w, x)
    cat(sprintf("  (forest depth chosen by cross-validation: %d)\n", D))
    rfde(x, ev, p, D, n_trees, w$lower, w$upper, 64L, seed = 7L)
  },
  ks = function(w, x, ev) {
    H <- if (w$d <= 2) ks::Hpi(x) else ks::Hns(x)
    ks::kde(x, H = H, eval.points = ev, binned = w$d <= 4)$estimate
  },
  MASS = function(w, x, ev) {
    if (w$d != 2) return(NULL)
    g <- MASS::kde2d(x[, 1], x[, 2], n = 256, lims = c(w$lower[1], w$upper[1], w$lower[2], w$upper[2]))
    bilinear(g, ev)
  },
  spatstat = function(w, x, ev) {
    if (w$d != 2) return(NULL)
    W <- w$window()
    keep <- inside.owin(x[, 1], x[, 2], W)  # polygon edges cut a sliver off the circles
    X <- ppp(x[keep, 1], x[keep, 2], window = W)
    m <- min(5000, X$n)
    sigma <- bw.diggle(X[sample.int(X$n, m)]) * (X$n / m)^(-1 / 6)
    Z <- density.ppp(X, sigma = as.numeric(sigma), edge = TRUE, dimyx = c(256, 256))
    v <- interp.im(Z, ev[, 1], ev[, 2])
    miss <- is.na(v)
    if (any(miss)) {  # just outside the pixel mask: nearest valid pixel
      nv <- nearest.valid.pixel(ev[miss, 1], ev[miss, 2], Z)
      v[miss] <- Z$v[cbind(nv$row, nv$col)]
    }
    v / X$n
  }
)

rows <- list()
for (wn in names(workloads)) {
  w <- workloads[[wn]]
  w$name <- wn
  ev <- uniform_in(w, n_eval)
  truth <- w$density(ev)
  near <- w$dist_boundary(ev) < 0.1
  for (n in ns) {
    x <- w$sample(n)
    for (mn in names(methods)) {
      t <- system.time(est <- methods[[mn]](w, x, ev))[["elapsed"]]
      if (is.null(est)) next
      rows[[length(rows) + 1]] <- data.frame(
        workload = wn, d = w$d, n = n, method = mn, seconds = t,
        rmse_all = sqrt(mean((est - truth)^2)), rmse_boundary = sqrt(mean((est[near] - truth[near])^2)),
        n_boundary = sum(near))
      cat(sprintf("%-13s n=%6d %-9s %7.2fs rmse all %.4f boundary %.4f\n", wn, n, mn, t,
                  tail(rows, 1)[[1]]$rmse_all, tail(rows, 1)[[1]]$rmse_boundary))
    }
  }
}
res <- do.call(rbind, rows)

cat("\nPeer RMSE / forest RMSE (> 1: the forest is closer); forest seconds / peer seconds\n")
f <- res[res$method == "forest", ]
cmp <- merge(res[res$method != "forest", ], f[, c("workload", "n", "rmse_all", "rmse_boundary", "seconds")],
             by = c("workload", "n"), suffixes = c("", ".forest"))
cmp <- within(cmp, {
  ratio_all <- rmse_all / rmse_all.forest
  ratio_boundary <- rmse_boundary / rmse_boundary.forest
  time_ratio <- seconds.forest / seconds
})
cmp <- cmp[order(cmp$workload, cmp$method, cmp$n), c("workload", "n", "method", "rmse_boundary.forest",
                                                     "rmse_boundary", "ratio_boundary", "ratio_all", "time_ratio")]
print(format(cmp, digits = 3), row.names = FALSE)
goal_ks_mass <- with(cmp[cmp$method %in% c("ks", "MASS"), ], all(ratio_boundary > 1))
goal_sp <- with(cmp[cmp$method == "spatstat", ], all(ratio_boundary >= 1 / 1.2))
cat(sprintf("\nboundary RMSE below ks and MASS everywhere: %s; within 1.2x of spatstat everywhere: %s (worst forest/spatstat %.2f)\n",
            goal_ks_mass, goal_sp, max(1 / cmp$ratio_boundary[cmp$method == "spatstat"])))
saveRDS(res, file.path(tempdir(), "peers.rds"))
