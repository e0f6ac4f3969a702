#!/usr/bin/env bash
# Puts a publication, a product folder that publish-manifest wrote, on a web
# server's folder through rclone, in the order that keeps every installer's
# view whole: (1) the content store, whose objects are named by their own
# hash and are only ever added; (2) the plain files; (3) the manifest; (4)
# last its signature. Installers that fetch by content from the store never
# meet a manifest that names an object not yet there; older installers, which
# fetch plain paths, may meet changed files while step 2 runs.
# docs/deploying.md tells how to serve the result (S3 behind a CDN, SFTP).
set -euo pipefail
# Names compared byte for byte, and sorted alike for comm.
export LC_ALL=C

usage() {
  cat <<'USAGE'
usage: deploy.sh [--key KEY] [--prune] [--cache-headers] [--full] PRODUCT_FOLDER DESTINATION [-- RCLONE_OPTION...]

Copies PRODUCT_FOLDER (a folder publish-manifest wrote: its files,
Resources/KEY.ini with its signature Resources/KEY.ini.sig when signed, and the
store .store/) to DESTINATION, an rclone remote path that is the product's
folder on the server (remote:bucket/Updates/KEY, remote:/srv/www/Updates/KEY, a
local folder). Steps, in this order: the store's missing objects (objects are
never rewritten), the plain files the manifest lists, the manifest, then its
signature. Files and objects are checked against the manifest first.

  --key KEY        the product key (default: the one manifest under Resources/
                   that lists itself first)
  --prune          after the signature is up, delete from DESTINATION the
                   store's objects that no publication kept in
                   PRODUCT_FOLDER/.store/publications names, and every file
                   outside the store that the publication does not hold.
                   Without it nothing is deleted (an unsigned publication's
                   stale signature excepted).
  --cache-headers  send Cache-Control with each upload (S3, Swift and other
                   object stores): store objects "public, max-age=31536000,
                   immutable", everything else "no-cache"
  --full           upload every plain file again (after a deploy of another
                   publication was interrupted, on a remote that keeps neither
                   modification times nor hashes: plain WebDAV, some FTP)

Options after -- go to every rclone command (--bwlimit 1M, --s3-..., -v);
rclone also reads any of its options from the environment as
RCLONE_<OPTION> (RCLONE_BWLIMIT=1M) and remotes as RCLONE_CONFIG_<NAME>_<KEY>.
Command lines are never printed: they may hold credentials.
USAGE
}

die() {
  echo "deploy: $*" >&2
  exit 1
}

key=
prune=false
cache_headers=false
full=false
positional=()
rclone_extra=()
while [ $# -gt 0 ]; do
  case "$1" in
    --key)
      [ $# -ge 2 ] || { usage >&2; exit 2; }
      key=$2
      shift 2
      ;;
    --prune) prune=true; shift ;;
    --cache-headers) cache_headers=true; shift ;;
    --full) full=true; shift ;;
    --help | -h) usage; exit 0 ;;
    --) shift; rclone_extra=("$@"); break ;;
    -*) usage >&2; exit 2 ;;
    *) positional+=("$1"); shift ;;
  esac
