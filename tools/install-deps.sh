#!/usr/bin/env bash
# Installs the Debian packages that building, checking, testing and
# benchmarking cobaltWren need. Safe to run again and again: when everything is
# already there it only asks dpkg and returns (about a second).
#
#   bash tools/install-deps.sh            install what is missing
#   bash tools/install-deps.sh --dry-run  list what is missing and let apt-get
#                                         simulate the install (needs no root)
set -euo pipefail

# One package a line; add new needs here.
PACKAGES=(
  # R, its headers and a compiler tool chain
  r-base-dev
  # build and test
  r-cran-rcpp
  r-cran-testthat
  r-cran-withr
  r-cran-roxygen2
  r-cran-pkgbuild
  r-cran-pkgload
  r-cran-callr
  r-cran-vdiffr
  # documents
  r-cran-knitr
  r-cran-rmarkdown
  pandoc
  # other density estimators that the benchmarks compare against
  r-cran-ks
  r-cran-mass
  r-cran-spatstat
  r-cran-spatstat.data
  r-cran-sparr
  # optional integrations: spatial objects, rasters, plots, parallel plans,
  # progress bars, 64-bit integer columns, benchmark timing
  r-cran-sf
  r-cran-terra
  r-cran-ggplot2
  r-cran-future
  r-cran-future.apply
  r-cran-cli
  r-cran-bit64
  r-cran-bench
  # R CMD check --as-cran: PDF compaction, HTML manual check, PDF manual
  qpdf
  tidy
  texlive-latex-base
  texlive-latex-recommended
  texlive-fonts-recommended
  texinfo
  # checkbashisms, which R CMD check runs on the configure script
  devscripts
  # make format / format-check
  clang-format
  # text in the demo plots
  fonts-dejavu-core
  # memory checkers (valgrind; ASan and UBSan runtimes for gcc 12)
  valgrind
  libasan8
  libubsan1
)

dry_run=false
case "${1:-}" in
  --dry-run) dry_run=true ;;
  "") ;;
  *) echo "usage: $0 [--dry-run]" >&2; exit 2 ;;
esac

# dpkg-query prints nothing for a package it has never seen, so anything not
# reported as "installed" is missing.
installed=$(dpkg-query -W -f='${Package} ${db:Status-Status}\n' "${PACKAGES[@]}" 2>/dev/null || true)
missing=()
for pkg in "${PACKAGES[@]}"; do
  if ! grep -qx "$pkg installed" <<<"$installed"; then
    missing+=("$pkg")
  fi
done

if [ "${#missing[@]}" -eq 0 ]; then
  echo "install-deps: all ${#PACKAGES[@]} packages present"
  exit 0
fi

echo "install-deps: missing: ${missing[*]}"

apt_opts=(-y -q --no-install-recommends)
if $dry_run; then
  apt-get -s "${apt_opts[@]}" install "${missing[@]}"
  exit 0
fi

if [ "$(id -u)" -eq 0 ]; then
  sudo=()
elif command -v sudo >/dev/null 2>&1; then
  sudo=(sudo)
else
  echo "install-deps: need root (or sudo) to install: ${missing[*]}" >&2
  exit 1
fi

export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -q </dev/null
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install "${apt_opts[@]}" "${missing[@]}" </dev/null
echo "install-deps: installed ${#missing[@]} packages"
