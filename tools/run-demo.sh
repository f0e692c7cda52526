#!/usr/bin/env bash
# The main job: installs cobaltWren into a private library (lib-plain/ in the
# repository) and runs every demo listed in demo/00Index, non-interactively.
# Plots go to out/ (or $COBALTWREN_OUT); each demo prints the path of every
# PNG it writes.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$ROOT"

bash tools/install-deps.sh

# Compile the package's sources in parallel: installing is most of the time.
export MAKEFLAGS="${MAKEFLAGS:--j3}"

PKG=$(sed -n 's/^Package:[[:space:]]*//p' DESCRIPTION)
VERSION=$(sed -n 's/^Version:[[:space:]]*//p' DESCRIPTION)
LIB=$ROOT/lib-plain
OUT=${COBALTWREN_OUT:-$ROOT/out}
BUILD=$ROOT/out/demo-build
mkdir -p "$LIB" "$OUT"
OUT=$(cd "$OUT" && pwd)

# Install from a built tarball rather than from the source directory, so that
# no object files are left in src/.
rm -rf "$BUILD"
mkdir -p "$BUILD"
echo "== building and installing $PKG $VERSION into $LIB"
(cd "$BUILD" && R CMD build --no-manual --no-build-vignettes "$ROOT" </dev/null >build.log 2>&1) \
  || { cat "$BUILD/build.log"; echo "run-demo: R CMD build failed" >&2; exit 1; }
R CMD INSTALL --preclean -l "$LIB" "$BUILD/${PKG}_${VERSION}.tar.gz" </dev/null >"$BUILD/install.log" 2>&1 \
  || { tail -n 50 "$BUILD/install.log"; echo "run-demo: R CMD INSTALL failed" >&2; exit 1; }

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
