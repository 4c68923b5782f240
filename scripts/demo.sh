#!/usr/bin/env bash
# Copies the bundled samples to a temporary folder, runs `core` over the folder and prints each
# file's size before and after. The samples themselves are never touched.
#   scripts/demo.sh [switches for core...]     ENGINE=<path> picks another engine binary
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
engine=${ENGINE:-$repo/build/release/core/core}
work=$(mktemp -d "${TMPDIR:-/tmp}/dravo-demo-XXXXXX")
trap 'rm -rf "$work"' EXIT

cp "$repo"/samples/*.png "$repo"/samples/*.jpg "$work"/
declare -A before
for f in "$work"/*; do before[$(basename "$f")]=$(stat -c %s "$f"); done

set +e
"$engine" "$@" "$work"
code=$?
set -e

printf '%-26s %10s %10s %8s\n' file before after saved
total_before=0
total_after=0
for f in "$work"/*; do
  name=$(basename "$f")
  after=$(stat -c %s "$f")
  b=${before[$name]}
  total_before=$((total_before + b))
  total_after=$((total_after + after))
  awk -v n="$name" -v b="$b" -v a="$after" 'BEGIN { printf "%-26s %10d %10d %7.1f%%\n", n, b, a, 100 * (b - a) / b }'
done
awk -v b="$total_before" -v a="$total_after" 'BEGIN { printf "%-26s %10d %10d %7.1f%%\n", "total", b, a, 100 * (b - a) / b }'
echo "core exit code: $code"
