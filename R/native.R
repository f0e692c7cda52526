# The only door to the compiled code. Each wrapper writes its entry's
# positional order once, here, and passes its arguments through untouched:
# the entry layer converts and checks them itself, and its messages are what
# a caller sees for an argument it cannot convert. Everything else, package
# code, tests, fixture scripts and benchmarks, calls these with named
# arguments.

# Densities of the forest grown over the box [lower, upper] with `predicate`
# as the region's membership test, at the rows of `eval_points`.
forest_native <- function(train, eval_points, predicate, max_depth, n_trees, lower, upper, n_mc,
                          seed, random_split) {
  .Call(`_cobaltWren_RFDE_gen`, train, eval_points, predicate, max_depth, n_trees, lower, upper,
        n_mc, seed, random_split)
}

# The points of the level-set walk of `f` from `start`. With `max_attempts`,
# f goes in class "cobaltWren_walk_function" with the limit as its attribute
# "max_attempts": the walk then stops at the limit or at a value of f that is
# not one number and returns the rows recorded so far, with attributes
# "attempts", "stopped" ("max_attempts" or "bad_value") and "bad_value" (the
# value, in a list), and ends the progress bar's line with a newline.
walk_native <- function(f, start, n_samples, step_sd, tolerance, show_progress,
                        max_attempts = NULL) {
  if (!is.null(max_attempts)) {
    if (is.primitive(f)) {
      # A builtin's attributes are R's own, shared by every use of it.
      builtin <- f
      f <- function(p) builtin(p)
    }
    f <- structure(f, class = unique(c("cobaltWren_walk_function", oldClass(f), "function")),
                   max_attempts = as.double(max_attempts))
  }
  .Call(`_cobaltWren_walk_the_surface`, n_samples, start, f, step_sd, tolerance, show_progress)
}

# The predicate a region hands to the estimator: the external pointer of a
# compiled region (loaded or compiled on first use in this session), the
# native test of a shape, the vectorised R test when there is one, else the
# per-point R test. A bare function or external pointer is passed through as
# the caller's own.
region_native_predicate <- function(region) {
  if (is.function(region) || typeof(region) == "externalptr") return(region)
  region <- check_region(region, "region")
  switch(region_kind(region),
         cpp = compiled_region_unit(region$cpp$condition, region$dim)$pointer,
         shape = shape_predicate(region),
         vectorised = vectorised_predicate(region$contains_rows),
         "function" = region$contains)
}

# A shape's predicate is its vectorised R test, still right for any caller,
# marked "cobaltWren_shape" and carrying the shape's description in its
# attribute "shape": the estimator reads the description once per call and
# tests every point in compiled code, never calling the function.
shape_predicate <- function(region) {
  predicate <- vectorised_predicate(region$contains_rows)
  class(predicate) <- c("cobaltWren_shape", class(predicate))
  attr(predicate, "shape") <- region$shape
  predicate
}

# The routines of a compiled region's unit (region-cpp-unit.R), which the
# unit registers with R when it is loaded: the external pointer to its
# predicate's cell, the key it was built for, and its verdicts on one point
# (a double vector) and on the rows of a double matrix.
region_unit_pointer <- function(unit) call_unit(unit$routines$pointer)

# A shape's verdicts on the rows of the double matrix `points` by the
# forest's compiled test of `predicate` (a shape's predicate): TRUE or FALSE,
# NA for a row with a coordinate that is not finite. The test lives in the
# package's second library, cobaltWrenShapes (src/shapes/), so that the
# cobaltWren library registers only the forest's and the walk's routines.
shape_rows_native <- function(predicate, points) {
  .Call(shapes_library$rows_inside, predicate, points)
}

# The second library's registered routine, found once when the namespace is
# loaded. It is kept as the routine's address: R CMD check takes a
# NativeSymbolInfo of a library other than the package's first one for a
# call into another package.
shapes_library <- new.env(parent = emptyenv())

.onLoad <- function(libname, pkgname) {
  dll <- library.dynam("cobaltWrenShapes", pkgname, libname)
  routine <- getNativeSymbolInfo("_cobaltWrenShapes_shape_rows_inside", dll)
  shapes_library$rows_inside <- routine$address
}

.onUnload <- function(libpath) {
  library.dynam.unload("cobaltWrenShapes", libpath)
}

region_unit_built_for <- function(unit) call_unit(unit$routines$key)

region_unit_point_inside <- function(unit, point) call_unit(unit$routines$point_inside, point)

region_unit_rows_inside <- function(unit, points) call_unit(unit$routines$rows_inside, points)

# A unit's routines are found when the unit is loaded, so R CMD check cannot
# resolve them in a literal `.Call(routine, ...)`.
call_unit <- function(routine, ...) do.call(.Call, list(routine, ...))
