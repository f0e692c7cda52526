# as_region(): spatstat windows and sf polygons as the package's shapes,
# held to the spatial packages' own membership tests on 10^4 points.

uniform_in_box <- function(n, lower, upper, seed = 11) {
  set.seed(seed)
  cbind(stats::runif(n, lower[1], upper[1]), stats::runif(n, lower[2], upper[2]))
}

# The NC county Dare in a projected CRS (metres), where sf tests points
# against straight edges.
dare_county <- function() {
  nc <- sf::st_read(system.file("shape/nc.shp", package = "sf"), quiet = TRUE)
  sf::st_transform(nc[nc$NAME == "Dare", ], 32119)
}

sf_inside <- function(points, polygons) {
  pts <- sf::st_as_sf(data.frame(x = points[, 1], y = points[, 2]), coords = c("x", "y"),
                      crs = sf::st_crs(polygons))
  lengths(sf::st_intersects(pts, polygons)) > 0L
}

test_that("spatstat windows agree with inside.owin() on 10^4 points of their box", {
  skip_if_not_installed("spatstat.geom")
  skip_if_not_installed("spatstat.data")
  chorley <- spatstat.data::chorley$window
  frame <- spatstat.geom::owin(poly = list(list(x = c(0, 4, 4, 0), y = c(0, 0, 4, 4)),
                                           list(x = c(1, 1, 3, 3), y = c(1, 3, 3, 1)),
                                           list(x = c(5, 6, 5), y = c(0, 0, 1))))
  windows <- list(
    chorley = chorley,
    `chorley as a 50 x 60 mask` = spatstat.geom::as.mask(chorley, dimyx = c(50, 60)),
    `letter R as a mask` = spatstat.geom::as.mask(spatstat.data::letterR, eps = 0.07),
    `square with a hole and a triangle` = frame,
    rectangle = spatstat.geom::owin(c(-1, 2), c(0, 0.5))
  )
  for (name in names(windows)) {
    w <- windows[[name]]
    region <- as_region(w)
    expect_false(is.null(region$shape), label = name)
    points <- uniform_in_box(1e4, c(w$xrange[1], w$yrange[1]), c(w$xrange[2], w$yrange[2]))
    expected <- spatstat.geom::inside.owin(points[, 1], points[, 2], w)
    expect_identical(contains(region, points), expected, label = name)
    expect_true(mean(expected) > 0.2 && mean(expected) < 1 || w$type == "rectangle", label = name)
    expect_identical(validate_region(region), region, label = name)
  }
  # The same answers from a point pattern, through its window.
  expect_identical(as_region(spatstat.data::chorley)$shape, as_region(chorley)$shape)
})

test_that("Dare county, three parts, agrees with st_intersects() on 10^4 points", {
  skip_if_not_installed("sf")
  dare <- dare_county()
  region <- as_region(dare)
  expect_identical(region$shape$kind, "union")
  expect_length(region$shape$parts, 3L)
  box <- sf::st_bbox(dare)
  points <- uniform_in_box(1e4, box[c("xmin", "ymin")], box[c("xmax", "ymax")])
  expected <- sf_inside(points, dare)
  expect_identical(contains(region, points), expected)
  # The three parts' rings read as one ring (coordinates taken by hand)
  # give another region.
  by_hand <- region_polygon(sf::st_coordinates(dare)[, c("X", "Y")])
  expect_lt(mean(contains(by_hand, points) == expected), 0.95)
  # The sfc and the single geometry give the same region.
  expect_identical(as_region(sf::st_geometry(dare))$shape, region$shape)
  expect_identical(as_region(sf::st_geometry(dare)[[1]])$shape, region$shape)
})

