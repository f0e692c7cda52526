# References the compiled code is held to, written in plain R: the forest's
# engine (MT19937 through R's own Mersenne-Twister) and its three draws, the
# whole forest for tiny cases, and the walk with its progress bar and its
# draws from R's generator.

two32 <- 4294967296

# ---- 32-bit words held as doubles ----------------------------------------------
# On 16-bit halves, so that no intermediate exceeds 2^53 and every result is
# exact.

ref_u32_xor <- function(a, b) {
  bitwXor(as.integer(a %/% 65536), as.integer(b %/% 65536)) * 65536 +
    bitwXor(as.integer(a %% 65536), as.integer(b %% 65536))
}

# (a * b) mod 2^32.
ref_u32_mul <- function(a, b) {
  a_hi <- a %/% 65536
  a_lo <- a %% 65536
  b_hi <- b %/% 65536
  b_lo <- b %% 65536
  middle <- (a_hi * b_lo + a_lo * b_hi) %% 65536
  (middle * 65536 + a_lo * b_lo) %% two32
}

# High and low word of the 64-bit product x * r (x a word, r <= 2^32).
ref_mul_words <- function(x, r) {
  xh <- x %/% 65536
  xl <- x %% 65536
  rh <- r %/% 65536
  rl <- r %% 65536
  mid <- xh * rl + xl * rh
  low_full <- xl * rl + (mid %% 65536) * 65536
  c(high = xh * rh + mid %/% 65536 + low_full %/% two32, low = low_full %% two32)
}

# ---- the engine: MT19937 -------------------------------------------------------

# The 624 state words of MT19937 seeded with a signed 32-bit seed (a
# negative seed is taken as its two's complement bits).
ref_mt_state <- function(seed) {
  x <- numeric(624)
  x[1] <- seed %% two32
  for (i in 2:624) {
    prev <- x[i - 1]
    x[i] <- (ref_u32_mul(1812433253, ref_u32_xor(prev, prev %/% 2^30)) + (i - 1)) %% two32
  }
  x
}

# The first `n` outputs of MT19937 from the state words `state`, as doubles.
# R's Mersenne-Twister is handed the state through .Random.seed (kind code
# 10403, position 624 so that it twists first); runif() returns each
# tempered word times 2^-32, except that a zero word comes back as half of
# 2^-32 / (1 - 2^-32), which is not a whole number after scaling. The
# caller's generator and seed are restored on exit.
ref_mt_outputs <- function(state, n) {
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
  signed <- ifelse(state >= 2^31, state - two32, state)
  words <- integer(624)
  words[signed != -2^31] <- as.integer(signed[signed != -2^31])
  words[signed == -2^31] <- NA_integer_  # R's NA is the bit pattern 0x80000000
  assign(".Random.seed", c(10403L, 624L, words), envir = genv)
  out <- stats::runif(n) * two32
  out[out != floor(out)] <- 0
  out
}

ref_mt_words <- function(seed, n) ref_mt_outputs(ref_mt_state(seed), n)

# ---- the engine's draws ----------------------------------------------------------

# One multiply-and-reject draw over [a, b] from the words `next_word()`
# hands out: the high word of word * range, taken once the low word reaches
# the threshold (2^32 - range) mod range.
ref_int_draw <- function(next_word, a, b) {
  range <- b - a + 1
  threshold <- (two32 - range) %% range
  repeat {
    w <- ref_mul_words(next_word(), range)
    if (w[["low"]] >= threshold) return(a + w[["high"]])
  }
}

# `n` such draws from the words `outputs`, and how many words they took.
ref_int_draws <- function(outputs, a, b, n) {
  used <- 0
  next_word <- function() {
    used <<- used + 1
    outputs[used]
  }
  values <- vapply(seq_len(n), function(i) ref_int_draw(next_word, a, b), numeric(1))
  list(values = values, used = used)
}

# Unit values from pairs of words: (low + high * 2^32) / 2^64, kept below 1.
ref_unit <- function(low, high) {
  u <- (low + high * two32) / 2^64
  u[u >= 1] <- 1 - 2^-53
  u
}

# A stream of engine outputs from `seed` with the forest's three draws on
# top.
ref_stream <- function(seed, n_words = 4000) {
  words <- ref_mt_words(seed, n_words)
  used <- 0
  next_word <- function() {
    used <<- used + 1
    if (used > length(words)) stop("the reference stream ran out of words")
    words[used]
  }
  list(
    words_used = function() used,
    int_draw = function(a, b) ref_int_draw(next_word, a, b),
    real_draw = function(lo, hi) {
      low <- next_word()
      high <- next_word()
      (hi - lo) * ref_unit(low, high) + lo
    }
  )
}

# ---- the forest ------------------------------------------------------------------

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

# ---- the walk --------------------------------------------------------------------

