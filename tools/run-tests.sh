#!/usr/bin/env bash
# The test command: builds the package tarball and runs `R CMD check --as-cran`
# on it (offline), with the full testthat suite (NOT_CRAN=true).
#
# Fails (exit 1) on any ERROR or WARNING of the check, on any failed test, and
# when the run wrote or changed a snapshot under tests/testthat/_snaps (the
# installed testthat writes a missing snapshot without failing, so that has to
# be caught here). The check's NOTEs are printed for review. The last line is
# always `N passed, N failed`, counting testthat's results.
#
# Everything is written under out/check/ (or $COBALTWREN_CHECK_DIR), never into
# the source tree.
set -uo pipefail

. "$(dirname "${BASH_SOURCE[0]}")/common.sh"
tools_begin || { echo "0 passed, 1 failed"; exit 1; }

OUT=${COBALTWREN_CHECK_DIR:-$ROOT/out/check}
RCHECK=$OUT/$PKG.Rcheck

rm -rf "$OUT"
mkdir -p "$OUT"
cd "$OUT"

finish() {   # finish <passed> <failed> <exit code>
  echo "$1 passed, $2 failed"
  exit "$3"
}

echo "== R CMD build ($PKG $VERSION) in $OUT"
build_tarball "$OUT" --no-manual || finish 0 1 1

echo "== R CMD check --as-cran $(basename "$TARBALL")"
# Offline: no CRAN database look-ups, no clock check against a time server.
# R_RD4PDF: the PDF manual with the fonts of texlive-fonts-recommended.
_R_CHECK_CRAN_INCOMING_REMOTE_=false \
_R_CHECK_SYSTEM_CLOCK_=false \
R_RD4PDF="times,hyper" \
NOT_CRAN=true \
  R CMD check --as-cran "$TARBALL" </dev/null 2>&1 | tee check.out
check_rc=${PIPESTATUS[0]}

LOG=$RCHECK/00check.log
failed=0

# ---- the check's verdict -------------------------------------------------
# Every "* checking ..." line opens a block; a block ends in OK, NOTE, WARNING
# or ERROR, either on its own first line or on a later line of its own.
print_blocks() {   # print_blocks <NOTE|WARNING|ERROR> <log>
  awk -v want="$1" '
    function flush() { if (status == want) printf "%s", text; text = ""; status = "" }
    /^\* / { flush(); text = $0 "\n"
             if (match($0, /(OK|NOTE|WARNING|ERROR)$/)) status = substr($0, RSTART)
             next }
    /^Status:/ { flush(); next }
    { text = text $0 "\n"
      if (status == "" && match($0, /^ *(\[[^]]*\] *)?(OK|NOTE|WARNING|ERROR)$/)) {
        s = $0; sub(/^.* /, "", s); sub(/^ */, "", s); status = s } }
    END { flush() }' "$2"
}

if [ ! -f "$LOG" ] || ! grep -q '^Status:' "$LOG"; then
  echo "run-tests: R CMD check did not finish (exit $check_rc); no Status line in $LOG" >&2
  failed=1
  n_err=1; n_warn=0; n_note=0
else
  status_line=$(grep '^Status:' "$LOG" | tail -n 1)
  count_of() { sed -n "s/.*[^0-9]\([0-9][0-9]*\) $1.*/\1/p" <<<"$status_line" | head -n 1; }
  n_err=$(count_of ERROR);   n_err=${n_err:-0}
  n_warn=$(count_of WARNING); n_warn=${n_warn:-0}
  n_note=$(count_of NOTE);   n_note=${n_note:-0}
fi

echo
echo "== check summary: $n_err ERROR, $n_warn WARNING, $n_note NOTE (check exit $check_rc)"
if [ -f "$LOG" ]; then
  for kind in ERROR WARNING NOTE; do
    blocks=$(print_blocks "$kind" "$LOG")
    if [ -n "$blocks" ]; then
      echo "-- ${kind}s:"
      printf '%s\n' "$blocks"
    fi
  done
fi
if [ -f "$LOG" ] && grep -q "can be installed .*ERROR$" "$LOG" && [ -f "$RCHECK/00install.out" ]; then
  echo "-- end of $RCHECK/00install.out:"
  tail -n 40 "$RCHECK/00install.out"
fi
if [ "$n_err" -gt 0 ] || [ "$n_warn" -gt 0 ]; then
  failed=1
fi
if [ "$check_rc" -ne 0 ]; then
  failed=1
fi

# ---- snapshots -------------------------------------------------------------
# R CMD check runs the tests in a copy of tests/; anything that differs there
# afterwards was written by the run.
SRC_SNAPS=$ROOT/tests/testthat/_snaps
RUN_SNAPS=$RCHECK/tests/testthat/_snaps
if [ -d "$RUN_SNAPS" ]; then
  snap_changes=$(cd "$RUN_SNAPS" && find . -type f | sort | while read -r f; do
    if [ ! -f "$SRC_SNAPS/$f" ]; then
      echo "created: tests/testthat/_snaps/${f#./}"
    elif ! cmp -s "$f" "$SRC_SNAPS/$f"; then
      echo "changed: tests/testthat/_snaps/${f#./}"
    fi
  done)
  if [ -n "$snap_changes" ]; then
    echo
    echo "== the test run wrote snapshots (failing; review them in $RUN_SNAPS):"
    printf '%s\n' "$snap_changes"
    failed=1
  fi
fi
if [ -d "$SRC_SNAPS" ]; then
  (cd "$SRC_SNAPS" && find . -type f | sort) | while read -r f; do
    [ -f "$RUN_SNAPS/$f" ] || echo "note: snapshot not kept by the run: tests/testthat/_snaps/${f#./}"
  done
fi

# ---- testthat's counts -------------------------------------------------------
ROUT=""
for f in "$RCHECK/tests/testthat.Rout.fail" "$RCHECK/tests/testthat.Rout"; do
  if [ -f "$f" ]; then ROUT=$f; break; fi
done
summary=""
if [ -n "$ROUT" ]; then
  summary=$(grep -Eo '\[ FAIL [0-9]+ \| WARN [0-9]+ \| SKIP [0-9]+ \| PASS [0-9]+ \]' "$ROUT" | tail -n 1)
fi
if [ -z "$summary" ]; then
  echo
  echo "run-tests: the tests did not run (no testthat summary in ${ROUT:-$RCHECK/tests})" >&2
  [ -n "$ROUT" ] && tail -n 40 "$ROUT"
  finish 0 1 1
fi
read -r n_fail n_twarn n_skip n_pass < <(sed -E 's/\[ FAIL ([0-9]+) \| WARN ([0-9]+) \| SKIP ([0-9]+) \| PASS ([0-9]+) \]/\1 \2 \3 \4/' <<<"$summary")

if [ "$ROUT" = "$RCHECK/tests/testthat.Rout.fail" ]; then
  echo
  echo "== test output ($ROUT):"
  sed -n '/^> test_check/,$p' "$ROUT" | tail -n 200
fi
echo
echo "== testthat: $summary  (output: $ROUT)"
if [ "$n_skip" -gt 0 ] || [ "$n_twarn" -gt 0 ]; then
  echo "   skips and warnings are listed in that file"
fi
if [ "$n_fail" -gt 0 ]; then
  failed=1
fi

if [ "$failed" -ne 0 ]; then
  echo "run-tests: FAILED (see above; full log: $LOG)"
else
  echo "run-tests: OK"
fi
finish "$n_pass" "$n_fail" "$failed"
