#!/usr/bin/env bash
# Runs the garbage-collector torture tests (tests/testthat/test-robust-gctorture.R):
# every path that allocates R objects while calling R functions (both
# predicate kinds, the walk, each failure path) with gctorture(TRUE), i.e.
# a full collection at every allocation, on tiny inputs. An R object that
# the native code forgets to protect is then freed while still in use.
#
#   bash tools/run-gctorture.sh           (or: make gctorture)
#
# The normal suite skips these tests; COBALTWREN_GCTORTURE=true turns them
# on. Built from a tarball of the sources into lib-gct/. Log:
# out/gctorture.log. The last line printed is "N passed, N failed".
set -euo pipefail

. "$(dirname "$0")/suite-common.sh"
suite_begin gctorture lib-gct
suite_install
suite_runner "$ROOT/tests/testthat/test-robust-gctorture.R"

status=0
NOT_CRAN=true COBALTWREN_GCTORTURE=true R_LIBS="$LIB" Rscript --vanilla "$WORK/run.R" >"$LOG" 2>&1 || status=$?

suite_end "$status" -1 "unused"
