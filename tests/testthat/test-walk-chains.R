# Several chains of sample_level_set(): each on a stream of its own, the
# same points wherever they run, and the caller's generator as documented.

# f that draws: its draws belong to its chain's stream too.
noisy_circle <- function(p) sum(p^2) - 1 + stats::runif(1, -0.01, 0.01)
four_starts <- rbind(c(1, 0), c(0, 1), c(-1, 0), c(0, -1))

test_that("one chain is the walk on the caller's own stream", {
  set.seed(2)
  one <- sample_level_set(30, noisy_circle, c(1, 0), 0.05, 0.05, chains = 1, progress = FALSE)
  seed_one <- current_seed()
  set.seed(2)
  expect_identical(walk_points(one),
                   ref_level_set(30L, c(1, 0), noisy_circle, 0.05, 0.05))
  expect_identical(seed_one, current_seed())
  settings <- attr(one, "walk")
  expect_identical(settings$chains, 1L)
  expect_identical(settings$chain, rep(1L, 30))
  expect_identical(settings$starts, matrix(c(1, 0), 1))
  # A one-row matrix is the same single start.
  set.seed(2)
  again <- sample_level_set(30, noisy_circle, matrix(c(1, 0), 1), 0.05, 0.05, progress = FALSE)
  expect_identical(walk_points(again), walk_points(one))
})

test_that("chains walk on streams of their own; the caller's generator keeps its kind", {
  generators <- list(default = c("Mersenne-Twister", "Inversion"),
                     box_muller = c("Mersenne-Twister", "Box-Muller"),
                     knuth = c("Knuth-TAOCP-2002", "Kinderman-Ramage"))
  cases <- list(
    "four starts" = list(starts = four_starts, chains = 4L, f = noisy_circle),
    "one start, three chains" = list(starts = c(1, 0), chains = 3L, f = circle),
    "named start, two chains" = list(starts = c(x = 0.6, y = 0.8), chains = 2L, f = noisy_circle)
  )
  for (g in names(generators)) {
    for (name in names(cases)) {
      case <- cases[[name]]
      label <- paste(g, name, sep = ": ")
      with_generator(generators[[g]], {
        set.seed(5)
        before <- current_seed()
        kinds <- RNGkind()
        pts <- sample_level_set(20, case$f, case$starts, 0.05, 0.05, chains = case$chains,
                                progress = FALSE)
        after <- current_seed()
        expect_identical(RNGkind(), kinds, label = label)
        expect_identical(after, seed_after_chain_draw(before), label = label)
        set.seed(5)
        starts <- if (is.matrix(case$starts)) case$starts else {
          matrix(case$starts, case$chains, length(case$starts), byrow = TRUE,
                 dimnames = list(NULL, names(case$starts)))
        }
        want <- ref_chains(20L, starts, case$f, 0.05, 0.05)
        expect_identical(walk_points(pts), want, label = label)
        expect_identical(current_seed(), after, label = label)
        settings <- attr(pts, "walk")
        expect_identical(settings$chain, rep(seq_len(case$chains), each = 20L), label = label)
        expect_identical(unname(settings$starts), unname(starts), label = label)
        # Independent: no two chains take a step in common.
        steps <- unlist(lapply(seq_len(case$chains), function(k) {
          rows <- walk_points(pts)[settings$chain == k, , drop = FALSE]
          as.vector(diff(rbind(starts[k, ], rows)))
        }))
        expect_identical(anyDuplicated(steps[steps != 0]), 0L, label = label)
      })
    }
  }
})

test_that("chains give the same points on 1, 2 and 4 workers and on a future plan", {
  skip_on_cran()
  set.seed(6)
  here <- sample_level_set(15, noisy_circle, four_starts, 0.05, 0.05, progress = FALSE)
  seed_here <- current_seed()
  for (workers in c(1L, 2L, 4L)) {
    cl <- local_cluster(workers)
    set.seed(6)
    out <- capture.output(there <- sample_level_set(15, noisy_circle, four_starts, 0.05, 0.05,
                                                    progress = TRUE, cluster = cl))
    expect_identical(there, here, label = sprintf("%d workers", workers))
    expect_identical(current_seed(), seed_here, label = sprintf("%d workers", workers))
    expect_identical(out, character(0))  # a worker's bar is not shown
  }
  skip_if_not_installed("future.apply")
  old_plan <- future::plan()
  on.exit(future::plan(old_plan), add = TRUE)
  for (plan in c("sequential", "cluster")) {
    if (plan == "sequential") future::plan(future::sequential)
    if (plan == "cluster") future::plan(future::cluster, workers = cl)
    set.seed(6)
    planned <- sample_level_set(15, noisy_circle, four_starts, 0.05, 0.05, progress = FALSE,
                                cluster = "future")
    expect_identical(planned, here, label = plan)
    expect_identical(current_seed(), seed_here, label = plan)
  }
})

