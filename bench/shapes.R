# The package's shapes, tested in its own compiled code, against the same
# regions written with region_cpp(), as ns per Monte Carlo sample of growth;
# a 10,000-vertex polygon against a 14-vertex one; the 2-D task (10^4 points
# in a 14-vertex polygon, default settings, a 256 x 256 map written to a PNG)
# against spatstat's density.ppp(edge = TRUE) with bw.diggle on the same
# points and window; and growth in a process with no C++ compiler on its
# PATH.
#
#   Rscript bench/shapes.R [--quick]
source(file.path("bench", "common.R"))

depth <- 8L
n_trees <- if (quick) 4L else 10L
n_mc <- if (quick) 500L else 2000L
n_samples <- n_trees * 2^depth * n_mc

# A 7-pointed star: 14 vertices, anticlockwise.
star <- local({
  angle <- 2 * pi * (0:13) / 14
  radius <- rep(c(1, 0.55), 7)
  list(x = radius * cos(angle), y = radius * sin(angle))
})
wavy_circle <- function(n) {
  angle <- 2 * pi * (seq_len(n) - 1) / n
  radius <- 1 + 0.08 * sin(37 * angle) + 0.03 * cos(301 * angle)
  list(x = radius * cos(angle), y = radius * sin(angle))
}

# The crossing-number test as a C++ condition (the usual pnpoly form).
cpp_polygon <- function(x, y) {
  num <- function(v) sprintf("(%.17g)", v)
  j <- c(length(x), seq_len(length(x) - 1L))
  crossings <- sprintf(paste0("(((%s > x[1]) != (%s > x[1])) && ",
                              "(x[0] < (%s - %s) * (x[1] - %s) / (%s - %s) + %s))"),
                       num(y), num(y[j]), num(x[j]), num(x), num(y), num(y[j]), num(y), num(x))
  condition <- sprintf("((%s) %% 2) == 1", paste0("(int)", crossings, collapse = " + "))
  region_cpp(condition, c(min(x), min(y)), c(max(x), max(y)))
}
cpp_ball <- function(r) {
  region_cpp(sprintf("x[0] * x[0] + x[1] * x[1] <= %.17g", r * r), c(-r, -r), c(r, r))
}


# ---- native shapes vs region_cpp() -------------------------------------------------
polygon <- region_polygon(star$x, star$y)
ball <- region_ball(c(0, 0), 1)
annulus <- ball & !region_ball(c(0, 0), 0.5)
pairs <- list(
  polygon = list(native = polygon, cpp = cpp_polygon(star$x, star$y)),
  ball = list(native = ball, cpp = cpp_ball(1)),
  annulus = list(native = annulus, cpp = cpp_ball(1) & !cpp_ball(0.5))
)
goals <- c(polygon = 1.5, ball = 1.5, annulus = 2)
rows <- list()
for (name in names(pairs)) {
  p <- pairs[[name]]
  stopifnot(identical(p$native$lower, p$cpp$lower))
  compiled <- native_predicate(p$cpp)  # compiles here, outside the timing
  t <- grow_ns(list(native = native_predicate(p$native), cpp = compiled),
               p$native$lower, p$native$upper, depth, n_trees, n_mc)
  rows[[name]] <- data.frame(region = name, native_ns = t[["native"]], region_cpp_ns = t[["cpp"]],
                             ratio = t[["native"]] / t[["cpp"]], goal = goals[[name]])
}
res <- do.call(rbind, rows)
cat(sprintf("Growth (depth %d, %d trees, n_mc %d), ns per Monte Carlo sample\n", depth, n_trees,
            n_mc))
print(format(res, digits = 3), row.names = FALSE)
cat(sprintf("goal native <= goal x region_cpp(): %s\n", all(res$ratio <= res$goal)))

# ---- polygons that scale ---------------------------------------------------------
big <- do.call(region_polygon, wavy_circle(10000))
t <- grow_ns(list(v14 = native_predicate(polygon), v10000 = native_predicate(big)),
             c(-1.2, -1.2), c(1.2, 1.2), depth, n_trees, n_mc)
