# Warped regions as a warped search grows them, in this build and, when
# COBALTWREN_BASELINE_LIB names another build's library, beside that one,
# each build in a child R process of its own (callr), timed interleaved.
#
#   [COBALTWREN_BASELINE_LIB=/path/to/other/lib] Rscript bench/warp-regions.R [--quick]
#
# 1. Per point: ns per Monte Carlo point (growth only, 4 or 10 trees of
#    depth 8, n_mc = 1000) of the warped disk, annulus and North Carolina
#    (the union of nc.shp's counties, 6 polygons) under the marginal map of
#    sample points, against the plain region in the same session.
# 2. NC four counties (experiments/nc-counties.R): the default fit's time
#    and P(Wake), seeds 1:3 (--quick: 1).
# 3. Cells of experiments/workloads.R where the warp is a candidate (disk,
#    annulus, 3-ball at n = 1e3 and 1e4; --quick: 1e3): the warped
#    candidate alone (warp = "marginal" with half the default budget, as
#    inside a default fit): the deepest depth it scored, its mixture's
#    depths, its held-out log-likelihood per point, what stopped it, and its
#    relative ISE against the truth; then the default fit's choice.
source(file.path("bench", "common.R"))
options(width = 200)
baseline_lib <- Sys.getenv("COBALTWREN_BASELINE_LIB")
this_lib <- dirname(system.file(package = "cobaltWren"))
other_libs <- setdiff(normalizePath(.libPaths()), normalizePath(this_lib))
builds <- list(new = c(this_lib, other_libs))
if (nzchar(baseline_lib)) builds$baseline <- c(baseline_lib, other_libs)
sessions <- lapply(builds, function(libs) {
  callr::r_session$new(options = callr::r_session_options(libpath = libs))
})
on.exit(lapply(sessions, function(s) s$close()), add = TRUE)

child_setup <- function(root, quick) {
  suppressPackageStartupMessages({library(cobaltWren); library(sf)})
  source(file.path(root, "experiments", "workloads.R"), local = globalenv())
  source(file.path(root, "experiments", "nc-data.R"), local = globalenv())
  set.seed(1)
  regions <- list(disk = workloads$disk$region(), annulus = workloads$annulus$region(),
                  nc = as_region(nc_state))
  samples <- list(disk = workloads$disk$sample(2000), annulus = workloads$annulus$sample(2000),
                  nc = nc_points(1))
  warped <- lapply(names(regions), function(k) {
    r <- regions[[k]]
    cobaltWren:::region_warp(samples[[k]], r)$region
  })
  names(warped) <- names(regions)
  assign("bench_regions", list(plain = regions, warped = warped), globalenv())
  vapply(warped, function(r) {
    paste(cobaltWren:::region_kind(r), if (!is.null(r$shape)) r$shape$kind else "")
  }, "")
}

# ns per Monte Carlo point of each plain and warped region, growth only.
child_per_point <- function(quick) {
  n_trees <- if (quick) 4L else 10L
  depth <- 8L
  n_mc <- 1000L
  none <- function(d) matrix(0, 0, d)
  one <- function(r) {
    t <- system.time(cobaltWren:::forest_native(
      train = none(r$dim), eval_points = none(r$dim),
      predicate = cobaltWren:::region_native_predicate(r), max_depth = depth, n_trees = n_trees,
      lower = r$lower, upper = r$upper, n_mc = n_mc, seed = 1L, random_split = TRUE),
      gcFirst = FALSE)[["elapsed"]]
    t / (n_trees * 2^depth * n_mc) * 1e9
  }
  unlist(lapply(c("plain", "warped"), function(kind) {
    v <- vapply(bench_regions[[kind]], one, numeric(1))
    names(v) <- paste(names(v), kind)
    v
  }))
}

child_nc <- function(s) {
  pts <- nc_points(s)
  t <- system.time({
    fit <- suppressWarnings(forest_density(pts, nc_state, seed = s))
    p <- probability(fit, nc_wake)
  })[["elapsed"]]
  depths <- if (is.null(fit$mixture)) fit$settings$max_depth else fit$mixture$depths
  data.frame(seed = s, seconds = t, p_wake = p$estimate, warp = fit$selection$warp,
             depths = paste(depths, collapse = " "))
}

