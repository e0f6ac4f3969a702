#pragma once

#include "engine/file_system.h"
#include "engine/install_workflow.h"
#include "engine/narrow_string.h"
#include "engine/publication_trust.h"

#include <string>

namespace installer {

// Where an installed product and its kept manifests lie.
struct InstalledPlaces {
    NarrowString destination;
    NarrowString key;
    // The installed manifest's local path (ManifestLocalPath).
    NarrowString manifestPath;
};

// Removes the files that the previous manifest listed with a SHA-256 and the
// new one no longer lists, the user's changes kept (RemoveUnlisted); then the
// previous manifest, its work done. A keyed build trusts only a verified
// previous manifest (a build without keys trusts it as it trusts the
// server), and only its entries that pass the path rules. Linear
// in the manifests: the new entries' files in a set, one pass over the old.
void RemoveDroppedFiles(InstallHost& host, FileSystem& files, const InstalledPlaces& places, const KeyRing& keys,
                        const std::string& newText);

}  // namespace installer
