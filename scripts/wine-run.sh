#!/usr/bin/env bash
# Runs a Windows program under Wine in a Wine prefix of its own:
#   run.sh PREFIX PROGRAM.exe [ARGUMENTS...]
# The prefix is made on first use, once, even when several runs start
# together; Wine's own messages are kept out of the program's output.
set -euo pipefail
prefix=$(realpath -m "$1")
shift

export WINEPREFIX=$prefix
# A system whose ANSI code page is not Windows-1251 (Wine takes 1252 from
# this locale), so that the tests see any text that goes the ANSI way.
export LC_ALL=C.UTF-8
export WINEARCH=win64
export WINEDEBUG=-all
# No downloads or dialogs for .NET and the HTML engine while the prefix is made.
export WINEDLLOVERRIDES="mscoree,mshtml="

mkdir -p "$(dirname "$prefix")"
(
  flock 9
  # The marker names the setup below: a prefix made by an older one is made
  # again.
  if [ ! -e "$prefix/.made-2" ]; then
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
    # Windows' own fonts as Wine ships them (Tahoma, MS Sans Serif), and a
    # Cyrillic monospace face for Courier New, so that windows look as they
    # do on Windows.
    cp /usr/share/wine/fonts/* "$prefix/drive_c/windows/Fonts/" 2> /dev/null || true
    wine reg add 'HKCU\Software\Wine\Fonts\Replacements' /v 'Courier New' /d 'Liberation Mono' /f > /dev/null 2>&1
    # Windows without a display, as tests want them, unless the prefix is
    # made for windows on the X display (WINE_GRAPHICS=x11).
    wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d "${WINE_GRAPHICS:-null}" /f > /dev/null 2>&1
    wineserver -w
    touch "$prefix/.made-2"
  fi
) 9> "$prefix.lock"

# Wine's server and services outlive a program. Started here, away from the
# program's output, they hold no pipe of the caller's open, and they stay a
# while so that the next run starts at once.
wineserver -p 20 < /dev/null > /dev/null 2>&1 || true
wine wineboot < /dev/null > /dev/null 2>&1 || true

exec wine "$@"
