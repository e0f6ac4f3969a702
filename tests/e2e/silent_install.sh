#!/usr/bin/env bash
# End to end: the real installer executable installs silently (--silent),
# without any display (no DISPLAY, no WAYLAND_DISPLAY, no QT_QPA_PLATFORM), a
# product published with publish-manifest and served by nginx on 127.0.0.1:
# each way a run ends gives its exit code and its log file.
#
# usage: silent_install.sh INSTALLER PUBLISH_MANIFEST KEY
set -euo pipefail
installer=$1
publish=$2
key=$3

# shellcheck source=../../scripts/local-services.sh
. "$(dirname "$0")/../../scripts/local-services.sh"
make_work_dir installer-silent
passed=0

port=$(free_port)
product=$work/www/Updates/$key
mkdir -p "$product/Data/Вложенная папка" "$product/Resources"
# The product records that it was started.
printf '#!/bin/sh\necho started >> "%s/started"\n' "$work" > "$product/$key.exe"
chmod +x "$product/$key.exe"
printf 'nested\n' > "$product/Data/Вложенная папка/файл.txt"
head -c 50000 /dev/urandom > "$product/Resources/data.bin"
"$publish" --key "$key" "$product" > /dev/null
# A file served at 20 kB/s, by its plain path and from the content store,
# for the run that is cancelled; published later.
head -c 2000000 /dev/urandom > "$work/slow.bin"
slow_sha=$(sha256sum "$work/slow.bin" | cut -c1-64)
nginx_server_extra="location = /Updates/$key/slow.bin { limit_rate 20k; }
  location = /Updates/$key/.store/${slow_sha:0:2}/$slow_sha { limit_rate 20k; }"
start_nginx_on_free_port "$work/nginx" "$work/www" || fail "nginx did not start"
pids+=("$nginx_pid")

# One silent run: its exit code in $status, its standard output in $work/out.
run_installer() {
  local proxy=$1
  shift
  status=0
  env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM http_proxy="$proxy" no_proxy= NO_PROXY= \
    timeout 60 "$installer" "$@" > "$work/out" 2> "$work/err" < /dev/null || status=$?
}
expect_status() { [ "$status" -eq "$1" ] || fail "$2: exit code $status, not $1; $(cat "$work/out" "$work/err")"; }
proxy=http://127.0.0.1:$port

dest="$work/dest/Папка с пробелами/$key"
log=$work/logs/install.log
mkdir -p "$work/logs"

# --check before anything is installed: exit 10, and no folder made.
run_installer "$proxy" --check --dest "$dest" --log "$work/logs/check.log"
expect_status 10 "check before the install"
[ ! -e "$work/dest" ] || fail "--check made a folder"
grep -q "$key.exe\$" "$work/logs/check.log" || fail "check: $(cat "$work/logs/check.log")"

# A good install, started after it: exit 0, every file, the log file with
# the run's header, its lines as on standard output, and "OK".
echo "an earlier line" > "$log"
run_installer "$proxy" --silent --run --dest "$dest" --log "$log"
expect_status 0 "install"
(cd "$product" && find . -path ./.store -prune -o -type f -print) | while read -r file; do
  cmp -s "$product/$file" "$dest/$file" || fail "not installed: $file"
done
[ "$(head -n 1 "$log")" = "an earlier line" ] || fail "the log file was not appended to"
sed -n 2p "$log" | grep -q "Install-$key .*: $dest\$" || fail "header: $(sed -n 2p "$log")"
[ "$(tail -n +3 "$log")" = "$(cat "$work/out")" ] || fail "the log file and the output differ"
grep -q " - OK\$" "$log" || fail "no OK in the log: $(cat "$log")"
grep -q " - $dest/Data/Вложенная папка/файл.txt\$" "$log" || fail "no line of the nested file"
for _ in $(seq 50); do [ -f "$work/started" ] && break; sleep 0.1; done
[ -f "$work/started" ] || fail "--run did not start the product"
passed=$((passed + 1))

