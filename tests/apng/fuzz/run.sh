#!/usr/bin/env bash
# Builds one of the APNG decoders' fuzz targets with clang (libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs it. Never part of CI.
#   tests/apng/fuzz/run.sh [target] [seconds] [extra libFuzzer options...]
# target: decode_apng (the lossless route's decoder, the default) or frame_decode (the frame
# path's, over libpng); seconds: default 600.
# Seeds are written fresh to build/fuzz-<target>/seeds; the corpus grows in
# build/fuzz-<target>/corpus over the kept one in tests/apng/fuzz/corpus (decode_apng) or
# tests/apng/fuzz/frame_corpus (frame_decode). A crash found goes to build/fuzz-<target>/crashes/:
# keep it in tests/apng/fuzz/crashes/ (or frame_crashes/), where the corpus test replays it, and
# add its case to the refusal table.
set -euo pipefail
repo=$(cd "$(dirname "$0")/../../.." && pwd)
here=$repo/tests/apng/fuzz
target=decode_apng
case "${1:-}" in
  decode_apng|frame_decode) target=$1; shift ;;
esac
seconds=${1:-600}
shift || true
# Both decoders read their chunks through the shared APNG chunk fields, the codec's chunk walk
# (its CRC is zlib's) and its table of colour types.
shared=("$repo"/core/apng/apng_chunks.cpp "$repo"/libs/data/lodepng/chunks.cpp "$repo"/libs/data/lodepng/color_mode.cpp)
if [ "$target" = decode_apng ]; then
  out=$repo/build/fuzz-apng
  kept=$here/corpus
  sources=("$repo"/core/apng/apng_decoder.cpp "$repo"/core/apng/frame_inflate.cpp "$repo"/core/apng/frame_unpack.cpp)
  libraries="$(pkg-config --cflags --libs libdeflate) -lz"
else
  out=$repo/build/fuzz-frame-decode
  kept=$here/frame_corpus
  sources=("$repo"/core/apng/frame_decode.cpp "$repo"/libs/data/lodepng/adam7.cpp)
  libraries="$(pkg-config --cflags --libs libpng) -lz"
fi
mkdir -p "$out/corpus" "$out/crashes" "$out/seeds" "$kept"

# shellcheck disable=SC2086
clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -I "$repo" \
  -I "$repo/libs/data" "$here/${target}_fuzzer.cpp" "${sources[@]}" "${shared[@]}" $libraries -o "$out/${target}_fuzzer"

g++ -std=c++20 -O1 -I "$repo" "$here/make_seeds.cpp" "$repo/tests/apng/apng_test_support.cpp" \
  "$repo"/tests/support/{file_bytes,process,temp_folder}.cpp -lz -o "$out/make_seeds"
"$out/make_seeds" "$out/seeds"

cd "$out"
exec "./${target}_fuzzer" -max_total_time="$seconds" -max_len=8192 -rss_limit_mb=2048 \
  -artifact_prefix="$out/crashes/" "$@" "$out/corpus" "$kept" "$out/seeds"
