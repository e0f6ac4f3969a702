#pragma once

#include "engine/narrow_string.h"
#include "engine/path.h"

#include <cstdint>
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

// The product's content store: a folder of the product's server folder
// (named by the manifest's UpdateStore section; the publishing tool writes
// ".store") holding every published content under a name that its own
// SHA-256 gives, so that a name always means the same bytes and any cache may
// keep it for ever. The tool never lists it as a product file.
inline constexpr char kStoreFolder[] = ".store";
// Suffixes of the store's objects besides a file's plain content (none): a
// compressed copy, a patch from an earlier content, a compression dictionary.
inline constexpr char kStoreCopySuffix[] = ".zst";
inline constexpr char kStorePatchSuffix[] = ".patch";
inline constexpr char kStoreDictionarySuffix[] = ".dict";

// An object's path in the server folder, '/' between folders:
// "<store>/<first two hex digits>/<sha256><suffix>", sha256 the lower-case
// hex SHA-256 of the object's own bytes.
inline std::string StoreObjectPath(std::string_view store, std::string_view sha256, std::string_view suffix = {})
{
    std::string path(store);
    path += '/';
    path += sha256.substr(0, 2);
    path += '/';
    path += sha256;
    path += suffix;
    return path;
}

// The manifests of the publications the store keeps (with their signatures
// beside them, ".sig"): "<store>/publications/<Number>.ini".
inline constexpr char kStorePublicationsFolder[] = "publications";
inline std::string StorePublicationPath(std::string_view store, std::uint64_t number)
{
    return std::string(store) + '/' + kStorePublicationsFolder + '/' + std::to_string(number) + ".ini";
}

// The product's executable, which a run starts at its end and whose presence
// makes the window an update: "<destination><separator><key>.exe".
inline NarrowString ProductExecutablePath(const NarrowString& destination, const NarrowString& key)
{
    return destination + PathSeparator() + key + NarrowString(".exe");
}

}  // namespace installer
