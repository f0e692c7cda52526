// Internal: not part of the package's C++ interface (forest.h says which
// headers are). Published so that the test fixtures can compile it; it may
// change in any release.
//
// The package's region shapes (balls, boxes, half-spaces, polygons, pixel
// masks, their intersections, unions, complements and products, and warp
// nodes, a shape seen through a piecewise-linear map) as plain
// structures, and the exact test of a point against them. Free of R and
// Rcpp: shape_parse.h reads a shape's R description into a NativeShape.
//
// A point is tested with the same operations, in the same order, as the R
// test in R/region-shapes.R, R/region-polygon.R and R/region-mask.R, so both
// give the same verdicts and the same densities, bit for bit. Code that
// includes this header must be compiled without contraction of a multiply
// and an add (the package's plugin sees to it), as the package is.
#ifndef COBALTWREN_INTERNAL_SHAPE_GEOMETRY_H
#define COBALTWREN_INTERNAL_SHAPE_GEOMETRY_H

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace cobaltWren {

// One edge of a polygon, in scaled coordinates.
struct PolygonEdge {
  double x1, y1, x2, y2;
};

// A polygon and, for each of `band_count` equal horizontal bands of its
// bounding box, a copy of every edge that reaches into it, right to left
// (by the edge's largest x): the edges of band k are band_edges[band_start[k]]
// to band_edges[band_start[k + 1] - 1]. A point reads one short stretch of
// memory and stops at the first edge wholly to its left.
struct PolygonIndex {
  double scale;  // the power of two that brings the coordinates into [-2, 2]
  bool winding;  // the winding rule, else even-odd
  double xmin, xmax, ymin, ymax;
  int band_count;
  double band_ymin, band_per_unit;
  std::vector<int> band_start;
  std::vector<PolygonEdge> band_edges;
};

// A grid of pixels, each inside or outside, column after column (pixel
// (row, column) at row + column * rows), with the first pixel centre at
// (x0, y0).
struct PixelMask {
  std::vector<unsigned char> pixels;
  int rows, columns;
  double x0, y0, xstep, ystep;
};

// One axis of a warp node: the strictly increasing knots t and values v of
// the piecewise-linear map T (T(t[k]) = v[k]), the slope of each segment as
// R computes it, and a start for the search of the segment of u: the
// segment of the lower edge of each of `cells` equal cells of [v[0], v[last]].
struct WarpAxis {
  std::vector<double> knots;
  std::vector<double> values;
  std::vector<double> slopes;     // (v[k + 1] - v[k]) / (t[k + 1] - t[k])
  std::vector<int> cell_segment;  // a start only: the search corrects it
  double cells_per_unit;
};

// A parsed shape. Only the fields of its kind are set.
struct NativeShape {
  enum Kind {
    kBall,
    kBox,
    kHalfspaces,
    kPolygon,
    kMask,
    kIntersection,
    kUnion,
    kComplement,
    kProduct,
    kWarp
  };
  Kind kind;
  std::size_t dim;
  std::vector<double> center;  // ball
  double scale;                // ball: of the differences; half-spaces: of the point
  double radius2;              // ball: the scaled radius squared
  std::vector<double> lower;   // box, half-spaces, mask (its frame), complement
  std::vector<double> upper;
  std::vector<double> rows;    // half-spaces: the scaled rows of A, one after another
  std::vector<double> bounds;  // half-spaces: the scaled b
  PolygonIndex polygon;
  PixelMask mask;
  std::vector<std::unique_ptr<NativeShape> > parts;  // combinations; complement: one
  std::vector<std::size_t> offsets;                  // product: each part's first coordinate
  std::vector<WarpAxis> axes;                        // warp: the map of each coordinate
  // warp: T^-1(u) of the point being tested. The forest and contains() test
  // one point at a time on one thread, each with a NativeShape of its own.
  mutable std::vector<double> scratch;
};

namespace shapes {

// The e with 2^e <= m < 2^(e + 1), within [-1022, 1023]; 0 for m = 0. As
// binary_exponent() in R/region-shapes.R.
inline int binary_exponent(double m) {
  if (!(m > 0)) return 0;
  int e = 0;
  std::frexp(m, &e);  // m = f 2^e with f in [0.5, 1)
  return std::min(std::max(e - 1, -1022), 1023);
}

inline double power_of_two_scale(double magnitude) {
  return std::ldexp(1.0, -binary_exponent(magnitude));
}

inline double max_abs(const std::vector<double>& v) {
  double m = 0.0;
  for (std::size_t i = 0; i < v.size(); ++i) m = std::max(m, std::fabs(v[i]));
  return m;
}

// ---- polygons ------------------------------------------------------------------

// The band of y: never decreases with y. As band_of() in R/region-polygon.R.
inline int band_of(const PolygonIndex& p, double y) {
  const double t = (y - p.band_ymin) * p.band_per_unit;
  if (!(t >= 1.0)) return 0;
  if (t >= p.band_count) return p.band_count - 1;
  return static_cast<int>(t);
}

inline void build_polygon_index(const std::vector<double>& x_in, const std::vector<double>& y_in,
                                const std::vector<int>& rings, bool winding, PolygonIndex& p) {
  const std::size_t n = x_in.size();
  p.winding = winding;
  p.scale = power_of_two_scale(std::max(max_abs(x_in), max_abs(y_in)));
  std::vector<double> x(n), y(n);
  for (std::size_t i = 0; i < n; ++i) {
    x[i] = x_in[i] * p.scale;
    y[i] = y_in[i] * p.scale;
  }
  p.xmin = *std::min_element(x.begin(), x.end());
  p.xmax = *std::max_element(x.begin(), x.end());
  p.ymin = *std::min_element(y.begin(), y.end());
  p.ymax = *std::max_element(y.begin(), y.end());
  std::vector<PolygonEdge> edges(n);
  std::size_t start = 0;
  for (std::size_t r = 0; r < rings.size(); ++r) {
    const std::size_t end = start + static_cast<std::size_t>(rings[r]);
    for (std::size_t i = start; i < end; ++i) {
      const std::size_t next = i + 1 < end ? i + 1 : start;
      edges[i] = PolygonEdge{x[i], y[i], x[next], y[next]};
    }
    start = end;
  }
  // About as many bands as edges, fewer when long edges would fill every
  // band: at most ~8 copies per edge in all.
  p.band_count = 1;
  p.band_ymin = p.ymin;
  p.band_per_unit = 0.0;
  if (p.ymax > p.ymin) {
    double spans = 0.0;
    for (std::size_t i = 0; i < n; ++i) spans += std::fabs(edges[i].y2 - edges[i].y1);
    spans /= p.ymax - p.ymin;
    const double wanted = std::floor(7.0 * static_cast<double>(n) / std::max(spans, 1.0));
    p.band_count = static_cast<int>(std::max(1.0, std::min(static_cast<double>(n), wanted)));
    p.band_per_unit = p.band_count / (p.ymax - p.ymin);
  }
  std::vector<int> first(n), last(n);
  std::vector<long long> counts(p.band_count + 1, 0);
  for (std::size_t i = 0; i < n; ++i) {
    first[i] = band_of(p, std::min(edges[i].y1, edges[i].y2));
    last[i] = band_of(p, std::max(edges[i].y1, edges[i].y2));
    for (int k = first[i]; k <= last[i]; ++k) ++counts[k + 1];
  }
  for (int k = 0; k < p.band_count; ++k) counts[k + 1] += counts[k];
  if (counts[p.band_count] > 0x7fffffff) {
    throw std::invalid_argument("polygon too large for its edge index");
  }
  p.band_start.assign(counts.begin(), counts.end());
  p.band_edges.resize(static_cast<std::size_t>(counts[p.band_count]));
  std::vector<int> filled(p.band_start.begin(), p.band_start.end() - 1);
  for (std::size_t i = 0; i < n; ++i) {
    for (int k = first[i]; k <= last[i]; ++k) p.band_edges[filled[k]++] = edges[i];
  }
  for (int k = 0; k < p.band_count; ++k) {
    std::sort(p.band_edges.begin() + p.band_start[k], p.band_edges.begin() + p.band_start[k + 1],
              [](const PolygonEdge& a, const PolygonEdge& b) {
                return std::max(a.x1, a.x2) > std::max(b.x1, b.x2);
              });
  }
}

// ---- exact orientation -----------------------------------------------------------
// As orientation_sign() and its helpers in R/region-polygon.R.

struct Exact {
  double hi;
  double lo;
};

inline Exact two_sum(double a, double b) {
  const double x = a + b;
  const double b_virtual = x - a;
  const double a_virtual = x - b_virtual;
  const double b_round = b - b_virtual;
  const double a_round = a - a_virtual;
  return Exact{x, a_round + b_round};
}

inline Exact two_diff(double a, double b) {
  const double x = a - b;
  const double b_virtual = a - x;
  const double a_virtual = x + b_virtual;
  const double b_round = b_virtual - b;
  const double a_round = a - a_virtual;
  return Exact{x, a_round + b_round};
}

inline Exact veltkamp_split(double a) {
  const double scaled = 134217729.0 * a;  // 2^27 + 1
  const double a_big = scaled - a;
  const double hi = scaled - a_big;
  return Exact{hi, a - hi};
}

inline Exact two_product(double a, double b) {
  const double x = a * b;
  const Exact sa = veltkamp_split(a);
  const Exact sb = veltkamp_split(b);
  const double err1 = x - sa.hi * sb.hi;
  const double err2 = err1 - sa.lo * sb.hi;
  const double err3 = err2 - sa.hi * sb.lo;
  return Exact{x, sa.lo * sb.lo - err3};
}

// The four products of the parts of a and b, each as (lo, hi), times `sign`.
inline void add_product_terms(const Exact& a, const Exact& b, double sign, double* terms, int& n) {
  const Exact products[4] = {two_product(a.hi, b.hi), two_product(a.hi, b.lo),
                             two_product(a.lo, b.hi), two_product(a.lo, b.lo)};
  for (int k = 0; k < 4; ++k) {
    terms[n++] = sign * products[k].lo;
    terms[n++] = sign * products[k].hi;
  }
}

inline int exact_orientation_sign(double x1, double y1, double x2, double y2, double px,
                                  double py) {
  double terms[16];
  int n = 0;
  add_product_terms(two_diff(x2, x1), two_diff(py, y1), 1.0, terms, n);
  add_product_terms(two_diff(y2, y1), two_diff(px, x1), -1.0, terms, n);
  double expansion[16];
  int m = 0;
  for (int t = 0; t < n; ++t) {
    double q = terms[t];
    for (int i = 0; i < m; ++i) {
      const Exact s = two_sum(q, expansion[i]);
      expansion[i] = s.lo;
      q = s.hi;
    }
    expansion[m++] = q;
  }
  // The largest nonzero component, searched from the top. (GCC 12.2 at -O2
  // vectorised the forward search for the last nonzero one into wrong code.)
  for (int i = m - 1; i >= 0; --i) {
    if (expansion[i] != 0) return expansion[i] > 0 ? 1 : -1;
  }
  return 0;
}

const double kOrientationBound = (3.0 + 16.0 / 9007199254740992.0) / 9007199254740992.0;
const double kOrientationFloor = std::ldexp(1.0, -900);

inline int orientation_sign(double x1, double y1, double x2, double y2, double px, double py) {
  const double left = (x2 - x1) * (py - y1);
  const double right = (y2 - y1) * (px - x1);
  const double det = left - right;
  if ((left > 0 && right > 0) || (left < 0 && right < 0)) {
    const double sum_abs = std::fabs(left) + std::fabs(right);
    if (!(sum_abs >= kOrientationFloor && std::fabs(det) >= kOrientationBound * sum_abs)) {
      return exact_orientation_sign(x1, y1, x2, y2, px, py);
    }
  }
  return (det > 0) - (det < 0);
}

// ---- warp nodes --------------------------------------------------------------------
// As warp_inverse() in R/density-warp.R, one coordinate at a time.

// The index of the segment of u, 0 to n - 2 for n values: one less than the
// number of values <= u, clamped, as findInterval(u, v, rightmost.closed =
// TRUE, all.inside = TRUE) - 1. The cell index only says where to start;
// the two loops end at that segment from any start, since v increases.
// Only called for u in [v[0], v[n - 1]].
inline std::size_t warp_segment(const WarpAxis& a, double u) {
  const std::size_t last = a.values.size() - 2;
  const double c = (u - a.values[0]) * a.cells_per_unit;
  std::size_t k = 0;
  if (c >= 1.0) {
    const std::size_t cells = a.cell_segment.size();
    const std::size_t cell =
        c < static_cast<double>(cells) ? static_cast<std::size_t>(c) : cells - 1;
    k = static_cast<std::size_t>(a.cell_segment[cell]);
  }
  // Mostly u lies in the start's segment or the next: one step without a
  // branch, then the loops, which rarely run.
  k += static_cast<std::size_t>(k < last) & static_cast<std::size_t>(a.values[k + 1] <= u);
  while (k > 0 && a.values[k] > u) --k;
  while (k < last && a.values[k + 1] <= u) ++k;
  return k;
}

// T^-1(u) on one axis: t[k] + (u - v[k]) / s, then pmax(t[k], .) and
// pmin(t[k + 1], .) as R's pmax() and pmin() take them (the first argument
// on ties, NaN passed on), one statement per operation.
inline double warp_inverse_coordinate(const WarpAxis& a, double u) {
  const std::size_t k = warp_segment(a, u);
  const double du = u - a.values[k];
  const double q = du / a.slopes[k];
  const double y = a.knots[k] + q;
  double above = a.knots[k];
  if (std::isnan(y) || y > above) above = y;
  double x = a.knots[k + 1];
  if (std::isnan(above) || above < x) x = above;
  return x;
}

// The segments' slopes and the cells' starting segments of an axis whose
// knots and values are set (at least two each, strictly increasing).
inline void build_warp_axis(WarpAxis& a) {
  const std::size_t n = a.values.size();
  a.slopes.resize(n - 1);
  for (std::size_t k = 0; k + 1 < n; ++k) {
    const double dv = a.values[k + 1] - a.values[k];
    const double dt = a.knots[k + 1] - a.knots[k];
    a.slopes[k] = dv / dt;
  }
  // Four times as many cells as segments: a cell holds at most one knot's
  // value for maps whose slopes stay above a quarter of the mean.
  const std::size_t cells = std::min<std::size_t>(4 * (n - 1), std::size_t(1) << 22);
  const double width = a.values[n - 1] - a.values[0];
  a.cells_per_unit = width > 0 && std::isfinite(static_cast<double>(cells) / width)
                         ? static_cast<double>(cells) / width
                         : 0.0;
  a.cell_segment.assign(cells, 0);
  std::size_t k = 0;
  for (std::size_t c = 0; c < cells; ++c) {
    const double edge = a.values[0] + static_cast<double>(c) * (width / static_cast<double>(cells));
    while (k + 2 < n && a.values[k + 1] <= edge) ++k;
    a.cell_segment[c] = static_cast<int>(k);
  }
}

// ---- the tests -------------------------------------------------------------------

inline bool inside_closed_box(const std::vector<double>& lower, const std::vector<double>& upper,
                              const double* x) {
  for (std::size_t j = 0; j < lower.size(); ++j) {
    if (!(x[j] >= lower[j] && x[j] <= upper[j])) return false;
  }
  return true;
}

// The index (0 to count - 1) of the pixel nearest to `coordinate` along one
// axis, as 1 + round((coordinate - first) / step) clamped to [1, count] in
// R/region-mask.R. Only called for coordinates of the frame, which are
// finite.
inline std::size_t nearest_pixel(double coordinate, double first, double step, int count) {
  double k = 1.0 + std::nearbyint((coordinate - first) / step);
  k = std::max(1.0, std::min(k, static_cast<double>(count)));
  return static_cast<std::size_t>(k) - 1;
}

inline bool mask_contains(const NativeShape& shape, const double* x) {
  if (!inside_closed_box(shape.lower, shape.upper, x)) return false;
  const PixelMask& mask = shape.mask;
  const std::size_t column = nearest_pixel(x[0], mask.x0, mask.xstep, mask.columns);
  const std::size_t row = nearest_pixel(x[1], mask.y0, mask.ystep, mask.rows);
  return mask.pixels[row + column * static_cast<std::size_t>(mask.rows)] != 0;
}

// As polygon_rows_inside() in R/region-polygon.R, one point at a time. The
// edges wholly to the left of the point, skipped here, neither hold it nor
// cross the ray to its right.
inline bool polygon_contains(const PolygonIndex& p, const double* point) {
  const double px = point[0] * p.scale;
  const double py = point[1] * p.scale;
  if (!(px >= p.xmin && px <= p.xmax && py >= p.ymin && py <= p.ymax)) return false;
  const int band = band_of(p, py);
  int turns = 0;
  int crossings = 0;
  const PolygonEdge* e = p.band_edges.data() + p.band_start[band];
  const PolygonEdge* const end = p.band_edges.data() + p.band_start[band + 1];
  for (; e != end; ++e) {
    const double xhi = std::max(e->x1, e->x2);
    if (xhi < px) break;
    if (!(std::min(e->y1, e->y2) <= py && py <= std::max(e->y1, e->y2))) continue;
    const double xlo = std::min(e->x1, e->x2);
    if (e->y1 == e->y2) {
      if (px >= xlo) return true;
      continue;
    }
    const bool rising = e->y2 > e->y1;
    int side;
    if (px < xlo) {
      side = rising ? 1 : -1;
    } else {
      side = orientation_sign(e->x1, e->y1, e->x2, e->y2, px, py);
      if (side == 0) return true;
    }
    if (e->y1 <= py && py < e->y2 && side > 0) {
      ++turns;
      ++crossings;
    } else if (e->y2 <= py && py < e->y1 && side < 0) {
      --turns;
      ++crossings;
    }
  }
  return p.winding ? turns != 0 : crossings % 2 == 1;
}

inline bool shape_contains(const NativeShape& shape, const double* x) {
  switch (shape.kind) {
    case NativeShape::kBall: {
      double s = 0.0;
      for (std::size_t j = 0; j < shape.dim; ++j) {
        const double u = (x[j] - shape.center[j]) * shape.scale;
        s = s + u * u;
      }
      return s <= shape.radius2;
    }
    case NativeShape::kBox:
      return inside_closed_box(shape.lower, shape.upper, x);
    case NativeShape::kHalfspaces: {
      if (!inside_closed_box(shape.lower, shape.upper, x)) return false;
      const std::size_t d = shape.dim;
      for (std::size_t i = 0; i < shape.bounds.size(); ++i) {
        double s = 0.0;
        for (std::size_t j = 0; j < d; ++j) s = s + shape.rows[i * d + j] * (x[j] * shape.scale);
        if (!(s <= shape.bounds[i])) return false;
      }
      return true;
    }
    case NativeShape::kPolygon:
      return polygon_contains(shape.polygon, x);
    case NativeShape::kMask:
      return mask_contains(shape, x);
    case NativeShape::kIntersection:
      for (std::size_t k = 0; k < shape.parts.size(); ++k) {
        if (!shape_contains(*shape.parts[k], x)) return false;
      }
      return true;
    case NativeShape::kUnion:
      for (std::size_t k = 0; k < shape.parts.size(); ++k) {
        if (shape_contains(*shape.parts[k], x)) return true;
      }
      return false;
    case NativeShape::kComplement:
      return inside_closed_box(shape.lower, shape.upper, x) && !shape_contains(*shape.parts[0], x);
    case NativeShape::kProduct:
      for (std::size_t k = 0; k < shape.parts.size(); ++k) {
        if (!shape_contains(*shape.parts[k], x + shape.offsets[k])) return false;
      }
      return true;
    case NativeShape::kWarp: {
      // The map's box first: T^-1 clamps what lies beyond it.
      if (!inside_closed_box(shape.lower, shape.upper, x)) return false;
      double* inverse = shape.scratch.data();
      for (std::size_t j = 0; j < shape.dim; ++j) {
        inverse[j] = warp_inverse_coordinate(shape.axes[j], x[j]);
      }
      return shape_contains(*shape.parts[0], inverse);
    }
  }
  return false;
}

}  // namespace shapes

// Whether the point `x` (shape.dim coordinates) lies inside the shape.
inline bool native_shape_contains(const NativeShape& shape, const double* x) {
  return shapes::shape_contains(shape, x);
}

// A shape's dimension must be the box's.
inline void check_shape_dimension(const NativeShape& shape, std::size_t d) {
  if (d != shape.dim) {
    throw std::invalid_argument("the region's shape is " + std::to_string(shape.dim) +
                                "-dimensional, but the box has " + std::to_string(d) +
                                " coordinates");
  }
}

}  // namespace cobaltWren

#endif  // COBALTWREN_INTERNAL_SHAPE_GEOMETRY_H
