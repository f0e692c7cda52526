# Helpers for the forest density tests: the raw entry point, an exact
# condition expectation, the compiled-predicate fixture, and a plain R
# re-implementation of the whole forest (engine stream included) for tiny
# cases.

# The density entry point with every argument by position, as R code of the
# package would call it.
rfde <- function(train, eval_points, predicate, max_depth = 2L, n_trees = 2L,
                 lower = c(-1, -1), upper = c(1, 1), n_mc = 5L, seed = 1L,
                 random_split = TRUE) {
  .Call(cobaltWren:::`_cobaltWren_RFDE_gen`, train, eval_points, predicate,
        max_depth, n_trees, lower, upper, n_mc, seed, random_split)
}

# The condition an expression signals, or NULL if it signals none.
dens_catch <- function(expr) {
  tryCatch({
    expr
    NULL
  }, error = function(e) e)
}

# An error with exactly this message and, when given, exactly this class
# vector (C++ exceptions reach R as (class, "C++Error", "error", "condition")).
expect_dens_error <- function(expr, message, class = NULL) {
  err <- dens_catch(expr)
  expect_false(is.null(err), label = "an error was signalled")
  if (is.null(err)) return(invisible(NULL))
  expect_identical(conditionMessage(err), message)
  if (!is.null(class)) expect_identical(class(err), class)
  invisible(err)
}

dens_cpp_class <- function(cls) c(cls, "C++Error", "error", "condition")

# An R predicate that counts its calls in `counter$n`.
dens_counting_predicate <- function(answer = function(p) TRUE) {
  counter <- new.env()
  counter$n <- 0
  f <- function(p) {
    counter$n <- counter$n + 1
    answer(p)
  }
  list(f = f, counter = counter)
}

# The unit disk as the compiled fixture tests it: one product per
# coordinate, added up from the first.
r_unit_disk <- function(p) {
  sum <- 0
  for (x in p) sum <- sum + x * x
  sum <= 1
}

# The compiled predicates of cpp/compiled_predicates.cpp, built once per
# test run (cpp_fixture() skips when no compiler works).
density_fixtures <- function() cpp_fixture("compiled_predicates.cpp")

# ---- the reference: MT19937 words through R's own Mersenne-Twister ----

# Bit operations on unsigned 32-bit values held as doubles, done on 16-bit
# halves so that every intermediate stays exact.
ref_u32_xor <- function(a, b) {
  bitwXor(as.integer(a %/% 65536), as.integer(b %/% 65536)) * 65536 +
    bitwXor(as.integer(a %% 65536), as.integer(b %% 65536))
}

ref_u32_mul <- function(a, b) {
  a_hi <- a %/% 65536
  a_lo <- a %% 65536
  b_hi <- b %/% 65536
  b_lo <- b %% 65536
  middle <- (a_hi * b_lo + a_lo * b_hi) %% 65536
  (middle * 65536 + a_lo * b_lo) %% 2^32
}

# The 624 state words of MT19937 seeded with a signed 32-bit seed.
ref_mt_state <- function(seed) {
  x <- numeric(624)
  x[1] <- if (seed < 0) seed + 2^32 else seed
  for (i in 2:624) {
    prev <- x[i - 1]
    x[i] <- (ref_u32_mul(1812433253, ref_u32_xor(prev, prev %/% 2^30)) + (i - 1)) %% 2^32
  }
  x
}

# The first `n` outputs of MT19937 seeded with `seed`, as doubles. R's
# Mersenne-Twister is handed the seeded state through .Random.seed (kind
# code 10403, position 624 so that it twists first); runif() returns each
# tempered word times 2^-32, except that a zero word comes back as half of
# 2^-32 / (1 - 2^-32), which is not a whole number after scaling. The
# caller's generator and seed are restored on exit.
ref_mt_words <- function(seed, n) {
  genv <- globalenv()
  had_seed <- exists(".Random.seed", envir = genv, inherits = FALSE)
  old_seed <- if (had_seed) get(".Random.seed", envir = genv, inherits = FALSE)
  old_kind <- RNGkind()
  on.exit({
    if (had_seed) {
      # The saved seed carries its kind; R reads both at its next draw.
      assign(".Random.seed", old_seed, envir = genv)
    } else {
      RNGkind(old_kind[1], old_kind[2], old_kind[3])
      rm(".Random.seed", envir = genv)
    }
  })
  state <- ref_mt_state(seed)
  signed <- ifelse(state >= 2^31, state - 2^32, state)
  words <- integer(624)
  words[signed != -2^31] <- as.integer(signed[signed != -2^31])
  words[signed == -2^31] <- NA_integer_  # R's NA is the bit pattern 0x80000000
  assign(".Random.seed", c(10403L, 624L, words), envir = genv)
  out <- runif(n) * 2^32
  out[out != floor(out)] <- 0
  out
}