test_that("a square with a square hole is exact, whatever the rings' orientation", {
  skip_if_not_installed("sf")
  outer <- cbind(c(0, 4, 4, 0, 0), c(0, 0, 4, 4, 0))
  hole <- cbind(c(1, 3, 3, 1, 1), c(1, 1, 3, 3, 1))
  reversed <- function(ring) ring[rev(seq_len(nrow(ring))), ]
  # Points on and a hair inside or outside both rings' edges, and uniform
  # ones.
  t <- seq(0, 4, by = 0.25)
  edges <- rbind(cbind(t, 0), cbind(t, 4), cbind(0, t), cbind(4, t))
  hole_edges <- 1 + edges / 2
  hair <- 2^-40
  points <- rbind(edges, hole_edges, hole_edges + hair, hole_edges - hair, edges + hair,
                  edges - hair, uniform_in_box(1e4, c(-0.5, -0.5), c(4.5, 4.5)))
  exact <- points[, 1] >= 0 & points[, 1] <= 4 & points[, 2] >= 0 & points[, 2] <= 4 &
    !(points[, 1] > 1 & points[, 1] < 3 & points[, 2] > 1 & points[, 2] < 3)
  orientations <- list(as_given = list(outer, hole), hole_reversed = list(outer, reversed(hole)),
                       both_reversed = list(reversed(outer), reversed(hole)),
                       outer_reversed = list(reversed(outer), hole))
  for (name in names(orientations)) {
    region <- as_region(sf::st_polygon(orientations[[name]]))
    expect_identical(contains(region, points), exact, label = name)
  }
  # A multipolygon whose second polygon sits in the first one's hole: the
  # union fills it.
  island <- cbind(c(1.5, 2.5, 2.5, 1.5, 1.5), c(1.5, 1.5, 2.5, 2.5, 1.5))
  both <- as_region(sf::st_multipolygon(list(list(outer, hole), list(island))))
  in_island <- points[, 1] >= 1.5 & points[, 1] <= 2.5 & points[, 2] >= 1.5 & points[, 2] <= 2.5
  expect_identical(contains(both, points), exact | in_island)
})

test_that("overlapping polygons of several features make their union", {
  skip_if_not_installed("sf")
  square <- function(x0, y0) sf::st_polygon(list(cbind(x0 + c(0, 2, 2, 0, 0), y0 + c(0, 0, 2, 2, 0))))
  features <- sf::st_sf(id = 1:3, geometry = sf::st_sfc(square(0, 0), square(1, 1), sf::st_polygon()))
  region <- as_region(features)
  points <- rbind(c(1.5, 1.5), c(0.5, 0.5), c(2.5, 2.5), c(2.5, 0.5), c(0.5, 2.5))
  expect_identical(contains(region, points), c(TRUE, TRUE, TRUE, FALSE, FALSE))
  expect_match(region$label, "^sf POLYGON: 2 polygons, 2 rings, 8 vertices")
})

test_that("as_region() refuses what it cannot read, and passes regions through", {
  disk <- region_ball(c(0, 0), 1)
  expect_identical(as_region(disk), disk)
  expect_refusals(list(
    list(quote(as_region(function(p) TRUE)), "`x` must be a region, a spatstat owin or ppp, or sf POLYGON or MULTIPOLYGON geometries (an sf, sfc or sfg object), not a function."),
    list(quote(as_region(data.frame(x = 1))), "not an object of class \"data.frame\"."),
    list(quote(as_region(region_ball(c(0, 0), 1), rule = "winding")), "as_region() takes no further arguments, but got `rule`."),
    list(quote(as_region(structure(list(type = "polygonal", xrange = c(0, 1), yrange = c(0, 1)), class = "owin"))),
         "`x` is not a valid spatstat window (owin): its `bdry` must be a list of rings, each a list of numeric `x` and `y`."),
    list(quote(as_region(structure(list(type = "hexagon", xrange = c(0, 1), yrange = c(0, 1)), class = "owin"))),
         "`x` is not a valid spatstat window (owin): its type must be \"rectangle\", \"polygonal\" or \"mask\", not \"hexagon\"."),
    list(quote(as_region(structure(list(type = "rectangle", xrange = c(1, 0), yrange = c(0, 1)), class = "owin"))),
         "its `xrange` and `yrange` must be increasing pairs of finite numbers"),
    list(quote(as_region(structure(list(type = "polygonal", xrange = c(0, 1), yrange = c(0, 1),
                                        bdry = list(list(x = c(0, 1), y = c(0, 1)))), class = "owin"))),
         "The boundary of `x` is refused: `x` must be the coordinates of at least 3 vertices")
  ))
  skip_if_not_installed("sf")
  expect_refusals(list(
    list(quote(as_region(sf::st_sfc(sf::st_linestring(cbind(0:1, 0:1))))), "`x` must hold POLYGON or MULTIPOLYGON geometries only, but geometry 1 is a LINESTRING; convert it with sf::st_cast() if it bounds an area."),
    list(quote(as_region(sf::st_sfc(sf::st_polygon()))), "`x` must hold at least one polygon, but all its geometries are empty.")
  ))
  # Longitude and latitude: straight edges in degrees, said once.
  nc <- sf::st_read(system.file("shape/nc.shp", package = "sf"), quiet = TRUE)
  expect_warning(as_region(nc[1, ]), class = "cobaltWren_longlat")
})

