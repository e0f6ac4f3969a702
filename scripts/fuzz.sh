#!/usr/bin/env bash
# Builds the libFuzzer targets with clang into build-fuzz/ (or $BUILD_DIR),
# runs each over its seed corpus once, then fuzzes each for $FUZZ_SECONDS
# seconds (30 by default). Inputs found on the way stay in the build folder;
# a crash keeps its input there too and fails the script.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh" --fuzz

build_dir=${BUILD_DIR:-$root/build-fuzz}
seconds=${FUZZ_SECONDS:-30}
cmake -S "$root" -B "$build_dir" -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_BUILD_TYPE=RelWithDebInfo -DINSTALLER_FUZZ=ON
cmake --build "$build_dir" -j"$(nproc)"
(cd "$build_dir" && ctest --output-on-failure)

export ASAN_SYMBOLIZER_PATH=/usr/lib/llvm-14/bin/llvm-symbolizer
for target in fuzz_manifest fuzz_replace_all fuzz_codepage; do
  corpus=$build_dir/corpus/$target
  mkdir -p "$corpus" "$build_dir/artifacts"
  log=$build_dir/$target.log
  echo "== $target: ${seconds} s"
  if ! "$build_dir/tests/fuzz/$target" -max_total_time="$seconds" -max_len=4096 -print_final_stats=1 \
      -artifact_prefix="$build_dir/artifacts/$target-" "$corpus" "$root/tests/fuzz/corpus/$target" > "$log" 2>&1; then
    tail -n 60 "$log" >&2
    echo "$target failed; the input is in $build_dir/artifacts/" >&2
    exit 1
  fi
  grep -E '^stat::number_of_executed_units|^Done' "$log" || true
done