child_cell <- function(wn, n) {
  w <- workloads[[wn]]
  region <- w$region()
  set.seed(20240611)
  ev <- uniform_in(w, 4000)
  truth <- w$density(ev)
  set.seed(n + 17)
  x <- w$sample(n)
  describe <- function(fit, what) {
    sel <- fit$selection
    data.frame(workload = wn, n = n, fit = what, warp = sel$warp,
               searched = max(sel$curve$depth),
               depths = paste(fit$mixture$depths, collapse = " "),
               heldout = fit$mixture$heldout_loglik,
               bound = if (is.null(sel$bound)) "rule" else sel$bound$kind,
               rise = relative_ise(predict(fit, ev), truth))
  }
  old <- options(cobaltWren.selection_seconds = 1)
  t_warped <- system.time(warped <- suppressWarnings(forest_density(x, region, seed = 1L,
                                                                    warp = "marginal")))
  options(old)
  t_default <- system.time(default <- suppressWarnings(forest_density(x, region, seed = 1L)))
  out <- rbind(describe(warped, "warped"), describe(default, "default"))
  out$seconds <- c(t_warped[["elapsed"]], t_default[["elapsed"]])
  out
}

kinds <- lapply(sessions, function(s) s$run(child_setup, list(root = bench_root, quick = quick)))
cat("Warped regions' kinds:\n")
print(do.call(rbind, kinds))

reps <- if (quick) 2L else 3L
per_point <- lapply(names(sessions), function(b) NULL)
names(per_point) <- names(sessions)
for (r in seq_len(reps)) {
  for (b in names(sessions)) {
    one <- sessions[[b]]$run(child_per_point, list(quick = quick))
    per_point[[b]] <- if (is.null(per_point[[b]])) one else pmin(per_point[[b]], one)
  }
}
cat("\nns per Monte Carlo point, growth only (best of", reps, "rounds):\n")
tab <- do.call(rbind, per_point)
print(round(tab, 1))
for (b in names(sessions)) {
  v <- per_point[[b]]
  cat(sprintf("%-9s warped / plain: disk %.1f, annulus %.1f, nc %.1f\n", b,
              v[["disk warped"]] / v[["disk plain"]], v[["annulus warped"]] / v[["annulus plain"]],
              v[["nc warped"]] / v[["nc plain"]]))
}
if (!is.null(per_point$baseline)) {
  w <- c("disk warped", "annulus warped", "nc warped")
  cat("baseline / new, warped regions:",
      paste(sprintf("%s %.1f", sub(" warped", "", w), per_point$baseline[w] / per_point$new[w]),
            collapse = ", "), "\n")
}

seeds <- if (quick) 1L else 1:3
cat("\nNC four counties, the default fit and P(Wake) (share 0.25):\n")
nc <- do.call(rbind, lapply(seeds, function(s) {
  do.call(rbind, lapply(names(sessions), function(b) {
    cbind(build = b, sessions[[b]]$run(child_nc, list(s = s)))
  }))
}))
print(format(nc, digits = 3), row.names = FALSE)
if (!is.null(per_point$baseline)) {
  cat(sprintf("time baseline / new: %s\n", paste(sprintf("%.2f",
    nc$seconds[nc$build == "baseline"] / nc$seconds[nc$build == "new"]), collapse = ", ")))
}

ns <- if (quick) 1000 else c(1000, 10000)
cat("\nCells where the warp is a candidate (seed 1):\n")
cells <- do.call(rbind, lapply(ns, function(n) {
  do.call(rbind, lapply(c("disk", "annulus", "ball3"), function(wn) {
    do.call(rbind, lapply(names(sessions), function(b) {
      cbind(build = b, sessions[[b]]$run(child_cell, list(wn = wn, n = n)))
    }))
  }))
}))
print(format(cells, digits = 3), row.names = FALSE)
