#include "engine/install_workflow.h"

#include <optional>
#include <vector>

#include "engine/codepage.h"
#include "engine/manifest.h"
#include "engine/path.h"
#include "engine/signature.h"
#include "engine/string_list.h"

namespace installer {

namespace {

// The entries of a fetched manifest and the check of each; nothing when the
// manifest is not one to install from.
struct ManifestContent {
    StringList entries;
    std::vector<std::optional<FileCheck>> checks;
};

std::optional<ManifestContent> ReadManifest(const std::string& text, const NarrowString& key, bool checksRequired)
{
    StringList lines;
    lines.LoadFromText(text);
    ManifestContent content;
    ReadIniSection(lines, content.entries, NarrowString("UpdateFiles"));
    if (content.entries.Count() < 2)
        return std::nullopt;
    auto checks = ReadFileChecks(lines, content.entries, key);
    if (!checks)
        return std::nullopt;
    // A signature vouches for the files only through their sizes and hashes:
    // a signed list of names alone would let any file through.
    for (int i = 0; checksRequired && i < content.entries.Count(); ++i) {
        if (!IsManifestOwnEntry(content.entries[i], key) && !(*checks)[static_cast<std::size_t>(i)])
            return std::nullopt;
    }
    content.checks = std::move(*checks);
    return content;
}

// Why the host's last download failed; never kNone, since it did fail.
FailureReason DownloadFailure(const InstallHost& host)
{
    FailureReason reason = host.LastDownloadFailure();
    if (reason.category == FailureCategory::kNone)
        reason.category = FailureCategory::kUnknown;
    return reason;
}

}  // namespace

FailureReason RunInstall(InstallHost& host, FileSystem& files, const InstallSettings& settings)
{
    host.ClearLog();
    host.ProcessMessages();

    // A folder name that the code page cannot hold would come out as another
    // folder ('?' in place of its letters): refuse it rather than install there.
    const std::u16string destinationText = host.DestinationText();
    const NarrowString destination = FromUtf16(destinationText);
    const NarrowString cannotCreate = Ansi("Не могу создать директорию ");
    const bool representable = ToUtf16(destination) == destinationText;
    if (!representable || !files.ForceDirectories(destination)) {
        host.AddLog(cannotCreate + destination);
        return {representable ? FailureCategory::kFolderNotMade : FailureCategory::kBadName};
    }

    host.AddLog(Ansi("Скачиваем файлы..."));
    const NarrowString key = host.ProductKey();
    const NarrowString serverFolder = ServerFolderUrl(FromUtf16(host.SiteAddressText()), key, settings.https);
    const NarrowString manifestPath = ManifestLocalPath(destination, key);
    const NarrowString notFetched = Ansi("Ошибка при получении файла - ");

    // The manifest is judged in memory; the one on disk is replaced only by
    // one to install from.
    FailureReason failure;
    std::string text;
    if (host.DownloadToMemory(ManifestUrl(serverFolder, key), kMaxManifestBytes, text) <= 0)
        failure = DownloadFailure(host);
    if (failure.category == FailureCategory::kNone && !settings.manifestPublicKey.empty()) {
        std::string signature;
        if (host.DownloadToMemory(ManifestSignatureUrl(serverFolder, key), kMaxSignatureBytes, signature) <= 0)
            failure = DownloadFailure(host);
        else if (!VerifySignature(settings.manifestPublicKey, text, signature))
            failure = {FailureCategory::kBadSignature};
    }
    std::optional<ManifestContent> manifest;
    if (failure.category == FailureCategory::kNone) {
        manifest = ReadManifest(text, key, !settings.manifestPublicKey.empty());
        if (!manifest)
            failure = {FailureCategory::kNotAManifest};
        else if (!host.SaveFile(manifestPath, text))
            failure = DownloadFailure(host);
    }
    if (failure.category != FailureCategory::kNone) {
        host.AddLog(notFetched + manifestPath);
        return failure;
    }
    host.AddLog(manifestPath);

    const StringList& entries = manifest->entries;
    for (int i = 0; i < entries.Count(); ++i) {
        const NarrowString entry = entries[i];
        if (IsManifestOwnEntry(entry, key))
            continue;
        const NarrowString localPath = EntryLocalPath(destination, entry);
        if (EntryLeavesDestination(entry)) {
            host.AddLog(notFetched + localPath);
            return {FailureCategory::kBadName};
        }
        const std::optional<FileCheck>& check = manifest->checks[static_cast<std::size_t>(i)];
        if (host.DownloadFile(EntryUrl(serverFolder, entry), localPath, check ? &*check : nullptr) <= 0) {
            host.AddLog(notFetched + localPath);
            return DownloadFailure(host);
        }
        host.AddLog(localPath);
        host.ProcessMessages();
    }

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
    return {};
}

}  // namespace installer
