# The check of a compiled region's condition. The condition becomes the
# operand of one return statement in a generated C++ function, so it must
# stay one expression. It is read the way a C++ compiler reads it: first the
# characters (control characters, backslashes and trigraphs are refused, so
# no line splice, escape or universal character name remains), then its
# preprocessing tokens, longest match first, digraphs, literal prefixes and
# pp-numbers included. A condition is refused when a token could end the
# expression or open a block (`;`, braces in every spelling), start a
# preprocessor directive (`#`, `%:`), or hide text from this check (string,
# character and raw literals, comments), or when its brackets do not pair
# up.
#
# Then its names (cpp_name_problem()): the point `x` is read only as `x[i]`
# and `x.size()`, so it is never passed, cast or addressed; the point itself
# (region_point.h) has no address, converts to nothing and is a fresh value
# wherever it appears, so what the check lets through cannot reach past its
# coordinates either. Refused besides: names reserved to the compiler and to
# the generated code (a leading `_` or a `__`: the unit's own functions are
# named so, and so are the compiler's built-ins), casts, `addressof`,
# `operator`, templates, `new` and `delete`, `asm`, type qualifiers, pointer
# and reference types as far as tokens tell, lambdas and attributes, and of
# `std` every name but a few math functions. The check keeps the generated
# function whole and the point's reads checked; it does not make the code
# safe to run (a condition may still call what R's and Rcpp's headers
# declare), which is why the documentation says that a condition is a
# program.

check_cpp_condition <- function(condition, d, call = sys.call(-1L)) {
  if (!is.character(condition) || length(condition) != 1L || is.na(condition) ||
      !nzchar(trimws(condition))) {
    abort_arg("condition", "one non-empty string holding a C++ expression in `x`", condition, call)
  }
  problem <- cpp_condition_problem(condition, d)
  if (!is.null(problem)) {
    abort_bad_input(sprintf("`condition` must be one C++ expression in `x`; %s.", problem),
                    "cobaltWren_bad_condition", call)
  }
  condition
}

# The same check on the whole source of a region (box tests and combinations
# included) before it is compiled: a region's source may have been edited or
# read back from a file since its constructor checked it.
check_cpp_source <- function(source, d) {
  problem <- if (is.character(source) && length(source) == 1L && !is.na(source) &&
                 nzchar(trimws(source))) {
    cpp_condition_problem(source, d)
  } else {
    "it is not one non-empty string"
  }
  if (!is.null(problem)) {
    abort_bad_input(paste0(
      "The C++ source of a compiled region must be one C++ expression in `x`, but ", problem,
      ". The region was changed after it was built, or read from a file that was; build it ",
      "again with region_cpp()."), "cobaltWren_bad_condition")
  }
  invisible(source)
}

# What is wrong with `text` as a condition, or NULL when nothing is.
cpp_condition_problem <- function(text, d) {
  problem <- cpp_character_problem(text)
  if (!is.null(problem)) return(problem)
  tokens <- cpp_tokens(text)
  significant <- tokens[!grepl("^[[:space:]]", tokens)]
  cpp_token_problem(significant) %||% cpp_bracket_problem(significant) %||%
    cpp_name_problem(significant) %||% cpp_index_problem(tokens, d)
}

# ---- characters ---------------------------------------------------------------

cpp_trigraphs <- c("??=" = "#", "??/" = "\\", "??'" = "^", "??(" = "[", "??)" = "]",
                   "??!" = "|", "??<" = "{", "??>" = "}", "??-" = "~")

cpp_character_problem <- function(text) {
  codes <- as.integer(charToRaw(text))
  # Tab, newline and carriage return are the only control codes a
  # condition needs; form feed and vertical tab would be whitespace to the
  # compiler, also inside a line splice.
  control <- which((codes < 32L & !codes %in% c(9L, 10L, 13L)) | codes == 127L)
  if (length(control)) {
    return(sprintf("it may not contain control characters (byte %d is the control code 0x%s)",
                   control[1L], toupper(as.character(as.raw(codes[control[1L]])))))
  }
  if (any(codes > 127L)) {
    return(sprintf("it may only contain ASCII characters (byte %d is not ASCII)",
                   which(codes > 127L)[1L]))
  }
  if (grepl("\\\\[[:blank:]\r]*(\n|$)", text)) {
    return("it may not contain a backslash at the end of a line (a line splice)")
  }
  if (grepl("\\", text, fixed = TRUE)) {
    return("it may not contain a backslash (no escapes or universal character names)")
  }
  at <- regexpr("\\?\\?[=/'()!<>-]", text)
  if (at > 0L) {
    trigraph <- substr(text, at, at + 2L)
    return(sprintf("it may not contain the trigraph `%s` (which stands for `%s`)", trigraph,
                   cpp_trigraphs[[trigraph]]))
  }
  NULL
}

