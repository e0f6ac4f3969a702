#include "manifest.h"

#include "paths.h"

namespace installer {

NarrowString ServerFolderUrl(const NarrowString& siteAddress, const NarrowString& key)
{
    return ReplaceAll(siteAddress, NarrowString("www."), NarrowString("http://")) + NarrowString("/Updates/") + key;
}

NarrowString ManifestEntry(const NarrowString& key)
{
    return NarrowString("Resources\\") + key + NarrowString(".ini");
}

NarrowString EntryUrl(const NarrowString& serverFolderUrl, const NarrowString& entry)
{
    return serverFolderUrl + NarrowString("/") + ReplaceAll(entry, NarrowString("\\"), NarrowString("/"));
}

NarrowString EntryLocalPath(const NarrowString& destination, const NarrowString& entry)
{
    return destination + PathSeparator() + ReplaceAll(entry, NarrowString("\\"), PathSeparator());
}

NarrowString ManifestUrl(const NarrowString& serverFolderUrl, const NarrowString& key)
{
    return EntryUrl(serverFolderUrl, ManifestEntry(key));
}

NarrowString ManifestLocalPath(const NarrowString& destination, const NarrowString& key)
{
    return EntryLocalPath(destination, ManifestEntry(key));
}

bool IsManifestOwnEntry(const NarrowString& entry, const NarrowString& key)
{
    const NarrowString own = ManifestEntry(key);
    return entry.Substring(1, own.Length()) == own;
}

int ReadIniSection(const StringList& source, StringList& section, const NarrowString& name)
{
    section.Clear();
    const int header = source.IndexOf(NarrowString("[") + name + NarrowString("]"));
    if (header < 0 || header == source.Count() - 1)
        return 0;
    for (int i = header + 1; i < source.Count(); ++i) {
        const NarrowString& line = source.At(i);
        if (!line.IsEmpty() && line.At(1) == '[')
            break;
        section.Add(line);
    }
    return section.Count();
}

}  // namespace installer
