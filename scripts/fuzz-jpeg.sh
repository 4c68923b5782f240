#!/usr/bin/env bash
# Builds the JPEG fuzz target (probe and lossless transcode) with clang's libFuzzer,
# AddressSanitizer and UndefinedBehaviorSanitizer, seeds a corpus from the bundled samples, and
# runs it. Not part of CI. A crash leaves its input as build/fuzz-jpeg/crash-* (or leak-*,
# timeout-*): keep it as a test fixture.
#
# The JPEG library is built once more for it, from the same source, with coverage and
# AddressSanitizer and without its assembly, so that the fuzzer is guided through the
# library's parsers as well as ours.
#   scripts/fuzz-jpeg.sh [seconds]     (default 600)
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-600}
build=$repo/build/fuzz-jpeg
corpus=$build/corpus
deps=${DEPS_DIR:-$repo/build/deps}
fuzz_deps=$build/deps
mj_root=$fuzz_deps/mozjpeg-8.0.0

if [ ! -f "$mj_root/install/lib/libjpeg.a" ]; then
  [ -f "$deps/mozjpeg-8.0.0/mozjpeg.tar.gz" ] || "$repo/scripts/setup.sh"
  rm -rf "$mj_root"
  mkdir -p "$mj_root/src"
  tar -xzf "$deps/mozjpeg-8.0.0/mozjpeg.tar.gz" -C "$mj_root/src" --strip-components=1
  echo "fuzz-jpeg: building the instrumented JPEG library"
  (
    cd "$mj_root/src"
    autoreconf -fi
    CC=clang CFLAGS="-O1 -g -fsanitize=fuzzer-no-link,address" ./configure --enable-static --disable-shared \
      --with-pic --without-simd --without-arith-enc --without-arith-dec --without-turbojpeg \
      --prefix="$mj_root/install"
    make -j4
    make install
  ) >"$build/jpeg-library.log" 2>&1 || { echo "fuzz-jpeg: see $build/jpeg-library.log" >&2; exit 1; }
fi

DEPS_DIR=$fuzz_deps CC=clang CXX=clang++ cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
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
