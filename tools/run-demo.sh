#!/usr/bin/env bash
# The main job: builds cobaltWren with its vignettes, installs it into a
# private library (lib-plain/ in the repository), so that
# vignette(package = "cobaltWren") lists them, and runs every demo listed in
# demo/00Index, non-interactively. Plots go to out/ (or $COBALTWREN_OUT);
# each demo prints the path of every PNG it writes.
set -euo pipefail

. "$(dirname "${BASH_SOURCE[0]}")/common.sh"
tools_begin

LIB=$ROOT/lib-plain
OUT=${COBALTWREN_OUT:-$ROOT/out}
BUILD=$ROOT/out/demo-build
mkdir -p "$OUT"
OUT=$(cd "$OUT" && pwd)

rm -rf "$BUILD"
echo "== building $PKG $VERSION with its vignettes and installing it into $LIB"
build_tarball "$BUILD" --no-manual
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

echo
echo "== vignette(package = \"$PKG\")"
Rscript -e "
  v <- vignette(package = '$PKG')\$results
  if (!nrow(v)) stop('no vignettes installed')
  for (i in seq_len(nrow(v))) cat(sprintf('  %-10s %s\n', v[i, 'Item'], v[i, 'Title']))
  cat('  in', file.path(find.package('$PKG'), 'doc'), '\n')
" </dev/null
for name in "${demos[@]}"; do
  echo
  echo "== demo(\"$name\")"
  Rscript -e "demo(\"$name\", package = \"$PKG\", ask = FALSE, echo = TRUE)" </dev/null
done
echo
echo "run-demo: ${#demos[@]} demo(s) done; output in $OUT"
