#!/usr/bin/env bash
# Signs a Windows executable in place with Authenticode (SHA-256) using
# osslsigncode (scripts/install-windows-deps.sh installs it). The build runs
# it as the last step of Install-<key>.exe's build when CODE_SIGNING_CERTIFICATE
# is set; it also signs any executable by hand.
#
# usage: sign-windows.sh --certificate FILE [--key FILE] [--password-file FILE]
#                        [--name TEXT] [--url URL] [--timestamp URL] EXECUTABLE
#
#   --certificate   a PKCS#12 file (.p12, .pfx) holding certificate and key, or,
#                   with --key, the PEM certificate (its chain after it)
#   --key           the PEM private key of the certificate
#   --password-file the file whose first line is the password of the PKCS#12
#                   file or of an encrypted key
#   --name, --url   the description shown with the signature: the maker's name
#                   and web site
#   --timestamp     an RFC 3161 time-stamp server, so that the signature stays
#                   valid after the certificate expires
#
# A signature the executable already has is replaced. The executable is
# replaced only once it is signed.
set -euo pipefail
fail() { echo "sign-windows: $*" >&2; exit 1; }

certificate="" key="" password_file="" name="" url="" timestamp="" executable=""
while [ $# -gt 0 ]; do
  case $1 in
    --certificate) certificate=${2:?}; shift 2 ;;
    --key) key=${2:?}; shift 2 ;;
    --password-file) password_file=${2:?}; shift 2 ;;
    --name) name=${2:?}; shift 2 ;;
    --url) url=${2:?}; shift 2 ;;
    --timestamp) timestamp=${2:?}; shift 2 ;;
    -h | --help) sed -n '2,/^set -euo/{/^set -euo/d; s/^# \{0,1\}//; p}' "$0"; exit 0 ;;
    -*) fail "unknown option $1" ;;
    *) [ -z "$executable" ] || fail "one executable at a time"; executable=$1; shift ;;
  esac
done
if [ -z "$certificate" ] || [ -z "$executable" ]; then
  fail "usage: sign-windows.sh --certificate FILE [...] EXECUTABLE"
fi
command -v osslsigncode > /dev/null || fail "osslsigncode is missing (scripts/install-windows-deps.sh installs it)"
for file in "$certificate" "$key" "$password_file" "$executable"; do
  [ -z "$file" ] || [ -f "$file" ] || fail "no such file: $file"
done

arguments=(sign -h sha256)
if [ -n "$key" ]; then
  arguments+=(-certs "$certificate" -key "$key")
else
  arguments+=(-pkcs12 "$certificate")
fi
[ -z "$password_file" ] || arguments+=(-readpass "$password_file")
[ -z "$name" ] || arguments+=(-n "$name")
[ -z "$url" ] || arguments+=(-i "$url")
[ -z "$timestamp" ] || arguments+=(-ts "$timestamp")

scratch=$(mktemp -d "$(dirname "$executable")/.sign-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
# An executable signed before (by hand, or an earlier build) is signed afresh.
unsigned=$scratch/unsigned.exe
if ! osslsigncode remove-signature -in "$executable" -out "$unsigned" > /dev/null 2>&1; then
  cp "$executable" "$unsigned"
fi
if ! osslsigncode "${arguments[@]}" -in "$unsigned" -out "$scratch/signed.exe" > "$scratch/log" 2>&1; then
  cat "$scratch/log" >&2
  fail "cannot sign $executable"
fi
chmod --reference="$executable" "$scratch/signed.exe"
mv "$scratch/signed.exe" "$executable"
echo "signed $executable"
