# Combining regions: intersection, union and complement, also as `&`, `|`
# and `!`. A combination of compiled regions stays compiled, and one of the
# package's shapes stays a shape (its description combines theirs); one that
# mixes kinds is an R region, vectorised when all its parts are.

#' Combine regions
#'
#' * `region_intersect()` (or `a & b`): the points inside every region. Its
#'   bounding box is the intersection of the regions' boxes.
#' * `region_union()` (or `a | b`): the points inside at least one region.
#'   Its bounding box is the smallest box holding all the regions' boxes.
#' * `region_complement()` (or `!a`): the points of the box `[lower, upper]`
#'   that are not inside `region`; by default the box is the region's own
#'   bounding box.
#'
#' In an intersection, a complement taken in its default box is taken again
#' in the bounding box of the other regions, so `a & !b` is `a` without `b`
#' even where `a` reaches beyond the box of `b`: an annulus is
#' `region_ball(c(0, 0), 1) & !region_ball(c(0, 0), 0.5)`. A complement with
#' an explicit box keeps it. The complement of a complement taken in its
#' default box is the region itself, so `!!b` is `b` and `a & !!b` is
#' `a & b`.
#'
#' An intersection whose regions' bounding boxes are disjoint, or only
#' touch (so that it has no volume), is refused with an error (class
#' `"cobaltWren_no_volume"` when they touch).
#'
#' Combining the package's shapes ([region_ball()], [region_box()],
#' [region_polygon()], [region_halfspaces()]) gives a shape that the
#' estimator tests in compiled code, with no R call. Combinations nested
#' more than 100 levels deep are tested in R.
#'
#' Combining compiled regions ([region_cpp()]) gives a compiled region whose
#' C++ condition joins theirs with `&&`, `||` and `!`, so the combination is
#' still tested in compiled code. Combining a compiled region with an R one
#' gives an R region; its compiled parts are then evaluated from R. A
#' combination is vectorised over points when all its parts are.
#'
#' @param ... Regions of the same dimension (at least one).
#' @param region A region.
#' @param lower,upper The box within which the complement is taken: numeric
#'   vectors with one finite value per dimension, `lower < upper`.
#' @param e1,e2 Regions.
#' @return A region.
#' @examples
#' disc <- region_ball(c(0, 0), 1)
#' square <- region_box(c(0, 0), c(2, 2))
#' quarter <- disc & square
#' quarter
#' contains(quarter, rbind(c(0.5, 0.5), c(-0.5, 0.5)))
#'
#' holed <- region_box(c(-2, -2), c(2, 2)) & !region_ball(c(0, 0), 1)
#' contains(holed, rbind(c(0, 0), c(1.5, 1.5)))
#' @name region_combinators
NULL

#' @rdname region_combinators
#' @export
region_intersect <- function(...) {
  call <- sys.call()
  regions <- region_arguments(list(...), call)
  if (length(regions) == 1L) return(regions[[1L]])
  overlap <- function(regions) {
    lower <- Reduce(pmax, lapply(regions, `[[`, "lower"))
    upper <- Reduce(pmin, lapply(regions, `[[`, "upper"))
    if (any(lower > upper)) {
      j <- which(lower > upper)[1L]
      abort_bad_input(sprintf(
        "The regions do not overlap: their bounding boxes are disjoint in coordinate %d.", j),
        call = call)
    }
    if (any(lower == upper)) {
      j <- which(lower == upper)[1L]
      abort_no_volume(sprintf(paste(
        "The regions only touch: their bounding boxes meet in coordinate %d at %s, with no",
        "width."), j, format_number(lower[j])), call)
    }
    list(lower = lower, upper = upper)
  }
  # `a & !b` means a without b: a complement taken in its region's own box
  # (the default) is taken again in the box of the other regions, which can
  # be larger.
  relative <- vapply(regions, function(r) !is.null(r$complement_of), logical(1))
  if (any(relative) && !all(relative)) {
    box <- overlap(regions[!relative])
    regions[relative] <- lapply(regions[relative], function(r) {
      region_complement(r$complement_of, box$lower, box$upper)
    })
  }
  box <- overlap(regions)
  lower <- box$lower
  upper <- box$upper
  label <- paren_labels(regions, " & ")
  if (all_compiled(regions)) {
    conditions <- vapply(regions, function(r) r$cpp$condition, "")
    return(new_compiled_region(paste0("(", conditions, ")", collapse = " && "), lower, upper,
                               label))
  }
  contains <- function(x) {
    for (r in regions) if (!r$contains(x)) return(FALSE)
    TRUE
  }
  contains_rows <- NULL
  if (all_vectorised(regions)) {
    contains_rows <- function(m) {
      inside <- rep(TRUE, nrow(m))
      for (r in regions) {
        open <- which(inside)
        if (length(open) == 0L) break
        inside[open] <- r$contains_rows(if (length(open) == nrow(m)) m else m[open, , drop = FALSE])
      }
      inside
    }
  }
  new_region(lower, upper, contains, contains_rows, label = label,
             shape = combined_shape("intersection", regions))
}

