#!/usr/bin/env bash
# The installer's whole job on this machine: makes a throw-away signing key
# pair with publish-manifest, builds the installer for a local server with its
# public key, publishes a small sample product with sizes, hashes and
# signature, serves it from nginx on 127.0.0.1 and opens the installer window.
# Closing the window stops everything that was started.
#
# Without a display (no $DISPLAY) the window runs under Xvfb: the script
# presses the install button itself, saves a screenshot and closes it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
key=${PRODUCT_KEY:-KVT}

"$root/scripts/install-deps.sh"

# shellcheck source=local-services.sh
. "$root/scripts/local-services.sh"
port=$(free_port "${DEMO_PORT:-8471}")

build_dir=$root/build-demo
options=(-DPRODUCT_KEY="$key" -DSITE_ADDRESS="www.127.0.0.1:$port" -DINSTALLER_BUILD_TESTS=OFF)

# The publishing tool first: it makes the key pair that the installer is
# built with. The pair is made anew on every run and signs nothing else; it
# lies in the build folder, away from the folder that nginx serves.
cmake -S "$root" -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${options[@]}" -DMANIFEST_PUBLIC_KEY= > /dev/null
cmake --build "$build_dir" -j"$(nproc)" --target publish-manifest
keys=$build_dir/demo-key
mkdir -p "$keys"
rm -f "$keys/demo.pem" "$keys/demo.pub.pem"
"$build_dir/tools/publish-manifest" --new-key "$keys/demo.pem"

# The installer, which installs only what that key signed.
BUILD_DIR=$build_dir "$root/scripts/build.sh" "${options[@]}" -DMANIFEST_PUBLIC_KEY="$keys/demo.pub.pem"

make_work_dir installer-demo
trap 'exit 130' INT TERM

# The window proposes /opt/Programs/<key> when /opt/Programs exists, else
# Programs/<key> in the home folder of the password database.
if [ -d /opt/Programs ]; then
  proposed=/opt/Programs/$key
else
  proposed=$(getent passwd "$(id -u)" | cut -d: -f6)/Programs/$key
fi

# Said whenever the demo ends: the sample stays installed, and every later
# start of the installer shows the update captions for it.
report_sample() {
  if grep -qs "^Sample product $key," "$proposed/$key.exe"; then
    echo "The sample product is installed in $proposed."
    printf 'To remove it:  rm -r -- %q\n' "$proposed"
  else
    echo "No sample product in the proposed folder $proposed; if you installed it into another folder, remove that folder."
  fi
}
trap 'report_sample; cleanup_work_dir' EXIT

# The sample product, published as the maker would publish an update.
product=$work/www/Updates/$key
mkdir -p "$product/Resources" "$product/Data/Справка"
printf 'Sample product %s, installed by the web installer.\n' "$key" > "$product/$key.exe"
printf 'Read me first.\n' > "$product/Readme.txt"
printf 'width=640\nheight=480\n' > "$product/Resources/settings.ini"
printf 'Справка по программе.\n' > "$product/Data/Справка/Начало работы.txt"
# Half random bytes, half text: its compressed copy in the store is what
# the installer fetches, and the status bar says how much that saved.
{ head -c 150000 /dev/urandom; seq 1 30000; } > "$product/Data/sample.bin"
"$build_dir/tools/publish-manifest" --key "$key" --sign "$keys/demo.pem" "$product"

start_local_nginx "$work/nginx" "$work/www" "$port"
pids+=("$nginx_pid")
echo "Serving the sample product at http://127.0.0.1:$port/Updates/$key/"

installer=$build_dir/Install-$key
if [ -n "${DISPLAY:-}" ]; then
  "$installer"
  exit 0
fi

# No display: show the job under Xvfb and keep a picture of it.
start_xvfb
display=$DISPLAY
"$installer" &
app=$!
pids+=($app)
window=""
for _ in $(seq 100); do
  window=$(xdotool search --onlyvisible --pid "$app" --name "программы $key" 2>/dev/null | head -n 1) && [ -n "$window" ] && break
  sleep 0.1
done
[ -n "$window" ] || { echo "the installer window did not appear" >&2; exit 1; }
xdotool mousemove --window "$window" 526 19 click 1
sleep 3
xwd -root -display "$display" > "$work/screen.xwd"
shot=$build_dir/demo.png
if [ -x /usr/bin/convert ]; then /usr/bin/convert "xwd:$work/screen.xwd" "png:$shot"; else cp "$work/screen.xwd" "${shot%.png}.xwd"; shot=${shot%.png}.xwd; fi
echo "Screenshot: $shot"
kill "$app"
wait "$app" 2>/dev/null || true
