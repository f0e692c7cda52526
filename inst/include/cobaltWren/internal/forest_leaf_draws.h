// The Monte Carlo points of a leaf, drawn from engine outputs fetched and
// converted in bulk (forest_rng_bulk.h). Free of R and Rcpp, like the engine.
#ifndef COBALTWREN_FOREST_LEAF_DRAWS_H
#define COBALTWREN_FOREST_LEAF_DRAWS_H

#include <cobaltWren/forest_rng.h>
#include <cobaltWren/internal/forest_rng_bulk.h>

#include <cstddef>
#include <cstdint>

namespace cobaltWren {

// Draws the `n` points of the box [lower, upper] one after another, in the
// order of the reference (point by point, dimension by dimension, two
// outputs per coordinate, the low half first) and with its arithmetic: the
// width, the product, the sum. The outputs come a run at a time, turned into
// coordinates together (along `path`, which changes no bit), never more
// than the `n` points need, so the engine is left exactly where drawing
// point by point would leave it. Call next() at most `n` times. With
// `ahead` = 1 the coordinates are drawn one by one, as the reference draws
// them, so a caller that stops early (a predicate failed) leaves the engine
// where the reference would.
class BoxPointDraws {
 public:
  BoxPointDraws(ForestRng& rng, const double* lower, const double* upper, int d, long long n,
                long long ahead = kWords, DrawPath path = draw_path())
      : rng_(rng),
        lower_(lower),
        upper_(upper),
        d_(d),
        points_left_(n),
        ahead_(ahead),
        path_(path),
        pos_(0),
        end_(0) {}

  BoxPointDraws(const BoxPointDraws&) = delete;
  BoxPointDraws& operator=(const BoxPointDraws&) = delete;

  // The next point's coordinates into x[0], x[stride], x[2 * stride], ...
  void next(double* x, std::ptrdiff_t stride = 1) {
    const int words_per_point = 2 * d_;
    if (words_per_point == 0) return;
    if (words_per_point > kWords || ahead_ == 1) {  // one draw at a time
      for (int j = 0; j < d_; ++j) x[j * stride] = uniform_real_draw(rng_, lower_[j], upper_[j]);
      return;
    }
    if (pos_ == end_) refill(words_per_point);
    const double* c = coordinates_ + pos_;
    pos_ += d_;
    if (d_ <= 4) {  // element by element: a loop would become a call of memcpy
      x[0] = c[0];
      if (d_ > 1) x[stride] = c[1];
      if (d_ > 2) x[2 * stride] = c[2];
      if (d_ > 3) x[3 * stride] = c[3];
      return;
    }
    for (int j = 0; j < d_; ++j) x[j * stride] = c[j];
  }

 private:
  enum { kWords = 1024 };

  void refill(int words_per_point) {
    long long points = kWords / words_per_point;
    if (points > ahead_) points = ahead_;
    if (points > points_left_) points = points_left_;
    points_left_ -= points;
    const int n_words = static_cast<int>(points) * words_per_point;
    fill_outputs(rng_, words_, n_words, path_);
    end_ = n_words / 2;
    pos_ = 0;
    box_coordinates(words_, end_, lower_, upper_, d_, coordinates_, path_);
  }

  ForestRng& rng_;
  const double* lower_;
  const double* upper_;
  int d_;
  long long points_left_;  // not yet fetched
  long long ahead_;
  DrawPath path_;
  int pos_;  // coordinates, not words
  int end_;
  std::uint32_t words_[kWords];
  double coordinates_[kWords / 2];
};

}  // namespace cobaltWren

#endif  // COBALTWREN_FOREST_LEAF_DRAWS_H
