# Shared steps of the scripts that run the test suite against a special
# build of the package (valgrind, sanitizers, gctorture). Sourced, not run.
#
#   suite_begin NAME LIBDIR     sets ROOT, OUT, LOG (out/NAME.log), WORK, LIB;
#                               copies the sources to WORK/cobaltWren
#   suite_install [VAR=value ...]
#                               R CMD INSTALL of that copy into LIB, with the
#                               given environment
#   suite_runner PATH           writes WORK/run.R: runs the test file or
#                               directory PATH, prints "N passed, N failed"
#   suite_end STATUS TOOL_CODE TOOL_WORDS
#                               prints the summary line last and exits with
#                               STATUS; TOOL_CODE is the exit status the tool
#                               uses for its own reports

suite_begin() {
  SUITE_NAME=$1
  ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
  cd "$ROOT"
  bash tools/install-deps.sh >/dev/null
  LIB="$ROOT/$2"
  OUT="$ROOT/out"
  LOG="$OUT/$SUITE_NAME.log"
  mkdir -p "$OUT"
  WORK=$(mktemp -d)
  trap 'rm -rf "$WORK"' EXIT
  # A private copy: a build in src/ would reuse another flavour's objects.
  mkdir -p "$WORK/cobaltWren"
  tar -C "$ROOT" --exclude=./.git --exclude='*.o' --exclude='*.so' --exclude='./lib-*' \
    --exclude=./out --exclude=./src/Makevars -cf - . | tar -C "$WORK/cobaltWren" -xf -
  rm -rf "$LIB"
  mkdir -p "$LIB"
}

suite_install() {
  env MAKEFLAGS="-j${JOBS:-2}" "$@" R CMD INSTALL --preclean -l "$LIB" "$WORK/cobaltWren" \
    >"$OUT/$SUITE_NAME-install.log" 2>&1 || { cat "$OUT/$SUITE_NAME-install.log"; exit 1; }
}

suite_runner() {
  cat >"$WORK/run.R" <<RSCRIPT
path <- "$1"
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
