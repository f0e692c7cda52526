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
# Built from a private copy of the sources into lib-asan/ with the flags of
# tools/Makevars.asan. Log: out/sanitizers.log. The last line printed is
# "N passed, N failed".
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
cd "$ROOT"
bash tools/install-deps.sh >/dev/null

LIB="$ROOT/lib-asan"
OUT="$ROOT/out"
LOG="$OUT/sanitizers.log"
mkdir -p "$OUT"
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

ASAN_LIB=$(gcc -print-file-name=libasan.so)
if [ ! -e "$ASAN_LIB" ]; then
  echo "sanitizers: no ASan runtime for gcc ($ASAN_LIB)" >&2
  exit 1
fi
ASAN_LIB=$(readlink -f "$ASAN_LIB")

rsync -a --exclude .git --exclude '*.o' --exclude '*.so' --exclude '/lib-*' --exclude '/out' \
  "$ROOT/" "$WORK/cobaltWren/"
rm -rf "$LIB"
mkdir -p "$LIB"
# The load test after installing needs the runtime preloaded too; leaks of
# that short R session are not ours to judge.
MAKEFLAGS="-j${JOBS:-2}" R_MAKEVARS_USER="$ROOT/tools/Makevars.asan" \
  LD_PRELOAD="$ASAN_LIB" ASAN_OPTIONS=detect_leaks=0 \
  R CMD INSTALL --preclean -l "$LIB" "$WORK/cobaltWren" \
  >"$OUT/sanitizers-install.log" 2>&1 || { cat "$OUT/sanitizers-install.log"; exit 1; }

cat >"$WORK/run.R" <<'RSCRIPT'
res <- testthat::test_dir(Sys.getenv("COBALTWREN_TEST_DIR"), package = "cobaltWren",
                          load_package = "installed", reporter = "summary",
                          stop_on_failure = FALSE)
df <- as.data.frame(res)
failed <- sum(df$failed) + sum(df$error)
cat(sprintf("\n%d passed, %d failed\n", sum(df$passed), failed))
quit(save = "no", status = if (failed > 0) 1L else 0L)
RSCRIPT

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
NOT_CRAN=true R_LIBS="$LIB" COBALTWREN_TEST_DIR="$ROOT/tests/testthat" \
  R_MAKEVARS_USER="$WORK/Makevars.compile" LD_PRELOAD="$ASAN_LIB" \
  ASAN_OPTIONS="detect_leaks=1:exitcode=101:allocator_may_return_null=1" \
  LSAN_OPTIONS="suppressions=$ROOT/tools/lsan.supp:exitcode=101:print_suppressions=0" \
  UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:exitcode=101" \
  Rscript --vanilla "$WORK/run.R" >"$LOG" 2>&1 || status=$?

grep -E "^(SUMMARY|==[0-9]+==ERROR)|runtime error:" "$LOG" | sort | uniq -c || true
summary=$(grep -E '^[0-9]+ passed, [0-9]+ failed$' "$LOG" | tail -n 1 || true)
if [ -z "$summary" ]; then
  tail -n 60 "$LOG"
  echo "sanitizers: the suite did not finish (exit status $status), see $LOG" >&2
  echo "0 passed, 1 failed"
  exit 1
fi
if [ "$status" -eq 101 ]; then
  echo "sanitizers: ASan/UBSan reported errors, see $LOG" >&2
elif [ "$status" -ne 0 ]; then
  echo "sanitizers: tests failed (exit status $status), see $LOG" >&2
fi
echo "$summary"
exit "$status"
