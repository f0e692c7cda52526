# The density's settings as one plan. density_plan() takes the settings as
# the user gives them, where NULL means "the package decides", checks them
# and says explicitly what will run: the trees, the split mode, how the
# depth is settled (given, the rule on the number of points, or a
# cross-validated selection with its folds and candidates), and the Monte
# Carlo points per leaf at each depth the fit looks at. forest_density()
# and select_depth() build the plan once, the selection fills it in
# (plan_at_depth() computes a default n_mc once per depth and keeps it), and
# the fit stores it as `plan`; `settings` are the plan's values at the depth
# that was settled. A new setting is a field here, checked in
# density_plan(), and printed by format.cobaltWren_density_plan().

# The plan of a density. `x` and `region` are checked already. `max_depth`
# is NULL (cross-validated for a compiled region with enough locations,
# else the rule), "cv", "rule" or a depth; `n_mc` is NULL (the default for
# the region at each depth) or a number. With `depth_words = FALSE` (the
# settings stored in a fit) `max_depth` is a depth, NULL being the rule.
# `selection` holds the selection's `folds`, `depths` (NULL for the search)
# and `n_integral` (NULL for the default), used when the depth is
# cross-validated. `names` are the arguments as the user knows them
# (density_part_names()).
density_plan <- function(x, region, n_trees, max_depth, n_mc, random_split,
                         selection = list(folds = 5L, depths = NULL, n_integral = NULL),
                         depth_words = TRUE, names = density_part_names(), call = sys.call(-1L),
                         score = "loglik", warp = NULL, mixture = NULL) {
  depth <- if (depth_words) {
    depth_choice(max_depth, names[["max_depth"]], call)
  } else if (is.null(max_depth)) {
    "rule"
  }
  if (!is_depth_word(depth)) {
    depth <- check_whole(max_depth, names[["max_depth"]], min = 0, max = 62, call = call)
  }
  # NULL trees: 30, or 100 in all for a depth the data choose (see
  # selected_default_trees).
  if (is.null(n_trees)) {
    n_trees <- if (identical(depth, "cv") ||
                   (identical(depth, "auto") && selection_suits(x, region))) {
      selected_default_trees
    } else {
      30L
    }
  }
  n_trees <- check_whole(n_trees, names[["n_trees"]], min = 1, call = call)
  if (!is.null(n_mc)) n_mc <- check_whole(n_mc, names[["n_mc"]], min = 1, call = call)
  random_split <- check_flag(random_split, names[["random_split"]], call = call)
  rule_depth <- default_max_depth(nrow(x))
  depth_by_default <- identical(depth, "auto")
  if (depth_by_default) depth <- if (selection_suits(x, region)) "cv" else "rule"
  given_depth <- is.numeric(depth)
  plan <- list(
    n_trees = n_trees,
    random_split = random_split,
    # How the depth is settled: "given", "rule" or "cv" (a selection), and
    # whether that was the package's choice (`max_depth = NULL`).
    depth_from = if (given_depth) "given" else depth,
    depth_by_default = depth_by_default,
    # The depth the fit grows; NA until a selection settles it.
    max_depth = if (given_depth) depth else if (depth == "rule") rule_depth else NA_integer_,
    # The depth the memory and scale guards see before anything is grown: a
    # selection asked for starts at depth 0, a default one at the rule's.
    check_depth = if (given_depth) depth else if (depth == "cv" && !depth_by_default) 0L else rule_depth,
    # The selection's folds, candidate depths (NULL: the search) and
    # integral points (NULL: the default), when the depth is cross-validated.
    selection = if (identical(depth, "cv")) check_selection(selection, call),
    # Where n_mc comes from: "given" (`n_mc_given`) or "default", computed
    # for the region at each depth.
    n_mc_from = if (is.null(n_mc)) "default" else "given",
    n_mc_given = if (is.null(n_mc)) NA_integer_ else n_mc,
    # The Monte Carlo points per leaf at each depth looked at, named by depth.
    n_mc = integer(),
    # For a depth chosen from the data: the score of the search ("loglik" or
    # "lsq"), the coordinates ("none", "marginal", or NULL until the
    # searches have chosen), and whether the fit mixes the scored depths.
    score = score,
    warp = if (identical(depth, "cv")) warp else warp %||% "none",
    mixture = if (identical(depth, "cv")) !isFALSE(mixture) else FALSE)
  plan_at_depth(structure(plan, class = "cobaltWren_density_plan"), region, plan$check_depth)
}

# The plan with its n_mc at `depth` known: the given number, or the default
# for the region at that depth, computed once per depth (for a depth chosen
# from the data, the search's rule, search_n_mc()).
plan_at_depth <- function(plan, region, depth) {
  key <- as.character(depth)
  if (!is.na(plan$n_mc[key])) return(plan)
  plan$n_mc[key] <- if (plan$n_mc_from == "given") {
    plan$n_mc_given
  } else if (plan$depth_from == "cv") {
    search_n_mc(region, depth, plan$random_split)
  } else {
    default_n_mc(region, depth, plan$random_split)
  }
  by_depth(plan)
}

# The plan with its n_mc in increasing depth.
by_depth <- function(plan) {
  plan$n_mc <- plan$n_mc[order(as.integer(names(plan$n_mc)))]
  plan
}

