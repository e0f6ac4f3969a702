#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace installer {

// The manifest's UpdateFileModes section for the files of productFolder that
// entries name (as CollectEntries gives them): its header and every entry
// whose file has the owner's executable bit, in the order of entries, lines
// ended by CR LF; never the manifest's own entries. Empty when no file is
// executable. It goes after the UpdateFileHashes section.
std::string FileModesSection(const std::filesystem::path& productFolder, const std::vector<std::string>& entries,
                             const std::string& key);

}  // namespace installer
