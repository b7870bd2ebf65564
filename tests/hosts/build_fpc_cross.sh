#!/usr/bin/env bash
# Builds Free Pascal's i386-win32 cross compiler and its run-time library
# into DIR from the sources Debian ships (fpc-source), once per build tree:
# DIR/ppcross386 and DIR/rtl/units/i386-win32/. Debian's copy lacks the
# generated Makefiles, the compiler's message files and the i386 makefile.cpu,
# so they are made here. Nothing outside DIR is written.
set -euo pipefail
out="$1"
native="$(readlink -f /usr/bin/ppcx64)"
version="$("$native" -iV)"
# Built before from the same version: nothing to do.
[ "$(cat "$out/ready" 2>/dev/null)" = "$version" ] && exit 0

src="/usr/share/fpcsrc/$version"
rm -rf "$out"
mkdir -p "$out"
cp -r "$src/compiler" "$src/rtl" "$out/"
cp -r "$(dirname "$native")/msg" "$out/compiler/msg"
printf 'CPUNAMES=cpuh\nCPUINCNAMES=$(addsuffix .inc,$(CPUNAMES))\n' >"$out/rtl/i386/makefile.cpu"

log="$out/build.log"
if ! {
  (cd "$out/compiler" && fpcmake -Tall) &&
    (cd "$out/rtl" && fpcmake -Tall -r) &&
    make -C "$out/compiler" compiler CPU_TARGET=x86_64 OS_TARGET=linux PPC_TARGET=i386 \
      EXENAME=ppcross386 FPC="$native" &&
    make -C "$out/rtl/win32" all CPU_TARGET=i386 OS_TARGET=win32 FPC="$out/compiler/ppcross386"
} >"$log" 2>&1; then
  tail -n 40 "$log" >&2
  echo "the Free Pascal cross build failed; its log is $log" >&2
  exit 1
fi
ln -sf compiler/ppcross386 "$out/ppcross386"
echo "$version" >"$out/ready"
