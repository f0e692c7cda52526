// Internal: not part of the package's C++ interface (forest.h says which
// headers are). Published so that the test fixtures can compile it; it may
// change in any release.
//
// Reading a shape's description. A shape reaches the forest (and the
// shapes' rows test of contains()) as an R function of class
// "cobaltWren_shape", its vectorised R test, whose attribute "shape"
// describes it as a plain R list. The description is parsed and checked once
// per call into a NativeShape (shape_geometry.h), whose test then needs no R.
#ifndef COBALTWREN_INTERNAL_SHAPE_PARSE_H
#define COBALTWREN_INTERNAL_SHAPE_PARSE_H

#include <Rcpp.h>

#include <cobaltWren/internal/shape_geometry.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace cobaltWren {

namespace shapes {

// Turns the nested R list that describes a region into a tree of NativeShape nodes, stopping at
// the first defect with an exception that names its place. parse_native_shape() fetches the list
// from the predicate, and parse_shape() reads `kind`, passes the node to the code for that kind
// and recurses into its parts, which the parent node owns. The path string and the depth travel
// down the recursion, one for messages and the other to bound it. Vectors are copied out of R, so
// the finished tree holds no SEXP. A node's dimension has to be known before parse_box() or
// warp_vectors() runs, because both check lengths against it.
const char* const kShapeClass = "cobaltWren_shape";
const int kMaxShapeDepth = 100;  // as max_shape_depth in R/region.R

// Does not return, so the callers go on as if the tested condition holds. The path is written in R
// syntax, such as `shape$parts[[2]]$radius`, and can be typed to reach the faulty element.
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
  // The shorter of the two lengths bounds the scan, so neither vector is read past its end. With
  // duplicate names the first match wins. VECTOR_ELT needs a generic list, which parse_shape() has
  // checked before any lookup.
  const R_xlen_t n = std::min(XLENGTH(names), XLENGTH(list));
  for (R_xlen_t i = 0; i < n; ++i) {
    if (std::strcmp(CHAR(STRING_ELT(names, i)), name) == 0) return VECTOR_ELT(list, i);
  }
  return R_NilValue;
}

// An element that is present but NULL counts as absent, since element() gives R_NilValue for both.
// `path` is that of the list, not of the element sought.
inline SEXP required(SEXP list, const char* name, const std::string& path) {
  SEXP x = element(list, name);
  if (x == R_NilValue) malformed(path, std::string("has no element `") + name + "`");
  return x;
}

inline std::string path_to(const std::string& path, const char* name) { return path + "$" + name; }

