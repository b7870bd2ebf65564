# Shared by scripts/build, scripts/test and scripts/demo: run from anywhere,
# work from the repository root, install what a fresh Debian 12 lacks.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cd "$ROOT"

JOBS="${JOBS:-$(nproc 2>/dev/null || echo 2)}"

# Everything the build, the tools and the tests need, by Debian package name.
PACKAGES=(
  cmake make g++ python3
  g++-mingw-w64-i686 binutils-mingw-w64-i686
  wine wine32:i386
  libgtest-dev
)

missing_packages() {
  local p
  for p in "${PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
      echo "$p"
    fi
  done
}

install_dependencies() {
  local missing
  missing="$(missing_packages)"
  [ -z "$missing" ] && return 0
  if [ "$(id -u)" != 0 ]; then
    echo "missing packages (run as root to install them): $missing" >&2
    exit 1
  fi
  echo "installing: $missing"
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    dpkg --add-architecture i386
  fi
  apt-get update
  # shellcheck disable=SC2086
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends $missing
}

build_all() {
  local werror=OFF
  [ -n "${CI:-}" ] && werror=ON
  cmake --preset win32 -DKELVORA_WERROR=$werror >/dev/null
  cmake --build --preset win32 -j "$JOBS"
  mkdir -p dist/win32
  local f
  for f in build/win32/link/Tamblin.dll build/win32/receipt/Kelvora.dll; do
    [ -f "$f" ] && cp -f "$f" dist/win32/
  done
  cmake --preset native -DKELVORA_WERROR=$werror >/dev/null
  cmake --build --preset native -j "$JOBS"
}
