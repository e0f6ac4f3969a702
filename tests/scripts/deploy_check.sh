#!/usr/bin/env bash
# scripts/deploy.sh to a local folder: the usage on bad arguments; a folder
# changed since it was published refused before anything is sent; the four
# steps in their order, each sending only its own files; a store object cut
# short on the destination sent again; an unsigned publication taking away
# the signature left by a signed one; nothing deleted without --prune, and
# with it exactly the publication (and the store objects its kept
# publications name) left.
#
# usage: deploy_check.sh DEPLOY_SCRIPT PUBLISH_MANIFEST
set -euo pipefail
deploy=$1
publish=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
export LC_ALL=C RCLONE_CONFIG=$work/rclone.conf
: > "$RCLONE_CONFIG"
key=Sova
all_sums() { (cd "$1" && find . -type f -print0 | sort -z | xargs -0 sha256sum); }
run() {
  status=0
  bash "$deploy" "$@" > "$work/out" 2>&1 || status=$?
}

# Bad arguments: the usage, exit 2.
for arguments in "" "only-one" "a b c" "--bogus a b" "--key"; do
  # shellcheck disable=SC2086
  run $arguments
  [ "$status" -eq 2 ] && grep -q "^usage: deploy.sh" "$work/out" || fail "arguments '$arguments': exit $status"
done

v1=$work/v1/$key
mkdir -p "$v1/Data/Папка" "$v1/Resources"
echo program > "$v1/$key.exe"
echo kept > "$v1/Data/kept.txt"
echo dropped > "$v1/Data/Папка/dropped.txt"
"$publish" --new-key "$work/key.pem" > /dev/null
"$publish" --key "$key" --sign "$work/key.pem" "$v1" > /dev/null
store=$(tr -d '\r' < "$v1/Resources/$key.ini" | sed -n 's/^Folder=//p')
[ -n "$store" ] || fail "the publishing tool wrote no store"
dest=$work/served/$key

# A folder whose file or store object is not as published: refused, nothing sent.
cp -a "$v1" "$work/changed"
echo KEPT > "$work/changed/Data/kept.txt"  # its size kept: the hash tells
cp -a "$v1" "$work/no-object"
rm "$(find "$work/no-object/$store" -type f -path "*/??/*" | head -n 1)"
for folder in "$work/changed" "$work/no-object"; do
  run "$folder" "$dest"
  [ "$status" -eq 1 ] || fail "$folder deployed: $(cat "$work/out")"
  [ ! -e "$work/served" ] || fail "$folder: sent despite the refusal"
done

# v1: the served folder is the product folder, and each step sent only its own
# files (rclone's -v lines of each step, between the step's line and the next).
run "$v1" "$dest" -- -v
[ "$status" -eq 0 ] || fail "deploy of v1: $(cat "$work/out")"
[ "$(all_sums "$dest")" = "$(all_sums "$v1")" ] || fail "v1 served is not v1"
awk '/^deploy: [0-9]\/4 / { step = $2; next } / INFO  : .*: Copied / { sub(/^.* INFO  : /, ""); sub(/: Copied .*/, ""); print step, $0 }' \
  "$work/out" > "$work/sent"
while read -r step path; do
  case "$step $path" in
    "1/4 "[0-9a-f][0-9a-f]/* | "1/4 publications/"*) ;;
    "2/4 $key.exe" | "2/4 Data/"*) ;;
    "3/4 $key.ini" | "3/4 Resources/$key.ini") ;;
    "4/4 $key.ini.sig" | "4/4 Resources/$key.ini.sig") ;;
    *) fail "step $step sent $path: $(cat "$work/out")" ;;
  esac
done < "$work/sent"
[ "$(cut -d' ' -f1 "$work/sent" | uniq | tr '\n' ' ')" = "1/4 2/4 3/4 4/4 " ] ||
  fail "steps out of order: $(cat "$work/sent")"

# A store object cut short on the destination is sent again.
object=$(cd "$dest" && find "$store" -type f -path "*/??/*" | head -n 1)
truncate -s 1 "$dest/$object"
run "$v1" "$dest"
[ "$status" -eq 0 ] && cmp -s "$dest/$object" "$v1/$object" || fail "the cut-short object was not sent again"

# v2 unsigned, one file dropped: its signature left by v1 goes, but without
# --prune the dropped file and v1's objects stay; with --prune exactly v2's
# folder is served (v1 kept in its store, as --keep 3 says).
v2=$work/v2/$key
mkdir -p "$work/v2"
cp -a "$v1" "$v2"
rm -r "$v2/Data/Папка" "$v2/Resources/$key.ini.sig"
echo changed > "$v2/Data/kept.txt"
"$publish" --key "$key" "$v2" > /dev/null
run "$v2" "$dest"
[ "$status" -eq 0 ] || fail "deploy of v2: $(cat "$work/out")"
[ ! -e "$dest/Resources/$key.ini.sig" ] || fail "v1's signature left beside v2's manifest"
[ -f "$dest/Data/Папка/dropped.txt" ] || fail "deleted without --prune"
(cd "$v1" && find "$store" -type f) | while read -r path; do
  [ -f "$dest/$path" ] || fail "v1's store object deleted without --prune: $path"
done
run --prune "$v2" "$dest"
[ "$(all_sums "$dest")" = "$(all_sums "$v2")" ] || fail "after --prune: $(diff <(all_sums "$dest") <(all_sums "$v2"))"
[ ! -e "$dest/Data/Папка" ] || fail "the dropped file's folder left"

# v3 keeping only itself: --prune takes v1's and v2's objects away.
v3=$work/v3/$key
mkdir -p "$work/v3"
cp -a "$v2" "$v3"
echo third > "$v3/Data/kept.txt"
"$publish" --key "$key" --keep 1 "$v3" > /dev/null
run --prune "$v3" "$dest"
[ "$(all_sums "$dest")" = "$(all_sums "$v3")" ] || fail "after --prune of v3: $(diff <(all_sums "$dest") <(all_sums "$v3"))"
echo "deploy check: passed"
