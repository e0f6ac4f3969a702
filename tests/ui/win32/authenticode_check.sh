#!/usr/bin/env bash
# Authenticode signing of the Windows executable with scripts/sign-windows.sh:
# a throw-away certificate authority and code-signing certificate made here
# with openssl, the build's executable signed with them (a PKCS#12 file with
# a password file, and a PEM pair), checked with osslsigncode verify against
# that authority and refused against another; one changed byte breaks the
# signature. A signature that does not verify (an expired certificate, an
# authority not trusted) and a time-stamp server that never answers fail
# the signing with the reason, the executable left as it was. The
# PKCS#12-signed executable is left at SIGNED for the end-to-end install
# under Wine.
#
# usage: authenticode_check.sh SIGN_SH INSTALLER.exe SIGNED.exe
set -euo pipefail
sign=$1
installer=$2
signed_out=$3
work=$(mktemp -d /tmp/authenticode-check-XXXXXX)
server=""
trap '[ -z "$server" ] || kill "$server"; rm -rf "$work"' EXIT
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
  options+=(--name "Example Maker Ltd" --url "https://example.com" --ca-file ca.pem)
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

# A certificate that expired: osslsigncode signs with it, the script refuses.
mkdir authority
touch authority/index.txt
echo 01 > authority/serial
printf '%s\n' '[ca]' 'default_ca = test' '[test]' 'database = authority/index.txt' 'new_certs_dir = authority' \
  'serial = authority/serial' 'default_md = sha256' 'policy = any' '[any]' 'commonName = supplied' \
  '[code]' 'basicConstraints = CA:FALSE' 'keyUsage = critical,digitalSignature' 'extendedKeyUsage = codeSigning' \
  > authority.cnf
openssl ca -batch -config authority.cnf -cert ca.pem -keyfile ca.key -in maker.csr -out expired.pem \
  -startdate 20200101000000Z -enddate 20200201000000Z -extensions code > /dev/null 2>&1
# CERTIFICATE AUTHORITIES REASON
for case in "expired.pem ca.pem certificate has expired" "maker.pem other.pem unable to get local issuer certificate"; do
  read -r certificate authorities reason <<< "$case"
  cp "$installer" refused.exe
  if "$sign" --certificate "$certificate" --key maker.key --ca-file "$authorities" refused.exe > sign.log 2>&1; then
    fail "$certificate, verified against $authorities: signed: $(cat sign.log)"
  fi
  grep -qF "does not verify ($reason)" sign.log || fail "$certificate: unclear message: $(cat sign.log)"
  cmp -s refused.exe "$installer" || fail "$certificate: the executable was changed"
done

# A time-stamp server that takes the connection and never answers: signing
# gives up after the time limit given.
python3 -c '
import socket, sys
server = socket.socket()
server.bind(("127.0.0.1", 0))
server.listen(8)
print(server.getsockname()[1], flush=True)
held = []
while True:
    held.append(server.accept()[0])
' > port &
server=$!
for _ in $(seq 50); do [ -s port ] && break; sleep 0.1; done
[ -s port ] || fail "the time-stamp server did not start"
cp "$installer" stamped.exe
status=0
timeout 60 "$sign" --certificate maker.pem --key maker.key --ca-file ca.pem --timestamp "http://127.0.0.1:$(cat port)" \
  --timestamp-timeout 5 stamped.exe > sign.log 2>&1 || status=$?
[ "$status" -ne 124 ] || fail "signing waits for a time-stamp server that never answers"
[ "$status" -ne 0 ] || fail "signed without the time stamp: $(cat sign.log)"
grep -qF "did not answer within 5 s" sign.log || fail "the time stamp: unclear message: $(cat sign.log)"
cmp -s stamped.exe "$installer" || fail "the time stamp: the executable was changed"

# Missing files are refused with a message.
if "$sign" --certificate missing.p12 pkcs12.exe > sign.log 2>&1; then fail "signed with a missing certificate"; fi
grep -qF "no such file: missing.p12" sign.log || fail "unclear message: $(cat sign.log)"

cp pkcs12.exe "$signed_out"
echo "authenticode check: 1 passed, 0 failed"
