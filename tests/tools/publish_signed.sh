#!/usr/bin/env bash
# A product published and signed with publish-manifest, checked with standard
# tools only, by the commands that docs/maker.md gives a maker: openssl for the
# signature, sha256sum for the section of sizes and hashes.
#
# usage: publish_signed.sh PUBLISH_MANIFEST
set -euo pipefail
publish=$1
work=$(mktemp -d /tmp/publish-signed-XXXXXX)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# The two checks of docs/maker.md, run from inside the product folder.
verify_signature() { openssl dgst -sha256 -verify "$1" -signature Resources/KVT.ini.sig Resources/KVT.ini; }
check_files() {
  tr -d '\r' < Resources/KVT.ini | sed -n '/^\[UpdateFileHashes\]$/,/^\[/{/^\[/!p}' | iconv -f CP1251 -t UTF-8 |
    sed -E 's/^([0-9a-f]{64}) [0-9]+ /\1  /; s,\\,/,g' | sha256sum --check --strict
}

# A key pair from the tool, readable by openssl.
"$publish" --new-key "$work/maker.pem" > "$work/new-key.out"
# ... with the advice to make a backup pair and build with both keys.
grep -q "backup key" "$work/new-key.out" && grep -qF -- "-DMANIFEST_PUBLIC_KEY=\"$work/maker.pub.pem;BACKUP.pub.pem\"" \
  "$work/new-key.out" && grep -qF "set(MANIFEST_PUBLIC_KEY \"$work/maker.pub.pem;BACKUP.pub.pem\")" "$work/new-key.out" ||
  fail "no two-key advice: $(cat "$work/new-key.out")"
[ "$(openssl pkey -in "$work/maker.pem" -pubout)" = "$(cat "$work/maker.pub.pem")" ] ||
  fail "the public key file is not the private key's public half"

product=$work/KVT
mkdir -p "$product/Data/Справка" "$product/Resources"
printf 'program' > "$product/KVT.exe"
printf 'Справка.\n' > "$product/Data/Справка/Начало работы.txt"
printf 'x' > "$product/Data/small.dat"
head -c 3000000 /dev/urandom > "$product/Data/large.bin"
cd "$product"

"$publish" --key KVT --sign "$work/maker.pem" . > /dev/null
[ "$(verify_signature "$work/maker.pub.pem")" = "Verified OK" ] || fail "openssl does not verify the signature"
# ... the publication's number signed with the rest, in the last section.
tr -d '\r' < Resources/KVT.ini | tail -n 2 | tr '\n' ' ' | grep -Eq '^\[Publication\] Number=[0-9]{14} $' ||
  fail "no publication number last: $(tail -n 3 Resources/KVT.ini)"
check_files > "$work/checked" || fail "sha256sum refuses the published files: $(cat "$work/checked")"
# ... the publication kept in the content store as it was signed, and every
# object there named by its own SHA-256.
number=$(tr -d '\r' < Resources/KVT.ini | sed -n 's/^Number=//p')
cmp -s Resources/KVT.ini ".store/publications/$number.ini" || fail "the store does not keep the publication"
[ "$(openssl dgst -sha256 -verify "$work/maker.pub.pem" -signature ".store/publications/$number.ini.sig" \
  ".store/publications/$number.ini")" = "Verified OK" ] || fail "openssl does not verify the kept publication"
