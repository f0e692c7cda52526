# Polygons: the forms rings may come in, holes and pieces under both fill
# rules, the exact test at every scale, the edge index, and the refusal of
# polygons that enclose no area.

square_ring <- function(lo, hi) cbind(c(lo, hi, hi, lo), c(lo, lo, hi, hi))

test_that("every form of rings describes the same polygon", {
  outer <- square_ring(0, 4)
  hole <- square_ring(1, 3)
  piece <- cbind(c(5, 6, 5), c(0, 0, 1))
  reference <- region_polygon(list(outer, hole, piece))
  forms <- list(
    na_separated = region_polygon(c(outer[, 1], NA, hole[, 1], NA, piece[, 1]),
                                  c(outer[, 2], NA, hole[, 2], NA, piece[, 2])),
    matrix_with_na_rows = region_polygon(rbind(outer, NA, hole, NA, piece)),
    data_frame = region_polygon(as.data.frame(setNames(data.frame(rbind(outer, NA, hole, NA, piece)),
                                                       c("x", "y")))),
    xy_list = region_polygon(list(x = c(outer[, 1], NA, hole[, 1], NA, piece[, 1]),
                                  y = c(outer[, 2], NA, hole[, 2], NA, piece[, 2]))),
    rings_as_lists = region_polygon(list(list(x = outer[, 1], y = outer[, 2]),
                                         data.frame(x = hole[, 1], y = hole[, 2]), piece)),
    closed_rings = region_polygon(list(rbind(outer, outer[1, ]), rbind(hole, hole[1, ]), piece)),
    doubled_breaks = region_polygon(c(NA, outer[, 1], NA, NA, hole[, 1], NA, piece[, 1], NA),
                                    c(NA, outer[, 2], NA, NA, hole[, 2], NA, piece[, 2], NA))
  )
  expect_identical(reference$shape[c("x", "y", "rings")],
                   list(x = c(outer[, 1], hole[, 1], piece[, 1]),
                        y = c(outer[, 2], hole[, 2], piece[, 2]), rings = c(4L, 4L, 3L)))
  expect_identical(reference$label, "polygon with 11 vertices in 3 rings (even-odd rule)")
  for (name in names(forms)) expect_identical(forms[[name]]$shape, reference$shape, label = name)
  points <- rbind(c(0.5, 2), c(2, 2), c(1, 2), c(5.2, 0.2), c(5.6, 0.6), c(4.5, 0.5))
  expect_verdicts(reference, points, c(TRUE, FALSE, TRUE, TRUE, FALSE, FALSE), "frame and piece")
})

test_that("holes and overlaps follow the fill rule", {
  outer <- square_ring(0, 4)
  inner <- square_ring(1, 3)
  centre_edge_corner <- rbind(c(2, 2), c(3, 2), c(1, 1), c(0.5, 0.5))
  cases <- list(
    list(rings = list(outer, inner), rule = "evenodd", inside = c(FALSE, TRUE, TRUE, TRUE)),
    list(rings = list(outer, inner), rule = "winding", inside = c(TRUE, TRUE, TRUE, TRUE)),
    list(rings = list(outer, inner[4:1, ]), rule = "winding", inside = c(FALSE, TRUE, TRUE, TRUE)),
    # Two squares overlapping in [2, 3]^2.
    list(rings = list(square_ring(0, 3), square_ring(2, 5)), rule = "evenodd",
         inside = c(TRUE, TRUE, TRUE, TRUE)),
    list(rings = list(square_ring(0, 3), square_ring(2, 5)), rule = "evenodd",
         points = rbind(c(2.5, 2.5), c(2, 2.5), c(4, 4), c(1, 4)), inside = c(FALSE, TRUE, TRUE, FALSE)),
    list(rings = list(square_ring(0, 3), square_ring(2, 5)), rule = "winding",
         points = rbind(c(2.5, 2.5), c(2, 2.5), c(4, 4), c(1, 4)), inside = c(TRUE, TRUE, TRUE, FALSE))
  )
  for (case in cases) {
    region <- region_polygon(case$rings, rule = case$rule)
    expect_verdicts(region, case$points %||% centre_edge_corner, case$inside,
                    paste(case$rule, length(case$rings)))
  }
})

