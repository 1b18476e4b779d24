#!/usr/bin/env bash
# Installs the Debian packages that building, testing and benchmarking need.
# Idempotent: packages already installed are skipped; apt-get update runs at
# most once, and only when something is missing.
set -euo pipefail

BUILD_PACKAGES=(
  build-essential cmake ninja-build pkg-config ccache lld clang-format-14
  libgtest-dev libgmock-dev libbenchmark-dev
  nlohmann-json3-dev libfmt-dev
  libzip-dev zlib1g-dev
  libexpat1-dev libicu-dev
  libharfbuzz-dev libfreetype-dev
  libpolyclipping-dev
  libcairo2-dev
  libocct-data-exchange-dev libocct-modeling-algorithms-dev libocct-visualization-dev
  libtbb-dev
  libcurl4-openssl-dev
  libcgal-dev libboost-dev libgmp-dev libmpfr-dev
)

# Independent readers and tools the tests use to check our output.
TEST_PACKAGES=(
  python3 python3-ezdxf python3-shapely python3-svgelements python3-meshio python3-numpy
  librsvg2-bin pngcheck admesh assimp-utils lib3mf-dev nodejs unzip
  fonts-dejavu-core zsh fish elvish openssl
)

packages=("${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}")
if [[ "${1:-}" == "--build-only" ]]; then
  packages=("${BUILD_PACKAGES[@]}")
fi

installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"
}

missing=()
for p in "${packages[@]}"; do
  installed "$p" || missing+=("$p")
done

SUDO=""
if [[ $(id -u) -ne 0 ]]; then
  SUDO="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
updated=0
apt_install() {
  echo "installing: $*"
  if ((updated == 0)); then
    $SUDO apt-get update -qq
    updated=1
  fi
  $SUDO apt-get install -y -qq --no-install-recommends "$@"
}

if ((${#missing[@]} > 0)); then
  apt_install "${missing[@]}"
fi

if [[ "${1:-}" == "--build-only" ]]; then
  exit 0
fi

# The glTF validator the interop tests run, at the version pinned in
# tests/node/package-lock.json; installed once. The npm registry may be out of
# reach (CI has no network beyond Debian's mirror): then the tests that need
# the validator skip, and nothing else depends on it.
node_dir="$(cd "$(dirname "$0")/.." && pwd)/tests/node"
registry_reachable() {
  timeout 10 bash -c 'exec 3<>/dev/tcp/registry.npmjs.org/443' 2>/dev/null
}
if [[ ! -d "$node_dir/node_modules/gltf-validator" ]] && ! registry_reachable; then
  echo "note: the npm registry is out of reach; the glTF validator checks will skip"
elif [[ ! -d "$node_dir/node_modules/gltf-validator" ]]; then
  if ! command -v npm >/dev/null 2>&1; then
    apt_install npm || true
  fi
  if command -v npm >/dev/null 2>&1; then
    echo "installing the npm packages of $node_dir"
    if ! timeout 300 npm ci --prefix "$node_dir" --no-audit --no-fund --loglevel=error; then
      rm -rf "$node_dir/node_modules"
      echo "note: the npm registry is out of reach; the glTF validator checks will skip"
    fi
  else
    echo "note: npm is not available; the glTF validator checks will skip"
  fi
fi
