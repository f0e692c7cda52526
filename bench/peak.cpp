// The peak memory of one call, for the benchmarks (bench/memory.R,
// bench/versus.R). Needs Linux's /proc; depends on nothing of the package,
// so it builds against any version of it.
#include <Rcpp.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace {

long status_kib(const char* field) {
  std::FILE* f = std::fopen("/proc/self/status", "r");
  if (f == NULL) return -1;
  char line[256];
  long kib = -1;
  const std::size_t n = std::strlen(field);
  while (std::fgets(line, sizeof line, f) != NULL) {
    if (std::strncmp(line, field, n) == 0) kib = std::strtol(line + n + 1, NULL, 10);
  }
  std::fclose(f);
  return kib;
}

}  // namespace

// The peak memory of calling `f()`, in bytes, on Linux: the allocator's free
// memory is handed back to the system first (so that memory freed earlier
// and reused does not hide in the peak), the high-water mark is reset
// (/proc/self/clear_refs), and the peak is the high-water mark after the
// call minus the resident size before it, both read here without
// allocating in R.
// [[Rcpp::export]]
double bench_peak_bytes(Rcpp::Function f) {
#ifdef __GLIBC__
  malloc_trim(0);
#endif
  std::FILE* clear = std::fopen("/proc/self/clear_refs", "w");
  if (clear == NULL) Rcpp::stop("cannot reset the high-water mark (no /proc/self/clear_refs)");
  std::fputs("5", clear);
  std::fclose(clear);
  const long before = status_kib("VmRSS:");
  f();
  const long peak = status_kib("VmHWM:");
  return 1024.0 * static_cast<double>(peak - before);
}
