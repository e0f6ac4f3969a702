#!/usr/bin/env bash
# Signs a Windows executable in place with Authenticode (SHA-256) using
# osslsigncode (scripts/install-windows-deps.sh installs it). The build runs
# it as the last step of Install-<key>.exe's build when CODE_SIGNING_CERTIFICATE
# is set; it also signs any executable by hand.
#
# usage: sign-windows.sh --certificate FILE [--key FILE] [--password-file FILE]
#                        [--name TEXT] [--url URL] [--timestamp URL]
#                        [--timestamp-timeout SECONDS] [--ca-file FILE] EXECUTABLE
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
#   --timestamp-timeout  how long signing may wait for the time-stamp server,
#                   in seconds (60)
#   --ca-file       the authorities (PEM) the signature made is verified
#                   against; by default the system's store
#
# A signature the executable already has is replaced. The signature made is
# verified (osslsigncode verify, without asking the authority's revocation
# lists): an expired certificate, or one that the authorities do not vouch
# for, fails with the reason. The executable is replaced only once it is
# signed and verified.
set -euo pipefail
fail() { echo "sign-windows: $*" >&2; exit 1; }

certificate="" key="" password_file="" name="" url="" timestamp="" timestamp_timeout=60 ca_file="" executable=""
while [ $# -gt 0 ]; do
  case $1 in
    --certificate) certificate=${2:?}; shift 2 ;;
    --key) key=${2:?}; shift 2 ;;
    --password-file) password_file=${2:?}; shift 2 ;;
    --name) name=${2:?}; shift 2 ;;
    --url) url=${2:?}; shift 2 ;;
    --timestamp) timestamp=${2:?}; shift 2 ;;
    --timestamp-timeout) timestamp_timeout=${2:?}; shift 2 ;;
    --ca-file) ca_file=${2:?}; shift 2 ;;
    -h | --help) sed -n '2,/^set -euo/{/^set -euo/d; s/^# \{0,1\}//; p}' "$0"; exit 0 ;;
    -*) fail "unknown option $1" ;;
    *) [ -z "$executable" ] || fail "one executable at a time"; executable=$1; shift ;;
  esac
done
if [ -z "$certificate" ] || [ -z "$executable" ]; then
  fail "usage: sign-windows.sh --certificate FILE [...] EXECUTABLE"
fi
command -v osslsigncode > /dev/null || fail "osslsigncode is missing (scripts/install-windows-deps.sh installs it)"
[[ $timestamp_timeout =~ ^[1-9][0-9]*$ ]] || fail "--timestamp-timeout: a whole number of seconds, not \"$timestamp_timeout\""
for file in "$certificate" "$key" "$password_file" "$ca_file" "$executable"; do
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
# osslsigncode waits for a time-stamp server that never answers for ever.
status=0
timeout --kill-after=5 "$timestamp_timeout" osslsigncode "${arguments[@]}" -in "$unsigned" -out "$scratch/signed.exe" \
  > "$scratch/log" 2>&1 || status=$?
if [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; then
  fail "cannot sign $executable: the time-stamp server $timestamp did not answer within $timestamp_timeout s"
fi
if [ "$status" -ne 0 ]; then
  cat "$scratch/log" >&2
  fail "cannot sign $executable"
fi
# osslsigncode signs with an expired certificate too: the signature is
# checked as Windows would check it, offline.
verify=(verify -ignore-cdp -in "$scratch/signed.exe")
[ -z "$ca_file" ] || verify+=(-CAfile "$ca_file")
if ! osslsigncode "${verify[@]}" > "$scratch/log" 2>&1; then
  reasons=$(sed -n 's/^[[:space:]]*Error: //p' "$scratch/log" | sort -u | paste -sd ';' | sed 's/;/; /g')
  fail "the signature of $executable does not verify (${reasons:-see osslsigncode verify}); $executable is left as it was"
fi
chmod --reference="$executable" "$scratch/signed.exe"
mv "$scratch/signed.exe" "$executable"
echo "signed $executable"