#' @rdname region_combinators
#' @export
region_union <- function(...) {
  regions <- region_arguments(list(...), sys.call())
  if (length(regions) == 1L) return(regions[[1L]])
  lower <- Reduce(pmin, lapply(regions, `[[`, "lower"))
  upper <- Reduce(pmax, lapply(regions, `[[`, "upper"))
  label <- paren_labels(regions, " | ")
  if (all_compiled(regions)) {
    conditions <- vapply(regions, function(r) r$cpp$condition, "")
    return(new_compiled_region(paste0("(", conditions, ")", collapse = " || "), lower, upper,
                               label))
  }
  contains <- function(x) {
    for (r in regions) if (r$contains(x)) return(TRUE)
    FALSE
  }
  contains_rows <- NULL
  if (all_vectorised(regions)) {
    contains_rows <- function(m) {
      inside <- rep(FALSE, nrow(m))
      for (r in regions) {
        open <- which(!inside)
        if (length(open) == 0L) break
        inside[open] <- r$contains_rows(if (length(open) == nrow(m)) m else m[open, , drop = FALSE])
      }
      inside
    }
  }
  new_region(lower, upper, contains, contains_rows, label = label,
             shape = combined_shape("union", regions))
}

#' @rdname region_combinators
#' @export
region_complement <- function(region, lower = region$lower, upper = region$upper) {
  default_box <- missing(lower) && missing(upper)
  region <- check_region(region, "region")
  # Taken again in its own default box, a complement gives back its region:
  # box \ (box \ region) is the region, which lies inside its box.
  if (default_box && !is.null(region$complement_of)) return(region$complement_of)
  box <- check_box(lower, upper, region$dim)
  lower <- box$lower
  upper <- box$upper
  label <- sprintf("not (%s) within box %s", region$label, format_box(lower, upper))
  kind <- region_kind(region)
  if (kind == "cpp") {
    complement <- new_compiled_region(paste0(cpp_box_condition(lower, upper), " && !(",
                                             region$cpp$condition, ")"),
                                      lower, upper, label)
  } else {
    contains <- function(x) point_in_box(x, lower, upper) && !region$contains(x)
    contains_rows <- NULL
    if (kind != "function") {
      contains_rows <- function(m) rows_in_box(m, lower, upper) & !region$contains_rows(m)
    }
    shape <- if (kind == "shape" && shape_depth(region$shape) < max_shape_depth) {
      list(kind = "complement", part = region$shape, lower = lower, upper = upper)
    }
    complement <- new_region(lower, upper, contains, contains_rows, label = label, shape = shape)
  }
  # Marks a complement in the default box, which region_intersect() may
  # take again in a larger one.
  if (default_box) complement$complement_of <- region
  complement
}

#' @rdname region_combinators
#' @export
Ops.cobaltWren_region <- function(e1, e2) {
  switch(.Generic,
         "&" = region_intersect(e1, e2),
         "|" = region_union(e1, e2),
         "!" = region_complement(e1),
         abort_bad_input(sprintf(
           "`%s` is not defined for regions; combine regions with `&`, `|` and `!`.", .Generic)))
}

region_arguments <- function(regions, call) {
  if (length(regions) == 0L) abort_bad_input("At least one region is needed.", call = call)
  for (i in seq_along(regions)) {
    check_region(regions[[i]], sprintf("..%d", i), call)
  }
  dims <- vapply(regions, function(r) r$dim, integer(1))
  if (any(dims != dims[1L])) {
    i <- which(dims != dims[1L])[1L]
    abort_bad_input(sprintf(
      paste("All regions must have the same dimension, but region 1 is %d-D and region %d is %d-D;",
            "region_product() makes the product of regions of different dimensions (a window",
            "times a time interval)."),
      dims[1L], i, dims[i]), call = call)
  }
  regions
}

all_of_kind <- function(regions, kinds) {
  all(vapply(regions, function(r) region_kind(r) %in% kinds, logical(1)))
}

all_compiled <- function(regions) all_of_kind(regions, "cpp")

all_vectorised <- function(regions) all_of_kind(regions, c("cpp", "shape", "vectorised"))

paren_labels <- function(regions, op) {
  paste(vapply(regions, function(r) paste0("(", r$label, ")"), ""), collapse = op)
}

# The description of an intersection or union of shapes, with nested ones
# of the same kind flattened into it; NULL when a region is not a shape or
# the result would nest too deeply.
combined_shape <- function(kind, regions) {
  if (!all_of_kind(regions, "shape")) return(NULL)
  shapes <- lapply(regions, `[[`, "shape")
  parts <- unlist(lapply(shapes, function(s) if (identical(s$kind, kind)) s$parts else list(s)),
                  recursive = FALSE)
  shape <- list(kind = kind, parts = parts)
  if (shape_depth(shape) > max_shape_depth) return(NULL)
  shape
}

# Levels of a shape description: 1 for a single shape.
shape_depth <- function(shape) {
  inner <- if (shape$kind %in% c("intersection", "union", "product")) {
    vapply(shape$parts, shape_depth, integer(1))
  } else if (shape$kind %in% c("complement", "warp")) {
    shape_depth(shape$part)
  }
  1L + max(0L, inner)
}