# ---- tokens ---------------------------------------------------------------------

# One alternative per kind of preprocessing token, tried in this order at
# each position: a literal's prefix is tried before an identifier, `<::` not
# followed by `:` or `>` starts with `<` alone (the C++11 rule), and longer
# punctuators before their prefixes. The last alternative takes any other
# character, so the matches cover the text without gaps.
cpp_token_pattern <- paste0("(?s)", paste(c(
  "[ \t\r\n]+",
  "//", "/\\*",
  "(?:u8|u|U|L)?R\"", "(?:u8|u|U|L)?[\"']",
  "\\.?[0-9](?:'[0-9A-Za-z_]|[eEpP][+-]|[0-9A-Za-z_.])*",
  "[A-Za-z_][A-Za-z0-9_]*",
  "%:%:", "\\.\\.\\.", "<<=", ">>=", "->\\*", "<=>",
  "<(?=::(?![:>]))",
  "::", "\\.\\*", "->", "\\+\\+", "--", "<<", ">>", "<=", ">=", "==", "!=", "&&", "\\|\\|",
  "\\+=", "-=", "\\*=", "/=", "%=", "&=", "\\|=", "\\^=", "##", "<:", ":>", "<%", "%>", "%:",
  "."), collapse = "|"))

cpp_tokens <- function(text) {
  tokens <- regmatches(text, gregexpr(cpp_token_pattern, text, perl = TRUE))[[1L]]
  stopifnot(sum(nchar(tokens, "bytes")) == nchar(text, "bytes"))
  tokens
}

cpp_refused_tokens <- list(
  list(tokens = ";", why = "a semicolon"),
  list(tokens = c("{", "<%"), why = "an opening brace"),
  list(tokens = c("}", "%>"), why = "a closing brace"),
  list(tokens = c("#", "%:", "##", "%:%:"), why = "a preprocessor token")
)

cpp_token_problem <- function(tokens) {
  for (token in tokens) {
    why <- if (token %in% c("//", "/*")) {
      "a comment"
    } else if (grepl("R\"$", token)) {
      "a raw string literal"
    } else if (grepl("\"$", token)) {
      "a string literal"
    } else if (grepl("'$", token) && !grepl("^\\.?[0-9]", token)) {
      "a character literal"
    } else if (token %in% c("$", "@", "`")) {
      "a character outside C++'s basic character set"
    } else {
      refused <- Filter(function(r) token %in% r$tokens, cpp_refused_tokens)
      if (length(refused)) refused[[1L]]$why else NULL
    }
    if (!is.null(why)) {
      return(sprintf(paste("it may not contain %s, `%s` (no statements, blocks, comments,",
                           "literals or preprocessor directives)"), why, token))
    }
  }
  NULL
}

cpp_openers <- c("(" = "(", "[" = "[", "<:" = "[")
cpp_closers <- c(")" = "(", "]" = "[", ":>" = "[")
cpp_pair_names <- c("(" = "its `(` and `)` do not balance", "[" = "its `[` and `]` do not balance")

cpp_bracket_problem <- function(tokens) {
  brackets <- tokens[tokens %in% c(names(cpp_openers), names(cpp_closers))]
  stack <- character()
  for (token in brackets) {
    if (token %in% names(cpp_openers)) {
      stack <- c(stack, cpp_openers[[token]])
      next
    }
    kind <- cpp_closers[[token]]
    if (length(stack) == 0L) return(cpp_pair_names[[kind]])
    if (stack[length(stack)] != kind) {
      return(sprintf("its brackets do not pair up (a `%s` is closed by `%s`)",
                     stack[length(stack)], token))
    }
    stack <- stack[-length(stack)]
  }
  if (length(stack)) return(cpp_pair_names[[stack[length(stack)]]])
  NULL
}

