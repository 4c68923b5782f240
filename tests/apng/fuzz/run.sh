#!/usr/bin/env bash
# Builds the APNG decoder's fuzz target with clang (libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs it. Never part of CI.
#   tests/apng/fuzz/run.sh [seconds] [extra libFuzzer options...]   (default 600 seconds)
# Seeds are written fresh to build/fuzz-apng/seeds; the corpus grows in build/fuzz-apng/corpus
# over the kept one in tests/apng/fuzz/corpus. A crash found goes to build/fuzz-apng/crashes/:
# keep it in tests/apng/fuzz/crashes/ and add its case to the refusal table.
set -euo pipefail
repo=$(cd "$(dirname "$0")/../../.." && pwd)
here=$repo/tests/apng/fuzz
out=$repo/build/fuzz-apng
seconds=${1:-600}
shift || true
mkdir -p "$out/corpus" "$out/crashes" "$out/seeds"

clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -I "$repo" \
  "$here/decode_apng_fuzzer.cpp" "$repo"/core/apng/apng_decoder.cpp "$repo"/core/apng/frame_inflate.cpp \
  "$repo"/core/apng/frame_unpack.cpp $(pkg-config --cflags --libs libdeflate) -o "$out/decode_apng_fuzzer"

g++ -std=c++20 -O1 -I "$repo" "$here/make_seeds.cpp" "$repo/tests/apng/apng_test_support.cpp" \
  "$repo"/tests/support/{file_bytes,process,temp_folder}.cpp -lz -o "$out/make_seeds"
"$out/make_seeds" "$out/seeds"

cd "$out"
exec ./decode_apng_fuzzer -max_total_time="$seconds" -max_len=8192 -rss_limit_mb=2048 \
  -artifact_prefix="$out/crashes/" "$@" "$out/corpus" "$here/corpus" "$out/seeds"
