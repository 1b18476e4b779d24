#!/usr/bin/env bash
# Installs the Debian packages that building, testing and benchmarking need.
# Idempotent: packages already installed are skipped; apt-get update runs at
# most once, and only when something is missing.
set -euo pipefail

BUILD_PACKAGES=(
  build-essential cmake ninja-build pkg-config ccache
  libgtest-dev libgmock-dev libbenchmark-dev
  nlohmann-json3-dev libfmt-dev
  libzip-dev zlib1g-dev libzopfli-dev
  libexpat1-dev libicu-dev
  libharfbuzz-dev libfreetype-dev
  libpolyclipping-dev
  libcairo2-dev
  libocct-data-exchange-dev libocct-modeling-algorithms-dev libocct-visualization-dev
  libtbb-dev
  libcurl4-openssl-dev
)

# Independent readers and tools the tests use to check our output.
TEST_PACKAGES=(
  python3 python3-ezdxf python3-shapely python3-svgelements python3-meshio python3-numpy
  librsvg2-bin pngcheck admesh assimp-utils lib3mf-dev
  fonts-dejavu-core zsh fish elvish openssl
)

packages=("${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}")
if [[ "${1:-}" == "--build-only" ]]; then
  packages=("${BUILD_PACKAGES[@]}")
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]} == 0)); then
  exit 0
fi

SUDO=""
if [[ $(id -u) -ne 0 ]]; then
  SUDO="sudo"
fi

echo "installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