objects=0
for object in .store/??/*; do
  [ "$(sha256sum < "$object" | cut -d' ' -f1)" = "$(basename "$object")" ] || fail "$object: not its SHA-256"
  objects=$((objects + 1))
done
[ "$objects" -eq 4 ] || fail "not one object a file: $(find .store -type f)"

# A release published with the first one as served as its previous: the
# manifest with its new sections still verifies, and the patch of the changed
# file decodes with zstd from the earlier file, as --patch-from makes them.
section() { tr -d '\r' < Resources/KVT.ini | sed -n "/^\[$1\]\$/,/^\[/{/^\[/!p}"; }
cp -r . "$work/first"
printf 'changed' | dd of=Data/large.bin bs=1 seek=1000000 conv=notrunc status=none
"$publish" --key KVT --sign "$work/maker.pem" --previous "$work/first" . > /dev/null
[ "$(verify_signature "$work/maker.pub.pem")" = "Verified OK" ] || fail "openssl does not verify the manifest with patches"
check_files > /dev/null || fail "sha256sum refuses the files published with patches"
read -r content base patch size < <(section UpdatePatches) || fail "no patch: $(section UpdatePatches)"
[ "$content" = "$(sha256sum < Data/large.bin | cut -d' ' -f1)" ] &&
  [ "$base" = "$(sha256sum < "$work/first/Data/large.bin" | cut -d' ' -f1)" ] || fail "not the changed file's patch"
[ "$(stat -c %s ".store/${patch:0:2}/$patch.patch")" -eq "$size" ] || fail "the patch's listed size is not its own"
zstd -q -d --patch-from="$work/first/Data/large.bin" ".store/${patch:0:2}/$patch.patch" -o "$work/patched"
cmp -s "$work/patched" Data/large.bin || fail "zstd does not make the file from the patch"
[ "$(grep -c ': OK$' "$work/checked")" -eq 4 ] || fail "not every file was checked: $(cat "$work/checked")"

# A stolen key retired with the backup key, as docs/maker.md tells, in a copy
# of the product: the fingerprint the tool prints is the one openssl gives,
# and the publication names it, verifies with the backup key and is numbered
# after the one it follows.
"$publish" --new-key "$work/backup.pem" > /dev/null
fingerprint=$(openssl pkey -pubin -in "$work/maker.pub.pem" -outform DER | sha256sum | cut -d' ' -f1)
[ "$("$publish" --fingerprint "$work/maker.pub.pem")" = "$fingerprint" ] ||
  fail "the tool's fingerprint is not openssl's $fingerprint"
cp -r . "$work/recovered"
(
  cd "$work/recovered"
  number=$(tr -d '\r' < Resources/KVT.ini | sed -n 's/^Number=//p')
  "$publish" --key KVT --sign "$work/backup.pem" --retire-key "$work/maker.pub.pem" --number-after "$number" . > /dev/null
  [ "$(verify_signature "$work/backup.pub.pem")" = "Verified OK" ] || fail "openssl does not verify the recovery"
  tr -d '\r' < Resources/KVT.ini | tail -n 3 | tr '\n' ' ' |
    grep -Eq "^\[Publication\] Number=[0-9]{14} RetireKeys=$fingerprint \$" ||
    fail "no retired key in the publication: $(tail -n 3 Resources/KVT.ini)"
  [ "$(tr -d '\r' < Resources/KVT.ini | sed -n 's/^Number=//p')" -gt "$number" ] || fail "not numbered after $number"
)

# A file changed after publishing, a hash line changed after signing.
printf 'programme' > KVT.exe
if check_files > /dev/null 2>&1; then fail "sha256sum accepts a changed file"; fi
printf 'program' > KVT.exe
sed -i 's/^\([0-9a-f]\{63\}\)./\1x/' Resources/KVT.ini
if verify_signature "$work/maker.pub.pem" > /dev/null 2>&1; then fail "openssl accepts a changed manifest"; fi

# Whatever is not a key that installers accept signs nothing, and the
# manifest and its signature stay as they were: a P-384 key, a public key, an
# empty file, a folder, /dev/null.
openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-384 -out "$work/p384.pem" 2> /dev/null
: > "$work/empty.pem"
mkdir "$work/folder.pem"
cp Resources/KVT.ini "$work/manifest-before"
cp Resources/KVT.ini.sig "$work/signature-before"
for key in "$work/p384.pem" "$work/maker.pub.pem" "$work/empty.pem" "$work/folder.pem" /dev/null; do
  code=0
  "$publish" --key KVT --sign "$key" . < /dev/null > "$work/out" 2> "$work/err" || code=$?
  [ "$code" -eq 1 ] || fail "--sign $key: exit code $code, printed $(cat "$work/out")"
  grep -qF "$key" "$work/err" || fail "--sign $key: unclear message: $(cat "$work/err")"
  case $key in */folder.pem) ;; *) grep -q "P-256" "$work/err" || fail "--sign $key: unclear message: $(cat "$work/err")" ;; esac
  cmp -s Resources/KVT.ini "$work/manifest-before" || fail "--sign $key: a refused publication changed the manifest"
  cmp -s Resources/KVT.ini.sig "$work/signature-before" || fail "--sign $key: a refused publication changed the signature"
done

# A key under a passphrase: taken from a file's first line, or asked once on
# the terminal; a wrong one said so; no terminal, no passphrase.
openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -aes-256-cbc -pass pass:secret \
  -out "$work/sealed.pem" 2> /dev/null
