// The rows of a matrix that lie inside the forest's box, gathered once for
// the descents of counting and evaluation.
#ifndef COBALTWREN_FOREST_ROWS_H
#define COBALTWREN_FOREST_ROWS_H

#include <Rcpp.h>

#include <vector>

namespace cobaltWren {

// Rows [first, end) of `m` that lie inside the box, their first `d`
// coordinates row-major in `values` and, with `numbered`, their row numbers
// in `rows` (counting needs none). The box test of the descents: closed,
// over the first d columns, the lower bound before the upper; NaN passes.
// `m` must have at least d columns.
struct BoxedRows {
  int d = 0;
  std::vector<double> values;
  std::vector<int> rows;
  std::size_t n_inside = 0;

  void gather(const Rcpp::NumericMatrix& m, int first, int end, int box_d,
              const std::vector<double>& lower, const std::vector<double>& upper,
              bool numbered = true) {
    d = box_d;
    values.clear();
    rows.clear();
    n_inside = 0;
    values.reserve(static_cast<std::size_t>(end - first) * d);
    if (numbered) rows.reserve(end - first);
    const int n = m.nrow();
    const double* column_major = m.begin();
    std::vector<double> x(d);
    for (int i = first; i < end; ++i) {
      bool inside = true;
      for (int j = 0; j < d && inside; ++j) {
        x[j] = column_major[i + static_cast<R_xlen_t>(j) * n];
        if (lower[j] > x[j] || x[j] > upper[j]) inside = false;
      }
      if (!inside) continue;
      values.insert(values.end(), x.begin(), x.end());
      if (numbered) rows.push_back(i);
      ++n_inside;
    }
  }

  std::size_t size() const { return n_inside; }
};

}  // namespace cobaltWren

#endif  // COBALTWREN_FOREST_ROWS_H