cat(sprintf(paste("\nNative polygon, ns per sample: 14 vertices %.1f, 10,000 vertices %.1f",
                  "(ratio %.2f, goal <= 3: %s)\n"), t[["v14"]], t[["v10000"]],
            t[["v10000"]] / t[["v14"]], t[["v10000"]] / t[["v14"]] <= 3))
set.seed(1)
train <- matrix(runif(4000, -1, 1), ncol = 2)
train <- train[contains(big, train), ]
r_path <- best_time(rfde(train, train, vectorised_predicate(big$contains_rows), 5L, 5L,
                         big$lower, big$upper, 50L), reps = 3)
native_path <- best_time(rfde(train, train, native_predicate(big), 5L, 5L, big$lower, big$upper,
                              50L), reps = 3)
cat(sprintf(paste("10,000 vertices, 5 trees of depth 5, n_mc 50, %d points: R test %.3f s,",
                  "native %.4f s\n"), nrow(train), r_path, native_path))

# ---- the 2-D task against spatstat -----------------------------------------------------
have_spatstat <- requireNamespace("spatstat.geom", quietly = TRUE) &&
  requireNamespace("spatstat.explore", quietly = TRUE)
n_task <- if (quick) 2000L else 10000L
set.seed(2)
candidates <- cbind(runif(4 * n_task, -1, 1), 0.3 * rnorm(4 * n_task))
pts <- candidates[contains(polygon, candidates), ][seq_len(n_task), ]
png_file <- tempfile(fileext = ".png")
forest_task <- function() {
  fit <- forest_density(pts, polygon)
  grDevices::png(png_file, width = 768, height = 768)
  plot(fit, grid = 256, points = FALSE)
  grDevices::dev.off()
}
spatstat_task <- function() {
  window <- spatstat.geom::owin(poly = list(x = star$x, y = star$y))
  X <- spatstat.geom::ppp(pts[, 1], pts[, 2], window = window)
  # On these points bw.diggle's criterion falls at the end of its default
  # search interval, and it says so; its choice stands as the user would get it.
  sigma <- suppressWarnings(spatstat.explore::bw.diggle(X))
  image <- spatstat.explore::density.ppp(X, sigma = sigma, edge = TRUE, dimyx = 256)
  grDevices::png(png_file, width = 768, height = 768)
  plot(image)
  grDevices::dev.off()
}
tasks <- list(forest = quote(forest_task()))
if (have_spatstat) tasks$spatstat <- quote(spatstat_task())
t <- best_times(tasks, reps = 3)
cat(sprintf(paste("\n2-D task, %d points in a 14-vertex polygon, default settings, 256 x 256",
                  "map to a PNG: forest %.2f s"), n_task, t[["forest"]]))
if (have_spatstat) {
  cat(sprintf(", spatstat density.ppp(edge = TRUE) + bw.diggle %.2f s (ratio %.2f, goal <= 1: %s)",
              t[["spatstat"]], t[["forest"]] / t[["spatstat"]], t[["forest"]] <= t[["spatstat"]]))
}
cat("\n")