plan_n_mc <- function(plan, depth) plan$n_mc[[as.character(depth)]]

# The plan once its selection has chosen the depth: the n_mc of every
# scored depth comes from the selection's curve.
plan_with_selection <- function(plan, selection) {
  curve <- selection$curve
  plan$n_mc[as.character(curve$depth)] <- curve$n_mc
  plan$max_depth <- selection$depth
  by_depth(plan)
}

# The settings a forest grows with at `depth` (by default the plan's own).
plan_settings <- function(plan, depth = plan$max_depth) {
  list(n_trees = plan$n_trees, max_depth = depth, n_mc = plan_n_mc(plan, depth),
       random_split = plan$random_split)
}

# The selection's settings as select_depth() reports them: `n_mc` is NULL
# where each depth gets its default.
plan_selection_settings <- function(plan) {
  list(n_trees = plan$n_trees, n_mc = if (plan$n_mc_from == "given") plan$n_mc_given,
       random_split = plan$random_split)
}

check_selection <- function(selection, call) {
  list(folds = check_whole(selection$folds, "folds", min = 2, call = call),
       depths = if (!is.null(selection$depths)) check_depths(selection$depths, "depths", call),
       n_integral = if (!is.null(selection$n_integral)) {
         check_whole(selection$n_integral, "n_integral", min = 1, max = 1e8, call = call)
       })
}

check_depths <- function(depths, arg, call = sys.call(-1L)) {
  ok <- is.numeric(depths) && length(depths) >= 1L && !anyNA(depths) && all(depths >= 0) &&
    all(depths <= 62) && all(depths == floor(depths))
  if (!ok) abort_arg(arg, "whole numbers between 0 and 62", depths, call)
  sort(unique(as.integer(depths)))
}

# `max_depth` as forest_density() takes it: NULL is "auto"; the words "cv"
# and "rule" stay themselves, any other string is refused with the words
# there are, and anything else goes on to be checked as a depth.
depth_choice <- function(max_depth, arg = "max_depth", call = sys.call(-1L)) {
  if (is.null(max_depth)) return("auto")
  if (is.character(max_depth) && length(max_depth) == 1L && !is.na(max_depth) &&
      !(max_depth %in% c("cv", "rule"))) {
    abort_arg(arg, "a whole number from 0 to 62, \"cv\", \"rule\" or NULL", max_depth, call)
  }
  max_depth
}

is_depth_word <- function(x) {
  is.character(x) && length(x) == 1L && !is.na(x) && x %in% c("auto", "rule", "cv")
}

# The rule's depth for `n` points: about ten points per leaf.
default_max_depth <- function(n) {
  as.integer(max(0, min(16, floor(log2(n / 10)))))
}

# Whether the default depth is cross-validated: where membership tests are
# compiled (a selection grows tens of forests, which an R predicate makes
# minutes) and there are at least 20 distinct locations (below that the
# rule's depth is 0 and folds of a few points say little).
selection_suits <- function(x, region) {
  predicate_kind(region) == "compiled" && nrow(x) >= 20L && max(point_locations(x)) >= 20L
}

#' @export
format.cobaltWren_density_plan <- function(x, ...) {
  by_default <- function(yes) if (yes) " (the default)" else ""
  depth <- switch(x$depth_from,
    given = sprintf("%d, as given", x$max_depth),
    rule = sprintf("%d, by the rule on the number of points%s", x$max_depth,
                   by_default(x$depth_by_default)),
    cv = sprintf("%s by %d-fold cross-validation over %s%s",
                 if (is.na(x$max_depth)) "to be chosen" else sprintf("%d, chosen", x$max_depth),
                 x$selection$folds,
                 if (is.null(x$selection$depths)) "a search from depth 0" else {
                   paste("depths", format_depth_range(x$selection$depths))
                 },
                 by_default(x$depth_by_default)))
  n_mc <- if (x$n_mc_from == "default") {
    values <- unique(x$n_mc)
    at <- vapply(values, function(v) {
      sprintf("%d at depth%s %s", v, if (sum(x$n_mc == v) == 1L) "" else "s",
              format_depth_range(as.integer(names(x$n_mc)[x$n_mc == v])))
    }, character(1))
    sprintf("the default for the region: %s", paste(at, collapse = "; "))
  } else {
    sprintf("%d, as given", x$n_mc_given)
  }
  c("<cobaltWren density plan>",
    sprintf("  trees:  %d, %s", x$n_trees,
            if (x$random_split) "random splits" else "midpoint splits"),
    sprintf("  depth:  %s", depth),
    sprintf("  n_mc:   %s", n_mc),
    if (x$depth_from == "cv") {
      sprintf("  search: %s; %s; %s", if (identical(x$score, "lsq")) "least squares" else
                "held-out log-likelihood",
              switch(if (is.null(x$warp)) "choose" else x$warp,
                     choose = "warped and plain coordinates, the better kept",
                     marginal = "warped coordinates", none = "plain coordinates"),
              if (isTRUE(x$mixture)) "a mixture of the scored depths" else "one forest")
    },
    sprintf("  guards: memory and scale checked at depth %d before growth", x$check_depth))
}

#' @export
print.cobaltWren_density_plan <- function(x, ...) {
  cat(format(x, ...), sep = "\n")
  invisible(x)
}