test_that("the test is exact at every scale: scaling by a power of two keeps every verdict", {
  angle <- pi / 2 + 4 * pi / 5 * (0:4)
  x <- c(cos(angle), NA, 0.1 * cos(angle))
  y <- c(sin(angle), NA, 0.1 * sin(angle))
  unit <- region_polygon(x, y)
  # Vertices, points a hair off every edge, and a cloud.
  k <- c(seq_along(angle)[-1], 1)
  t <- rep(c(0.25, 0.5, 1 / 3), each = 5)
  on_edges <- cbind(cos(angle) + t * (cos(angle[k]) - cos(angle)),
                    sin(angle) + t * (sin(angle[k]) - sin(angle)))
  set.seed(3)
  points <- rbind(cbind(cos(angle), sin(angle)), on_edges, on_edges * (1 + 2^-52),
                  on_edges * (1 - 2^-52), matrix(stats::runif(2000, -1.1, 1.1), ncol = 2))
  verdicts <- contains(unit, points)
  expect_true(all(verdicts[1:5]))
  for (e in c(-660, -300, 300, 530)) {
    scaled <- region_polygon(x * 2^e, y * 2^e)
    expect_identical(contains(scaled, points * 2^e), verdicts, label = paste("2 ^", e))
  }
  # Not a power of two: the cross products of the old test underflowed at
  # 1e-200 and overflowed at 1e160.
  for (s in c(1e-200, 1e160)) {
    tri <- region_polygon(c(0, 1, 0) * s, c(0, 0, 1) * s)
    expect_identical(contains(tri, rbind(c(0.25, 0.25), c(0.6, 0.6), c(0.5, 0.5), c(0, 1)) * s),
                     c(TRUE, FALSE, TRUE, TRUE), label = format(s))
  }
})

test_that("orientation signs are exact", {
  sign_of <- cobaltWren:::orientation_sign
  # Integers below 2^20 give exact products and differences in doubles; the
  # test sees them scaled into [-16, 16], as a polygon's coordinates are.
  set.seed(11)
  m <- matrix(as.double(sample(-2^20:2^20, 6e4, replace = TRUE)), ncol = 6)
  exact <- sign((m[, 3] - m[, 1]) * (m[, 6] - m[, 2]) - (m[, 4] - m[, 2]) * (m[, 5] - m[, 1]))
  collinear <- cbind(m[, 1:4], 2 * m[, 3] - m[, 1], 2 * m[, 4] - m[, 2])
  for (s in c(2^-17, 2^-20)) {
    expect_identical(sign_of(m[, 1] * s, m[, 2] * s, m[, 3] * s, m[, 4] * s, m[, 5] * s,
                             m[, 6] * s), exact)
    expect_identical(sign_of(collinear[, 1] * s, collinear[, 2] * s, collinear[, 3] * s,
                             collinear[, 4] * s, collinear[, 5] * s, collinear[, 6] * s),
                     numeric(nrow(m)))
  }
  # Points a unit in the last place around (0.5, 0.5) against the line
  # y = x through (12, 12) and (24, 24), all divided by 32: the side is
  # sign(py - px), which rounded arithmetic gets wrong for many of them.
  k <- -40:40 * 2^-53
  p <- as.matrix(expand.grid(0.5 + k, 0.5 + k)) / 32
  n <- nrow(p)
  expect_identical(sign_of(rep(12 / 32, n), rep(12 / 32, n), rep(24 / 32, n), rep(24 / 32, n),
                           p[, 1], p[, 2]),
                   sign(p[, 2] - p[, 1]))
})