# ---- names ----------------------------------------------------------------------

# The functions of `std` that a condition may call: maths on values, none
# of which takes or returns a pointer or a reference (std::min and std::max
# return references: std::fmin and std::fmax are the values).
cpp_std_math <- c(
  "abs", "fabs", "sqrt", "cbrt", "hypot", "pow", "exp", "exp2", "expm1", "log", "log2", "log10",
  "log1p", "sin", "cos", "tan", "asin", "acos", "atan", "atan2", "sinh", "cosh", "tanh", "asinh",
  "acosh", "atanh", "floor", "ceil", "trunc", "round", "nearbyint", "rint", "fmod", "remainder",
  "fmin", "fmax", "fdim", "fma", "copysign", "nextafter", "erf", "erfc", "tgamma", "lgamma",
  "isnan", "isinf", "isfinite", "isnormal", "signbit")

cpp_refused_names <- list(
  list(names = c("static_cast", "reinterpret_cast", "const_cast", "dynamic_cast"), why = "a cast"),
  list(names = "addressof", why = "an address"),
  list(names = "operator", why = "an operator function"),
  list(names = c("template", "typename"), why = "a template"),
  list(names = c("new", "delete"), why = "an allocation"),
  list(names = c("asm"), why = "inline assembly"),
  list(names = c("const", "volatile"), why = "a type qualifier")
)

# Names that are operators (alternative tokens) or keywords that an operand
# follows: after them, `&` and `[` begin an operand.
cpp_operator_words <- c("and", "and_eq", "bitand", "bitor", "compl", "not", "not_eq", "or",
                        "or_eq", "xor", "xor_eq", "return", "throw", "sizeof", "alignof",
                        "new", "delete", "co_await", "co_yield", "co_return", "case")

cpp_is_name <- function(tokens) grepl("^[A-Za-z_][A-Za-z0-9_]*$", tokens)

# Whether each token ends an operand (a name, a number, a closing bracket):
# a `[` after one indexes it, a `[` anywhere else opens a lambda or an
# attribute.
cpp_ends_operand <- function(tokens) {
  (cpp_is_name(tokens) & !tokens %in% cpp_operator_words) | grepl("^\\.?[0-9]", tokens) |
    tokens %in% c(")", "]", ":>")
}

# Tokens as text again, a space only between two names or numbers.
cpp_join <- function(tokens) {
  word <- grepl("^([A-Za-z0-9_]|\\.[0-9])", tokens)
  gap <- c(FALSE, word[-1L] & word[-length(word)])
  paste0(ifelse(gap, " ", ""), tokens, collapse = "")
}

cpp_name_problem <- function(tokens) {
  n <- length(tokens)
  if (n == 0L) return(NULL)
  after <- c(tokens[-1L], "")
  after2 <- c(tokens[-(1:2)], "", "")[seq_len(n)]
  before <- c("", tokens[-n])
  names <- cpp_is_name(tokens)
  general <- paste("(a condition reads `x` only as `x[i]` and `x.size()`: no casts, addresses,",
                   "operator functions, templates, allocations or assembly)")
  for (i in seq_len(n)) {
    token <- tokens[i]
    if (names[i] && (startsWith(token, "_") || grepl("__", token, fixed = TRUE))) {
      return(sprintf(paste("it may not use the reserved name `%s` (names that begin with `_` or",
                           "hold `__` belong to the compiler and to the code generated around",
                           "the condition)"), token))
    }
    refused <- Filter(function(r) token %in% r$names, cpp_refused_names)
    if (length(refused)) {
      return(sprintf("it may not contain %s, `%s` %s", refused[[1L]]$why, token, general))
    }
    if (token == "std" && after[i] == "::" && !before[i] %in% c(".", "->") &&
        !(cpp_is_name(after2[i]) && after2[i] %in% cpp_std_math)) {
      return(sprintf(paste("it may not use `std::%s`: of `std`, a condition may call only the",
                           "math functions %s"), after2[i], paste(cpp_std_math, collapse = ", ")))
    }
    if (token == "x" && !before[i] %in% c(".", "->", "::") &&
        !(after[i] %in% c("[", "<:") || (after[i] == "." && after2[i] == "size"))) {
      shown <- cpp_join(c(if (i > 1L) before[i], "x", after[i]))
      return(sprintf("it may read the point `x` only as `x[i]` or `x.size()`, not as in `%s`",
                     shown))
    }
    if (token %in% c("*", "&", "&&", "bitand", "and") && after[i] %in% c(")", ">", ">>", ",")) {
      return(sprintf(paste("it may not contain a pointer or reference type, `%s%s%s` (no casts",
                           "to pointers or references)"), token,
                     if (cpp_is_name(token)) " " else "", after[i]))
    }
    if (token %in% c("[", "<:") && !(i > 1L && cpp_ends_operand(before[i]))) {
      return(sprintf(paste("it may not contain a lambda or an attribute, a `%s` that does not",
                           "index anything"), token))
    }
  }
  NULL
}