# The same walk in plain R: the same draws from R's generator in the same
# order (d per attempt, in coordinate order), f called on the current point
# and then on the proposal, the same strict comparisons.
ref_walk <- function(n_samples, start, f, step_sd, tolerance) {
  d <- length(start)
  result <- matrix(0, n_samples, d)
  current <- start
  storage.mode(current) <- "double"  # keeps the names, like R's coercion
  n_recorded <- 0L
  while (n_recorded < n_samples) {
    proposal <- numeric(d)
    for (j in seq_len(d)) proposal[j] <- current[[j]] + rnorm(1, 0, step_sd)
    f_current <- as.double(f(current))
    f_proposal <- as.double(f(proposal))
    if (isTRUE(abs(f_proposal) < tolerance)) {
      current <- proposal
      n_recorded <- n_recorded + 1L
      result[n_recorded, ] <- current
    } else if (isTRUE(abs(f_proposal) < abs(f_current))) {
      current <- proposal
    }
  }
  result
}

# sample_level_set()'s walk of one chain: f called once at the start (the
# check of its value), then the walk.
ref_level_set <- function(n_samples, start, f, step_sd, tolerance) {
  f(start)
  ref_walk(n_samples, start, f, step_sd, tolerance)
}

# The streams of k chains: one integer drawn from the caller's generator
# seeds L'Ecuyer-CMRG, and each further stream is the next of the one
# before, as parallel gives workers theirs. The caller's generator is left
# after the draw.
ref_chain_streams <- function(k) {
  base_seed <- sample.int(2147483647L, 1L)
  after_draw <- current_seed()
  on.exit(assign(".Random.seed", after_draw, envir = globalenv()))
  RNGkind("L'Ecuyer-CMRG")
  set.seed(base_seed)
  streams <- list(current_seed())
  while (length(streams) < k) {
    streams[[length(streams) + 1L]] <- parallel::nextRNGStream(streams[[length(streams)]])
  }
  streams
}

# k chains, one after another, each on its own stream from its row of
# `starts`: their points stacked in chain order. Box-Muller's kept value
# is cleared whenever a stream is entered, also when the caller's returns.
ref_chains <- function(n_samples, starts, f, step_sd, tolerance) {
  enter <- function(seed) {
    assign(".Random.seed", seed, envir = globalenv())
    if (RNGkind()[2] == "Box-Muller") RNGkind(normal.kind = "Box-Muller")
  }
  streams <- ref_chain_streams(nrow(starts))
  after_draw <- current_seed()
  on.exit(enter(after_draw))
  parts <- lapply(seq_len(nrow(starts)), function(i) {
    enter(streams[[i]])
    ref_level_set(n_samples, starts[i, ], f, step_sd, tolerance)
  })
  do.call(rbind, parts)
}

# The text of the progress bar for a walk of n points that runs to the end,
# or that stops after `recorded` of them.
ref_progress_text <- function(n, recorded = n) {
  percent <- (seq_len(recorded) * 100) %/% n
  shown <- unique(percent)  # non-decreasing, so each first rise is kept once
  paste0("\rProgress: [", shown, "%] ", strrep("=", shown %/% 2), ">", collapse = "")
}

# ---- R's generator ---------------------------------------------------------------

current_seed <- function() get(".Random.seed", envir = globalenv())

# Puts back a .Random.seed taken with get0() (NULL: there was none).
restore_seed <- function(old) {
  if (is.null(old)) {
    if (exists(".Random.seed", envir = globalenv(), inherits = FALSE)) {
      rm(".Random.seed", envir = globalenv())
    }
  } else {
    assign(".Random.seed", old, envir = globalenv())
  }
}

# R's .Random.seed after set.seed(seed). The caller's seed is kept.
seed_state <- function(seed) {
  old <- get0(".Random.seed", globalenv(), inherits = FALSE)
  on.exit(restore_seed(old))
  set.seed(seed)
  current_seed()
}

# R's generator state after `n` normal draws with standard deviation `sd`
# from the state `from` (a .Random.seed). R's rnorm() calls the same
# generator function per element as the walk, so it draws nothing when `sd`
# is 0, infinite or NaN, exactly as the walk does. The caller's seed is kept.
seed_after_normals <- function(from, n, sd = 1) {
  old <- get0(".Random.seed", globalenv(), inherits = FALSE)
  on.exit(restore_seed(old))
  assign(".Random.seed", from, globalenv())
  suppressWarnings(stats::rnorm(n, 0, sd))
  current_seed()
}

# R's .Random.seed after the one draw that seeds several chains' streams
# (sample.int(2147483647, 1)) from the state `from`. The caller's seed is kept.
seed_after_chain_draw <- function(from) {
  old <- get0(".Random.seed", globalenv(), inherits = FALSE)
  on.exit(restore_seed(old))
  assign(".Random.seed", from, globalenv())
  sample.int(2147483647L, 1L)
  current_seed()
}

# Evaluates `code` with R's generator of kinds `kinds` (uniform, normal),
# then puts back the kinds and the seed as they were.
with_generator <- function(kinds, code) {
  old_kinds <- RNGkind()
  old_seed <- get0(".Random.seed", globalenv(), inherits = FALSE)
  on.exit({
    RNGkind(old_kinds[1], old_kinds[2], old_kinds[3])
    restore_seed(old_seed)
  })
  RNGkind(kinds[1], kinds[2])
  code
}

# The first n normal draws after set.seed(seed).
normal_draws <- function(seed, n) {
  set.seed(seed)
  rnorm(n)
}
