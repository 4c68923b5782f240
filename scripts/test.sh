#!/usr/bin/env bash
# Builds everything and runs every test through CTest: once in the release build, once in a
# build with AddressSanitizer and UndefinedBehaviorSanitizer, and the multi-threaded tests once
# more under ThreadSanitizer.
#   SANITIZE=0 skips the sanitizer builds (they always run in CI).
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
cd "$repo"
"$repo/scripts/setup.sh"
jobs=$(nproc)

cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j "$jobs"
ctest --test-dir build/release -j "$jobs" --output-on-failure --timeout 600

if [ "${SANITIZE:-1}" != 0 ] || [ "${CI:-}" = true ]; then
  cmake -S . -B build/sanitize -G Ninja -DCMAKE_BUILD_TYPE=Release -DDRAVO_SANITIZE=ON \
    -DDRAVO_BUILD_BENCH=OFF >/dev/null
  cmake --build build/sanitize -j "$jobs"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir build/sanitize -j "$jobs" --output-on-failure --timeout 1200
fi

# The tests whose threads share memory, under ThreadSanitizer: (target, test name pattern).
tsan_tests=(
  "core_inputs_test:file_workers"
  "quantiser_remap_test:quantiser_remap|quantiser_parallel_for_range"
  "pixels_resize_test:resize_row_threads"
  "lodepng_encode_threads_test:png_encode_threads"
  "zopfli_threads_test:zopfli_threads.race_free"
  "core_compressor_choice_test:core_compressor_hooks.zopfli"
  "core_png_road_test:core_png_road.corpus"
  "jpeg_lossy_engine_test:jpeg_lossy_engine.several_files_at_once"
  "png_lossless_optimiser_test:png_lossless_sections"
)
if [ "${SANITIZE:-1}" != 0 ] || [ "${CI:-}" = true ]; then
  cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=Release -DDRAVO_TSAN=ON -DDRAVO_BUILD_BENCH=OFF >/dev/null
  targets=()
  patterns=()
  for entry in "${tsan_tests[@]}"; do
    targets+=("${entry%%:*}")
    patterns+=("${entry#*:}")
  done
  cmake --build build/tsan -j "$jobs" --target "${targets[@]}"
  TSAN_OPTIONS="halt_on_error=1 suppressions=$repo/scripts/tsan-suppressions.txt" ctest --test-dir build/tsan -j "$jobs" --output-on-failure --timeout 1200 \
    -R "$(IFS='|'; echo "${patterns[*]}")"
fi
