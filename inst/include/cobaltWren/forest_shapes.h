// The package's own region shapes (balls, boxes, half-spaces, polygons,
// pixel masks and their intersections, unions, complements and products), tested in
// compiled code.
//
// A shape reaches the forest as an R function of class "cobaltWren_shape"
// (its vectorised R test) whose attribute "shape" describes it as a plain R
// list. The description is parsed and checked once per call, and every Monte
// Carlo point is then tested here with the same operations, in the same
// order, as the R test in R/region-shapes.R, R/region-polygon.R and
// R/region-mask.R, so both
// give the same verdicts and the same densities, bit for bit. Code that
// includes this header must be compiled without contraction of a multiply
// and an add (the package's plugin sees to it), as the package is.
//
// Inline like the rest of this folder, so that a test can compare the
// compiled verdicts with the R ones point by point.
#ifndef COBALTWREN_FOREST_SHAPES_H
#define COBALTWREN_FOREST_SHAPES_H

#include <cobaltWren/forest.h>
#include <cobaltWren/forest_interrupt.h>
#include <cobaltWren/forest_leaf_volume.h>

#include <algorithm>
#include <cmath>
#include <cstring>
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
    kProduct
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
};

namespace shapes {

const char* const kShapeClass = "cobaltWren_shape";
const int kMaxShapeDepth = 100;  // as max_shape_depth in R/region.R

[[noreturn]] inline void malformed(const std::string& path, const std::string& what) {
  throw std::invalid_argument("malformed region shape: `" + path + "` " + what);
}

// ---- reading the description -------------------------------------------------

inline SEXP shape_attribute_unprotected(void* predicate) {
  return Rf_getAttrib(static_cast<SEXP>(predicate), Rf_install("shape"));
}

// The element `name` of the list `list`, or R_NilValue.
inline SEXP element(SEXP list, const char* name) {
  SEXP names = Rf_getAttrib(list, R_NamesSymbol);
  if (TYPEOF(names) != STRSXP) return R_NilValue;
  const R_xlen_t n = std::min(XLENGTH(names), XLENGTH(list));
  for (R_xlen_t i = 0; i < n; ++i) {
    if (std::strcmp(CHAR(STRING_ELT(names, i)), name) == 0) return VECTOR_ELT(list, i);
  }
  return R_NilValue;
}

inline SEXP required(SEXP list, const char* name, const std::string& path) {
  SEXP x = element(list, name);
  if (x == R_NilValue) malformed(path, std::string("has no element `") + name + "`");
  return x;
}

inline std::string path_to(const std::string& path, const char* name) { return path + "$" + name; }

// A double vector of finite values, of length `length` (or at least 1 when
// `length` is negative).
inline std::vector<double> finite_doubles(SEXP x, R_xlen_t length, const std::string& path) {
  if (TYPEOF(x) != REALSXP || (length >= 0 ? XLENGTH(x) != length : XLENGTH(x) < 1)) {
    malformed(path, length >= 0 ? "must be a double vector of length " + std::to_string(length)
                                : std::string("must be a non-empty double vector"));
  }
  const double* v = REAL(x);
  std::vector<double> out(v, v + XLENGTH(x));
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (!std::isfinite(out[i])) malformed(path, "must hold finite values only");
  }
  return out;
}

inline std::string single_string(SEXP x, const std::string& path) {
  if (TYPEOF(x) != STRSXP || XLENGTH(x) != 1 || STRING_ELT(x, 0) == NA_STRING) {
    malformed(path, "must be one string");
  }
  return CHAR(STRING_ELT(x, 0));
}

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

inline void parse_box(SEXP shape, std::size_t dim, const std::string& path, NativeShape& out) {
  out.lower = finite_doubles(required(shape, "lower", path), static_cast<R_xlen_t>(dim),
                             path_to(path, "lower"));
  out.upper = finite_doubles(required(shape, "upper", path), static_cast<R_xlen_t>(dim),
                             path_to(path, "upper"));
}

inline void parse_ball(SEXP shape, const std::string& path, NativeShape& out) {
  out.center = finite_doubles(required(shape, "center", path), -1, path_to(path, "center"));
  const double radius =
      finite_doubles(required(shape, "radius", path), 1, path_to(path, "radius"))[0];
  if (!(radius > 0)) malformed(path_to(path, "radius"), "must be positive");
  out.dim = out.center.size();
  out.scale = power_of_two_scale(radius);
  const double scaled_radius = radius * out.scale;
  out.radius2 = scaled_radius * scaled_radius;
}

