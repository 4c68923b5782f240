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
# Compiler-cache hits across clones and build trees: paths are taken relative to the clone, and
# the build folder is left out of the hash.
export CCACHE_BASEDIR="$repo" CCACHE_NOHASHDIR=1

cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j "$jobs"
ctest --test-dir build/release -j "$jobs" --output-on-failure --timeout 600

if [ "${SANITIZE:-1}" != 0 ] || [ "${CI:-}" = true ]; then
  cmake -S . -B build/sanitize -G Ninja -DCMAKE_BUILD_TYPE=Release -DDRAVO_SANITIZE=ON \
    -DDRAVO_BUILD_BENCH=OFF >/dev/null
  cmake --build build/sanitize -j "$jobs" --target dravo_tests
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir build/sanitize -j "$jobs" --output-on-failure --timeout 1200
fi

# The tests whose threads share memory, under ThreadSanitizer: each test program says so where
# it is declared (the CTest label `tsan`), and this tree builds only those programs.
if [ "${SANITIZE:-1}" != 0 ] || [ "${CI:-}" = true ]; then
  cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=Release -DDRAVO_TSAN=ON -DDRAVO_BUILD_BENCH=OFF >/dev/null
  cmake --build build/tsan -j "$jobs" --target tsan_tests
  TSAN_OPTIONS="halt_on_error=1 suppressions=$repo/scripts/tsan-suppressions.txt" \
    ctest --test-dir build/tsan -j "$jobs" --output-on-failure --timeout 1200 -L tsan
fi
