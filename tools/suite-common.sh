# Shared steps of the scripts that run the test suite against a special
# build of the package (valgrind, sanitizers, gctorture) and of the
# benchmark runner. Sourced, not run; builds on tools/common.sh.
#
#   suite_begin NAME LIBDIR     tools_begin, then sets OUT, LOG (out/NAME.log),
#                               WORK (a temporary directory) and LIB (LIBDIR
#                               under the repository, emptied); builds the
#                               tarball in WORK
#   suite_install [VAR=value ...]
#                               installs that tarball into LIB, with the given
#                               environment (log: out/NAME-install.log)
#   suite_runner PATH           writes WORK/run.R: runs the test file or
#                               directory PATH, prints "N passed, N failed"
#   suite_end STATUS TOOL_CODE TOOL_WORDS
#                               prints the summary line last and exits with
#                               STATUS; TOOL_CODE is the exit status the tool
#                               uses for its own reports

. "$(dirname "${BASH_SOURCE[0]}")/common.sh"

suite_begin() {
  SUITE_NAME=$1
  tools_begin || exit 1
  LIB="$ROOT/$2"
  OUT="$ROOT/out"
  LOG="$OUT/$SUITE_NAME.log"
  mkdir -p "$OUT"
  WORK=$(mktemp -d)
  trap 'rm -rf "$WORK"' EXIT
  rm -rf "$LIB"
  mkdir -p "$LIB"
  # The suites run the tests from the source tree: no vignettes, no manual.
  build_tarball "$WORK" --no-build-vignettes --no-manual || exit 1
}

suite_install() {
  install_tarball "$LIB" "$OUT/$SUITE_NAME-install.log" "$@" || exit 1
}

# The suite runs from a copy of the tests, so that the source tree's
# snapshots are never rewritten or cleaned up by a run.
suite_runner() {
  local path=$1
  if [ -d "$path" ]; then
    cp -R "$path" "$WORK/testthat"
    path=$WORK/testthat
  fi
  cat >"$WORK/run.R" <<RSCRIPT
path <- "$path"
run <- if (dir.exists(path)) testthat::test_dir else testthat::test_file
res <- run(path, package = "cobaltWren", load_package = "installed", reporter = "summary",
           stop_on_failure = FALSE)
df <- as.data.frame(res)
failed <- sum(df\$failed) + sum(df\$error)
cat(sprintf("\n%d passed, %d failed\n", sum(df\$passed), failed))
quit(save = "no", status = if (failed > 0) 1L else 0L)
RSCRIPT
}

suite_end() {
  local status=$1 tool_code=$2 tool_words=$3 summary
  summary=$(grep -E '^[0-9]+ passed, [0-9]+ failed$' "$LOG" | tail -n 1 || true)
  if [ -z "$summary" ]; then
    tail -n 60 "$LOG"
    echo "$SUITE_NAME: the suite did not finish (exit status $status), see $LOG" >&2
    echo "0 passed, 1 failed"
    exit 1
  fi
  if [ "$status" -eq "$tool_code" ]; then
    echo "$SUITE_NAME: $tool_words, see $LOG" >&2
  elif [ "$status" -ne 0 ]; then
    echo "$SUITE_NAME: tests failed (exit status $status), see $LOG" >&2
  fi
  echo "$summary"
  exit "$status"
}
