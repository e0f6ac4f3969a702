#!/usr/bin/env bash
# Runs a Windows program under Wine in a Wine prefix of its own:
#   run.sh PREFIX PROGRAM.exe [ARGUMENTS...]
# The prefix is made on first use, once, even when several runs start
# together; Wine's own messages are kept out of the program's output.
set -euo pipefail
prefix=$(realpath -m "$1")
shift

export WINEPREFIX=$prefix
export WINEARCH=win64
export WINEDEBUG=-all
# No downloads or dialogs for .NET and the HTML engine while the prefix is made.
export WINEDLLOVERRIDES="mscoree,mshtml="

mkdir -p "$(dirname "$prefix")"
(
  flock 9
  if [ ! -e "$prefix/.made" ]; then
    rm -rf "$prefix"
    mkdir -p "$prefix"
    # wineboot complains about the missing 32-bit half and carries on; the
    # prefix is judged by its registry instead.
    wine wineboot --init > "$prefix.log" 2>&1 || true
    # Let the first Wine server finish writing the prefix before anyone uses it.
    wineserver -w
    if [ ! -s "$prefix/system.reg" ]; then
      echo "run.sh: Wine could not make the prefix $prefix:" >&2
      cat "$prefix.log" >&2
      exit 1
    fi
    touch "$prefix/.made"
  fi
) 9> "$prefix.lock"

# Wine's server and services outlive a program. Started here, away from the
# program's output, they hold no pipe of the caller's open, and they stay a
# while so that the next run starts at once.
wineserver -p 20 < /dev/null > /dev/null 2>&1 || true
wine wineboot < /dev/null > /dev/null 2>&1 || true

exec wine "$@"