test_that("the edge index keeps a point's work small however many vertices there are", {
  angle <- 2 * pi * (seq_len(10000) - 1) / 10000
  radius <- 1 + 0.08 * sin(37 * angle)
  x <- radius * cos(angle)
  y <- radius * sin(angle)
  region <- region_polygon(x, y)
  index <- cobaltWren:::polygon_index(region$shape)
  expect_gte(index$bands$count, 5000L)
  expect_lt(length(index$band_edges) / index$bands$count, 8)
  expect_true(all(contains(region, cbind(x, y))))
  expect_identical(contains(region, rbind(c(0, 0), c(0.9, 0), c(1.2, 0), c(5, 5))),
                   c(TRUE, TRUE, FALSE, FALSE))
})

test_that("a polygon that encloses no area is refused", {
  refused <- list(
    collinear = list(list(cbind(c(0, 1, 2), c(0, 1, 2))), "evenodd"),
    flat = list(list(cbind(c(0, 1, 2), c(1, 1, 1))), "winding"),
    back_and_forth = list(list(cbind(c(0, 1, 1, 1), c(0, 0, 1, 0))), "evenodd"),
    ring_and_its_reverse = list(list(square_ring(0, 1), square_ring(0, 1)[4:1, ]), "winding"),
    ring_twice_even_odd = list(list(square_ring(0, 1), square_ring(0, 1)), "evenodd"),
    # The reverse of a triangle, with one edge split in two.
    split_reverse = list(list(cbind(c(0, 2, 2), c(0, 0, 1)), cbind(c(2, 2, 1, 0), c(1, 0, 0, 0))),
                         "evenodd")
  )
  for (name in names(refused)) {
    case <- refused[[name]]
    err <- catch_condition(region_polygon(case[[1]], rule = case[[2]]))
    expect_s3_class(err, "cobaltWren_no_volume")
    expect_match(conditionMessage(err),
                 "`x` and `y` must span a polygon of positive area, but its boundary encloses no area",
                 fixed = TRUE, label = name)
  }
  # Twice the same way round winds twice: filled under the winding rule.
  expect_true(contains(region_polygon(list(square_ring(0, 1), square_ring(0, 1)), rule = "winding"),
                       c(0.5, 0.5)))
  # A bow tie has no signed area but two filled triangles.
  bow_tie <- region_polygon(c(0, 2, 2, 0), c(0, 2, 0, 2))
  expect_identical(contains(bow_tie, rbind(c(0.2, 1), c(1, 0.2))), c(TRUE, FALSE))
})

test_that("bad rings are refused with messages naming them", {
  expect_refusals(list(
    list(quote(region_polygon(c(0, 1), c(0, 1))),
         "`x` must be the coordinates of at least 3 vertices, not a double vector of length 2."),
    list(quote(region_polygon(c(0, 1, 1, NA, 2, 3), c(0, 0, 1, NA, 2, 3))),
         "Ring 2 of the polygon must have at least 3 vertices, not 2."),
    list(quote(region_polygon(c(0, 1, 2), c(1, 1))),
         "`y` must be a numeric vector of length 3 (as `x`), with NA between rings, not a double vector of length 2."),
    list(quote(region_polygon(c(0, 1, NA, 2), c(0, 1, 2, NA))),
         "`x` and `y` must have their NAs (the breaks between rings) at the same positions, but at position 3 only one is NA."),
    list(quote(region_polygon(c(0, 1, Inf), c(0, 1, 2))),
         "`x` must be finite coordinates (or NA between rings)"),
    list(quote(region_polygon(list(cbind(0:2, 0:2), "a"))),
         "`x[[2]]` must be a ring: a 2-column numeric matrix or a list or data frame with `x` and `y`, not character a."),
    list(quote(region_polygon(list(list(x = c(0, 1, 0), y = c(0, 1))))),
         "`x[[1]]` must hold finite x and y coordinates of equal length"),
    list(quote(region_polygon(matrix(1:6, 2))), "`x` must be a numeric matrix with 2 columns"),
    list(quote(region_polygon(data.frame(a = 1:3, b = 1:3))), "`x` must be a data frame with columns `x` and `y`"),
    list(quote(region_polygon("a")), "`x` must be numeric x coordinates with `y`")
  ))
})
