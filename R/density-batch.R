# Many evaluations in one call of the estimator. Every call grows the forest
# again from the fit's seed, so the probabilities of many subregions and the
# densities at many sets of points are gathered into one matrix of rows,
# evaluated once and handed back in pieces. A row's density depends on that
# row alone, so each piece is bit for bit what its own call gives.

# ---- sets of subregions ----------------------------------------------------------

# The subregions of `x` when it holds several (a list of regions or windows,
# sf polygons with more than one feature, a spatstat tessellation), as a
# list of regions with their names; NULL when `x` is one subregion.
subregion_set <- function(x, d, call) {
  items <- NULL
  if (inherits(x, "tess")) {
    require_suggested("spatstat.geom", "The tiles of a tessellation", call)
    items <- spatstat.geom::tiles(x)
    names(items) <- spatstat.geom::tilenames(x)
  } else if (inherits(x, c("sf", "sfc")) && feature_count(x) > 1L) {
    require_suggested("sf", "The features of sf polygons", call)
    geometry <- sf::st_geometry(x)
    # Features after the first go without their CRS: reading it again for
    # each (for the warning about degrees, given once) would cost more than
    # the conversion.
    plain <- geometry
    sf::st_crs(plain) <- sf::NA_crs_
    items <- lapply(seq_along(geometry), function(k) if (k == 1L) geometry[k] else plain[k])
    names(items) <- if (inherits(x, "sf")) row.names(x) else names(geometry)
  } else if (is.list(x) && !is_region(x) && !is_spatial_region(x) &&
             (!is.object(x) || inherits(x, c("solist", "list")))) {
    if (length(x) == 0L) {
      abort_bad_input("`subregion` must hold at least one subregion, not an empty list.",
                      call = call)
    }
    items <- unclass(x)
  }
  if (is.null(items)) return(NULL)
  labels <- names(items)
  if (is.null(labels)) labels <- character(length(items))
  labels[is.na(labels) | labels == ""] <- as.character(which(is.na(labels) | labels == ""))
  regions <- lapply(seq_along(items), function(k) {
    item <- items[[k]]
    arg <- sprintf("subregion[[%d]]", k)
    if (!is_spatial_region(item)) return(check_subregion(item, d, call, arg))
    # A region just made by as_region() needs no validation.
    region <- with_context(sprintf("`%s`", arg), call, as_region(item))
    check_subregion_dimension(region, d, call, arg)
  })
  list(regions = regions, names = labels)
}

check_subregion_dimension <- function(region, d, call, arg) {
  if (region$dim != d) {
    abort_bad_input(sprintf("`%s` must have the fit's dimension, %d, not %d.", arg, d, region$dim),
                    call = call)
  }
  region
}

feature_count <- function(x) {
  if (inherits(x, "sf")) nrow(x) else length(x)
}

# ---- one quadrature for many subregions ------------------------------------------

# The quadrature of probability() for every subregion of `regions`: each
# one's shifted Halton points in the box it shares with the fit's region,
# which of them lie inside both regions, and all those rows stacked in one
# matrix, subregion after subregion.
quadrature_plan <- function(fit, regions, n, replicates) {
  r <- fit$region
  d <- r$dim
  base <- halton_points(n, d)
  shifts <- matrix(uniforms_from_seed(fit$seed, replicates * d), replicates, d, byrow = TRUE)
  # The shifted points in [0, 1)^d, replicate after replicate: the same for
  # every subregion.
  unit <- do.call(rbind, lapply(seq_len(replicates), function(k) {
    sweep(base, 2L, shifts[k, ], `+`) %% 1
  }))
  items <- lapply(regions, function(subregion) {
    lower <- pmax(r$lower, subregion$lower)
    upper <- pmin(r$upper, subregion$upper)
    item <- list(lower = lower, upper = upper, inside = NULL, rows = NULL)
    if (!all(lower < upper)) return(item)
    points <- unit
    width <- upper - lower
    for (j in seq_len(d)) points[, j] <- points[, j] * width[j] + lower[j]
    item$inside <- contains(subregion, points)
    item$rows <- points[item$inside, , drop = FALSE]
    item
  })
  # The rows outside the fit's region have density 0: they are left out,
  # in one test of the region for all subregions that need it.
  sizes <- vapply(items, function(item) NROW(item$rows), integer(1))
  rows <- do.call(rbind, c(list(matrix(0, 0L, d)), lapply(items, `[[`, "rows")))
  within <- shapes_within(regions, r)
  needs_test <- rep(!within, sizes)
  in_region <- rep(TRUE, nrow(rows))
  if (any(needs_test)) in_region[needs_test] <- contains(r, rows[needs_test, , drop = FALSE])
  ends <- cumsum(sizes)
  counts <- integer(length(items))
  for (k in seq_along(items)) {
    size <- sizes[k]
    if (size > 0L) {
      keep <- in_region[seq_len(size) + (ends[k] - size)]
      items[[k]]$inside[items[[k]]$inside] <- keep
      counts[k] <- sum(keep)
    }
    items[[k]]$rows <- NULL
  }
  if (!all(in_region)) rows <- rows[in_region, , drop = FALSE]
  list(items = items, rows = rows, counts = counts, n = n, replicates = replicates)
}

