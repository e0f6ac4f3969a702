#!/usr/bin/env bash
# Makes a throw-away certificate authority and server certificates for TLS
# tests with the openssl command. Each bad certificate differs from the good
# one in one thing only, so that a refusal can only come from that thing.
#
# usage: make_test_pki.sh DIR [NAME...]
#
# DIR receives (key files beside each: <name>.key):
#   ca.pem          the test authority, the only one a test trusts
#   good.pem        issued by it for 127.0.0.1, localhost and every NAME
#   other-name.pem  issued by it, valid, for another name only
#   expired.pem     issued by it for the good names, no longer valid
#   self-signed.pem for the good names, valid, signed by its own key
set -euo pipefail
dir=$1
shift
mkdir -p "$dir"
cd "$dir"

names="IP:127.0.0.1,DNS:localhost"
for name in "$@"; do
  if [[ $name =~ ^[0-9.]+$ ]]; then names+=",IP:$name"; else names+=",DNS:$name"; fi
done

quiet() { "$@" 2> openssl.err || { cat openssl.err >&2; exit 1; }; }
new_key() { quiet openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1.key"; }
extensions() { printf 'basicConstraints=critical,CA:FALSE\nextendedKeyUsage=serverAuth\nsubjectAltName=%s\n' "$1" > "$2"; }

new_key ca
quiet openssl req -x509 -new -key ca.key -out ca.pem -days 2 -subj "/CN=Installer test authority"

# issue NAME SUBJECT_ALT_NAMES DAYS
issue() {
  new_key "$1"
  quiet openssl req -new -key "$1.key" -out "$1.csr" -subj "/CN=$1"
  extensions "$2" "$1.ext"
  quiet openssl x509 -req -in "$1.csr" -CA ca.pem -CAkey ca.key -CAcreateserial -days "$3" -extfile "$1.ext" -out "$1.pem"
}
issue good "$names" 2
issue other-name "DNS:other.invalid" 2
# Valid from now until a day ago: past its end of validity.
issue expired "$names" -1

new_key self-signed
quiet openssl req -x509 -new -key self-signed.key -out self-signed.pem -days 2 -subj "/CN=self-signed" \
  -addext "subjectAltName=$names"
rm -f ./*.csr ./*.ext ca.srl openssl.err
