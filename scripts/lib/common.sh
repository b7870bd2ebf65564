# Shared by the scripts: run from anywhere, work from the repository root,
# install what a fresh Debian 12 lacks, then hand over to the steps.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cd "$ROOT"

# Everything the build, the tools and the tests need, by Debian package name.
PACKAGES=(
  cmake ninja-build g++ python3
  g++-mingw-w64-i686 binutils-mingw-w64-i686
  wine wine32:i386
  libgtest-dev locales
  clang libclang-rt-14-dev
  valgrind python3-serial strace
  util-linux
  fp-compiler fp-units-rtl fp-utils fpc-source
  mono-mcs mono-runtime libmono-i18n-other4.0-cil
  libboost1.81-dev chromium chromium-driver python3-selenium faketime
  python3-jsonschema python3-yaml curl
  wixl msitools
)

missing_packages() {
  local p
  for p in "${PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
      echo "$p"
    fi
  done
  # npm fetches SQLite's sources for the print service's journal (the first
  # configure, cmake/sqlite.cmake); any npm will do, Debian's when there is none.
  command -v npm >/dev/null || echo npm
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
  DEBIAN_FRONTEND=noninteractive apt-get install -y $missing
}

# Runs one step of the build (scripts/lib/steps.py names them), as one
# process, in the repository root.
step() {
  python3 "$ROOT/scripts/lib/steps.py" "$@"
}
