#!/usr/bin/env bash
# The main job: installs cobaltWren into a private library (lib-plain/ in the
# repository) and runs every demo listed in demo/00Index, non-interactively.
# Plots go to out/ (or $COBALTWREN_OUT); each demo prints the path of every
# PNG it writes.
set -euo pipefail

. "$(dirname "${BASH_SOURCE[0]}")/common.sh"
tools_begin

LIB=$ROOT/lib-plain
OUT=${COBALTWREN_OUT:-$ROOT/out}
BUILD=$ROOT/out/demo-build
mkdir -p "$OUT"
OUT=$(cd "$OUT" && pwd)

rm -rf "$BUILD"
echo "== building and installing $PKG $VERSION into $LIB"
build_tarball "$BUILD" --no-manual --no-build-vignettes
install_tarball "$LIB" "$BUILD/install.log"

# Demo names: the first word of every entry line of demo/00Index.
mapfile -t demos < <(awk 'NF && $0 !~ /^[[:space:]]/ { print $1 }' demo/00Index)
if [ "${#demos[@]}" -eq 0 ]; then
  echo "run-demo: no demos listed in demo/00Index" >&2
  exit 1
fi

export R_LIBS="$LIB${R_LIBS:+:$R_LIBS}"
export COBALTWREN_OUT="$OUT"
cd "$OUT"
for name in "${demos[@]}"; do
  echo
  echo "== demo(\"$name\")"
  Rscript -e "demo(\"$name\", package = \"$PKG\", ask = FALSE, echo = TRUE)" </dev/null
done
echo
echo "run-demo: ${#demos[@]} demo(s) done; output in $OUT"