done
if [ ${#positional[@]} -ne 2 ] || [ -z "${positional[0]}" ] || [ -z "${positional[1]}" ]; then
  usage >&2
  exit 2
fi
folder=${positional[0]%/}
destination=${positional[1]%/}
[ -d "$folder" ] || die "no such folder: $folder"
command -v rclone > /dev/null || die "rclone is missing (Debian's package rclone)"

work=$(mktemp -d "${TMPDIR:-/tmp}/deploy-XXXXXX")
trap 'rm -rf "$work"' EXIT

rc() { rclone "$@" "${rclone_extra[@]}"; }
step() { echo "deploy: $*"; }

# The key: given, or the manifest under Resources/ whose file list begins with
# its own entry, as publish-manifest writes it.
if [ -z "$key" ]; then
  for candidate in "$folder"/Resources/*.ini; do
    [ -f "$candidate" ] || continue
    name=$(basename "$candidate" .ini)
    if [ "$(sed -n 2p "$candidate" | tr -d '\r')" = "Resources\\$name.ini" ]; then
      [ -z "$key" ] || die "more than one manifest under $folder/Resources: give --key"
      key=$name
    fi
  done
  [ -n "$key" ] || die "no manifest under $folder/Resources: publish the folder with publish-manifest first"
fi
[[ $key =~ ^[A-Za-z0-9][A-Za-z0-9_-]{0,31}$ ]] || die "not a product key: $key"
manifest=Resources/$key.ini
signature=$manifest.sig
[ -f "$folder/$manifest" ] || die "no manifest $folder/$manifest"

# A manifest's section, one line each, its names in UTF-8 with '/'.
section() {
  iconv -f CP1251 -t UTF-8 "$1" | tr -d '\r' |
    awk -v want="[$2]" '/^\[/ { inside = ($0 == want); next } inside && $0 != ""'
}
# The store folder a manifest names (none: a publication without a store).
store_folder() { section "$1" UpdateStore | sed -n 's/^Folder=//p'; }
# "sha256 size path" of each listed file.
listed_files() { section "$1" UpdateFileHashes | sed 's/\\/\//g'; }
# "path size" of each store object that a manifest names (its path in the
# store), with its listed size.
store_object_sizes() {
  local sha size
  listed_files "$1" | while read -r sha size _; do echo "${sha:0:2}/$sha $size"; done
  section "$1" UpdateDictionary | while read -r sha size; do echo "${sha:0:2}/$sha.dict $size"; done
  section "$1" UpdateCompressed | while read -r _ sha size _; do echo "${sha:0:2}/$sha.zst $size"; done
  section "$1" UpdatePatches | while read -r _ _ sha size; do echo "${sha:0:2}/$sha.patch $size"; done
}

# What is deployed must be what was published: every listed file with its
# SHA-256, every store object the manifest names with its listed size.
listed_files "$folder/$manifest" > "$work/listed"
[ -s "$work/listed" ] || die "$folder/$manifest lists no file"
cut -d' ' -f3- "$work/listed" > "$work/plain"
while IFS= read -r line; do
  sha=${line%% *}
  path=${line#* }
  path=${path#* }
  [ -f "$folder/$path" ] || die "listed but missing: $folder/$path"
  printf '%s  %s\n' "$sha" "$path"
done < "$work/listed" > "$work/sums"
(cd "$folder" && sha256sum --quiet --strict -c "$work/sums" > "$work/sums.out" 2>&1) ||
  die "files that the manifest does not list as they are (publish again): $(grep -v ': OK$' "$work/sums.out" | head -n 5)"
store=$(store_folder "$folder/$manifest")
if [ -n "$store" ]; then
  if ! [[ $store =~ ^[A-Za-z0-9._-]+$ ]] || [ "$store" = . ] || [ "$store" = .. ]; then
    die "bad store folder: $store"
  fi
  [ -d "$folder/$store" ] || die "the manifest names the store $store, which $folder lacks"
  store_object_sizes "$folder/$manifest" | sort -u | while read -r object size; do
    [ -f "$folder/$store/$object" ] || die "store object missing: $folder/$store/$object"
    [ "$(stat -c %s "$folder/$store/$object")" = "$size" ] || die "store object of a wrong size: $folder/$store/$object"
  done
fi

store_headers=()
other_headers=()
if $cache_headers; then
  store_headers=(--header-upload "Cache-Control: public, max-age=31536000, immutable")
  other_headers=(--header-upload "Cache-Control: no-cache")
fi

# 1. The store: objects missing or of another size (an upload cut short) are
# copied; an object of its size is its content, as its name is its hash.
if [ -n "$store" ]; then
  step "1/4 store $store"
  rc copy --size-only --copy-links "${store_headers[@]}" "$folder/$store" "$destination/$store"
else
  step "1/4 store: none (the manifest names no store)"
fi

# 2. The plain files the manifest lists. The files whose content differs from
# the manifest the destination has now are sent whatever size and time they
# have there (a remote without times or hashes would take a same-size change
# for the same file); then every listed file that is missing or differs as
# rclone compares.
step "2/4 plain files"
: > "$work/old-listed"
if ! $full && rc cat "$destination/$manifest" > "$work/old-manifest" 2> "$work/cat.err"; then
  listed_files "$work/old-manifest" > "$work/old-listed" || : > "$work/old-listed"
fi
if $full; then
  cp "$work/plain" "$work/changed"
else
  sort "$work/old-listed" > "$work/old-sorted"
  sort "$work/listed" | comm -23 - "$work/old-sorted" | cut -d' ' -f3- > "$work/changed"
fi
if [ -s "$work/changed" ]; then
  rc copy --ignore-times --no-traverse --copy-links "${other_headers[@]}" --files-from-raw "$work/changed" \
    "$folder" "$destination"
fi
rc copy --copy-links "${other_headers[@]}" --files-from-raw "$work/plain" "$folder" "$destination"

# 3. The manifest, always sent.
step "3/4 manifest $manifest"
rc copyto --ignore-times --copy-links "${other_headers[@]}" "$folder/$manifest" "$destination/$manifest"

# 4. Its signature; an unsigned publication takes away one left by an earlier
# publication, which belongs to another manifest.
if [ -f "$folder/$signature" ]; then
  step "4/4 signature $signature"
  rc copyto --ignore-times --copy-links "${other_headers[@]}" "$folder/$signature" "$destination/$signature"
else
  step "4/4 signature: none (unsigned)"
  if rc lsf "$destination/Resources" --files-only --include "/$key.ini.sig" 2> /dev/null | grep -q .; then
    rc deletefile "$destination/$signature"
  fi
fi

$prune || exit 0

# Pruning, once the publication is whole on the destination. Kept: every
# object that a publication kept in the folder's store names (the current
# one among them), those publications, and whatever the folder's store holds;
# outside the store: the listed files, the manifest and its signature.
step "prune"
if [ -n "$store" ]; then
  {
    store_object_sizes "$folder/$manifest" | cut -d' ' -f1
    for kept in "$folder/$store"/publications/*.ini; do
      [ -f "$kept" ] || continue
      store_object_sizes "$kept" | cut -d' ' -f1
    done
    (cd "$folder/$store" && find . -type f -printf '%P\n')
  } | sort -u > "$work/store-kept"
  rc lsf -R --files-only "$destination/$store" | sort > "$work/store-there"
  comm -23 "$work/store-there" "$work/store-kept" > "$work/store-stale"
  if [ -s "$work/store-stale" ]; then
    step "prune: $(wc -l < "$work/store-stale") store objects no kept publication names"
    rc delete --files-from-raw "$work/store-stale" "$destination/$store"
  fi
fi
{
  cat "$work/plain"
  echo "$manifest"
  if [ -f "$folder/$signature" ]; then echo "$signature"; fi
} | sort -u > "$work/plain-kept"
exclude=()
if [ -n "$store" ]; then exclude=(--exclude "/$store/**"); fi
rc lsf -R --files-only "${exclude[@]}" "$destination" | sort > "$work/plain-there"
comm -23 "$work/plain-there" "$work/plain-kept" > "$work/plain-stale"
if [ -s "$work/plain-stale" ]; then
  step "prune: $(wc -l < "$work/plain-stale") files the publication no longer holds"
  rc delete --files-from-raw "$work/plain-stale" "$destination"
fi
rc rmdirs --leave-root "$destination"
