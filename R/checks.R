# The generic argument checks: single values, whole numbers, points, boxes,
# the packages of Suggests and `...`. Each check names the argument, says what
# it got and what was expected, and returns the value in the type the native
# code takes. `call` is the user's call of the exported function, for the
# condition. The checks of one area live beside its code: the density's in
# density-checks.R, the points' forms in density-input.R, the memory and
# scale guards in density-memory.R, the clusters' in density-cluster.R, the
# walks' in walk.R and a region's in region.R.

# ---- single values ---------------------------------------------------------

check_whole <- function(x, arg, min = 0, max = .Machine$integer.max, call = sys.call(-1L)) {
  ok <- is.numeric(x) && length(x) == 1L && !is.na(x) && x >= min && x <= max &&
    x == floor(x)
  if (!ok) {
    abort_arg(arg, sprintf("one whole number between %s and %s", format(min), format(max)), x,
              call)
  }
  as.integer(x)
}

check_number <- function(x, arg, min = -Inf, open_min = FALSE, finite = FALSE,
                         call = sys.call(-1L)) {
  ok <- is.numeric(x) && length(x) == 1L && !is.na(x) &&
    (if (open_min) x > min else x >= min) && (!finite || is.finite(x))
  if (!ok) {
    bound <- if (is.finite(min)) {
      sprintf(" %s %s", if (open_min) ">" else ">=", format_number(min))
    } else {
      ""
    }
    expected <- sprintf("one %snumber%s", if (finite) "finite " else "", bound)
    abort_arg(arg, expected, x, call)
  }
  as.double(x)
}

check_flag <- function(x, arg, call = sys.call(-1L)) {
  if (!is.logical(x) || length(x) != 1L || is.na(x)) abort_arg(arg, "TRUE or FALSE", x, call)
  x
}

check_function <- function(x, arg, call = sys.call(-1L)) {
  if (!is.function(x)) abort_arg(arg, "a function", x, call)
  x
}

# ---- points and boxes --------------------------------------------------------

check_point <- function(x, arg, call = sys.call(-1L)) {
  if (!is.numeric(x) || !is.null(dim(x)) || anyNA(x) || any(!is.finite(x))) {
    abort_arg(arg, "a numeric vector of finite values", x, call)
  }
  storage.mode(x) <- "double"  # keeps names
  x
}

check_finite_vector <- function(x, arg, len = NULL, call = sys.call(-1L)) {
  ok <- is.numeric(x) && is.null(dim(x)) && length(x) >= 1L && all(is.finite(x)) &&
    (is.null(len) || length(x) == len)
  if (!ok) {
    size <- if (is.null(len)) "" else sprintf("of length %d ", len)
    abort_arg(arg, sprintf("a numeric vector %swith finite values", size), x, call)
  }
  as.double(unname(x))
}

# A box with finite corners and positive width in every coordinate: the
# estimator needs a box of positive volume to sample from.
check_box <- function(lower, upper, len = NULL, call = sys.call(-1L)) {
  lower <- check_finite_vector(lower, "lower", len, call)
  upper <- check_finite_vector(upper, "upper", length(lower), call)
  bad <- which(!(lower < upper))
  if (length(bad)) {
    j <- bad[1L]
    abort_bad_input(sprintf(
      "`upper` must be greater than `lower` in every coordinate, but in coordinate %d `lower` is %s and `upper` is %s.",
      j, format_number(lower[j]), format_number(upper[j])), call = call)
  }
  list(lower = lower, upper = upper)
}

# A package of Suggests that a feature needs, or a classed error saying how
# to get it.
require_suggested <- function(package, feature, call = sys.call(-1L)) {
  if (requireNamespace(package, quietly = TRUE)) return(invisible(TRUE))
  abort(sprintf("%s needs the package %s, which is not installed; install it with install.packages(\"%s\").",
                feature, package, package),
        "cobaltWren_missing_package", call)
}

first_bad_cell <- function(bad) {
  k <- which(bad)[1]
  c(row = (k - 1L) %% nrow(bad) + 1L, column = (k - 1L) %/% nrow(bad) + 1L)
}

# ---- `...` --------------------------------------------------------------------

# predict(), summary() and plot() take `...` because their generics do; a
# name given there is almost always a misspelt argument (`new_data` for
# `newdata`), which R would drop without a word.

# The names of the arguments in the caller's `...`, "" for unnamed ones,
# without evaluating them.
dots_names <- function(...) {
  nms <- names(substitute(list(...)))[-1L]
  if (is.null(nms)) rep("", ...length()) else nms
}

# Warns of the arguments in `...`: `nms` are their names ("" for unnamed
# ones); `known`, the function's own arguments, for a suggestion.
warn_unused_arguments <- function(nms, fn, known = character(), call = sys.call(-1L)) {
  if (length(nms) == 0L) return(invisible(character()))
  named <- nms[!is.na(nms) & nzchar(nms)]
  items <- vapply(named, function(nm) {
    distance <- if (length(known)) utils::adist(nm, known)[1L, ] else integer()
    close <- known[distance <= 2L & distance == suppressWarnings(min(distance))]
    sprintf("`%s`%s", nm, if (length(close)) sprintf(" (did you mean `%s`?)", close[1L]) else "")
  }, character(1), USE.NAMES = FALSE)
  n_unnamed <- length(nms) - length(named)
  if (n_unnamed > 0L) {
    items <- c(items, sprintf("%d unnamed argument%s", n_unnamed, if (n_unnamed == 1L) "" else "s"))
  }
  several <- length(nms) > 1L
  listed <- if (length(items) > 1L) {
    paste(paste(items[-length(items)], collapse = ", "), "and", items[length(items)])
  } else {
    items
  }
  warn(sprintf("%s() does not use %s%s; %s ignored.", fn,
               if (length(named) && several) "the arguments " else if (length(named)) "the argument " else "",
               listed, if (several) "they were" else "it was"),
       "cobaltWren_unused_arguments", call)
  invisible(nms)
}

# For functions whose `...` is there for their generic's methods only.
check_dots_empty <- function(fn, ..., call = sys.call(-1L)) {
  if (...length() == 0L) return(invisible())
  nms <- dots_names(...)
  given <- ifelse(nzchar(nms), sprintf("`%s`", nms), "an unnamed argument")
  abort_bad_input(sprintf("%s() takes no further arguments, but got %s.", fn,
                          paste(unique(given), collapse = ", ")), call = call)
}