inline void parse_halfspaces(SEXP shape, const std::string& path, NativeShape& out) {
  SEXP a = required(shape, "A", path);
  SEXP dims = Rf_getAttrib(a, R_DimSymbol);
  if (TYPEOF(a) != REALSXP || TYPEOF(dims) != INTSXP || XLENGTH(dims) != 2 ||
      INTEGER(dims)[0] < 1 || INTEGER(dims)[1] < 1) {
    malformed(path_to(path, "A"), "must be a double matrix with at least one row and column");
  }
  const int n_rows = INTEGER(dims)[0];
  const int n_cols = INTEGER(dims)[1];
  const std::vector<double> column_major =
      finite_doubles(a, static_cast<R_xlen_t>(n_rows) * n_cols, path_to(path, "A"));
  const std::vector<double> b =
      finite_doubles(required(shape, "b", path), n_rows, path_to(path, "b"));
  out.dim = static_cast<std::size_t>(n_cols);
  parse_box(shape, out.dim, path, out);
  std::vector<double> corners(out.lower);
  corners.insert(corners.end(), out.upper.begin(), out.upper.end());
  out.scale = power_of_two_scale(max_abs(corners));
  out.rows.resize(column_major.size());
  out.bounds.resize(b.size());
  for (int i = 0; i < n_rows; ++i) {
    double row_max = 0.0;
    for (int j = 0; j < n_cols; ++j) {
      row_max =
          std::max(row_max, std::fabs(column_major[i + static_cast<std::size_t>(j) * n_rows]));
    }
    const double row_scale = power_of_two_scale(row_max);
    for (int j = 0; j < n_cols; ++j) {
      out.rows[static_cast<std::size_t>(i) * n_cols + j] =
          column_major[i + static_cast<std::size_t>(j) * n_rows] * row_scale;
    }
    out.bounds[i] = (b[i] * row_scale) * out.scale;
  }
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

inline void parse_polygon(SEXP shape, const std::string& path, NativeShape& out) {
  SEXP x = required(shape, "x", path);
  const std::vector<double> xs = finite_doubles(x, -1, path_to(path, "x"));
  const std::vector<double> ys =
      finite_doubles(required(shape, "y", path), XLENGTH(x), path_to(path, "y"));
  SEXP rings = required(shape, "rings", path);
  if (TYPEOF(rings) != INTSXP || XLENGTH(rings) < 1) {
    malformed(path_to(path, "rings"), "must be an integer vector of ring sizes");
  }
  std::vector<int> sizes(INTEGER(rings), INTEGER(rings) + XLENGTH(rings));
  long long total = 0;
  for (std::size_t r = 0; r < sizes.size(); ++r) {
    if (sizes[r] == NA_INTEGER || sizes[r] < 3) {
      malformed(path_to(path, "rings"), "must give every ring at least 3 vertices");
    }
    total += sizes[r];
  }
  if (total != static_cast<long long>(xs.size())) {
    malformed(path_to(path, "rings"), "must add up to the number of vertices");
  }
  const std::string rule = single_string(required(shape, "rule", path), path_to(path, "rule"));
  if (rule != "evenodd" && rule != "winding") {
    malformed(path_to(path, "rule"), "must be \"evenodd\" or \"winding\"");
  }
  out.dim = 2;
  build_polygon_index(xs, ys, sizes, rule == "winding", out.polygon);
}

// ---- masks ----------------------------------------------------------------------

inline double positive_finite(SEXP x, const std::string& path) {
  const double v = finite_doubles(x, 1, path)[0];
  if (!(v > 0)) malformed(path, "must be positive");
  return v;
}

inline void parse_mask(SEXP shape, const std::string& path, NativeShape& out) {
  SEXP m = required(shape, "m", path);
  SEXP dims = Rf_getAttrib(m, R_DimSymbol);
  if (TYPEOF(m) != LGLSXP || TYPEOF(dims) != INTSXP || XLENGTH(dims) != 2 ||
      INTEGER(dims)[0] < 1 || INTEGER(dims)[1] < 1 ||
      XLENGTH(m) != static_cast<R_xlen_t>(INTEGER(dims)[0]) * INTEGER(dims)[1]) {
    malformed(path_to(path, "m"), "must be a logical matrix with at least one row and column");
  }
  PixelMask& mask = out.mask;
  mask.rows = INTEGER(dims)[0];
  mask.columns = INTEGER(dims)[1];
  const int* values = LOGICAL(m);
  mask.pixels.resize(static_cast<std::size_t>(XLENGTH(m)));
  for (std::size_t i = 0; i < mask.pixels.size(); ++i) {
    if (values[i] == NA_LOGICAL) malformed(path_to(path, "m"), "must not hold missing values");
    mask.pixels[i] = values[i] != 0;
  }
  mask.x0 = finite_doubles(required(shape, "x0", path), 1, path_to(path, "x0"))[0];
  mask.y0 = finite_doubles(required(shape, "y0", path), 1, path_to(path, "y0"))[0];
  mask.xstep = positive_finite(required(shape, "xstep", path), path_to(path, "xstep"));
  mask.ystep = positive_finite(required(shape, "ystep", path), path_to(path, "ystep"));
  out.dim = 2;
  parse_box(shape, out.dim, path, out);
}

inline std::unique_ptr<NativeShape> parse_shape(SEXP shape, const std::string& path, int depth) {
  if (depth > kMaxShapeDepth) {
    malformed(path, "is nested more than " + std::to_string(kMaxShapeDepth) + " levels deep");
  }
  if (TYPEOF(shape) != VECSXP) malformed(path, "must be a list");
  const std::string kind = single_string(required(shape, "kind", path), path_to(path, "kind"));
  std::unique_ptr<NativeShape> out(new NativeShape());
  out->scale = 1.0;
  out->radius2 = 0.0;
  if (kind == "ball") {
    out->kind = NativeShape::kBall;
    parse_ball(shape, path, *out);
  } else if (kind == "box") {
    out->kind = NativeShape::kBox;
    SEXP lower = required(shape, "lower", path);
    out->dim = TYPEOF(lower) == REALSXP ? static_cast<std::size_t>(XLENGTH(lower)) : 0;
    if (out->dim == 0) malformed(path_to(path, "lower"), "must be a non-empty double vector");
    parse_box(shape, out->dim, path, *out);
  } else if (kind == "halfspaces") {
    out->kind = NativeShape::kHalfspaces;
    parse_halfspaces(shape, path, *out);
  } else if (kind == "polygon") {
    out->kind = NativeShape::kPolygon;
    parse_polygon(shape, path, *out);
  } else if (kind == "mask") {
    out->kind = NativeShape::kMask;
    parse_mask(shape, path, *out);
  } else if (kind == "intersection" || kind == "union") {
    out->kind = kind == "union" ? NativeShape::kUnion : NativeShape::kIntersection;
    SEXP parts = required(shape, "parts", path);
    if (TYPEOF(parts) != VECSXP || XLENGTH(parts) < 1) {
      malformed(path_to(path, "parts"), "must be a non-empty list of shapes");
    }
    for (R_xlen_t i = 0; i < XLENGTH(parts); ++i) {
      const std::string part_path = path + "$parts[[" + std::to_string(i + 1) + "]]";
      out->parts.push_back(parse_shape(VECTOR_ELT(parts, i), part_path, depth + 1));
      if (out->parts.back()->dim != out->parts.front()->dim) {
        malformed(part_path, "has another dimension than the first part");
      }
    }
    out->dim = out->parts.front()->dim;
  } else if (kind == "product") {
    // The parts on consecutive coordinates: part k reads dim_k of them from
    // its offset on.
    out->kind = NativeShape::kProduct;
    SEXP parts = required(shape, "parts", path);
    if (TYPEOF(parts) != VECSXP || XLENGTH(parts) < 1) {
      malformed(path_to(path, "parts"), "must be a non-empty list of shapes");
    }
    out->dim = 0;
    for (R_xlen_t i = 0; i < XLENGTH(parts); ++i) {
      const std::string part_path = path + "$parts[[" + std::to_string(i + 1) + "]]";
      out->parts.push_back(parse_shape(VECTOR_ELT(parts, i), part_path, depth + 1));
      out->offsets.push_back(out->dim);
      out->dim += out->parts.back()->dim;
    }
  } else if (kind == "complement") {
    out->kind = NativeShape::kComplement;
    out->parts.push_back(
        parse_shape(required(shape, "part", path), path_to(path, "part"), depth + 1));
    out->dim = out->parts.front()->dim;
    parse_box(shape, out->dim, path, *out);
  } else {
    malformed(path_to(path, "kind"),
              "must be one of \"ball\", \"box\", \"halfspaces\", "
              "\"polygon\", \"mask\", \"intersection\", \"union\", \"complement\", "
              "\"product\"");
  }
  return out;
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
  }
  return false;
}

}  // namespace shapes

