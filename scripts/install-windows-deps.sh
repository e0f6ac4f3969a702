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
  g++ libpng-dev                         # builds the icon and text tools on this machine
  xvfb xdotool nginx-light               # the end-to-end run of the Windows executable
  osslsigncode                           # signs the executable (Authenticode) and checks a signature
  python3                                # the signing test's time-stamp server that never answers
)

# shellcheck source=apt-packages.sh
. "$(dirname "$0")/apt-packages.sh"
install_packages install-windows-deps "${packages[@]}"
