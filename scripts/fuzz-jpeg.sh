#!/usr/bin/env bash
# Builds the JPEG fuzz target (probe and lossless transcode) with clang's libFuzzer,
# AddressSanitizer and UndefinedBehaviorSanitizer, seeds a corpus from the bundled samples, and
# runs it. Not part of CI. A crash leaves its input as build/fuzz-jpeg/crash-*: keep it as a
# test fixture.
#   scripts/fuzz-jpeg.sh [seconds]     (default 600)
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-600}
build=$repo/build/fuzz-jpeg
corpus=$build/corpus

CC=clang CXX=clang++ cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DDRAVO_SANITIZE=ON -DDRAVO_BUILD_BENCH=OFF -DDRAVO_JPEG_FUZZ=ON >/dev/null
cmake --build "$build" --target jpeg_fuzz -j4

mkdir -p "$corpus"
if [ -z "$(ls -A "$corpus")" ]; then
  # Seeds: the samples, and each of them re-made in the layouts the transcode handles.
  for sample in "$repo"/samples/*.jpg; do
    name=$(basename "$sample" .jpg)
    cp "$sample" "$corpus/$name.jpg"
    if command -v cjpeg >/dev/null && command -v djpeg >/dev/null; then
      djpeg -pnm "$sample" >"$build/seed.ppm"
      cjpeg -progressive "$build/seed.ppm" >"$corpus/remade-$name-progressive.jpg"
      cjpeg -grayscale "$build/seed.ppm" >"$corpus/remade-$name-grey.jpg"
      cjpeg -sample 1x1 -restart 1 "$build/seed.ppm" >"$corpus/remade-$name-444-restart.jpg"
      cjpeg -rgb "$build/seed.ppm" >"$corpus/remade-$name-rgb.jpg"
    fi
  done
  rm -f "$build/seed.ppm"
fi

ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  "$build/tests/jpeg/jpeg_fuzz" -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=3072 \
  -artifact_prefix="$build/" -print_final_stats=1 "$corpus"
