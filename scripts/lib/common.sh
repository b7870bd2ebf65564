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
  libgtest-dev locales
  clang libclang-rt-14-dev
  valgrind python3-serial
  util-linux
  fp-compiler fp-units-rtl fp-utils fpc-source
  mono-mcs mono-runtime libmono-i18n-other4.0-cil
  libboost1.81-dev chromium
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
  DEBIAN_FRONTEND=noninteractive apt-get install -y $missing
}

# Both builds; the Windows one installs what a shop receives into dist/win32
# (a file that the build did not make fails it). Warnings are errors.
build_all() {
  cmake --preset win32 >/dev/null
  cmake --preset native >/dev/null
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

# The release archive from dist/win32/ into folder $1, stamped with the time
# of the last commit (or SOURCE_DATE_EPOCH when set).
package_release() {
  local epoch="${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null || echo 1767225600)}"
  local version
  version=$(sed -n 's/^project(kelvora VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
  "$(build_python)" scripts/lib/package.py --source . --dist dist/win32 --epoch "$epoch" \
    --out "$1/kelvora-$version-win32.zip"
}

# The delivered files, the tools and the release archive built twice in
# folders of different names: every byte must be the same. A clean checkout
# (as in CI) is one of the two, its build done already; the other is a copy
# of what git tracks. A checkout with changes is compared as two copies.
check_reproducible() {
  local start=$SECONDS work trees=() epoch failed=0 tree
  work=$(mktemp -d)
  epoch="${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null || echo 1767225600)}"
  if [ -z "$(git status --porcelain 2>/dev/null)" ] && [ -f dist/win32/Kelvora.dll ]; then
    mkdir -p "$work/here"
    SOURCE_DATE_EPOCH=$epoch package_release "$work/here/out" >/dev/null
    ln -s "$ROOT/dist" "$work/here/dist"
    trees=("$work/here" "$work/copy-$RANDOM")
  else
    trees=("$work/first-$RANDOM" "$work/second-$RANDOM")
  fi
  for tree in "${trees[@]}"; do
    [ -e "$tree/dist" ] && continue
    mkdir -p "$tree"
    git ls-files -z | xargs -0 cp --parents -t "$tree"
    (cd "$tree" && cmake --preset win32 >/dev/null &&
      cmake --build --preset win32 -j "$JOBS" >/dev/null &&
      cmake --install build/win32 >/dev/null &&
      SOURCE_DATE_EPOCH=$epoch package_release out >/dev/null)
  done
  if ! diff -r "${trees[0]}/dist/win32" "${trees[1]}/dist/win32" || ! diff -r "${trees[0]}/out" "${trees[1]}/out"; then
    echo "the two builds differ" >&2
    failed=1
  else
    echo "reproducible build: $(ls "${trees[1]}/out") and $(find "${trees[1]}/dist/win32" -type f | wc -l) files the same from two builds, $((SECONDS - start)) s"
  fi
  rm -rf "$work"
  [ "$failed" = 0 ]
}

# The native unit and end-to-end tests again, built with AddressSanitizer and
# UndefinedBehaviorSanitizer (the Wine and host tests run in the ordinary
# build only, which carries the standard library's assertions). Any sanitizer
# report fails the run, even one from a helper process whose exit a test
# would not notice. Arguments go to ctest.
run_sanitizer_suites() {
  local start=$SECONDS python reports="$ROOT/build/asan/sanitizer-reports" failed=0 f
  python="$(build_python)"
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
  cmake --build --preset asan -j "$JOBS"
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
  echo "sanitizer suite: $((SECONDS - start)) s"
  [ "$failed" = 0 ]
}

# The fuzz targets, each built as build/fuzz/tests/fuzz/fuzz_NAME.
FUZZ_TARGETS=(reply_reader frame request_decoder settings json)

# Every fuzz target under libFuzzer for $1 seconds (default 20), all side by
# side, each with its own log in build/fuzz/NAME.log; prints each one's
# executions and rate from libFuzzer's final statistics. New inputs collect
# in build/fuzz/corpus/, beside the seeds; an input that fails a check is
# kept in build/fuzz/crashes/ and fails the run.
run_fuzzers() {
  local seconds="${1:-20}" start=$SECONDS harness log failed=0 execs rate
  local -A pids=()
  cmake --preset fuzz >/dev/null
  cmake --build --preset fuzz -j "$JOBS"
  mkdir -p build/fuzz/crashes
  # An interrupted run stops the fuzzers that it started, and only those.
  trap 'kill "${pids[@]}" 2>/dev/null; exit 130' INT TERM
  for harness in "${FUZZ_TARGETS[@]}"; do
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
  for harness in "${FUZZ_TARGETS[@]}"; do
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
  echo "fuzzers: $((SECONDS - start)) s"
  [ "$failed" = 0 ]
}