# ---- indexes --------------------------------------------------------------------

# An early message for `x[k]` with a literal k outside 0 to d - 1, quoting
# the index as written. Only an early message: the point checks every index
# when the condition runs, and an index computed at run time is never seen
# here.
cpp_index_problem <- function(tokens, d) {
  at <- which(!grepl("^[[:space:]]", tokens))
  significant <- tokens[at]
  before <- c("", significant[-length(significant)])
  for (i in which(significant == "x" & !before %in% c(".", "->", "::"))) {
    k <- i + 2L
    if (k > length(significant) || !significant[i + 1L] %in% c("[", "<:")) next
    sign <- 1
    if (significant[k] %in% c("-", "+")) {
      if (significant[k] == "-") sign <- -1
      k <- k + 1L
    }
    if (k + 1L > length(significant) || !significant[k + 1L] %in% c("]", ":>")) next
    value <- sign * cpp_literal_value(significant[k])
    if (is.na(value) || (value >= 0 && value < d && value == floor(value))) next
    written <- gsub("[[:space:]]+", " ", paste(tokens[at[i]:at[k + 1L]], collapse = ""))
    return(sprintf("it reads `%s`, but the region has %d dimension%s (`x[0]` to `x[%d]`)",
                   written, d, if (d == 1L) "" else "s", d - 1L))
  }
  NULL
}

# The value of a C++ integer or floating literal (digit separators and
# suffixes allowed), NA for any other pp-number.
cpp_literal_value <- function(token) {
  s <- gsub("'", "", token, fixed = TRUE)
  integer_suffix <- "([uU](ll|LL|l|L)?|(ll|LL|l|L)[uU]?)?$"
  if (grepl(paste0("^0[xX][0-9a-fA-F]+", integer_suffix), s)) {
    return(digits_value(sub(integer_suffix, "", substring(s, 3L)), 16))
  }
  if (grepl(paste0("^0[bB][01]+", integer_suffix), s)) {
    return(digits_value(sub(integer_suffix, "", substring(s, 3L)), 2))
  }
  if (grepl(paste0("^0[0-7]*", integer_suffix), s)) {
    return(digits_value(sub(integer_suffix, "", s), 8))
  }
  if (grepl(paste0("^[1-9][0-9]*", integer_suffix), s)) {
    return(digits_value(sub(integer_suffix, "", s), 10))
  }
  decimal <- "^([0-9]*\\.[0-9]+|[0-9]+\\.)([eE][+-]?[0-9]+)?[fFlL]?$|^[0-9]+[eE][+-]?[0-9]+[fFlL]?$"
  hexadecimal <- "^0[xX]([0-9a-fA-F]+\\.?[0-9a-fA-F]*|\\.[0-9a-fA-F]+)[pP][+-]?[0-9]+[fFlL]?$"
  if (grepl(decimal, s) || grepl(hexadecimal, s)) {
    return(suppressWarnings(as.numeric(sub("[fFlL]$", "", s))))
  }
  NA_real_
}

digits_value <- function(digits, base) {
  value <- 0
  for (digit in strtoi(strsplit(digits, "")[[1L]], 16L)) value <- value * base + digit
  value
}
