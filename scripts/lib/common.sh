# Shared by scripts/build, scripts/test and scripts/demo: run from anywhere,
# work from the repository root, install what a fresh Debian 12 lacks.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cd "$ROOT"

JOBS="${JOBS:-$(nproc 2>/dev/null || echo 2)}"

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

# Configures build/NAME by its preset (further arguments go to cmake). A tree
# that an older checkout made with another generator is made anew: cmake
# refuses to switch a tree's generator.
configure_tree() {
  local name="$1"
  shift
  renew_tree "$name"
  cmake --preset "$name" "$@" >/dev/null
}

renew_tree() {
  local cache="build/$1/CMakeCache.txt"
  if [ -f "$cache" ] && ! grep -qx 'CMAKE_GENERATOR:INTERNAL=Ninja' "$cache"; then
    rm -rf "build/$1"
  fi
}

# Both builds; the Windows one installs what a shop receives into dist/win32
# (a file that the build did not make fails it). Warnings are errors.
build_all() {
  configure_tree win32
  configure_tree native
  build_configured
}

# build_all once both trees are configured.
build_configured() {
  # The two trees side by side: each waits on a few long compiles (the
  # service's HTTP code above all) that the other's work can fill in around.
  local win32=0 native=0 pid
  cmake --build --preset win32 -j "$JOBS" &
  pid=$!
  cmake --build --preset native -j "$JOBS" || native=$?
  wait "$pid" || win32=$?
  if [ "$win32" != 0 ] || [ "$native" != 0 ]; then
    echo "build failed: win32 status $win32, native status $native" >&2
    return 1
  fi
  cmake --install build/win32 >/dev/null
}

# The Python that the native build found (Debian's): the one every script
# and test runs.
build_python() {
  local python cache="$ROOT/build/native/CMakeCache.txt"
  # Given on the command line, or found (which CMake keeps as an internal).
  python=$(sed -n 's/^Python3_EXECUTABLE:[A-Z]*=//p' "$cache" 2>/dev/null)
  [ -n "$python" ] || python=$(sed -n 's/^_Python3_EXECUTABLE:[A-Z]*=//p' "$cache" 2>/dev/null)
  if [ -z "$python" ]; then
    echo "no Python in build/native: configure the native build first (scripts/build)" >&2
    return 1
  fi
  echo "$python"
}

