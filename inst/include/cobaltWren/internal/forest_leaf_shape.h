// Internal: not part of the package's C++ interface (forest.h says which
// headers are). Published so that the test fixtures can compile it; it may
// change in any release.
//
// A shape's leaf-volume estimator: the forest's Monte Carlo points of a leaf,
// drawn as for any compiled test, tested against a NativeShape.
#ifndef COBALTWREN_INTERNAL_FOREST_LEAF_SHAPE_H
#define COBALTWREN_INTERNAL_FOREST_LEAF_SHAPE_H

#include <Rcpp.h>

#include <cobaltWren/forest.h>
#include <cobaltWren/internal/forest_interrupt.h>
#include <cobaltWren/internal/forest_leaf_volume.h>
#include <cobaltWren/internal/shape_geometry.h>

namespace cobaltWren {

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

#endif  // COBALTWREN_INTERNAL_FOREST_LEAF_SHAPE_H
