# The density's rules: the checks of forest_density(), select_depth() and
# predict() on the region, the training points, the settings and the
# evaluation points, and the check of a fit given back to predict(),
# summary() and plot().

check_density_region <- function(region, arg, call = sys.call(-1L)) {
  if (typeof(region) == "externalptr") {
    abort_bad_input(sprintf(paste0(
      "`%s` must be a region, not an external pointer: write the condition as C++ source ",
      "with region_cpp(), which compiles it and can recompile it on cluster workers."), arg),
      "cobaltWren_bad_region", call)
  }
  if (!is_region(region)) {
    abort_bad_input(sprintf(paste0(
      "`%s` must be a region built with region_ball(), region_box(), region_polygon(), ",
      "region_halfspaces(), region_function() or region_cpp(), not %s."), arg,
      if (is.function(region)) "a function (wrap it with region_function())" else describe(region)),
      "cobaltWren_bad_region", call)
  }
  validate_region(region, arg, call)
}

# Every rule a density obeys. forest_density() and select_depth() apply
# them to their arguments, and predict(), summary() and plot() to the fit
# they are given (`depth_words = FALSE`: its settings are numbers), so a fit
# read from a file or edited by hand is refused exactly as its arguments
# would have been, before anything is grown. The settings become the plan
# (density_plan()), and the memory and scale guards see the forest at the
# plan's first depth. `names` are the parts as the user sees them
# (density_part_names()). Returns the parts in the types the estimator
# takes, with the plan and the settings at that depth.
check_density_parts <- function(x, region, n_trees, max_depth, n_mc, random_split, seed,
                                selection = list(folds = 5L, depths = NULL, n_integral = NULL),
                                depth_words = TRUE, names = density_part_names(),
                                call = sys.call(-1L), ...) {
  region <- check_density_region(region, names[["region"]], call)
  x <- check_training_points(x, region, names[["x"]], call)
  plan <- density_plan(x, region, n_trees, max_depth, n_mc, random_split, selection, depth_words,
                       names, call, ...)
  seed <- check_whole(seed, names[["seed"]], min = -.Machine$integer.max, call = call)
  settings <- plan_settings(plan, plan$check_depth)
  check_forest_memory(settings$n_trees, settings$max_depth, region, settings$n_mc, nrow(x),
                      call = call)
  check_density_scale(region, nrow(x), settings$max_depth, settings$n_mc, settings$random_split,
                      names, call)
  list(x = x, region = region, settings = settings, seed = seed, plan = plan)
}

# The parts of a density under the names its user knows them by: the
# arguments of forest_density(), or the fields of the fit `object`
# (`object$x`, `object$settings$n_trees`, ...).
density_part_names <- function(object = NULL) {
  parts <- c("x", "region", "n_trees", "max_depth", "n_mc", "random_split", "seed")
  names(parts) <- parts
  if (is.null(object)) return(parts)
  in_settings <- parts %in% c("n_trees", "max_depth", "n_mc", "random_split")
  parts[] <- paste0(object, "$", ifelse(in_settings, "settings$", ""), parts)
  parts
}

# A fit as forest_density() makes it, whatever happened to it since; returns
# it with its parts in the estimator's types.
check_density_object <- function(object, arg = "object", call = sys.call(-1L)) {
  if (!inherits(object, "cobaltWren_density") || !is.list(object) ||
      !all(c("x", "region", "settings", "seed") %in% names(object))) {
    abort_arg(arg, "a density from forest_density()", object, call)
  }
  settings <- object[["settings"]]
  setting_names <- c("n_trees", "max_depth", "n_mc", "random_split")
  if (!is.list(settings) || !all(setting_names %in% names(settings))) {
    abort_arg(paste0(arg, "$settings"),
              "a list of `n_trees`, `max_depth`, `n_mc` and `random_split`", settings, call)
  }
  parts <- check_density_parts(object[["x"]], object[["region"]], settings[["n_trees"]],
                               settings[["max_depth"]], settings[["n_mc"]],
                               settings[["random_split"]], object[["seed"]],
                               depth_words = FALSE, names = density_part_names(arg), call = call)
  object[c("x", "region", "settings", "seed")] <- parts[c("x", "region", "settings", "seed")]
  if (!is.null(object[["warp"]])) object$warp <- check_warp(object[["warp"]], object, arg, call)
  if (!is.null(object[["mixture"]])) {
    object$mixture <- check_mixture(object[["mixture"]], object, arg, call)
  }
  object
}

# The training points of a density, as a double matrix, every one of them
# finite and inside the region's bounding box.
check_training_points <- function(x, region, arg = "x", call = sys.call(-1L)) {
  x <- as_point_matrix(x, region$dim, arg, one_point = FALSE, call = call)
  if (nrow(x) == 0L) {
    abort_bad_input(sprintf("`%s` must have at least one row (one training point), not 0.", arg),
                    "cobaltWren_bad_points", call)
  }
  bad <- !is.finite(x)
  if (any(bad)) {
    at <- first_bad_cell(bad)
    abort_bad_input(sprintf("`%s` must hold finite values only, not %s (row %d, column %d).", arg,
                            format_number(x[at[1], at[2]]), at[1], at[2]),
                    "cobaltWren_bad_points", call)
  }
  outside <- !rows_in_box(x, region$lower, region$upper)
  if (any(outside)) {
    abort_bad_input(sprintf(paste0(
      "`%s` must lie inside the bounding box of the region (%s), but %d of %d rows lie outside ",
      "(the first is row %d). Points outside the box would lower every density: drop them, ",
      "e.g. with `x[contains(region, x), , drop = FALSE]`, or use a larger region."),
      arg, format_box(region$lower, region$upper), sum(outside), nrow(x), which(outside)[1]),
      "cobaltWren_outside_box", call)
  }
  x
}

# Training points inside the box but outside the region are allowed, but
# most of their mass is lost; forest_density() says so once.
warn_training_outside_region <- function(x, region, call = sys.call(-1L)) {
  inside <- contains(region, x)
  if (!all(inside)) {
    warn(sprintf(paste0(
      "%d of %d training points lie outside the region (the first is row %d); ",
      "their share of the mass is mostly lost."), sum(!inside), nrow(x), which(!inside)[1]),
      "cobaltWren_outside_region", call)
  }
  invisible(inside)
}

check_eval_points <- function(newdata, object, call = sys.call(-1L)) {
  d <- object$region$dim
  points <- as_point_table(newdata, d, "newdata", one_point = TRUE, call = call)
  points <- match_training_columns(points, colnames(object$x), call)
  check_point_columns(points, d, "newdata", call)
  if (anyNA(points)) {
    at <- first_bad_cell(is.na(points))
    abort_bad_input(sprintf("`newdata` must not hold missing values, not %s (row %d, column %d).",
                            format_number(points[at[1], at[2]]), at[1], at[2]),
                    "cobaltWren_bad_points", call)
  }
  points
}
