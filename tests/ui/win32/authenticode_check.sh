#!/usr/bin/env bash
# Authenticode signing of the Windows executable with scripts/sign-windows.sh:
# a throw-away certificate authority and code-signing certificate made here
# with openssl, the build's executable signed with them (a PKCS#12 file with
# a password file, and a PEM pair), checked with osslsigncode verify against
# that authority and refused against another; one changed byte breaks the
# signature. The PKCS#12-signed executable is left at SIGNED for the
# end-to-end install under Wine.
#
# usage: authenticode_check.sh SIGN_SH INSTALLER.exe SIGNED.exe
set -euo pipefail
sign=$1
installer=$2
signed_out=$3
work=$(mktemp -d /tmp/authenticode-check-XXXXXX)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
cd "$work"

# An authority and another one, each trusted for nothing but this test.
make_authority() {
  openssl req -x509 -newkey rsa:2048 -nodes -keyout "$1.key" -out "$1.pem" -days 2 -subj "/CN=$2" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2> /dev/null
}
make_authority ca "Throw-away Test Authority"
make_authority other "Another Test Authority"
# The maker's code-signing certificate, issued by the first.
openssl req -newkey rsa:2048 -nodes -keyout maker.key -out maker.csr -subj "/CN=Example Maker" 2> /dev/null
printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n' > maker.ext
openssl x509 -req -in maker.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile maker.ext \
  -out maker.pem 2> /dev/null
printf 'a password of the test\n' > password
openssl pkcs12 -export -inkey maker.key -in maker.pem -certfile ca.pem -passout file:password -out maker.p12

verify() { osslsigncode verify -CAfile "$2" -in "$1" 2>&1; }

# FORM: the signing arguments of each form of the maker's certificate.
for form in pkcs12 pem; do
  exe=$work/$form.exe
  cp "$installer" "$exe"
  if [ "$form" = pkcs12 ]; then
    options=(--certificate maker.p12 --password-file password)
  else
    options=(--certificate maker.pem --key maker.key)
  fi
  options+=(--name "Example Maker Ltd" --url "https://example.com")
  "$sign" "${options[@]}" "$exe" > sign.log 2>&1 || fail "$form: signing failed: $(cat sign.log)"

  verify "$exe" ca.pem > verify.log || fail "$form: the signature does not verify: $(cat verify.log)"
  grep -qi "Message digest algorithm *: SHA256" verify.log || fail "$form: not SHA-256: $(cat verify.log)"
  grep -qF "Text description: Example Maker Ltd" verify.log ||
    fail "$form: the maker's name is not in the signature: $(cat verify.log)"
  grep -qF "URL description: https://example.com" verify.log ||
    fail "$form: the site is not in the signature: $(cat verify.log)"
  if verify "$exe" other.pem > /dev/null; then fail "$form: verified against another authority"; fi

  # Signing again replaces the signature rather than adding one.
  "$sign" "${options[@]}" "$exe" > sign.log 2>&1 || fail "$form: signing again failed: $(cat sign.log)"
  verify "$exe" ca.pem > verify.log || fail "$form: the signature made again does not verify: $(cat verify.log)"
  [ "$(grep -c "^Signer's certificate:" verify.log)" -eq 1 ] ||
    fail "$form: signed again, not one signature: $(cat verify.log)"
done

# One changed byte in the middle of the program breaks the signature.
cp pkcs12.exe changed.exe
middle=$(($(stat -c %s changed.exe) / 2))
byte=$(od -An -tu1 -j "$middle" -N1 changed.exe | tr -d ' ')
printf '%b' "\\$(printf '%03o' $(((byte + 1) % 256)))" | dd of=changed.exe bs=1 seek="$middle" conv=notrunc 2> /dev/null
cmp -s changed.exe pkcs12.exe && fail "the byte was not changed"
if verify changed.exe ca.pem > verify.log; then fail "a changed executable verifies: $(cat verify.log)"; fi

# Missing files are refused with a message.
if "$sign" --certificate missing.p12 pkcs12.exe > sign.log 2>&1; then fail "signed with a missing certificate"; fi
grep -qF "no such file: missing.p12" sign.log || fail "unclear message: $(cat sign.log)"

cp pkcs12.exe "$signed_out"
echo "authenticode check: 1 passed, 0 failed"