test_that("regions from spatial objects are tested natively, with the R test's densities", {
  skip_if_not_installed("sf")
  dare <- as_region(dare_county())
  predicate <- cobaltWren:::region_native_predicate(dare)
  expect_s3_class(predicate, "cobaltWren_shape")
  set.seed(2)
  box <- cbind(stats::runif(4000, dare$lower[1], dare$upper[1]),
               stats::runif(4000, dare$lower[2], dare$upper[2]))
  train <- box[contains(dare, box), ][1:200, ]
  density <- function(predicate) {
    rfde(train, box[1:500, ], predicate, max_depth = 5L, n_trees = 3L, lower = dare$lower,
         upper = dare$upper, n_mc = 30L, seed = 4L)
  }
  native <- density(predicate)
  expect_identical(native, density(vectorised_predicate(dare$contains_rows)))
  expect_gt(sum(native > 0), 0)
})

test_that("without spatstat, sf and terra windows still convert, and the rest says what it needs", {
  skip_on_cran()
  skip_if(Sys.which("bash") == "", "no bash")
  answer <- run_without_suggested(c(
    "suppressMessages(library(cobaltWren))",
    "cls <- function(expr) tryCatch(list(class(expr)[1]), error = function(e) list(class(e)[1], conditionMessage(e)))",
    "window <- structure(list(type = 'rectangle', xrange = c(0, 2), yrange = c(0, 1)), class = 'owin')",
    "pattern <- structure(list(window = window, n = 3L, x = c(0.5, 1, 1.5), y = c(0.2, 0.5, 0.8)), class = 'ppp')",
    "fit <- forest_density(pattern, n_trees = 2, max_depth = 1, n_mc = 5)",
    "answer <- list(packages = vapply(c('sf', 'spatstat.geom', 'terra'), requireNamespace, NA, quietly = TRUE),",
    "  window = as_region(window)$shape, fitted = predict(fit),",
    "  sf = cls(as_region(structure(list(), class = c('sfc_POLYGON', 'sfc')))),",
    "  image = cls(cobaltWren:::as.im.cobaltWren_density(fit)),",
    "  raster = cls(as_spatraster(fit)))"))
  expect_identical(unname(answer$packages), c(FALSE, FALSE, FALSE))
  expect_identical(answer$window, region_box(c(0, 0), c(2, 1))$shape)
  expect_length(answer$fitted, 3L)
  needs <- function(feature, package) {
    list("cobaltWren_missing_package", sprintf(paste(
      "%s needs the package %s, which is not installed; install it with",
      "install.packages(\"%s\")."), feature, package, package))
  }
  expect_identical(answer$sf, needs("as_region() of an sfc object", "sf"))
  expect_identical(answer$image, needs("as.im() of a density", "spatstat.geom"))
  expect_identical(answer$raster, needs("as_spatraster()", "terra"))
})