// Whether `predicate` is a shape's predicate.
inline bool is_native_shape(SEXP predicate) {
  return Rf_isFunction(predicate) && Rf_inherits(predicate, shapes::kShapeClass);
}

// The shape of a shape's predicate. A description that is malformed in any
// way is refused with std::invalid_argument saying where and how.
inline std::unique_ptr<NativeShape> parse_native_shape(SEXP predicate) {
  SEXP shape = Rcpp::unwindProtect(&shapes::shape_attribute_unprotected, predicate);
  if (shape == R_NilValue) {
    throw std::invalid_argument(
        "malformed region shape: a predicate of class \"cobaltWren_shape\" must carry its "
        "description in the attribute \"shape\"");
  }
  return shapes::parse_shape(shape, "shape", 1);
}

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

// A shape as a compiled test of one point (PointTestVolume, forest_leaf_volume.h).
struct NativeShapeTest {
  const NativeShape* shape;
  bool operator()(const Rcpp::NumericVector& x) const {
    return shapes::shape_contains(*shape, x.begin());
  }
};

// The leaf-volume estimator of a shape: n_mc points drawn as
// RectCell::calculate_effective_volume draws them, tested in compiled code.
class NativeShapeVolume {
 public:
  NativeShapeVolume(const NativeShape* shape, int n_mc, InterruptPoll& poll)
      : shape_(shape), points_(NativeShapeTest{shape}, n_mc, poll) {}

  void operator()(RectCell& cell, ForestRng& rng) {
    check_shape_dimension(*shape_, cell.lower.size());
    points_(cell, rng);
  }

  void finish_tree() {}

 private:
  const NativeShape* shape_;
  PointTestVolume<NativeShapeTest> points_;
};

}  // namespace cobaltWren

#endif  // COBALTWREN_FOREST_SHAPES_H
