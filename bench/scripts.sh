# Shared by bench/run.sh and experiments/run.sh (sourced from the package's
# top directory): run_scripts DIR MODE SKIP... runs every R script of DIR
# but the SKIP ones (file names), with MODE (--quick or nothing) as its
# argument, after one line naming R and the cobaltWren it uses. A script
# that fails is reported and the others still run; the names of the failed
# ones are left in $failed.
failed=""
run_scripts() {
  dir=$1
  mode=$2
  shift 2
  Rscript -e 'cat(R.version.string, "| cobaltWren", format(packageVersion("cobaltWren")), "from",
                  dirname(system.file(package = "cobaltWren")), "\n")' || exit 1
  for script in "$dir"/*.R; do
    skip=""
    for name in "$@"; do [ "$script" = "$dir/$name" ] && skip=yes; done
    [ -n "$skip" ] && continue
    if [ "$script" = bench/versus.R ] && [ -z "$COBALTWREN_BASELINE_LIB" ]; then
      echo
      echo "== $script: skipped (set COBALTWREN_BASELINE_LIB to compare with another build)"
      continue
    fi
    echo
    echo "== $script"
    Rscript "$script" $mode || failed="$failed $(basename "$script")"
  done
}
