#!/usr/bin/env bash
# Installs the Debian packages that cross-building the Windows executable and
# running its tests under Wine need, beside those of install-deps.sh.
set -euo pipefail

packages=(
  cmake make pkg-config openssl
  g++-mingw-w64-x86-64-posix             # the cross compiler (posix threads: std::thread)
  googletest                             # GoogleTest's sources, built with the cross compiler
  wine wine64                            # runs the tests; wine brings the wine command
  fonts-wine fonts-liberation2           # the window's fonts under Wine: Tahoma, MS Sans Serif, a Courier New
  g++                                    # builds the icon tool on this machine
  xvfb xdotool nginx                     # the end-to-end run of the Windows executable
)

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo > /dev/null; then
    echo "install-windows-deps: run as root or install sudo to install the packages" >&2
    exit 1
  fi
  sudo_cmd=(sudo)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  "${sudo_cmd[@]}" apt-get update
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
fi
