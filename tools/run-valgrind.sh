#!/usr/bin/env bash
# Runs the whole testthat suite under valgrind memcheck and fails on any
# invalid read or write, use of uninitialised memory, or definitely or
# possibly lost block. VALGRIND_EXTRA adds options (e.g. --track-origins=yes,
# which doubles the time, to find where an uninitialised value came from).
#
#   bash tools/run-valgrind.sh            (or: make valgrind)
#
# The package is built from a private copy of the sources (never in src/,
# where another build's objects would be reused) into lib-vg/, with the
# normal -O2 -g flags. Log: out/valgrind.log. The last line printed is
# "N passed, N failed"; the exit status is non-zero when a test fails or
# valgrind reports anything.
#
# No suppressions: Debian's R with Rcpp, testthat, callr and processx
# loaded is clean, so every report points at code worth reading. Child
# processes that tests start (callr, Rscript) are not traced.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
cd "$ROOT"
bash tools/install-deps.sh >/dev/null

LIB="$ROOT/lib-vg"
OUT="$ROOT/out"
LOG="$OUT/valgrind.log"
mkdir -p "$OUT"
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

rsync -a --exclude .git --exclude '*.o' --exclude '*.so' --exclude '/lib-*' --exclude '/out' \
  "$ROOT/" "$WORK/cobaltWren/"
rm -rf "$LIB"
mkdir -p "$LIB"
MAKEFLAGS="-j${JOBS:-2}" R CMD INSTALL --preclean -l "$LIB" "$WORK/cobaltWren" \
  >"$OUT/valgrind-install.log" 2>&1 || { cat "$OUT/valgrind-install.log"; exit 1; }

cat >"$WORK/run.R" <<'RSCRIPT'
res <- testthat::test_dir(Sys.getenv("COBALTWREN_TEST_DIR"), package = "cobaltWren",
                          load_package = "installed", reporter = "summary",
                          stop_on_failure = FALSE)
df <- as.data.frame(res)
failed <- sum(df$failed) + sum(df$error)
cat(sprintf("\n%d passed, %d failed\n", sum(df$passed), failed))
quit(save = "no", status = if (failed > 0) 1L else 0L)
RSCRIPT

# --error-exitcode turns any report into a failing exit status; the default
# leak kinds (definite, possible) count as errors with --leak-check=full.
VG="valgrind --error-exitcode=101 --leak-check=full --num-callers=30 ${VALGRIND_EXTRA:-}"
status=0
NOT_CRAN=true R_LIBS="$LIB" COBALTWREN_TEST_DIR="$ROOT/tests/testthat" \
  R -d "$VG" --vanilla --no-echo -f "$WORK/run.R" >"$LOG" 2>&1 || status=$?

grep -E "ERROR SUMMARY|definitely lost|possibly lost|Invalid (read|write)|uninitialised" "$LOG" | sort | uniq -c || true
summary=$(grep -E '^[0-9]+ passed, [0-9]+ failed$' "$LOG" | tail -n 1 || true)
if [ -z "$summary" ]; then
  tail -n 40 "$LOG"
  echo "valgrind: the suite did not finish (exit status $status), see $LOG" >&2
  echo "0 passed, 1 failed"
  exit 1
fi
if [ "$status" -eq 101 ]; then
  echo "valgrind: memcheck reported errors, see $LOG" >&2
elif [ "$status" -ne 0 ]; then
  echo "valgrind: tests failed (exit status $status), see $LOG" >&2
fi
echo "$summary"
exit "$status"
