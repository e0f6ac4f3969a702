#!/usr/bin/env bash
# Installs every Debian package that building, running and testing need.
# With --fuzz also clang and its libFuzzer and sanitizer runtimes, for the
# fuzz targets (scripts/fuzz.sh).
set -euo pipefail

packages=(
  cmake g++ make pkg-config
  qt6-base-dev qt6-qpa-plugins          # window toolkit (Widgets, Test, offscreen and xcb platforms)
  libcurl4-openssl-dev libssl-dev      # HTTP client of the downloader; SHA-256 and signatures
  ca-certificates                       # the system's store that https certificates are checked against
  openssl                               # the maker's key and signature checks; the tests' certificate authority
  libzstd-dev                           # decodes the store's compressed copies and patches
  libgtest-dev libcpp-httplib-dev       # engine tests and their local HTTP servers
  nginx-light                           # real web server for end-to-end tests and the demo
  rclone                                # scripts/deploy.sh, and the WebDAV server of its end-to-end test
  xdg-utils                             # xdg-open: folders, web addresses and the product
  qt6-translations-l10n                 # Russian texts of the folder dialog
  xvfb xauth xdotool x11-apps           # the real window under a virtual display
  libx11-dev                            # the benchmark's probe of the window appearing
  zsync casync                          # what the benchmark's update section compares against
  libpng-dev                            # the build's icon tool: the product's PNG in every icon size
  libzstd-dev zstd                      # the publishing tool's compressed copies and patches; zstd checks them in the tests
  fontconfig fonts-liberation2 fonts-dejavu-core  # fonts that stand in for the design's
  python3                               # small helpers of the tests: a crafted PNG, a server that never answers
  clang-format-14 clang-tidy-14         # the format and tidy checks; one version pinned, as each formats differently
)

if [ "${1:-}" = --fuzz ]; then
  packages+=(clang-14 libclang-rt-14-dev llvm-14)  # llvm-14: llvm-symbolizer for readable reports
fi

# shellcheck source=apt-packages.sh
. "$(dirname "$0")/apt-packages.sh"
install_packages install-deps "${packages[@]}"
