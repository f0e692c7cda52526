// Gaussian random walk that records proposals inside the band |f| < tolerance
// and otherwise moves only downhill in |f|. Draws come from R's generator.
#include "walk.h"

#include <cobaltWren/r_safe.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace cobaltWren {

namespace {

// sample_level_set() hands f over in this class, with its attempt limit in
// an attribute. Such a walk ends at the limit or at a value of f that is not
// one number, returning the rows recorded so far, and closes its progress
// line. Any other function walks exactly as the raw entry always has.
const char* const kControlledClass = "cobaltWren_walk_function";
const char* const kMaxAttemptsAttribute = "max_attempts";

struct WalkControls {
  bool controlled;
  double max_attempts;  // +Inf for a plain function
};

WalkControls controls_of(const Rcpp::Function& f) {
  WalkControls controls = {false, R_PosInf};
  if (!Rf_inherits(f, kControlledClass)) return controls;
  controls.controlled = true;
  controls.max_attempts = Rcpp::as<double>(f.attr(kMaxAttemptsAttribute));
  return controls;
}

enum class WalkEnd { complete, attempt_limit, bad_value };

// What the raw entry's conversion takes as one number, less complex and raw,
// which are no real numbers.
bool is_one_number(SEXP value) {
  const int type = TYPEOF(value);
  return (type == LGLSXP || type == INTSXP || type == REALSXP) && XLENGTH(value) == 1;
}

// f evaluated at x (in R's global environment, under unwind protection) and
// converted to one double. In a controlled walk a value that is not one
// number is kept in `refused` and the result is false.
bool read_f(const Rcpp::Function& f, const Rcpp::NumericVector& x, bool controlled, double& out,
            Rcpp::RObject& refused) {
  Rcpp::Shield<SEXP> value(f(x));
  if (controlled && !is_one_number(value)) {
    refused = value;
    return false;
  }
  out = Rcpp::as<double>(value);
  return true;
}

// f at the current point, then at the proposal. R's generator is handed to R
// code for both calls and taken back after them, also when f fails, so that
// draws made by f and by the walk are one stream. One hand-over covers both
// calls: nothing is drawn in between, and taking the state back and handing
// it over again would leave .Random.seed as it was.
bool evaluate_f(const Rcpp::Function& f, const Rcpp::NumericVector& current,
                const Rcpp::NumericVector& proposal, bool controlled, RngHandOver& rng,
                double& f_current, double& f_proposal, Rcpp::RObject& refused) {
  rng.to_r();
  bool ok = false;
  try {
    ok = read_f(f, current, controlled, f_current, refused);
    if (ok) ok = read_f(f, proposal, controlled, f_proposal, refused);
  } catch (...) {
    rng.back_from_r();
    throw;
  }
  rng.back_from_r();
  return ok;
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

// A controlled walk's result: the rows recorded so far, how many attempts
// were made and, when it ended early, why (and the value that ended it).
Rcpp::NumericVector controlled_result(const Rcpp::NumericVector& result, int n_recorded,
                                      int n_samples, int d, double attempts, WalkEnd end,
                                      const Rcpp::RObject& refused) {
  Rcpp::NumericVector out = result;
  if (n_recorded < n_samples) {
    out = Rcpp::NumericVector(alloc_vector(REALSXP, static_cast<R_xlen_t>(n_recorded) * d));
    for (int j = 0; j < d; ++j) {
      for (int i = 0; i < n_recorded; ++i) {
        out[i + static_cast<R_xlen_t>(j) * n_recorded] =
            result[i + static_cast<R_xlen_t>(j) * n_samples];
      }
    }
    set_dim(out, n_recorded, d);
  }
  Rcpp::NumericVector attempts_made(alloc_vector(REALSXP, 1));
  attempts_made[0] = attempts;
  set_attribute(out, "attempts", attempts_made);
  if (end == WalkEnd::attempt_limit) {
    Rcpp::RObject reason(make_string("max_attempts"));
    set_attribute(out, "stopped", reason);
  } else if (end == WalkEnd::bad_value) {
    Rcpp::RObject reason(make_string("bad_value"));
    set_attribute(out, "stopped", reason);
    // In a list, so that a NULL value is kept.
    Rcpp::List value(alloc_vector(VECSXP, 1));
    value[0] = refused;
    set_attribute(out, "bad_value", value);
  }
  return out;
}

}  // namespace

Rcpp::NumericVector walk_the_surface(int n_samples, Rcpp::NumericVector start, Rcpp::Function f,
                                     double step_sd, double tolerance, bool show_progress) {
  const int d = static_cast<int>(start.size());
  const WalkControls controls = controls_of(f);

  // R refuses a negative length or dim with its own error, raised as an
  // exception so that the frames above unwind.
  const R_xlen_t n_elements = static_cast<R_xlen_t>(n_samples) * d;
  Rcpp::NumericVector result(alloc_vector(REALSXP, n_elements));
  std::fill(result.begin(), result.end(), 0.0);
  set_dim(result, n_samples, d);

  Rcpp::NumericVector current(duplicate(start));
  int n_recorded = 0;
  int last_percent = -1;
  double attempts = 0.0;
  WalkEnd end = WalkEnd::complete;
  Rcpp::RObject refused;
  RngHandOver rng;

  // A controlled walk ends the bar's line however the walk ends, so that
  // the console's next output starts on a line of its own.
  const bool close_bar = controls.controlled && show_progress;
  try {
    while (n_recorded < n_samples) {
      if (!(attempts < controls.max_attempts)) {
        end = WalkEnd::attempt_limit;
        break;
      }
      attempts += 1.0;
      if (n_recorded % 100 == 0) Rcpp::checkUserInterrupt();

      // A fresh vector per attempt: one that `current` or a row came from is
      // never written again.
      Rcpp::NumericVector proposal(alloc_vector(REALSXP, d));
      for (int j = 0; j < d; ++j) {
        const double here = current[j];
        const double step = Rf_rnorm(0.0, step_sd);
        proposal[j] = here + step;
      }

      double f_current = 0.0;
      double f_proposal = 0.0;
      if (!evaluate_f(f, current, proposal, controls.controlled, rng, f_current, f_proposal,
                      refused)) {
        end = WalkEnd::bad_value;
        break;
      }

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
  } catch (...) {
    if (close_bar && last_percent >= 0) write_console("\n");
    throw;
  }
  if (close_bar && last_percent >= 0) write_console("\n");
  if (!controls.controlled) return result;
  return controlled_result(result, n_recorded, n_samples, d, attempts, end, refused);
}

}  // namespace cobaltWren
