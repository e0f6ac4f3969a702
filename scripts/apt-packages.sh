# Sourced by the install scripts: installs the Debian packages given that are
# not installed yet, with apt-get (through sudo when not run as root).
#
#   install_packages SCRIPT_NAME PACKAGE...

install_packages() {
  local name=$1
  shift
  local sudo_cmd=() missing=() p
  if [ "$(id -u)" -ne 0 ]; then
    if ! command -v sudo > /dev/null; then
      echo "$name: run as root or install sudo to install the packages" >&2
      exit 1
    fi
    sudo_cmd=(sudo)
  fi
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    "${sudo_cmd[@]}" apt-get update
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
  fi
}