# A stream of engine outputs with the forest's three draws on top.
ref_stream <- function(seed, n_words = 4000) {
  words <- ref_mt_words(seed, n_words)
  used <- 0
  next_word <- function() {
    used <<- used + 1
    if (used > length(words)) stop("the reference stream ran out of words")
    words[used]
  }
  unit <- function() {
    low <- next_word()
    high <- next_word()
    u <- (low + high * 2^32) * 2^-64
    if (u >= 1) u <- 1 - 2^-53
    u
  }
  list(
    words_used = function() used,
    int_draw = function(a, b) {
      range <- b - a + 1  # exact while range * 2^32 < 2^53: small d only
      stopifnot(range <= 2^20)
      product <- next_word() * range
      low <- product %% 2^32
      if (low < range) {
        threshold <- (2^32 - range) %% range
        while (low < threshold) {
          product <- next_word() * range
          low <- product %% 2^32
        }
      }
      a + product %/% 2^32
    },
    real_draw = function(lo, hi) {
      u <- unit()
      (hi - lo) * u + lo
    }
  )
}

# ---- the reference forest ----

ref_box_volume <- function(lower, upper) {
  v <- 1
  for (k in seq_along(lower)) v <- v * (upper[k] - lower[k])
  v
}

# Lower bound tested before the upper; NA and NaN pass both; reads past the
# end of x give NA, as the package's checked read does.
ref_inside_box <- function(x, d, lower, upper) {
  for (j in seq_len(d)) {
    if (isTRUE(lower[j] > x[j])) return(FALSE)
    if (isTRUE(x[j] > upper[j])) return(FALSE)
  }
  TRUE
}

ref_verdict <- function(value) {
  if (length(value) != 1L) stop("the reference takes one verdict per point")
  !isFALSE(as.logical(value))
}

# Grows one tree depth first, left before right, drawing from `stream`
# exactly as the package does. Leaves are numbered in the order they are
# made; `leaves` collects their effective volumes.
ref_grow <- function(lower, upper, depth, max_depth, stream, predicate, n_mc,
                     random_split, leaves) {
  if (depth == max_depth) {
    volume <- ref_box_volume(lower, upper)
    if (isTRUE(volume <= 0)) {
      eff <- 0
    } else {
      hits <- 0
      point <- numeric(length(lower))
      for (s in seq_len(max(n_mc, 0))) {
        for (j in seq_along(lower)) point[j] <- stream$real_draw(lower[j], upper[j])
        if (ref_verdict(predicate(point))) hits <- hits + 1
      }
      eff <- (hits / n_mc) * volume
    }
    leaves$eff <- c(leaves$eff, eff)
    return(list(leaf = length(leaves$eff)))
  }
  k <- stream$int_draw(0, leaves$d - 1) + 1
  t <- if (random_split) stream$real_draw(lower[k], upper[k]) else 0.5 * (lower[k] + upper[k])
  left_upper <- upper
  left_upper[k] <- t
  right_lower <- lower
  right_lower[k] <- t
  left <- ref_grow(lower, left_upper, depth + 1, max_depth, stream, predicate, n_mc,
                   random_split, leaves)
  right <- ref_grow(right_lower, upper, depth + 1, max_depth, stream, predicate, n_mc,
                    random_split, leaves)
  list(dim = k, value = t, left = left, right = right)
}

ref_find_leaf <- function(node, x) {
  while (is.null(node$leaf)) {
    node <- if (isTRUE(x[node$dim] <= node$value)) node$left else node$right
  }
  node$leaf
}

# The densities the package should return, computed in R from the same
# engine stream; `predicate` is an R function of one point. Also returns
# the number of words drawn.
ref_forest_density <- function(train, eval_points, predicate, max_depth, n_trees,
                               lower, upper, n_mc, seed, random_split = TRUE,
                               n_words = 4000) {
  train <- as.matrix(train)
  eval_points <- as.matrix(eval_points)
  d <- ncol(train)
  n_train <- nrow(train)
  stream <- ref_stream(seed, n_words)
  trees <- vector("list", n_trees)
  for (t in seq_len(n_trees)) {
    leaves <- new.env()
    leaves$eff <- numeric(0)
    leaves$d <- d
    root <- ref_grow(lower, upper, 0, max_depth, stream, predicate, n_mc, random_split, leaves)
    counts <- numeric(length(leaves$eff))
    for (i in seq_len(n_train)) {
      x <- train[i, ]
      if (!ref_inside_box(x, d, lower, upper)) next
      leaf <- ref_find_leaf(root, x)
      counts[leaf] <- counts[leaf] + 1
    }
    trees[[t]] <- list(root = root, eff = leaves$eff, counts = counts)
  }
  density <- numeric(nrow(eval_points))
  for (i in seq_len(nrow(eval_points))) {
    x <- eval_points[i, ]
    if (!ref_inside_box(x, d, lower, upper)) next
    sum <- 0
    for (tree in trees) {
      leaf <- ref_find_leaf(tree$root, x)
      eff <- tree$eff[leaf]
      if (isTRUE(eff > 0)) sum <- sum + tree$counts[leaf] / (n_train * eff)
    }
    density[i] <- sum / n_trees
  }
  structure(density, words_used = stream$words_used())
}

# Small deterministic point sets (no draws from R's generator).
dens_points <- function(n, scale = c(1.4, 1.6), phase = 0) {
  i <- seq_len(n) + phase
  cbind(scale[1] * sin(1.3 * i), scale[2] * cos(2.1 * i + 0.4))
}
