#!/usr/bin/env bash
# Runs the whole testthat suite against a build of the package with
# AddressSanitizer and UndefinedBehaviorSanitizer (gcc), loaded into
# Debian's R with the ASan runtime preloaded. Fails on any report: a heap
# over- or under-read or write, a use after free, a leak (LeakSanitizer at
# exit) or undefined behaviour (halt_on_error=1, and the build is made with
# -fno-sanitize-recover=undefined).
#
#   bash tools/run-sanitizers.sh          (or: make sanitize)
#
# Built from a tarball of the sources into lib-asan/ with the flags of
# tools/Makevars.asan. Log: out/sanitizers.log. The last line printed is
# "N passed, N failed".
set -euo pipefail

. "$(dirname "$0")/suite-common.sh"
suite_begin sanitizers lib-asan

ASAN_LIB=$(gcc -print-file-name=libasan.so)
if [ ! -e "$ASAN_LIB" ]; then
  echo "sanitizers: no ASan runtime for gcc ($ASAN_LIB)" >&2
  exit 1
fi
ASAN_LIB=$(readlink -f "$ASAN_LIB")

# The load test after installing needs the runtime preloaded too; leaks of
# that short R session are not ours to judge.
suite_install R_MAKEVARS_USER="$ROOT/tools/Makevars.asan" LD_PRELOAD="$ASAN_LIB" \
  ASAN_OPTIONS=detect_leaks=0
suite_runner "$ROOT/tests/testthat"

# C++ code that the tests compile (Rcpp::sourceCpp fixtures, compiled
# regions) is built without the runtime: the compiler, assembler and linker
# leak at exit by design, and a leak report would fail the compile. The
# compiled code itself then runs inside the tested R process.
cat >"$WORK/Makevars.compile" <<'MAKEVARS'
CC = env -u LD_PRELOAD gcc
CXX = env -u LD_PRELOAD g++ -std=gnu++14
CXX11 = env -u LD_PRELOAD g++
CXX14 = env -u LD_PRELOAD g++
CXX17 = env -u LD_PRELOAD g++
CXX20 = env -u LD_PRELOAD g++
MAKEVARS

# ASan exits with 101 on its first report (and LeakSanitizer at exit);
# allocator_may_return_null lets R's own malloc of a huge vector fail into
# R's "cannot allocate vector" error, as without ASan, instead of aborting;
# UBSan's halt_on_error ends the process at its first report with the same
# code. Child processes that tests start inherit the preload: they run under
# ASan as well.
status=0
NOT_CRAN=true R_LIBS="$LIB" \
  R_MAKEVARS_USER="$WORK/Makevars.compile" LD_PRELOAD="$ASAN_LIB" \
  ASAN_OPTIONS="detect_leaks=1:exitcode=101:allocator_may_return_null=1" \
  LSAN_OPTIONS="suppressions=$ROOT/tools/lsan.supp:exitcode=101:print_suppressions=0" \
  UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:exitcode=101" \
  Rscript --vanilla "$WORK/run.R" >"$LOG" 2>&1 || status=$?

grep -E "^(SUMMARY|==[0-9]+==ERROR)|runtime error:" "$LOG" | sort | uniq -c || true
suite_end "$status" 101 "ASan/UBSan reported errors"