# ---- no compiler on the PATH -------------------------------------------------------------
cxx <- system2(file.path(R.home("bin"), "R"), c("CMD", "config", "CXX"), stdout = TRUE)
program <- strsplit(trimws(cxx), "[[:space:]]+")[[1L]][1L]
no_compiler <- tempfile("no-compiler-")
dir.create(no_compiler)
for (from in strsplit(Sys.getenv("PATH"), .Platform$path.sep)[[1L]]) {
  tools <- list.files(from, full.names = TRUE)
  keep <- basename(tools) != program & !file.exists(file.path(no_compiler, basename(tools)))
  if (any(keep)) file.symlink(tools[keep], file.path(no_compiler, basename(tools[keep])))
}
child <- tempfile(fileext = ".R")
writeLines(c(
  sprintf("setwd(%s)", deparse(bench_root)),
  "source(file.path('bench', 'common.R'))",
  sprintf("depth <- %dL; n_trees <- %dL; n_mc <- %dL", depth, n_trees, n_mc),
  "angle <- 2 * pi * (0:13) / 14; radius <- rep(c(1, 0.55), 7)",
  "polygon <- region_polygon(radius * cos(angle), radius * sin(angle))",
  "none <- matrix(0, 0, 2)",
  "p <- cobaltWren:::region_native_predicate(polygon)",
  "t <- best_time(rfde(none, none, p, depth, n_trees, polygon$lower, polygon$upper, n_mc), reps = 3)",
  "e <- tryCatch(contains(region_cpp('x[0] > 0', 0, 1), 0.5), error = identity)",
  "cat(sprintf('%.6f %s %s\\n', t, class(e)[1], cobaltWren:::compiler_path() == ''))"
), child)
out <- system2(file.path(R.home("bin"), "Rscript"), child, stdout = TRUE,
               env = c(paste0("PATH=", no_compiler),
                       paste0("R_LIBS=", paste(.libPaths(), collapse = ":"))))
unlink(c(child, no_compiler), recursive = TRUE)
fields <- strsplit(utils::tail(out, 1L), " ")[[1L]]
here <- grow_ns(list(native = native_predicate(polygon)), polygon$lower, polygon$upper, depth,
                n_trees, n_mc)
cat(sprintf(paste("\nNo compiler on the PATH (`%s` not found: %s): native polygon %.1f ns per",
                  "sample there, %.1f here; region_cpp() there: %s\n"),
            program, fields[3], as.numeric(fields[1]) / n_samples * 1e9, here[["native"]],
            fields[2]))

# contains() on the rows of a matrix: the shapes' compiled test against
# their R form (the kernels behind `contains_rows`), on 2e5 uniform points of
# the box; and the default fit of chorley, whose default points per leaf
# test a sample of leaves through contains() at every candidate depth.
cat("\ncontains() on 2e5 points: the compiled test against the R form\n")
windows <- list(star = do.call(region_polygon, star),
                `10,000 vertices` = do.call(region_polygon, wavy_circle(10000)),
                annulus = region_ball(c(0, 0), 1) & !region_ball(c(0, 0), 0.5))
if (requireNamespace("spatstat.data", quietly = TRUE)) {
  windows$chorley <- as_region(spatstat.data::chorley$window)
}
set.seed(9)
for (name in names(windows)) {
  r <- windows[[name]]
  m <- cbind(runif(2e5, r$lower[1], r$upper[1]), runif(2e5, r$lower[2], r$upper[2]))
  compiled <- best_time(a <- contains(r, m), reps = 3)
  in_r <- best_time(b <- r$contains_rows(m), reps = 3)
  stopifnot(identical(a, as.vector(b)))
  cat(sprintf("  %-16s compiled %.4f s, R %.4f s: %.3fx\n", name, compiled, in_r, compiled / in_r))
}

# contains() on 2e5 uniform points of chorley's frame against spatstat's
# inside.owin() on the same window, interleaved: the whole call, the
# region's checks and the second library's routine included.
if (requireNamespace("spatstat.geom", quietly = TRUE) &&
    requireNamespace("spatstat.data", quietly = TRUE)) {
  window <- spatstat.data::chorley$window
  r <- as_region(window)
  set.seed(10)
  m <- cbind(runif(2e5, window$xrange[1], window$xrange[2]),
             runif(2e5, window$yrange[1], window$yrange[2]))
  stopifnot(identical(contains(r, m), spatstat.geom::inside.owin(m[, 1], m[, 2], window)))
  t <- best_times(list(contains = quote(contains(r, m)),
                       inside_owin = quote(spatstat.geom::inside.owin(m[, 1], m[, 2], window))),
                  reps = if (quick) 5 else 15)
  cat(sprintf(paste("chorley, 2e5 points: contains() %.4f s, spatstat's inside.owin() %.4f s:",
                    "%.3fx\n"), t[["contains"]], t[["inside_owin"]],
              t[["contains"]] / t[["inside_owin"]]))
}
