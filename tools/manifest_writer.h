#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace installer {

// A product folder that cannot be published as it is.
class PublishError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The entries that publish the files of productFolder: every regular file as
// a relative path with '\' between folders, in the installer's code page, the
// manifest's own entry first (the key converted like every name), the rest in
// byte order. Throws PublishError for a name the installer would read as
// something else (a character the code page lacks, a backslash, a line break
// or NUL, a line that begins with '[') and for a folder that holds no file
// besides the manifest.
std::vector<std::string> CollectEntries(const std::filesystem::path& productFolder, const std::string& key);

// The manifest text in the installer's code page: the UpdateFiles section
// holding the entries, lines ended by CR LF.
std::string ManifestText(const std::vector<std::string>& entries);

// Writes <productFolder>/Resources/<key>.ini and returns its path.
std::filesystem::path PublishManifest(const std::filesystem::path& productFolder, const std::string& key);

}  // namespace installer