# --check once installed: exit 0, the tree unchanged (names, sizes, times);
# after a new publication of a changed file, exit 10; no site, exit 4.
tree() { (cd "$work/dest" && find . -printf '%p %s %T@ %m\n' | sort); }
before=$(tree)
run_installer "$proxy" --check --dest "$dest"
expect_status 0 "check once installed"
[ "$(tree)" = "$before" ] || fail "--check changed the destination"
cp "$product/Resources/data.bin" "$work/data.orig"
head -c 100 /dev/urandom >> "$product/Resources/data.bin"
"$publish" --key "$key" "$product" > /dev/null
run_installer "$proxy" --check --dest "$dest"
expect_status 10 "check after a new publication"
grep -q "Resources/data.bin\$" "$work/out" || fail "check: $(cat "$work/out")"
[ "$(tree)" = "$before" ] || fail "--check changed the destination"
run_installer "http://127.0.0.1:$(free_port)" --check --dest "$dest"
expect_status 4 "check with no site"
mv "$work/data.orig" "$product/Resources/data.bin"
"$publish" --key "$key" "$product" > /dev/null
passed=$((passed + 1))

# --wait for a process that ends after a second: the install starts after it
# ended. A PID that is not a number: exit 2.
(sleep 1; touch "$work/ended") &
waited=$!
pids+=("$waited")
run_installer "$proxy" --silent --wait "$waited" --dest "$work/dest-wait"
expect_status 0 "--wait"
[ -f "$work/ended" ] || fail "--wait did not wait for the process"
[ -n "$(find "$work/dest-wait" -maxdepth 0 -newer "$work/ended")" ] || fail "installed before the process ended"
run_installer "$proxy" --silent --wait 12x --dest "$work/dest-wait2"
expect_status 2 "--wait with no number"
[ ! -e "$work/dest-wait2" ] || fail "installed despite a bad --wait"
passed=$((passed + 1))

# A file missing on the server, in the store as under its plain path: exit 6,
# the address and the status in the log.
mv "$product/Resources/data.bin" "$work/data.bin"
mv "$product/.store" "$work/store"
run_installer "$proxy" --silent --dest "$work/dest2" --log "$work/missing.log"
expect_status 6 "missing file"
grep -q "^Ошибка: Сервер ответил 404 (файл не найден)\$" "$work/missing.log" || fail "reason: $(cat "$work/missing.log")"
grep -q "^Запрос не удался: http://.*/Updates/$key/Resources/data.bin - ответ сервера 404\$" "$work/missing.log" ||
  fail "request: $(cat "$work/missing.log")"
mv "$work/data.bin" "$product/Resources/data.bin"
mv "$work/store" "$product/.store"
passed=$((passed + 1))

# No site answers: exit 4.
run_installer "http://127.0.0.1:$(free_port)" --silent --dest "$work/dest3" --log "$work/unreachable.log"
expect_status 4 "unreachable site"
grep -q "^Ошибка: Не удалось соединиться с сервером\$" "$work/unreachable.log" || fail "$(cat "$work/unreachable.log")"
passed=$((passed + 1))

# A log file that cannot be opened: exit 7 before anything is done.
run_installer "$proxy" --silent --dest "$work/dest4" --log "$work/no such folder/install.log"
expect_status 7 "log file"
[ ! -e "$work/dest4" ] || fail "the destination was made though the log file could not be opened"
# One that cannot be written (a full disk): the install goes on, exit 7.
run_installer "$proxy" --silent --dest "$work/dest4" --log /dev/full
expect_status 7 "log file on a full disk"
[ -f "$work/dest4/$key.exe" ] || fail "a log file that cannot be written stopped the install"
passed=$((passed + 1))

