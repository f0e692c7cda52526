// Internal: not part of the package's C++ interface (forest.h says which
// headers are). Published so that the test fixtures can compile it; it may
// change in any release.
//
// How a long forest call notices a user interrupt.
#ifndef COBALTWREN_FOREST_INTERRUPT_H
#define COBALTWREN_FOREST_INTERRUPT_H

#include <Rcpp.h>

#include <chrono>

namespace cobaltWren {

// Work is counted in rough units (a coordinate drawn, a tree level
// descended); every `kWorkPerCheck` units the clock is read, and R is asked
// for a pending interrupt once `kPollIntervalMs` have passed since it was last
// asked. So a call reacts within a few milliseconds whatever its settings,
// while the poll, which enters R, stays rare. A poll draws nothing and
// changes no result. Only call tick() from C++ frames: an interrupt
// leaves as Rcpp's interrupt exception.
class InterruptPoll {
 public:
  InterruptPoll() : pending_(0), last_(std::chrono::steady_clock::now()) {}

  void tick(long long work) {
    pending_ += work;
    if (pending_ < kWorkPerCheck) return;
    pending_ = 0;
    const std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
    if (now - last_ < std::chrono::milliseconds(kPollIntervalMs)) return;
    last_ = now;
    Rcpp::checkUserInterrupt();
  }

  // The work one call of an R function counts for: entering R's evaluator
  // costs about as much as drawing a hundred coordinates.
  enum { kWorkPerRCall = 128 };

 private:
  enum { kWorkPerCheck = 1 << 12, kPollIntervalMs = 20 };
  long long pending_;
  std::chrono::steady_clock::time_point last_;
};

}  // namespace cobaltWren

#endif  // COBALTWREN_FOREST_INTERRUPT_H
