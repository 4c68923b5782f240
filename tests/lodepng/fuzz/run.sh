#!/usr/bin/env bash
# Builds the PNG decoder's fuzz target with clang (libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs it. Never part of CI.
#   tests/lodepng/fuzz/run.sh [seconds] [extra libFuzzer options...]   (default 600 seconds)
# Corpus and crash files go to build/fuzz/; a crash found belongs in the malformed-file table.
set -euo pipefail
repo=$(cd "$(dirname "$0")/../../.." && pwd)
out=$repo/build/fuzz
seconds=${1:-600}
shift || true
mkdir -p "$out/corpus" "$out/crashes"

clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I "$repo/libs/data" -I "$repo" \
  "$repo/tests/lodepng/fuzz/decode_fuzzer.cpp" "$repo"/libs/data/lodepng/*.cpp "$repo/platform/platform_posix.cpp" \
  $(pkg-config --cflags --libs libdeflate) -lz -o "$out/decode_fuzzer"

python3 "$repo/tests/lodepng/fuzz/make_seeds.py" "$out/seeds"
for f in "$repo"/samples/*.png; do
  # Settings byte 0: checksums checked, pixels converted to 8-bit RGBA.
  { printf '\0'; cat "$f"; } > "$out/seeds/sample-$(basename "$f")"
done

cd "$out"
exec ./decode_fuzzer -max_total_time="$seconds" -max_len=70000 -artifact_prefix="$out/crashes/" \
  "$@" "$out/corpus" "$out/seeds"
