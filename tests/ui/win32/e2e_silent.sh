#!/usr/bin/env bash
# End to end: the Windows executable under Wine installs silently (/S), with
# no display, a product served by nginx on 127.0.0.1: each way a run ends
# gives its exit code and its log file, and a bad argument shows nothing
# (no box waits for a click: the run ends).
#
# usage: e2e_silent.sh RUN_SH INSTALLER.exe KEY PREFIX
set -euo pipefail
run=$1
installer=$2
key=$3
prefix=$4

# shellcheck source=../../../scripts/local-services.sh
. "$(dirname "$0")/../../../scripts/local-services.sh"
make_work_dir installer-win32-silent
passed=0

port=$(free_port)
product=$work/www/Updates/$key
mkdir -p "$product/Data/Вложенная папка" "$product/Resources"
printf 'the product\n' > "$product/$key.exe"
printf 'nested\n' > "$product/Data/Вложенная папка/файл.txt"
head -c 50000 /dev/urandom > "$product/Resources/data.bin"
printf '[UpdateFiles]\r\nResources\\%s.ini\r\n%s.exe\r\nData\\Вложенная папка\\файл.txt\r\nResources\\data.bin\r\n' \
  "$key" "$key" | iconv -f UTF-8 -t CP1251 > "$product/Resources/$key.ini"
# A file served at 20 kB/s, for the run that is closed.
nginx_server_extra="location = /Updates/$key/slow.bin { limit_rate 20k; }"
start_nginx_on_free_port "$work/nginx" "$work/www" || fail "nginx did not start"
pids+=("$nginx_pid")

stop_wine() { WINEPREFIX=$prefix wineserver -k 2>/dev/null || true; }
trap 'stop_wine; cleanup_work_dir' EXIT
# The prefix, made once before its drive is used.
"$run" "$prefix" cmd /c exit > /dev/null 2>&1 || true
drive=$prefix/drive_c

rm -rf "$drive/silent-test"
mkdir -p "$drive/silent-test"

# One run: its exit code in $status, its output in $work/out.
run_installer() {
  local proxy=$1
  shift
  status=0
  env -u DISPLAY http_proxy="$proxy" no_proxy= NO_PROXY= timeout 120 "$run" "$prefix" "$installer" "$@" \
    > "$work/out" 2>&1 < /dev/null || status=$?
}
expect_status() { [ "$status" -eq "$1" ] || fail "$2: exit code $status, not $1; $(cat "$work/out")"; }
proxy=http://127.0.0.1:$port

# /CHECK before the install: exit 10 (files missing; this manifest lists no
# hashes either), and no folder made.
run_installer "$proxy" /CHECK '/D=C:\silent-test\Program' 'Files\KVT'
expect_status 10 "/CHECK"
[ ! -e "$drive/silent-test/Program Files" ] || fail "/CHECK made a folder"
passed=$((passed + 1))

# A good install into a folder with spaces, given as the last argument
# without quotes: exit 0, the files, the log file, its lines on the output.
run_installer "$proxy" /S '/LOG=C:\silent-test\install.log' '/D=C:\silent-test\Program' 'Files\KVT'
dest="$drive/silent-test/Program Files/KVT"
expect_status 0 "install"
(cd "$product" && find . -type f) | while read -r file; do
  cmp -s "$product/$file" "$dest/$file" || fail "not installed: $file"
done
log=$drive/silent-test/install.log
head -n 1 "$log" | grep -q 'Install-'"$key"' .*: C:\\silent-test\\Program Files\\KVT$' || fail "header: $(head -n 1 "$log")"
grep -q ' - C:\\silent-test\\Program Files\\KVT\\Data\\Вложенная папка\\файл.txt$' "$log" || fail "log: $(cat "$log")"
grep -q ' - OK$' "$log" || fail "no OK: $(cat "$log")"
[ "$(tail -n +2 "$log")" = "$(tr -d '\r' < "$work/out")" ] || fail "the output and the log differ: $(cat "$work/out")"
passed=$((passed + 1))

# A file missing on the server: exit 6, the address and the status logged.
rm "$product/Resources/data.bin"
run_installer "$proxy" /S '/LOG=C:\silent-test\missing.log' '/D=C:\silent-test\missing'
expect_status 6 "missing file"
grep -q "^Запрос не удался: http://.*/Updates/$key/Resources/data.bin - ответ сервера 404" \
  "$drive/silent-test/missing.log" || fail "$(cat "$drive/silent-test/missing.log")"