# For each subregion, whether every point its shape accepts is accepted by
# `region`'s test, by construction: the two shapes are the same, or the
# subregion's shape (or each part of it, for a union) is one of the parts of
# the region's union, whose test then accepts the point by that part's own
# test. Subregions cut from the layer the region was made of (the counties of
# a state) are such; their points need no second test.
shapes_within <- function(subregions, region) {
  if (region_kind(region) != "shape") return(rep(FALSE, length(subregions)))
  outer <- region$shape
  parts <- if (identical(outer$kind, "union")) outer$parts else list()
  # A part's first coordinate picks the few parts worth comparing in full.
  first <- function(shape) {
    v <- shape$x %||% shape$lower %||% shape$center
    if (is.numeric(v) && length(v)) v[1L] else NA_real_
  }
  keys <- vapply(parts, first, 0)
  is_part <- function(piece) {
    candidates <- which(keys == first(piece))
    any(vapply(parts[candidates], identical, logical(1), y = piece))
  }
  vapply(subregions, function(subregion) {
    if (region_kind(subregion) != "shape") return(FALSE)
    inner <- subregion$shape
    if (identical(inner, outer)) return(TRUE)
    pieces <- if (identical(inner$kind, "union")) inner$parts else list(inner)
    length(parts) > 0L && all(vapply(pieces, is_part, logical(1)))
  }, logical(1))
}

# The replicate estimates of every subregion (one column each) from the
# densities `density` of the plan's rows.
plan_estimates <- function(plan, density) {
  ends <- cumsum(plan$counts)
  vapply(seq_along(plan$items), function(k) {
    item <- plan$items[[k]]
    if (is.null(item$inside)) return(numeric(plan$replicates))
    values <- numeric(length(item$inside))
    if (plan$counts[k] > 0L) values[item$inside] <- density[(ends[k] - plan$counts[k] + 1L):ends[k]]
    box_volume(item$lower, item$upper) * colMeans(matrix(values, plan$n, plan$replicates))
  }, numeric(plan$replicates))
}

# The fit's densities at the plan's rows, in one call of the estimator.
plan_densities <- function(fit, plan) {
  if (nrow(plan$rows) == 0L) return(numeric(0))
  density_values(fit, plan$rows)
}

# The table probability() returns for several subregions.
new_probabilities <- function(names, estimates, plan, boot = NULL, intensity = FALSE) {
  # mean() per subregion, the reduction probability() of one subregion
  # uses: colMeans() sums in one pass, mean() in two, and the two agree only
  # where R's long double is longer than a double.
  table <- data.frame(name = names, estimate = apply(estimates, 2L, mean),
                      std_error = apply(estimates, 2L, stats::sd) / sqrt(plan$replicates),
                      stringsAsFactors = FALSE)
  if (!is.null(boot)) table$boot_std_error <- boot$std_error
  attr(table, "n") <- plan$n
  attr(table, "replicates") <- plan$replicates
  attr(table, "intensity") <- intensity
  if (!is.null(boot)) attr(table, "B") <- boot$B
  class(table) <- c("cobaltWren_probabilities", "data.frame")
  table
}

#' @export
format.cobaltWren_probabilities <- function(x, ...) {
  table <- as.data.frame(unclass_probabilities(x))
  for (column in intersect(c("estimate", "std_error", "boot_std_error"), names(table))) {
    table[[column]] <- format_number(signif(table[[column]], if (column == "estimate") 4 else 2))
  }
  # Rows taken with `[` keep the class but not the quadrature's attributes.
  how <- if (!is.null(attr(x, "replicates"))) {
    sprintf("; %d randomised Halton replicates of %d points%s", attr(x, "replicates"),
            attr(x, "n"),
            if (is.null(attr(x, "B"))) "" else sprintf(", %d bootstrap refits", attr(x, "B")))
  }
  c(sprintf("%s of %d subregion%s%s",
            if (isTRUE(attr(x, "intensity"))) "Expected counts" else "Probabilities", nrow(x),
            if (nrow(x) == 1L) "" else "s", how %||% ""),
    utils::capture.output(print(table, right = TRUE, row.names = FALSE)))
}

#' @export
print.cobaltWren_probabilities <- function(x, ...) {
  cat(format(x, ...), sep = "\n")
  invisible(x)
}

unclass_probabilities <- function(x) {
  class(x) <- "data.frame"
  x
}

# ---- lists of point sets -----------------------------------------------------------

# Whether `newdata` is a list of point sets rather than one set: a plain
# list (not a data frame) or a spatstat list of point patterns.
is_point_set_list <- function(newdata) {
  is.list(newdata) && !is.data.frame(newdata) && !inherits(newdata, c("ppp", "sf", "sfc", "sfg")) &&
    (!is.object(newdata) || inherits(newdata, c("solist", "ppplist", "list")))
}

# predict() of every set of a list of point sets, evaluated in one call of
# the estimator; returns the list of results in the list's order and names.
predict_point_sets <- function(object, newdata, coords, mask, log, intensity, se, B, cluster,
                               call) {
  if (length(newdata) == 0L) return(list())
  sets <- lapply(seq_along(newdata), function(k) {
    points <- density_newdata_input(newdata[[k]], object, coords, call)
    with_context(sprintf("`newdata[[%d]]`", k), call, check_eval_points(points, object, call))
  })
  sizes <- vapply(sets, nrow, integer(1))
  all_points <- do.call(rbind, lapply(sets, unname))
  values <- predicted_values(object, all_points, cluster, mask, log, intensity, se, B)
  ends <- cumsum(sizes)
  out <- lapply(seq_along(sets), function(k) {
    rows <- seq_len(sizes[k]) + (ends[k] - sizes[k])
    if (is.data.frame(values)) {
      piece <- values[rows, , drop = FALSE]
      row.names(piece) <- NULL
      piece
    } else {
      values[rows]
    }
  })
  names(out) <- names(newdata)
  out
}
