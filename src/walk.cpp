// Gaussian random walk that records proposals inside the band |f| < tolerance
// and otherwise moves only downhill in |f|. Draws come from R's generator.
#include "walk.h"

#include <cobaltWren/r_safe.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace cobaltWren {

namespace {

// f evaluated at x (in R's global environment, under unwind protection),
// its value converted to one double.
double value_of(const Rcpp::Function& f, const Rcpp::NumericVector& x) {
  Rcpp::Shield<SEXP> value(f(x));
  return Rcpp::as<double>(value);
}

// One-line bar: a carriage return and no newline, so updates overwrite
// each other; printed only when the integer percentage rises.
void show_progress_bar(int n_recorded, int n_samples, int& last_percent) {
  const int percent = static_cast<int>(static_cast<long long>(n_recorded) * 100 / n_samples);
  if (percent <= last_percent) return;
  Rcpp::Rcout << "\rProgress: [" << percent << "%] " << std::string(percent / 2, '=') << ">"
              << std::flush;
  last_percent = percent;
}

}  // namespace

Rcpp::NumericVector walk_the_surface(int n_samples, Rcpp::NumericVector start, Rcpp::Function f,
                                     double step_sd, double tolerance, bool show_progress) {
  const int d = static_cast<int>(start.size());

  // R refuses a negative length or dim with its own error, raised as an
  // exception so that the frames above unwind.
  const R_xlen_t n_elements = static_cast<R_xlen_t>(n_samples) * d;
  Rcpp::NumericVector result(alloc_vector(REALSXP, n_elements));
  std::fill(result.begin(), result.end(), 0.0);
  set_dim(result, n_samples, d);

  Rcpp::NumericVector current(duplicate(start));
  int n_recorded = 0;
  int last_percent = -1;

  while (n_recorded < n_samples) {
    if (n_recorded % 100 == 0) Rcpp::checkUserInterrupt();

    // A fresh vector per attempt: one that `current` or a row came from is
    // never written again.
    Rcpp::NumericVector proposal(alloc_vector(REALSXP, d));
    for (int j = 0; j < d; ++j) {
      const double here = current[j];
      const double step = Rf_rnorm(0.0, step_sd);
      proposal[j] = here + step;
    }

    const double f_current = value_of(f, current);
    const double f_proposal = value_of(f, proposal);

    if (std::fabs(f_proposal) < tolerance) {
      current = proposal;
      for (int j = 0; j < d; ++j) {
        result[n_recorded + static_cast<R_xlen_t>(j) * n_samples] = current[j];
      }
      ++n_recorded;
      if (show_progress) show_progress_bar(n_recorded, n_samples, last_percent);
    } else if (std::fabs(f_proposal) < std::fabs(f_current)) {
      current = proposal;
    }
  }
  return result;
}

}  // namespace cobaltWren
