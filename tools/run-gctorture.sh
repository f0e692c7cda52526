#!/usr/bin/env bash
# Runs the garbage-collector torture tests (tests/testthat/test-gctorture.R):
# every path that allocates R objects while calling R functions (both
# predicate kinds, the walk, each failure path) with gctorture(TRUE), i.e.
# a full collection at every allocation, on tiny inputs. An R object that
# the native code forgets to protect is then freed while still in use.
#
#   bash tools/run-gctorture.sh           (or: make gctorture)
#
# The normal suite skips these tests; COBALTWREN_GCTORTURE=true turns them
# on. Built from a private copy of the sources into lib-gct/. Log:
# out/gctorture.log. The last line printed is "N passed, N failed".
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
cd "$ROOT"
bash tools/install-deps.sh >/dev/null

LIB="$ROOT/lib-gct"
OUT="$ROOT/out"
LOG="$OUT/gctorture.log"
mkdir -p "$OUT"
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

rsync -a --exclude .git --exclude '*.o' --exclude '*.so' --exclude '/lib-*' --exclude '/out' \
  "$ROOT/" "$WORK/cobaltWren/"
rm -rf "$LIB"
mkdir -p "$LIB"
MAKEFLAGS="-j${JOBS:-2}" R CMD INSTALL --preclean -l "$LIB" "$WORK/cobaltWren" \
  >"$OUT/gctorture-install.log" 2>&1 || { cat "$OUT/gctorture-install.log"; exit 1; }

cat >"$WORK/run.R" <<'RSCRIPT'
res <- testthat::test_file(Sys.getenv("COBALTWREN_TEST_FILE"), package = "cobaltWren",
                           load_package = "installed", reporter = "summary",
                           stop_on_failure = FALSE)
df <- as.data.frame(res)
failed <- sum(df$failed) + sum(df$error)
cat(sprintf("\n%d passed, %d failed\n", sum(df$passed), failed))
quit(save = "no", status = if (failed > 0) 1L else 0L)
RSCRIPT

status=0
NOT_CRAN=true COBALTWREN_GCTORTURE=true R_LIBS="$LIB" \
  COBALTWREN_TEST_FILE="$ROOT/tests/testthat/test-gctorture.R" \
  Rscript --vanilla "$WORK/run.R" >"$LOG" 2>&1 || status=$?

summary=$(grep -E '^[0-9]+ passed, [0-9]+ failed$' "$LOG" | tail -n 1 || true)
if [ -z "$summary" ]; then
  tail -n 40 "$LOG"
  echo "gctorture: the tests did not finish (exit status $status), see $LOG" >&2
  echo "0 passed, 1 failed"
  exit 1
fi
[ "$status" -eq 0 ] || echo "gctorture: tests failed (exit status $status), see $LOG" >&2
echo "$summary"
exit "$status"
