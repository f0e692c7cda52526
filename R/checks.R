# Argument checks shared by the exported functions. Each names the argument,
# what it got and what was expected, and returns the value in the type the
# native code takes.

describe <- function(x) {
  if (is.null(x)) return("NULL")
  if (is.function(x)) return("a function")
  if (is.environment(x)) return("an environment")
  if (is.data.frame(x)) return("a data frame")
  if (is.list(x)) return(sprintf("a list of length %d", length(x)))
  if (is.matrix(x)) {
    return(sprintf("a %d x %d %s matrix", nrow(x), ncol(x), typeof(x)))
  }
  if (length(x) == 1L && is.atomic(x)) {
    return(sprintf("%s %s", typeof(x), format(x)))
  }
  article <- if (grepl("^[aeiou]", typeof(x))) "an" else "a"
  out <- sprintf("%s %s vector of length %d", article, typeof(x), length(x))
  if (is.numeric(x) && anyNA(x)) {
    out <- paste(out, "with missing values")
  } else if (is.numeric(x) && any(is.infinite(x))) {
    out <- paste(out, "with infinite values")
  }
  out
}

abort_arg <- function(arg, expected, got, call = sys.call(-1L)) {
  stop(errorCondition(sprintf("`%s` must be %s, not %s.", arg, expected, describe(got)),
                      class = "cobaltWren_bad_argument", call = call))
}

check_count <- function(x, arg, max = .Machine$integer.max, call = sys.call(-1L)) {
  ok <- is.numeric(x) && length(x) == 1L && !is.na(x) && x >= 0 && x <= max &&
    x == floor(x)
  if (!ok) abort_arg(arg, sprintf("one whole number between 0 and %s", format(max)), x, call)
  as.integer(x)
}

check_number <- function(x, arg, min = -Inf, open_min = FALSE, finite = FALSE,
                         call = sys.call(-1L)) {
  ok <- is.numeric(x) && length(x) == 1L && !is.na(x) &&
    (if (open_min) x > min else x >= min) && (!finite || is.finite(x))
  if (!ok) {
    bound <- if (is.finite(min)) sprintf(" %s %s", if (open_min) ">" else ">=", format(min)) else ""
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

check_point <- function(x, arg, call = sys.call(-1L)) {
  if (!is.numeric(x) || !is.null(dim(x)) || anyNA(x) || any(!is.finite(x))) {
    abort_arg(arg, "a numeric vector of finite values", x, call)
  }
  storage.mode(x) <- "double"  # keeps names
  x
}
