#!/usr/bin/env bash
# Times `sfltool image` against objcopy and srec_cat on the same full-size plain SFL file
# (0x60000 data bytes in S2 records of 32 bytes), each as a whole process, in one hyperfine run.
# Usage: bench/compare_peers.sh [BUILD_DIR]   (default build/release; builds sfltool there)
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build/release}
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake --preset release >/dev/null
  build=build/release
fi
cmake --build "$build" --target sfltool >/dev/null
sfltool="$build/tools/sfltool/sfltool"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# srec_cat writes the S0 record first, so the file is also a plain SFL with an empty preamble.
srec_cat -generate 0 0x60000 -repeat-string "QT-418 main unit firmware image " \
  -o "$work/full.SFL" -address-length=3 -output-block-size=32
ls -l "$work/full.SFL"

# All three must agree before their times mean anything.
"$sfltool" image "$work/full.SFL" -o "$work/sfltool.bin"
objcopy -I srec -O binary --gap-fill 0xff "$work/full.SFL" "$work/objcopy.bin"
srec_cat "$work/full.SFL" -fill 0xFF 0 0x60000 -o "$work/srec_cat.bin" -binary
cmp "$work/sfltool.bin" "$work/objcopy.bin"
cmp "$work/sfltool.bin" "$work/srec_cat.bin"

hyperfine --warmup 5 --min-runs 30 -N \
  --command-name "sfltool image" "$sfltool image $work/full.SFL -o $work/a.bin" \
  --command-name "objcopy" "objcopy -I srec -O binary --gap-fill 0xff $work/full.SFL $work/b.bin" \
  --command-name "srec_cat" "srec_cat $work/full.SFL -fill 0xFF 0 0x60000 -o $work/c.bin -binary"
