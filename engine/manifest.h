#pragma once

#include "narrow_string.h"
#include "string_list.h"

namespace installer {

// Where the product's files lie on the server and on disk. The server's
// manifests separate folders with '\'; URLs use '/', local paths
// kPathSeparator.

// The site address with every "www." turned into "http://", then
// "/Updates/" and the product key. Nothing else is changed or trimmed.
NarrowString ServerFolderUrl(const NarrowString& siteAddress, const NarrowString& key);

// The manifest's own entry as manifests write it: "Resources\<key>.ini".
NarrowString ManifestEntry(const NarrowString& key);

// Server folder URL + "/" + the entry with every '\' turned into '/';
// nothing is escaped.
NarrowString EntryUrl(const NarrowString& serverFolderUrl, const NarrowString& entry);

// Destination as typed (a trailing separator stays and doubles) +
// kPathSeparator + the entry with every '\' turned into kPathSeparator.
NarrowString EntryLocalPath(const NarrowString& destination, const NarrowString& entry);

// The manifest's URL and local path: the two rules above for ManifestEntry.
NarrowString ManifestUrl(const NarrowString& serverFolderUrl, const NarrowString& key);
NarrowString ManifestLocalPath(const NarrowString& destination, const NarrowString& key);

// True when the entry begins with ManifestEntry(key), byte for byte: the
// manifest is fetched first and such an entry is not fetched again.
bool IsManifestOwnEntry(const NarrowString& entry, const NarrowString& key);

// Clears section and fills it with the lines after the first line equal to
// "[name]" (without regard to case), up to the next line that begins with
// '[' or the end. Lines are copied unchanged, blank ones included. Returns
// the number of lines in section.
int ReadIniSection(const StringList& source, StringList& section, const NarrowString& name);

}  // namespace installer