# The release archive and the Windows Installer package from dist/win32/
# into folder $1, both stamped with the time of the last commit (or
# SOURCE_DATE_EPOCH when set), and SHA256SUMS of the two beside them.
package_release() {
  local epoch version python
  epoch=$(release_epoch)
  version=$(sed -n 's/^project(kelvora VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
  python="$(build_python)"
  "$python" scripts/lib/package.py --source . --dist dist/win32 --epoch "$epoch" \
    --out "$1/kelvora-$version-win32.zip"
  "$python" scripts/lib/msi.py --source . --dist dist/win32 --epoch "$epoch" --out "$1/kelvora-$version.msi"
  (cd "$1" && sha256sum "kelvora-$version-win32.zip" "kelvora-$version.msi" >SHA256SUMS.partial &&
    mv SHA256SUMS.partial SHA256SUMS)
}

# The delivered files, the tools and the release archive built twice in
# folders of different names: every byte must be the same. A clean checkout
# (as in CI) is one of the two, its build done already; the other is a copy
# of what git tracks, in $REPRODUCIBLE_WORK (a fresh folder that the caller
# makes, one a run: the steps that build and compare the copies run in
# processes of their own). A checkout with changes is compared as two copies.
reproducible_trees() {
  if [ -z "$(git status --porcelain 2>/dev/null)" ]; then
    echo "$REPRODUCIBLE_WORK/here $REPRODUCIBLE_WORK/copy"
  else
    echo "$REPRODUCIBLE_WORK/first $REPRODUCIBLE_WORK/second"
  fi
}

release_epoch() {
  echo "${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null || echo 1767225600)}"
}

# The copies of reproducible_trees, each built and packaged (the checkout
# itself is packaged by compare_builds, once its own build is done).
build_copies() {
  local tree epoch
  epoch=$(release_epoch)
  for tree in $(reproducible_trees); do
    [ "$(basename "$tree")" = here ] && continue
    rm -rf "$tree"
    mkdir -p "$tree"
    git ls-files -z | xargs -0 cp --parents -t "$tree"
    (cd "$tree" && configure_tree win32 &&
      cmake --build --preset win32 -j "$JOBS" >/dev/null &&
      cmake --install build/win32 >/dev/null &&
      SOURCE_DATE_EPOCH=$epoch package_release out >/dev/null)
  done
}

compare_builds() {
  local trees
  read -r -a trees <<<"$(reproducible_trees)"
  if [ "$(basename "${trees[0]}")" = here ]; then
    [ -f dist/win32/Kelvora.dll ] || { echo "no dist/win32: build first" >&2; return 1; }
    mkdir -p "${trees[0]}"
    SOURCE_DATE_EPOCH=$(release_epoch) package_release "${trees[0]}/out" >/dev/null
    ln -sfn "$ROOT/dist" "${trees[0]}/dist"
  fi
  if ! diff -r "${trees[0]}/dist/win32" "${trees[1]}/dist/win32" || ! diff -r "${trees[0]}/out" "${trees[1]}/out"; then
    echo "the two builds differ" >&2
    return 1
  fi
  echo "reproducible build: $(cd "${trees[1]}/out" && echo *) and $(find "${trees[1]}/dist/win32" -type f | wc -l) files the same from two builds"
}

# Every tree configured, so that their builds can start side by side (the
# sanitizer build takes its Python from the native one).
configure_trees() {
  local status=0 win32 fuzz
  configure_tree win32 &
  win32=$!
  configure_tree fuzz &
  fuzz=$!
  configure_tree native || status=1
  wait "$win32" || status=1
  wait "$fuzz" || status=1
  [ "$status" = 0 ]
  configure_sanitized
}

# The native unit and end-to-end tests again, built with AddressSanitizer and
# UndefinedBehaviorSanitizer (the Wine and host tests run in the ordinary
# build only, which carries the standard library's assertions).
configure_sanitized() {
  local python
  python="$(build_python)"
  renew_tree asan
  mkdir -p build/asan
  # Python can load the sanitized libraries only with the runtime preloaded;
  # the interpreter's own allocations are not ours to leak-check.
  cat >build/asan/python3 <<EOF
#!/bin/sh
export LD_PRELOAD="$(g++ -print-file-name=libasan.so)\${LD_PRELOAD:+:\$LD_PRELOAD}"
export ASAN_OPTIONS="\${ASAN_OPTIONS:+\$ASAN_OPTIONS:}detect_leaks=0"
exec "$python" "\$@"
EOF
  chmod +x build/asan/python3
  cmake --preset asan -DPython3_EXECUTABLE="$ROOT/build/asan/python3" >/dev/null
}

# Any sanitizer report fails the run, even one from a helper process whose
# exit a test would not notice. Arguments go to ctest.
test_sanitized() {
  local reports="$ROOT/build/asan/sanitizer-reports" failed=0 f
  rm -rf "$reports"
  mkdir -p "$reports"
  ASAN_OPTIONS="log_path=$reports/asan" UBSAN_OPTIONS="log_path=$reports/ubsan" \
    ctest --preset asan -j "$JOBS" "$@" || failed=1
  for f in "$reports"/*; do
    [ -e "$f" ] || continue
    echo "== sanitizer report $f" >&2
    head -n 100 "$f" >&2
    failed=1
  done
  [ "$failed" = 0 ]
}

# Every fuzz target under libFuzzer for $1 seconds (default 20), all side by
# side, each with its own log in build/fuzz/NAME.log; prints each one's
# executions and rate from libFuzzer's final statistics. New inputs collect
# in build/fuzz/corpus/, beside the seeds; an input that fails a check is
# kept in build/fuzz/crashes/ and fails the run.
fuzz_side_by_side() {
  local seconds="${1:-20}" harness log failed=0 execs rate list=build/fuzz/tests/fuzz/fuzzers.txt
  local -a harnesses
  local -A pids=()
  # The fuzz targets, each built as build/fuzz/tests/fuzz/fuzz_NAME, as the
  # fuzz tree's configure names them.
  if [ ! -s "$list" ]; then
    echo "no $list: configure the fuzz tree first (cmake --preset fuzz)" >&2
    return 1
  fi
  mapfile -t harnesses <"$list"
  mkdir -p build/fuzz/crashes
  # An interrupted run stops the fuzzers that it started, and only those.
  trap 'kill "${pids[@]}" 2>/dev/null; exit 130' INT TERM
  for harness in "${harnesses[@]}"; do
    mkdir -p "build/fuzz/corpus/$harness"
    # A smaller quarantine keeps memory modest on a small machine; 10 s for
    # one input is a hang, never a slow case. Slow inputs (a wait that runs
    # to the per-wait byte limit) get less of the time than quick ones.
    ASAN_OPTIONS="quarantine_size_mb=64${ASAN_OPTIONS:+:$ASAN_OPTIONS}" \
      "build/fuzz/tests/fuzz/fuzz_$harness" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=1024 \
      -entropic_scale_per_exec_time=1 -print_final_stats=1 -artifact_prefix="build/fuzz/crashes/$harness-" \
      "build/fuzz/corpus/$harness" "build/fuzz/tests/fuzz/seeds/$harness" >"build/fuzz/$harness.log" 2>&1 &
    pids[$harness]=$!
  done
  for harness in "${harnesses[@]}"; do
    log="build/fuzz/$harness.log"
    if wait "${pids[$harness]}"; then
      execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
      rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
      echo "fuzz_$harness: ${execs:-?} executions, ${rate:-?} a second," \
        "corpus of $(ls "build/fuzz/corpus/$harness" | wc -l) inputs"
    else
      tail -n 60 "$log" >&2
      echo "fuzz_$harness failed: the input is in build/fuzz/crashes/, the log in $log" >&2
      failed=1
    fi
  done
  trap - INT TERM
  [ "$failed" = 0 ]
}

run_fuzzers() {
  configure_tree fuzz
  cmake --build --preset fuzz -j "$JOBS"
  fuzz_side_by_side "$@"
}

# Runs the steps of the table on standard input side by side, each once
# the steps it needs have passed (scripts/lib/steps.py says how; STEPS=N
# runs at most N at once). Arguments go to every step as "$@".
run_steps() {
  JOBS="$JOBS" python3 "$ROOT/scripts/lib/steps.py" "$@"
}