# Bad arguments: the usage and exit 2, nothing installed; --help and
# --version exit 0.
run_installer "$proxy" --silent --dest "$work/dest5" --bogus
expect_status 2 "bad argument"
grep -q -- "--silent" "$work/err" || fail "no usage: $(cat "$work/err")"
[ ! -e "$work/dest5" ] || fail "installed despite a bad argument"
run_installer "$proxy" --help
expect_status 0 "--help"
grep -q -- "--dest" "$work/out" || fail "--help: $(cat "$work/out")"
run_installer "$proxy" --version
expect_status 0 "--version"
grep -q "^Install-$key [0-9]" "$work/out" || fail "--version: $(cat "$work/out")"
passed=$((passed + 1))

# SIGTERM during a transfer: exit 8, the reason in the log file.
cp "$work/slow.bin" "$product/slow.bin"
"$publish" --key "$key" "$product" > /dev/null
status=0
env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM http_proxy="$proxy" no_proxy= NO_PROXY= \
  "$installer" --silent --dest "$work/dest6" --log "$work/cancel.log" > "$work/out" 2>&1 < /dev/null &
app=$!
pids+=($app)
# Once the manifest is in, the files are on their way.
for _ in $(seq 300); do grep -q "Resources/$key.ini\$" "$work/out" 2>/dev/null && break; sleep 0.1; done
kill -TERM "$app"
wait "$app" || status=$?
expect_status 8 "SIGTERM"
grep -q "^Ошибка: Установка прервана\$" "$work/cancel.log" || fail "$(cat "$work/cancel.log")"
passed=$((passed + 1))

# The installer among the product's files, started from the folder it
# installs to: the new copy replaces its own running file (the running
# process keeps the old one and ends OK), and a copy renamed aside by an
# earlier run (<name>.old, made on Windows) is removed at start.
rm "$product/slow.bin"
cat "$installer" > "$product/Install-$key"
echo "a newer build" >> "$product/Install-$key"
"$publish" --key "$key" "$product" > /dev/null
dest7=$work/dest7
mkdir -p "$dest7"
cp "$installer" "$dest7/Install-$key"
echo "left by an earlier run" > "$dest7/Install-$key.old"
installer=$dest7/Install-$key
run_installer "$proxy" --silent --dest "$dest7" --log "$work/self.log"
expect_status 0 "own copy among the files"
cmp -s "$product/Install-$key" "$dest7/Install-$key" || fail "the installer's own copy was not replaced"
[ ! -e "$dest7/Install-$key.old" ] || fail "the old copy was not removed at start"
grep -q " - OK\$" "$work/self.log" || fail "no OK in the log: $(cat "$work/self.log")"
passed=$((passed + 1))

# A product that updates itself: the running product starts the installer
# copy of its folder with --wait and its own process id and ends a second
# later; the installer waits for it, then replaces the product's files and
# its own copy.
dest8=$work/dest8
cp -a "$dest7" "$dest8"
printf '#!/bin/sh\necho version 2 >> "%s/started"\n' "$work" > "$product/$key.exe"
echo "a build after that" >> "$product/Install-$key"
"$publish" --key "$key" "$product" > /dev/null
env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM http_proxy="$proxy" no_proxy= NO_PROXY= sh -c '
  (timeout 60 "$1" --silent --wait $$ --dest "$2" --log "$3" > /dev/null 2>&1 < /dev/null; echo $? > "$4") &
  sleep 1
  touch "$5"' product "$dest8/Install-$key" "$dest8" "$work/self8.log" "$work/status8" "$work/ended8"
for _ in $(seq 600); do [ -s "$work/status8" ] && break; sleep 0.1; done
[ "$(cat "$work/status8" 2> /dev/null)" = 0 ] || fail "self-update: exit code $(cat "$work/status8" 2> /dev/null); $(cat "$work/self8.log")"
cmp -s "$product/$key.exe" "$dest8/$key.exe" || fail "self-update: the product was not replaced"
cmp -s "$product/Install-$key" "$dest8/Install-$key" || fail "self-update: the installer's own copy was not replaced"
[ -n "$(find "$dest8/$key.exe" -newer "$work/ended8")" ] || fail "self-update: placed before the product ended"
passed=$((passed + 1))

echo "silent install: $passed passed, 0 failed"
