#!/usr/bin/env bash
# Builds everything and runs every test through CTest: once in the release build and once in a
# build with AddressSanitizer and UndefinedBehaviorSanitizer.
#   SANITIZE=0 skips the sanitizer build (it always runs in CI).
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
