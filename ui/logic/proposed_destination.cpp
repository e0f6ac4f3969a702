#include "ui/logic/proposed_destination.h"

#include "engine/codepage.h"
#include "engine/file_system.h"
#include "engine/path.h"

namespace installer {

namespace {
const NarrowString kPrograms("Programs");
}

std::u16string ProposedRoot(FileSystem& files, const DestinationRoots& roots)
{
    const bool preferred = files.DirectoryExists(FromUtf16(roots.preferred) + PathSeparator() + kPrograms);
    return preferred ? roots.preferred : roots.fallback;
}

std::u16string ProposedFolder(const std::u16string& root, const NarrowString& key)
{
    return root + ToUtf16(PathSeparator() + kPrograms + PathSeparator() + key);
}

}  // namespace installer