// A double vector of finite values, of length `length` (or at least 1 when
// `length` is negative).
inline std::vector<double> finite_doubles(SEXP x, R_xlen_t length, const std::string& path) {
  // The type is tested before the length and before REAL(), and nothing is coerced: an integer
  // vector such as 1:2 is refused even where its values would do.
  if (TYPEOF(x) != REALSXP || (length >= 0 ? XLENGTH(x) != length : XLENGTH(x) < 1)) {
    malformed(path, length >= 0 ? "must be a double vector of length " + std::to_string(length)
                                : std::string("must be a non-empty double vector"));
  }
  const double* v = REAL(x);
  std::vector<double> out(v, v + XLENGTH(x));
  for (std::size_t i = 0; i < out.size(); ++i) {
    // R's NA_real_ is a NaN, so missing values are refused here too, along with infinities.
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

// Also reads the box that accompanies half-spaces, masks and complements. It leaves out.dim alone:
// the caller passes the dimension that both corners must match.
inline void parse_box(SEXP shape, std::size_t dim, const std::string& path, NativeShape& out) {
  out.lower = finite_doubles(required(shape, "lower", path), static_cast<R_xlen_t>(dim),
                             path_to(path, "lower"));
  out.upper = finite_doubles(required(shape, "upper", path), static_cast<R_xlen_t>(dim),
                             path_to(path, "upper"));
}

inline void parse_ball(SEXP shape, const std::string& path, NativeShape& out) {
  // The length of the centre defines the dimension, hence -1 for any non-zero length.
  out.center = finite_doubles(required(shape, "center", path), -1, path_to(path, "center"));
  const double radius =
      finite_doubles(required(shape, "radius", path), 1, path_to(path, "radius"))[0];
  if (!(radius > 0)) malformed(path_to(path, "radius"), "must be positive");
  out.dim = out.center.size();
  out.scale = power_of_two_scale(radius);
  // The radius is scaled before it is squared, as the square of 1e200 would overflow to infinity
  // and that of 1e-200 would vanish to zero. radius2 is therefore in scaled units, and a squared
  // distance is comparable with it only after the same scaling.
  const double scaled_radius = radius * out.scale;
  out.radius2 = scaled_radius * scaled_radius;
}

inline void parse_halfspaces(SEXP shape, const std::string& path, NativeShape& out) {
  SEXP a = required(shape, "A", path);
  SEXP dims = Rf_getAttrib(a, R_DimSymbol);
  // The type of `dims` is checked before INTEGER() reads it; an `A` without a dim attribute gives
  // R_NilValue there and is refused.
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
  // Both corners go into one vector so that a single scale, taken from the largest absolute
  // coordinate, serves the whole node.
  std::vector<double> corners(out.lower);
  corners.insert(corners.end(), out.upper.begin(), out.upper.end());
  out.scale = power_of_two_scale(max_abs(corners));
  out.rows.resize(column_major.size());
  out.bounds.resize(b.size());
  for (int i = 0; i < n_rows; ++i) {
    // Each row gets its own factor from its largest absolute coefficient. Multiplying a row and
    // its bound by the same positive factor leaves the half-space unchanged.
    double row_max = 0.0;
    for (int j = 0; j < n_cols; ++j) {
      row_max =
          std::max(row_max, std::fabs(column_major[i + static_cast<std::size_t>(j) * n_rows]));
    }
    const double row_scale = power_of_two_scale(row_max);
    for (int j = 0; j < n_cols; ++j) {
      // Turns R's column-major matrix into row-major storage, so a row's coefficients lie side by
      // side. In a 2 by 3 matrix, row 1, column 0 is read from index 1 and written to index 3.
      out.rows[static_cast<std::size_t>(i) * n_cols + j] =
          column_major[i + static_cast<std::size_t>(j) * n_rows] * row_scale;
    }
    // The bound takes both factors, because the scaled row is meant for coordinates multiplied by
    // out.scale. With a row scale of 0.25 and a shape scale of 0.5, a bound of 8 becomes 1.
    out.bounds[i] = (b[i] * row_scale) * out.scale;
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
  // Summed in a wider type, since two large int ring sizes could already overflow an int.
  long long total = 0;
  for (std::size_t r = 0; r < sizes.size(); ++r) {
    if (sizes[r] == NA_INTEGER || sizes[r] < 3) {
      malformed(path_to(path, "rings"), "must give every ring at least 3 vertices");
    }
    total += sizes[r];
  }
  // Ring sizes 4 and 3 need exactly 7 vertices; a larger sum would send a walk over the rings past
  // the end of the coordinates.
  if (total != static_cast<long long>(xs.size())) {
    malformed(path_to(path, "rings"), "must add up to the number of vertices");
  }
  const std::string rule = single_string(required(shape, "rule", path), path_to(path, "rule"));
  // Once other spellings are refused, the comparison with "winding" below settles the rule: false
  // can only mean "evenodd".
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
  // The element count is compared with rows times columns in R_xlen_t, so the product cannot
  // overflow an int.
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
    // NA_LOGICAL is a non-zero int, so without this test a missing pixel would be stored as set.
    if (values[i] == NA_LOGICAL) malformed(path_to(path, "m"), "must not hold missing values");
    // Pixels keep R's column-major order: row i, column j is at i + j * rows, counted from 0.
    mask.pixels[i] = values[i] != 0;
  }
  mask.x0 = finite_doubles(required(shape, "x0", path), 1, path_to(path, "x0"))[0];
  mask.y0 = finite_doubles(required(shape, "y0", path), 1, path_to(path, "y0"))[0];
  mask.xstep = positive_finite(required(shape, "xstep", path), path_to(path, "xstep"));
  mask.ystep = positive_finite(required(shape, "ystep", path), path_to(path, "ystep"));
  out.dim = 2;
  parse_box(shape, out.dim, path, out);
}

// Declared ahead of its definition because parse_warp() and parse_shape() call each other.
inline std::unique_ptr<NativeShape> parse_shape(SEXP shape, const std::string& path, int depth);

// The axes of a warp node over its part: per coordinate, knots and values
// of the same length (at least 2), finite and strictly increasing.
inline std::vector<std::vector<double> > warp_vectors(SEXP list, std::size_t dim,
                                                      const std::string& path) {
  if (TYPEOF(list) != VECSXP || XLENGTH(list) != static_cast<R_xlen_t>(dim)) {
    malformed(path, "must be a list of one double vector per coordinate of the part (" +
                        std::to_string(dim) + ")");
  }
  std::vector<std::vector<double> > out;
  for (std::size_t j = 0; j < dim; ++j) {
    const std::string at = path + "[[" + std::to_string(j + 1) + "]]";
    out.push_back(finite_doubles(VECTOR_ELT(list, static_cast<R_xlen_t>(j)), -1, at));
    // This reference is valid only until the next push_back, which may move the inner vectors; it
    // is used within this iteration alone.
    const std::vector<double>& v = out.back();
    if (v.size() < 2) malformed(at, "must hold at least 2 values");
    // The cells' starting segments are ints.
    if (v.size() > 0x7fffffff) malformed(at, "must hold at most 2^31 - 1 values");
    for (std::size_t k = 0; k + 1 < v.size(); ++k) {
      // Equal neighbours are refused as well, so 0, 1, 1 fails at k = 1. Each segment thus has a
      // non-zero width, which a piecewise linear map needs to be invertible.
      if (!(v[k] < v[k + 1])) malformed(at, "must be strictly increasing");
    }
  }
  return out;
}

inline void parse_warp(SEXP shape, const std::string& path, int depth, NativeShape& out) {
  // The part comes first, as its dimension fixes how many knot and value vectors the warp must
  // have.
  out.parts.push_back(parse_shape(required(shape, "part", path), path_to(path, "part"), depth + 1));
  out.dim = out.parts.front()->dim;
  std::vector<std::vector<double> > knots =
      warp_vectors(required(shape, "knots", path), out.dim, path_to(path, "knots"));
  std::vector<std::vector<double> > values =
      warp_vectors(required(shape, "values", path), out.dim, path_to(path, "values"));
  out.axes.resize(out.dim);
  out.lower.resize(out.dim);
  out.upper.resize(out.dim);
  for (std::size_t j = 0; j < out.dim; ++j) {
    // Must precede the swaps below, which leave knots[j] and values[j] empty.
    if (knots[j].size() != values[j].size()) {
      malformed(path_to(path, "values") + "[[" + std::to_string(j + 1) + "]]",
                "must have as many values as `knots[[" + std::to_string(j + 1) + "]]`");
    }
    WarpAxis& axis = out.axes[j];
    axis.knots.swap(knots[j]);
    axis.values.swap(values[j]);
    // Runs once both vectors are in place on the axis.
    build_warp_axis(axis);
    // The values increase strictly, so the first and last are the extremes of the image: values 0,
    // 2, 5 give the bounds 0 and 5.
    out.lower[j] = axis.values.front();
    out.upper[j] = axis.values.back();
  }
  out.scratch.assign(out.dim, 0.0);
}

inline std::unique_ptr<NativeShape> parse_shape(SEXP shape, const std::string& path, int depth) {
  // The root has depth 1, so 100 levels are accepted and the 101st is refused. Testing before any
  // recursion keeps a very deep list from exhausting the C++ stack.
  if (depth > kMaxShapeDepth) {
    malformed(path, "is nested more than " + std::to_string(kMaxShapeDepth) + " levels deep");
  }
  if (TYPEOF(shape) != VECSXP) malformed(path, "must be a list");
  const std::string kind = single_string(required(shape, "kind", path), path_to(path, "kind"));
  // Owned from the start, so an exception from any check below frees the node and the parts
  // already attached.
  std::unique_ptr<NativeShape> out(new NativeShape());
  // Neutral values for the kinds that set neither field; ball and half-spaces overwrite the scale,
  // and ball also radius2.
  out->scale = 1.0;
  out->radius2 = 0.0;
  if (kind == "ball") {
    out->kind = NativeShape::kBall;
    parse_ball(shape, path, *out);
  } else if (kind == "box") {
    out->kind = NativeShape::kBox;
    SEXP lower = required(shape, "lower", path);
    // A box has no separate dimension entry, so the length of `lower` supplies it. A wrong type is
    // mapped to 0 and refused with the empty vector; parse_box() then holds `upper` to the same
    // length.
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
      // Comparing each part with the first is enough to make all dimensions equal, and lets the
      // node take the first part's dimension.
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
      // The offset is recorded before the dimension grows. Parts of dimension 2, 1 and 3 get
      // offsets 0, 2 and 3, and the product has dimension 6.
      out->offsets.push_back(out->dim);
      out->dim += out->parts.back()->dim;
    }
  } else if (kind == "complement") {
    out->kind = NativeShape::kComplement;
    out->parts.push_back(
        parse_shape(required(shape, "part", path), path_to(path, "part"), depth + 1));
    out->dim = out->parts.front()->dim;
    // The box comes from the complement's own `lower` and `upper`, and its length must match the
    // part's dimension.
    parse_box(shape, out->dim, path, *out);
  } else if (kind == "warp") {
    // The part tested at T^-1(u), T separable and piecewise linear.
    out->kind = NativeShape::kWarp;
    parse_warp(shape, path, depth, *out);
  } else {
    malformed(path_to(path, "kind"),
              "must be one of \"ball\", \"box\", \"halfspaces\", "
              "\"polygon\", \"mask\", \"intersection\", \"union\", \"complement\", "
              "\"product\", \"warp\"");
  }
  return out;
}

}  // namespace shapes

// Whether `predicate` is a shape's predicate.
inline bool is_native_shape(SEXP predicate) {
  // Both tests are needed: the class attribute alone could sit on an object that is not a
  // function.
  return Rf_isFunction(predicate) && Rf_inherits(predicate, shapes::kShapeClass);
}

// The shape of a shape's predicate. A description that is malformed in any
// way is refused with std::invalid_argument saying where and how.
inline std::unique_ptr<NativeShape> parse_native_shape(SEXP predicate) {
  // An R error raised during the lookup arrives as a C++ exception, so destructors run. The result
  // needs no protection of its own while the caller keeps `predicate` alive and unmodified, since
  // the attribute is reachable from it.
  SEXP shape = Rcpp::unwindProtect(&shapes::shape_attribute_unprotected, predicate);
  if (shape == R_NilValue) {
    throw std::invalid_argument(
        "malformed region shape: a predicate of class \"cobaltWren_shape\" must carry its "
        "description in the attribute \"shape\"");
  }
  return shapes::parse_shape(shape, "shape", 1);
}

}  // namespace cobaltWren

#endif  // COBALTWREN_INTERNAL_SHAPE_PARSE_H