passed=$((passed + 1))

# No site answers: exit 4. A log file that cannot be opened: exit 7,
# nothing made.
run_installer "http://127.0.0.1:$(free_port)" /S '/D=C:\silent-test\unreachable'
expect_status 4 "unreachable site"
run_installer "$proxy" /S '/LOG=C:\silent-test\no such folder\x.log' '/D=C:\silent-test\nolog'
expect_status 7 "log file"
[ ! -e "$drive/silent-test/nolog" ] || fail "the destination was made though the log file could not be opened"
passed=$((passed + 1))

# A bad argument with /S: exit 2, the usage on the output, nothing installed
# and no box waiting.
run_installer "$proxy" /S /X '/D=C:\silent-test\bad'
expect_status 2 "bad argument"
grep -q '/LOG=' "$work/out" || fail "no usage: $(cat "$work/out")"
[ ! -e "$drive/silent-test/bad" ] || fail "installed despite a bad argument"
# /? with /S: the usage on the output only, exit 0.
run_installer "$proxy" /S '/?'
expect_status 0 "/S /?"
grep -q '/D=<папка>' "$work/out" || fail "no usage: $(cat "$work/out")"
passed=$((passed + 1))

# A close asked of the program (taskkill without /F: WM_CLOSE to its
# windows) during a transfer: exit 8.
head -c 2000000 /dev/urandom > "$product/slow.bin"
printf '[UpdateFiles]\r\nResources\\%s.ini\r\nslow.bin\r\n' "$key" > "$product/Resources/$key.ini"
status=0
env -u DISPLAY http_proxy="$proxy" no_proxy= NO_PROXY= timeout 120 "$run" "$prefix" "$installer" /S \
  '/LOG=C:\silent-test\closed.log' '/D=C:\silent-test\closed' > "$work/out" 2>&1 < /dev/null &
app=$!
pids+=($app)
for _ in $(seq 300); do grep -q "Resources.$key.ini" "$work/out" 2>/dev/null && break; sleep 0.1; done
WINEPREFIX=$prefix WINEDEBUG=-all wine taskkill /im "$(basename "$installer")" > /dev/null 2>&1 || true
wait "$app" || status=$?
expect_status 8 "closed"
grep -q "^Ошибка: Установка прервана" "$drive/silent-test/closed.log" || fail "$(cat "$drive/silent-test/closed.log")"
passed=$((passed + 1))

# The installer among the product's files, started from the folder it
# installs to: Windows will not replace its running file, so the running copy
# goes aside to Install-<key>.exe.old and the new one takes its place; the
# next run removes the old copy at start.
rm "$product/slow.bin"
cat "$installer" > "$product/Install-$key.exe"
echo "a newer build" >> "$product/Install-$key.exe"
printf '[UpdateFiles]\r\nResources\\%s.ini\r\n%s.exe\r\nInstall-%s.exe\r\n' "$key" "$key" "$key" \
  > "$product/Resources/$key.ini"
self=$drive/silent-test/self
mkdir -p "$self"
cp "$installer" "$self/Install-$key.exe"
shipped=$installer
installer=$self/Install-$key.exe
run_installer "$proxy" /S '/LOG=C:\silent-test\self.log' '/D=C:\silent-test\self'
expect_status 0 "own copy among the files"
cmp -s "$product/Install-$key.exe" "$self/Install-$key.exe" || fail "the installer's own copy was not replaced"
cmp -s "$shipped" "$self/Install-$key.exe.old" || fail "the running copy was not renamed aside"
grep -q ' - OK$' "$drive/silent-test/self.log" || fail "no OK: $(cat "$drive/silent-test/self.log")"
# The new copy's run, into another folder, removes the old one first.
printf '[UpdateFiles]\r\nResources\\%s.ini\r\n%s.exe\r\n' "$key" "$key" > "$product/Resources/$key.ini"
run_installer "$proxy" /S '/D=C:\silent-test\after-self'
expect_status 0 "run of the new copy"
[ ! -e "$self/Install-$key.exe.old" ] || fail "the old copy was not removed at start"
passed=$((passed + 1))

echo "win32 silent install: $passed passed, 0 failed"