openssl pkey -in "$work/sealed.pem" -passin pass:secret -pubout -out "$work/sealed.pub.pem"
printf 'secret\nnot this line\n' > "$work/passphrase"
printf 'wrong\n' > "$work/wrong-passphrase"
"$publish" --key KVT --sign "$work/sealed.pem" --sign-passphrase-file "$work/passphrase" . > /dev/null 2> "$work/err" ||
  fail "no publication with a passphrase file: $(cat "$work/err")"
[ "$(verify_signature "$work/sealed.pub.pem")" = "Verified OK" ] || fail "a passphrase file's key signs wrong"
cp Resources/KVT.ini "$work/manifest-before"
if "$publish" --key KVT --sign "$work/sealed.pem" --sign-passphrase-file "$work/wrong-passphrase" . > /dev/null \
  2> "$work/err"; then fail "signed with a wrong passphrase"; fi
grep -q "wrong passphrase" "$work/err" || fail "unclear message: $(cat "$work/err")"
# No controlling terminal either, and a bound in case it waits for one.
code=0
timeout 20 setsid -w "$publish" --key KVT --sign "$work/sealed.pem" . < /dev/null > /dev/null 2> "$work/err" || code=$?
[ "$code" -eq 1 ] || fail "no terminal: exit code $code: $(cat "$work/err")"
grep -q "no terminal" "$work/err" && grep -q -- "--sign-passphrase-file" "$work/err" ||
  fail "no terminal: unclear message: $(cat "$work/err")"
cmp -s Resources/KVT.ini "$work/manifest-before" || fail "a publication without the passphrase changed the manifest"

# On a terminal (a pty that script makes): asked once, the right and a wrong one.
on_terminal() { # PASSPHRASE_TYPED: runs the tool on a pty, its output into $work/typescript
  printf '%s\n' "$1" | timeout 20 script -qec "'$publish' --key KVT --sign '$work/sealed.pem' ." "$work/typescript" \
    > /dev/null
}
on_terminal secret || fail "no publication with a typed passphrase: $(cat "$work/typescript")"
[ "$(grep -o 'passphrase of' "$work/typescript" | wc -l)" -eq 1 ] || fail "not asked once: $(cat "$work/typescript")"
[ "$(verify_signature "$work/sealed.pub.pem")" = "Verified OK" ] || fail "a typed passphrase's key signs wrong"
if on_terminal wrong; then fail "signed with a wrong typed passphrase"; fi
grep -q "wrong passphrase" "$work/typescript" || fail "unclear message: $(cat "$work/typescript")"
[ "$(grep -o 'passphrase of' "$work/typescript" | wc -l)" -eq 1 ] || fail "not asked once: $(cat "$work/typescript")"

# SIGTERM ends it while it waits for the passphrase.
mkfifo "$work/typing"
exec 3<> "$work/typing"  # held open: nothing is typed, and no end of input either
# The earlier runs' typescript asks for the passphrase too: it goes first, or
# the wait below could end on it before script starts the new one.
rm -f "$work/typescript"
script -qfec "echo \$\$ > '$work/pid'; exec '$publish' --key KVT --sign '$work/sealed.pem' ." "$work/typescript" \
  < "$work/typing" > /dev/null &
for _ in $(seq 200); do grep -q "pass" "$work/typescript" 2> /dev/null && break; sleep 0.05; done
grep -q "pass" "$work/typescript" || fail "not asked for the passphrase: $(cat "$work/typescript")"
kill -TERM "$(cat "$work/pid")"
for _ in $(seq 200); do kill -0 "$(cat "$work/pid")" 2> /dev/null || break; sleep 0.05; done
if kill -0 "$(cat "$work/pid")" 2> /dev/null; then
  kill -KILL "$(cat "$work/pid")"
  fail "SIGTERM did not end it while it asked for the passphrase"
fi
wait || true
exec 3>&-

# A private key in the product folder would be served with the product.
cp "$work/maker.pem" Data/maker.pem
if "$publish" --key KVT --sign "$work/maker.pem" . > /dev/null 2> "$work/err"; then fail "published a private key"; fi
grep -q "Data/maker.pem\" holds a private key" "$work/err" || fail "unclear message: $(cat "$work/err")"
echo "publish signed: 1 passed, 0 failed"
