#!/usr/bin/env bash
# Checks that every tracked C++ source (the Windows-only ones included) is
# formatted as .clang-format says; prints the files that differ and fails.
#
#   scripts/check-format.sh          check
#   scripts/check-format.sh --fix    format those files in place
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
format=clang-format-14

if ! command -v "$format" > /dev/null; then
  echo "check-format: $format is missing (scripts/install-deps.sh installs it)" >&2
  exit 1
fi
fix=false
case "${1:-}" in
  "") ;;
  --fix) fix=true ;;
  *) echo "usage: $0 [--fix]" >&2; exit 2 ;;
esac

cd "$root"
mapfile -d '' sources < <(git ls-files -z -- '*.cpp' '*.h' '*.h.in')
if [ ${#sources[@]} -eq 0 ]; then
  echo "check-format: no sources found" >&2
  exit 1
fi

differing=()
for source in "${sources[@]}"; do
  if ! report=$("$format" --style=file --dry-run --Werror "$source" 2>&1); then
    # Anything but a formatting difference (a broken .clang-format, a crash)
    # is shown as it is.
    if ! grep -q -- '-Wclang-format-violations' <<< "$report"; then
      printf '%s\n' "$report" >&2
      echo "check-format: $format failed on $source" >&2
      exit 1
    fi
    differing+=("$source")
  fi
done

if [ ${#differing[@]} -eq 0 ]; then
  echo "check-format: ${#sources[@]} files formatted"
  exit 0
fi
if $fix; then
  "$format" --style=file -i "${differing[@]}"
  printf 'check-format: formatted %s\n' "${differing[@]}"
  exit 0
fi
printf '%s\n' "${differing[@]}"
echo "check-format: ${#differing[@]} of ${#sources[@]} files differ from .clang-format (scripts/check-format.sh --fix)" >&2
exit 1
