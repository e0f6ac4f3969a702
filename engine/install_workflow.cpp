#include "engine/install_workflow.h"

#include <algorithm>
#include <optional>
#include <string>
#include <unordered_map>

#include "engine/clock.h"
#include "engine/codepage.h"
#include "engine/manifest.h"
#include "engine/path.h"
#include "engine/signature.h"
#include "engine/windows_names.h"

namespace installer {

namespace {

// True when the signature is one of any of the keys over the message.
bool VerifiesWithAnyKey(const std::vector<std::string>& keys, const std::string& message, const std::string& signature)
{
    return std::any_of(keys.begin(), keys.end(),
                       [&](const std::string& key) { return VerifySignature(key, message, signature); });
}

// Why the host's last download failed; never kNone, since it did fail.
FailureReason DownloadFailure(const InstallHost& host)
{
    FailureReason reason = host.LastDownloadFailure();
    if (reason.category == FailureCategory::kNone)
        reason.category = FailureCategory::kUnknown;
    return reason;
}

// The whole content of a regular file, when it holds at most maxBytes;
// nothing otherwise.
std::optional<std::string> ReadSmallFile(const FileSystem& files, const NarrowString& path, std::int64_t maxBytes)
{
    std::string content;
    if (!files.FileExists(path) || !files.ReadInPieces(path, [&](std::string_view piece) {
            if (static_cast<std::int64_t>(content.size() + piece.size()) > maxBytes)
                return false;
            content += piece;
            return true;
        }))
        return std::nullopt;
    return content;
}

// Where the manifest's signature is kept, for a later run to trust the
// installed manifest's number.
NarrowString KeptSignaturePath(const NarrowString& manifestPath) { return manifestPath + NarrowString(".sig"); }

// Where the signature is written before the manifest, so that a run broken
// off between the writes never leaves a manifest without its signature.
NarrowString SignatureFirstCopyPath(const NarrowString& manifestPath)
{
    return manifestPath + NarrowString(".sig.new");
}

// The publication number of the installed manifest, once its kept signature
// verifies with one of the keys; 0 when it does not, or when either is missing.
std::uint64_t InstalledNumber(const FileSystem& files, const NarrowString& manifestPath,
                              const std::vector<std::string>& keys)
{
    const std::optional<std::string> text = ReadSmallFile(files, manifestPath, kMaxManifestBytes);
    if (!text)
        return 0;
    // The kept signature, or the copy written before the manifest when a run
    // broke off before it could write the kept one.
    const auto verifies = [&](const NarrowString& path) {
        const std::optional<std::string> signature = ReadSmallFile(files, path, kMaxSignatureBytes);
        return signature && VerifiesWithAnyKey(keys, *text, *signature);
    };
    if (!verifies(KeptSignaturePath(manifestPath)) && !verifies(SignatureFirstCopyPath(manifestPath)))
        return 0;
    const std::optional<Publication> publication = ReadPublication(*text);
    return publication ? publication->number : 0;
}

// Why a verified manifest's publication is not to be installed over the
// installed one; kNone when it is. An equal number installs again (a repair).
FailureCategory JudgePublication(const std::string& text, std::uint64_t installedNumber, TDateTime utcNow)
{
    const std::optional<Publication> publication = ReadPublication(text);
    if (!publication)
        return FailureCategory::kNotAManifest;
    if (publication->number < installedNumber)
        return FailureCategory::kOlderPublication;
    // A thief of a key could otherwise lock every installation with a
    // number from the far future; a day leaves room for clocks that are off.
    const std::optional<TDateTime> published = PublicationTime(publication->number);
    if (published && *published > utcNow + 1.0)
        return FailureCategory::kFuturePublication;
    if (publication->expires && utcNow >= *publication->expires)
        return FailureCategory::kExpiredPublication;
    return FailureCategory::kNone;
}

// Tells the host's progress what the manifest lists to fetch. A reading of
// its own, so that the run still takes the entries one at a time.
void PlanRun(InstallHost& host, const std::string& text, const NarrowString& key, bool keyed)
{
    InstallProgress* progress = host.Progress();
    if (progress == nullptr)
        return;
    ManifestReader reader(text, key, keyed);
    int files = 0;
    bool sizesListed = true;
    std::uint64_t bytes = 0;
    NarrowString entry;
    std::optional<FileCheck> check;
    while (reader.Next(entry, check)) {
        if (IsManifestOwnEntry(entry, key))
            continue;
        ++files;
        if (check)
            bytes += static_cast<std::uint64_t>(check->size);
        else
            sizesListed = false;
    }
    progress->RunPlanned(files, sizesListed, bytes);
}

}  // namespace

FailureReason RunInstall(InstallHost& host, FileSystem& files, const InstallSettings& settings, const Clock& clock)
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
    const bool keyed = !settings.manifestPublicKeys.empty();
    std::string signature;
    if (failure.category == FailureCategory::kNone && keyed) {
        if (host.DownloadToMemory(ManifestSignatureUrl(serverFolder, key), kMaxSignatureBytes, signature) <= 0)
            failure = DownloadFailure(host);
        else if (!VerifiesWithAnyKey(settings.manifestPublicKeys, text, signature))
            failure = {FailureCategory::kBadSignature};
    }
    // Read from the text it came in, one entry at a time. A signature vouches
    // for the files only through their sizes and hashes: a signed list of
    // names alone would let any file through.
    std::optional<ManifestReader> manifest;
    if (failure.category == FailureCategory::kNone) {
        manifest.emplace(text, key, keyed);
        if (!manifest->Usable())
            failure = {FailureCategory::kNotAManifest};
        // A replayed older publication verifies as well as it ever did: only
        // its number, against the installed one's, tells it.
        else if (keyed) {
            failure = {JudgePublication(text, InstalledNumber(files, manifestPath, settings.manifestPublicKeys),
                                        clock.UtcNow())};
        }
    }
    // The signature is kept beside the manifest, so that a later run can
    // trust the installed manifest's number. Its first copy goes before the
    // manifest: were the kept one not written, an older publication would
    // otherwise meet a manifest that verifies with nothing, number 0.
    if (failure.category == FailureCategory::kNone &&
        ((keyed && !host.SaveFile(SignatureFirstCopyPath(manifestPath), signature)) ||
         !host.SaveFile(manifestPath, text) || (keyed && !host.SaveFile(KeptSignaturePath(manifestPath), signature))))
        failure = DownloadFailure(host);
    if (failure.category != FailureCategory::kNone) {
        host.AddLog(notFetched + manifestPath);
        return failure;
    }
    host.AddLog(manifestPath);
    PlanRun(host, text, key, keyed);

#if defined(_WIN32)
    // Windows takes names that differ in the case of their letters for one
    // file: the later of two such entries is fetched as a second listing of
    // the first, against its own check, so that one file never ends up with
    // another's content. The manifest's own entry counts among them.
    std::unordered_map<std::string, NarrowString> firstOfName{
        {WindowsNameKey(ManifestEntry(key)).Bytes(), ManifestEntry(key)}};
#endif
    NarrowString entry;
    std::optional<FileCheck> check;
    while (manifest->Next(entry, check)) {
        if (IsManifestOwnEntry(entry, key))
            continue;
        const bool executable = manifest->IsExecutable(entry);
#if defined(_WIN32)
        // A name Windows refuses or changes (a trailing dot or space) is a
        // file that cannot be fetched, never one written under another name.
        if (!IsWindowsName(entry)) {
            host.AddLog(notFetched + EntryLocalPath(destination, entry));
            return {FailureCategory::kBadName};
        }
        entry = firstOfName.try_emplace(WindowsNameKey(entry).Bytes(), entry).first->second;
        if (IsManifestOwnEntry(entry, key))
            continue;
#endif
        const NarrowString localPath = EntryLocalPath(destination, entry);
        if (EntryLeavesDestination(entry)) {
            host.AddLog(notFetched + localPath);
            return {FailureCategory::kBadName};
        }
        if (host.DownloadFile(EntryUrl(serverFolder, entry), localPath, check ? &*check : nullptr) <= 0) {
            host.AddLog(notFetched + localPath);
            return DownloadFailure(host);
        }
        // Placed or found unchanged, an executable file is made one again:
        // a download arrives without its mode, and an earlier one may have lost it.
        if (executable && !files.MakeExecutable(localPath)) {
            host.AddLog(notFetched + localPath);
            return {FailureCategory::kWriteFailed};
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