test_that("a chain that fails ends the call with every chain's points and status, wherever it runs", {
  # The second chain starts where f cannot reach the band.
  starts <- rbind(c(1, 0), c(-5, 0), c(0, 1))
  stuck <- function(p) if (p[1] < -2) 5 else sum(p^2) - 1
  run <- function(cluster = NULL) {
    set.seed(7)
    catch_condition(sample_level_set(4, stuck, starts, 0.05, 0.05, max_attempts = 30,
                                     progress = FALSE, cluster = cluster))
  }
  here <- run()
  expect_s3_class(here, "cobaltWren_walk_stalled")
  expect_identical(conditionMessage(here), paste0(
    "The walk stalled (chain 2 of 3): 0 of 4 points recorded in 30 attempts, the limit ",
    "`max_attempts`. Either the band |f| < tolerance is out of reach from `start` (f is NA or ",
    "does not decrease towards it), or it is too narrow for `step_sd`: widen `tolerance`, ",
    "change `step_sd` or `start`, or raise `max_attempts`. The points so far are in the ",
    "condition's element `points`."))
  expect_identical(here$chain, 2L)
  expect_identical(here$status, c("done", "stalled", "done"))
  walk <- attr(here$points, "walk")
  expect_identical(walk$chains, 3L)
  expect_identical(walk$chain, rep(c(1L, 3L), each = 4L))
  expect_identical(walk$starts, starts)
  expect_length(here$attempts, 3L)
  expect_identical(here$attempts[2], 30)
  # The other chains' points are those of complete runs of them, each on
  # its own stream.
  set.seed(7)
  streams <- ref_chain_streams(3L)
  after_draw <- current_seed()
  want <- do.call(rbind, lapply(c(1L, 3L), function(i) {
    assign(".Random.seed", streams[[i]], envir = globalenv())
    ref_level_set(4L, starts[i, ], stuck, 0.05, 0.05)
  }))
  assign(".Random.seed", after_draw, envir = globalenv())
  expect_identical(walk_points(here$points), want)

  # f refused at a chain's start names the chain.
  set.seed(7)
  refused <- catch_condition(sample_level_set(4, function(p) if (p[2] > 0.5) NaN else circle(p),
                                              starts[c(1, 3), ], progress = FALSE))
  expect_s3_class(refused, "cobaltWren_bad_f_value")
  expect_identical(conditionMessage(refused), paste(
    "`f(start)` must be one finite number (chain 2 of 2), not double NaN; `start` is (0, 1)."))

  # f refused at one chain's start stops that chain only.
  set.seed(7)
  bad <- catch_condition(sample_level_set(4, function(p) if (p[1] < -2) NA else circle(p),
                                          starts, progress = FALSE))
  expect_s3_class(bad, "cobaltWren_bad_f_value")
  expect_identical(bad$status, c("done", "bad_start", "done"))
  expect_identical(attr(bad$points, "walk")$chain, rep(c(1L, 3L), each = 4L))

  skip_on_cran()
  cl <- local_cluster(2L)
  expect_identical(run(cl), here)
  # The stall of chain 2 among 3 on a PSOCK cluster, at 500 attempts.
  set.seed(7)
  far <- catch_condition(sample_level_set(4, stuck, starts, 0.05, 0.05, max_attempts = 500,
                                          progress = FALSE, cluster = cl))
  expect_s3_class(far, "cobaltWren_walk_stalled")
  expect_identical(far$status, c("done", "stalled", "done"))
  expect_identical(attr(far$points, "walk")$chains, 3L)
  expect_identical(walk_points(far$points), want)
  # An error of f itself reaches the caller as f raised it.
  my_error <- errorCondition("no surface here", class = "my_walk_error")
  # (f reaches the workers with the frames it was made in, not the helpers.)
  fails <- function(p) if (p[2] > 0.5) stop(my_error) else sum(p^2) - 1
  set.seed(7)
  cond <- catch_condition(sample_level_set(4, fails, starts[c(1, 3), ], progress = FALSE,
                                           cluster = cl))
  expect_s3_class(cond, "my_walk_error")
  expect_identical(conditionMessage(cond), "no surface here")
})

test_that("chains run here show a bar each, on lines of their own", {
  set.seed(9)
  out <- capture.output(sample_level_set(3, function(p) 0, 0, chains = 2, progress = TRUE),
                        cat("|"))
  expect_identical(out[c(1, 2, length(out))], c(ref_progress_text(3L), ref_progress_text(3L), "|"))
})
