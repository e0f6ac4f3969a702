#!/usr/bin/env bash
# Runs clang-tidy (the checks of .clang-tidy, every warning an error) over the
# Linux build's own sources: the engine, the POSIX, curl and OpenSSL back
# ends, the window logic, the Qt window and the tools. Not the tests, the
# benchmarks or Qt's generated code; the Windows-only back ends are not
# compiled here. Configures build-tidy/ (or $BUILD_DIR) for its compile
# database only: nothing is built. Fails when any finding is reported.
#
#   scripts/tidy.sh [FILE-REGEX...]   only the sources whose path matches
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${BUILD_DIR:-$root/build-tidy}
tidy=clang-tidy-14

if ! command -v "$tidy" > /dev/null; then
  echo "tidy: $tidy is missing (scripts/install-deps.sh installs it)" >&2
  exit 1
fi

# The tests are left out of the configuration: their targets compile the
# window's sources a second time, for the HTTPS test executable.
cmake -S "$root" -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DINSTALLER_BUILD_TESTS=OFF \
  -DCMAKE_EXPORT_COMPILE_COMMANDS=ON > /dev/null

# A compile database of the checked sources only, each once.
db_dir=$build_dir/tidy
mkdir -p "$db_dir"
python3 - "$root" "$build_dir/compile_commands.json" "$db_dir/compile_commands.json" <<'EOF'
import json, os, sys
root, source, target = sys.argv[1:]
rooms = ("engine/", "backends/posix/", "backends/curl/", "backends/openssl/", "ui/logic/", "ui/qt/", "tools/")
seen, kept = set(), []
for entry in json.load(open(source)):
    path = os.path.relpath(os.path.join(entry["directory"], entry["file"]), root)
    if path.startswith(rooms) and path not in seen:
        seen.add(path)
        kept.append(entry)
json.dump(kept, open(target, "w"), indent=1)
print(f"tidy: {len(kept)} sources", file=sys.stderr)
EOF

# Findings in the project's own headers count too; Qt's and the system's not.
header_filter="^$root/(engine|backends|ui|tools)/"
jobs=$(nproc)
if command -v run-clang-tidy-14 > /dev/null; then
  run-clang-tidy-14 -clang-tidy-binary "$(command -v "$tidy")" -p "$db_dir" -j "$jobs" -quiet \
    -header-filter "$header_filter" "$@"
else
  pattern=$(IFS='|'; echo "${*:-.}")
  python3 -c 'import json, sys; [print(e["file"]) for e in json.load(open(sys.argv[1]))]' \
    "$db_dir/compile_commands.json" | grep -E "$pattern" |
    xargs -P "$jobs" -n 1 "$tidy" -p "$db_dir" --quiet --header-filter="$header_filter"
fi
