#!/usr/bin/env bash
# Runs the whole testthat suite under valgrind memcheck and fails on any
# invalid read or write, use of uninitialised memory, or definitely or
# possibly lost block. VALGRIND_EXTRA adds options (e.g. --track-origins=yes,
# which doubles the time, to find where an uninitialised value came from).
#
#   bash tools/run-valgrind.sh            (or: make valgrind)
#
# The package is built from a tarball of the sources (never in src/,
# where another build's objects would be reused) into lib-vg/, with the
# normal -O2 -g flags. Log: out/valgrind.log. The last line printed is
# "N passed, N failed"; the exit status is non-zero when a test fails or
# valgrind reports anything.
#
# Debian's R with Rcpp, testthat, callr and processx loaded is clean; the
# only suppressions (tools/valgrind.supp) are for the unit database that
# sf's units package keeps for the session. So every report points at code
# worth reading. Child processes that tests start (callr, Rscript) are not
# traced; forked ones are, and the one test that forks skips under valgrind.
set -euo pipefail

. "$(dirname "$0")/suite-common.sh"
suite_begin valgrind lib-vg
suite_install
suite_runner "$ROOT/tests/testthat"

# --error-exitcode turns any report into a failing exit status; the default
# leak kinds (definite, possible) count as errors with --leak-check=full.
VG="valgrind --error-exitcode=101 --leak-check=full --num-callers=30 --suppressions=$ROOT/tools/valgrind.supp ${VALGRIND_EXTRA:-}"
status=0
NOT_CRAN=true R_LIBS="$LIB" R -d "$VG" --vanilla --no-echo -f "$WORK/run.R" >"$LOG" 2>&1 || status=$?

grep -E "ERROR SUMMARY|definitely lost|possibly lost|Invalid (read|write)|uninitialised" "$LOG" | sort | uniq -c || true
suite_end "$status" 101 "memcheck reported errors"
