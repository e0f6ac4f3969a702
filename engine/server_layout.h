#pragma once

#include "engine/narrow_string.h"
#include "engine/path.h"

#include <string>
#include <string_view>

namespace installer {

// The names that the installer and the publishing tool agree on, in the
// product's folder on the server and in the destination alike.

// The folder that holds the manifest and its signature.
inline constexpr char kResourcesFolder[] = "Resources";

// The manifest's file name: "<key>.ini".
inline std::string ManifestFileName(std::string_view key) { return std::string(key) + ".ini"; }

// What is added to the manifest's name for its signature, "<key>.ini.sig",
// beside it on the server and kept beside it in the destination.
inline constexpr char kSignatureSuffix[] = ".sig";
// The copy of the signature written before the manifest: "<key>.ini.sig.new".
inline constexpr char kSignatureFirstCopySuffix[] = ".sig.new";
// The publications kept for the keys they retired: "<key>.ini.retired".
inline constexpr char kRetirementsSuffix[] = ".retired";
// The manifest installed before the one being installed, with its signature
// beside it ("<key>.ini.prev", "<key>.ini.prev.sig"), kept until a run ends
// OK: the files it lists that the new one does not are removed then.
inline constexpr char kPreviousManifestSuffix[] = ".prev";

// The product's executable, which a run starts at its end and whose presence
// makes the window an update: "<destination><separator><key>.exe".
inline NarrowString ProductExecutablePath(const NarrowString& destination, const NarrowString& key)
{
    return destination + PathSeparator() + key + NarrowString(".exe");
}

}  // namespace installer
