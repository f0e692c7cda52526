# Steps that every runner under tools/ shares. Sourced, not run.
#
#   tools_begin             sets ROOT (the repository, also made the working
#                           directory), PKG and VERSION (from DESCRIPTION);
#                           installs what is missing of the Debian packages
#                           (tools/install-deps.sh, quiet when all are there);
#                           exports a UTF-8 locale and MAKEFLAGS=-j3 unless
#                           the caller set them. Returns 1 when the install
#                           fails.
#   build_tarball DIR [ARG ...]
#                           R CMD build of ROOT inside DIR with the given
#                           options (log: DIR/build.log); sets TARBALL.
#                           Prints the log and returns 1 when it fails.
#   install_tarball LIB LOG [VAR=value ...]
#                           R CMD INSTALL of TARBALL into LIB (made if
#                           missing), in the given environment; prints the
#                           end of LOG and returns 1 when it fails.
#
# Installing from a tarball, never from the source directory, keeps object
# files out of src/, where a later build of another flavour would reuse them.

tools_begin() {
  ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
  cd "$ROOT" || return 1
  PKG=$(sed -n 's/^Package:[[:space:]]*//p' DESCRIPTION)
  VERSION=$(sed -n 's/^Version:[[:space:]]*//p' DESCRIPTION)
  # Compiling is most of the time of every run.
  export MAKEFLAGS="${MAKEFLAGS:--j3}"
  # The package is UTF-8 (DESCRIPTION's Encoding); without any locale in the
  # environment R would run in plain ASCII.
  if [ -z "${LC_ALL:-}" ] && [ -z "${LANG:-}" ]; then
    export LANG=C.UTF-8
  fi
  local deps
  if ! deps=$(bash tools/install-deps.sh 2>&1); then
    printf '%s\n' "$deps"
    echo "$(basename "$0"): installing the Debian packages failed" >&2
    return 1
  fi
  grep -q 'all .* packages present' <<<"$deps" || printf '%s\n' "$deps"
}

build_tarball() {
  local dir=$1
  shift
  mkdir -p "$dir"
  if ! (cd "$dir" && R CMD build "$@" "$ROOT" </dev/null >build.log 2>&1); then
    cat "$dir/build.log"
    echo "$(basename "$0"): R CMD build failed" >&2
    return 1
  fi
  TARBALL=$dir/${PKG}_${VERSION}.tar.gz
  if [ ! -f "$TARBALL" ]; then
    cat "$dir/build.log"
    echo "$(basename "$0"): R CMD build made no $TARBALL" >&2
    return 1
  fi
}

install_tarball() {
  local lib=$1 log=$2
  shift 2
  mkdir -p "$lib"
  if ! env "$@" R CMD INSTALL --preclean -l "$lib" "$TARBALL" </dev/null >"$log" 2>&1; then
    tail -n 50 "$log"
    echo "$(basename "$0"): R CMD INSTALL failed (log: $log)" >&2
    return 1
  fi
}
