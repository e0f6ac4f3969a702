#!/usr/bin/env bash
# Benchmarks, built as a release tree in build-bench/ (or $BUILD_DIR). Each
# measurement is one section below: a function bench_<name> that builds what
# it needs and prints its figures. Without arguments every section runs; with
# arguments only the sections named, e.g. scripts/bench.sh text_helpers.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
build_dir=${BUILD_DIR:-$root/build-bench}
cmake -S "$root" -B "$build_dir" -DCMAKE_BUILD_TYPE=Release -DINSTALLER_BUILD_TESTS=OFF > /dev/null

build_targets() { cmake --build "$build_dir" -j"$(nproc)" --target "$@" > /dev/null; }

# --- Section text_helpers: ReplaceAll with the manifest's patterns, the
# code-page conversions and the line splitter on 10 KB, 100 KB and 1 MB lines.
bench_text_helpers() {
  build_targets text_helpers_bench
  "$build_dir/bench/text_helpers_bench"
}

# Every section, in the order they run.
sections=(text_helpers)

if [ $# -gt 0 ]; then sections=("$@"); fi
for section in "${sections[@]}"; do
  declare -F "bench_$section" > /dev/null || { echo "bench: no section $section" >&2; exit 2; }
  echo "== $section"
  "bench_$section"
done
