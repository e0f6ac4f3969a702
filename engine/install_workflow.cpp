#include "install_workflow.h"

#include <algorithm>

#include "codepage.h"
#include "manifest.h"
#include "paths.h"
#include "string_list.h"

namespace installer {

bool EntryLeavesDestination(const NarrowString& entry)
{
    const std::string path = ReplaceAll(entry, NarrowString("\\"), NarrowString("/")).Bytes();
    if (!path.empty() && path.front() == '/')
        return true;
#if defined(_WIN32)
    // A drive ("C:...") names a place of its own, whatever follows it.
    if (path.size() >= 2 && path[1] == ':')
        return true;
#endif
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        if (path.compare(start, end - start, "..") == 0)
            return true;
        start = end + 1;
    }
    return false;
}

void RunInstall(InstallHost& host, FileSystem& files)
{
    host.ClearLog();
    host.ProcessMessages();

    // A folder name that the code page cannot hold would come out as another
    // folder ('?' in place of its letters): refuse it rather than install there.
    const std::u16string destinationText = host.DestinationText();
    const NarrowString destination = FromUtf16(destinationText);
    const NarrowString cannotCreate = Ansi("Не могу создать директорию ");
    if (ToUtf16(destination) != destinationText || !files.ForceDirectories(destination)) {
        host.AddLog(cannotCreate + destination);
        return;
    }

    host.AddLog(Ansi("Скачиваем файлы..."));
    const NarrowString key = host.ProductKey();
    const NarrowString serverFolder = ServerFolderUrl(FromUtf16(host.SiteAddressText()), key);
    const NarrowString manifestPath = ManifestLocalPath(destination, key);
    const NarrowString notFetched = Ansi("Ошибка при получении файла - ");

    int result = host.DownloadFile(ManifestUrl(serverFolder, key), manifestPath);
    if (result <= 0) {
        host.AddLog(notFetched + manifestPath);
        return;
    }
    host.AddLog(manifestPath);

    {
        StringList lines;
        lines.LoadFromFile(files, manifestPath);
        StringList entries;
        ReadIniSection(lines, entries, NarrowString("UpdateFiles"));
        if (entries.Count() < 2) {
            host.AddLog(notFetched + manifestPath);
            result = -1;
        } else {
            for (int i = 0; i < entries.Count(); ++i) {
                const NarrowString entry = entries[i];
                if (IsManifestOwnEntry(entry, key))
                    continue;
                const NarrowString localPath = EntryLocalPath(destination, entry);
                if (EntryLeavesDestination(entry)) {
                    host.AddLog(notFetched + localPath);
                    result = -1;
                    break;
                }
                result = host.DownloadFile(EntryUrl(serverFolder, entry), localPath);
                if (result <= 0) {
                    host.AddLog(notFetched + localPath);
                    break;
                }
                host.AddLog(localPath);
                host.ProcessMessages();
            }
        }
    }

    if (result <= 0)
        return;
    host.AddLog(NarrowString("OK"));
    NarrowString target = destination + PathSeparator() + key + NarrowString(".exe");
    const bool runProduct = host.RunAfterInstall();
    if (!runProduct) {
        target = FromUtf16(host.DestinationText());
        host.SetCancelCaption(Ansi("Закрыть"));
    }
    host.ShellOpen(target);
    if (runProduct)
        host.CloseWindow();
    else
        host.OpenDestinationFolder();
}

}  // namespace installer
