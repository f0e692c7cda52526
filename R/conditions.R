# How the package speaks. Every condition it signals is built by
# new_condition(), every value a message names is described by describe(),
# and every coordinate, box, setting or volume it prints goes through
# format_number(), so that a box reads the same in a fit, its region, a
# summary and an error message.

# A condition of the classes `class` (most specific first) on top of `kind`,
# "error" or "warning", the shape base R's errorCondition() gives.
new_condition <- function(message, class, call = NULL, kind = "error") {
  structure(class = c(class, kind, "condition"),
            list(message = as.character(message), call = call))
}

abort <- function(message, class, call = NULL) stop(new_condition(message, class, call))

warn <- function(message, class, call = NULL) {
  warning(new_condition(message, class, call, kind = "warning"))
}

# Bad input of every kind is a "cobaltWren_bad_argument"; `class` puts a
# more specific class in front of it.
abort_bad_input <- function(message, class = NULL, call = NULL) {
  abort(message, c(class, "cobaltWren_bad_argument"), call)
}

# The common wording: "`arg` must be <expected>, not <what it got>."
abort_arg <- function(arg, expected, got, call = sys.call(-1L)) {
  abort_bad_input(sprintf("`%s` must be %s, not %s.", arg, expected, describe(got)), call = call)
}

# What a value is, for "..., not <describe(x)>.": its kind and shape, and a
# single value itself.
describe <- function(x) {
  if (is.null(x)) return("NULL")
  if (is.function(x)) return("a function")
  if (is.environment(x)) return("an environment")
  if (is.data.frame(x)) return("a data frame")
  if (is.list(x)) return(sprintf("a list of length %d", length(x)))
  if (typeof(x) == "externalptr") return("an external pointer")
  if (is.symbol(x)) return("a symbol")
  if (is.language(x)) return("a call")
  # A classed vector is named by its class: a Date is not "a double".
  kind <- if (is.object(x) && is.atomic(x)) class(x)[1L] else typeof(x)
  if (is.matrix(x)) {
    return(sprintf("a %d x %d %s matrix", nrow(x), ncol(x), kind))
  }
  if (length(x) == 1L && is.atomic(x)) {
    return(sprintf("%s %s", kind, format(x)))
  }
  article <- if (grepl("^[aeiou]", kind)) "an" else "a"
  out <- sprintf("%s %s vector of length %d", article, kind, length(x))
  if (is.numeric(x) && anyNA(x)) {
    out <- paste(out, "with missing values")
  } else if (is.numeric(x) && any(is.infinite(x))) {
    out <- paste(out, "with infinite values")
  }
  out
}

# Seven significant digits, element by element, in C's %g style: exact for
# the round numbers people type, without padding or a shared exponent.
format_number <- function(x) trimws(formatC(x, digits = 7L, format = "g"))

format_point <- function(x) paste0("(", paste(format_number(x), collapse = ", "), ")")

format_box <- function(lower, upper) {
  paste(sprintf("[%s, %s]", format_number(lower), format_number(upper)), collapse = " x ")
}
