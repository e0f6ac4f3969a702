#include "engine/install_workflow.h"

#include <deque>
#include <optional>
#include <string>
#include <unordered_map>

#include "engine/clock.h"
#include "engine/codepage.h"
#include "engine/manifest.h"
#include "engine/path.h"
#include "engine/publication_trust.h"
#include "engine/server_layout.h"
#include "engine/windows_names.h"

namespace installer {

namespace {

// Why the fetcher's last call failed; never kNone, since it did fail.
FailureReason DownloadFailure(const FileFetcher& fetcher)
{
    FailureReason reason = fetcher.LastFailure();
    if (reason.category == FailureCategory::kNone)
        reason.category = FailureCategory::kUnknown;
    return reason;
}

// One entry of the manifest on its way to the disk.
struct Step {
    NarrowString url;
    NarrowString localPath;
    // The file it names, spelt one way (EntryTarget).
    NarrowString target;
    std::optional<FileCheck> check;
    bool executable = false;
    // The entry stops the run: a name that cannot be a file of the
    // destination.
    bool badName = false;
};

// True when two entries' targets (EntryTarget) are one file, or one lies in
// the other's folder: such files are fetched one after the other. On
// Windows, names that differ only in case are one.
bool SameTarget(const NarrowString& first, const NarrowString& second)
{
#if defined(_WIN32)
    const std::string a = WindowsNameKey(first).Bytes();
    const std::string b = WindowsNameKey(second).Bytes();
#else
    const std::string& a = first.Bytes();
    const std::string& b = second.Bytes();
#endif
    const std::string& shorter = a.size() <= b.size() ? a : b;
    const std::string& longer = a.size() <= b.size() ? b : a;
    if (longer.compare(0, shorter.size(), shorter) != 0)
        return false;
    return longer.size() == shorter.size() || longer[shorter.size()] == '\\';
}

// The manifest's entries as the run takes them, one at a time: the
// manifest's own entry left out, each with its local path and address, or
// marked as a name that stops the run.
class StepReader {
public:
    StepReader(const std::string& text, const NarrowString& key, bool keyed, const NarrowString& destination,
               const NarrowString& serverFolder)
        : manifest_(text, key, keyed), key_(key), destination_(destination), serverFolder_(serverFolder)
    {
#if defined(_WIN32)
        firstOfName_.emplace(WindowsNameKey(ManifestEntry(key)).Bytes(), ManifestEntry(key));
#endif
    }

    bool Usable() const { return manifest_.Usable(); }

    std::optional<Step> Next()
    {
        NarrowString entry;
        std::optional<FileCheck> check;
        while (manifest_.Next(entry, check)) {
            if (IsManifestOwnEntry(entry, key_))
                continue;
            Step step;
            step.executable = manifest_.IsExecutable(entry);
            step.check = check;
#if defined(_WIN32)
            // A name Windows refuses or changes (a trailing dot or space) is a
            // file that cannot be fetched, never one written under another name.
            if (!IsWindowsName(entry)) {
                step.localPath = EntryLocalPath(destination_, entry);
                step.badName = true;
                return step;
            }
            entry = firstOfName_.try_emplace(WindowsNameKey(entry).Bytes(), entry).first->second;
            if (IsManifestOwnEntry(entry, key_))
                continue;
#endif
            step.localPath = EntryLocalPath(destination_, entry);
            step.target = EntryTarget(entry);
            step.badName = EntryLeavesDestination(entry);
            if (!step.badName)
                step.url = EntryUrl(serverFolder_, entry);
            return step;
        }
        return std::nullopt;
    }

private:
    ManifestReader manifest_;
    NarrowString key_;
    NarrowString destination_;
    NarrowString serverFolder_;
#if defined(_WIN32)
    // Windows takes names that differ in the case of their letters for one
    // file: the later of two such entries is fetched as a second listing of
    // the first, against its own check, so that one file never ends up with
    // another's content. The manifest's own entry counts among them.
    std::unordered_map<std::string, NarrowString> firstOfName_;
#endif
};

// Tells the host's progress what the run will fetch: a reading of its own,
// by the run's own rules, so that the run still takes the entries one at a
// time.
void PlanRun(InstallProgress& progress, StepReader reader)
{
    int files = 0;
    bool sizesListed = true;
    std::uint64_t bytes = 0;
    while (std::optional<Step> step = reader.Next()) {
        ++files;
        if (step->check)
            bytes += static_cast<std::uint64_t>(step->check->size);
        else
            sizesListed = false;
    }
    progress.RunPlanned(files, sizesListed, bytes);
}

}  // namespace

FailureReason RunInstall(InstallHost& host, FileFetcher& fetcher, FileSystem& files, const InstallSettings& settings,
                         const Clock& clock)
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
    if (fetcher.DownloadToMemory(ManifestUrl(serverFolder, key), kMaxManifestBytes, text) <= 0)
        failure = DownloadFailure(fetcher);
    const bool keyed = !settings.manifestPublicKeys.empty();
    const KeyRing keys(settings.manifestPublicKeys);
    std::string signature;
    std::optional<std::size_t> signer;
    if (failure.category == FailureCategory::kNone && keyed) {
        if (fetcher.DownloadToMemory(ManifestSignatureUrl(serverFolder, key), kMaxSignatureBytes, signature) <= 0)
            failure = DownloadFailure(fetcher);
        else if (signer = keys.Signer(text, signature); !signer)
            failure = {FailureCategory::kBadSignature};
    }
    // Read from the text it came in, one entry at a time. A signature vouches
    // for the files only through their sizes and hashes: a signed list of
    // names alone would let any file through.
    std::optional<StepReader> manifest;
    std::optional<std::string> retirements;
    if (failure.category == FailureCategory::kNone) {
        manifest.emplace(text, key, keyed, destination, serverFolder);
        if (!manifest->Usable())
            failure = {FailureCategory::kNotAManifest};
        // A replayed older publication verifies as well as it ever did: only
        // its number, against the installed one's, tells it.
        else if (keyed) {
            failure = {JudgePublication(keys, text, *signer, ReadInstalled(files, manifestPath, keys), clock.UtcNow(),
                                        retirements)};
        }
    }
    // The keys retired until now stay retired whatever the new manifest
    // says: what vouches for them is written before the manifest.
    if (failure.category == FailureCategory::kNone && retirements &&
        !fetcher.SaveFile(RetirementsPath(manifestPath), *retirements))
        failure = DownloadFailure(fetcher);
    // The signature is kept beside the manifest, so that a later run can
    // trust the installed manifest's number. Its first copy goes before the
    // manifest: were the kept one not written, an older publication would
    // otherwise meet a manifest that verifies with nothing, number 0.
    if (failure.category == FailureCategory::kNone &&
        ((keyed && !fetcher.SaveFile(SignatureFirstCopyPath(manifestPath), signature)) ||
         !fetcher.SaveFile(manifestPath, text) ||
         (keyed && !fetcher.SaveFile(KeptSignaturePath(manifestPath), signature))))
        failure = DownloadFailure(fetcher);
    // The kept one written, the first copy has done its work. One that
    // cannot be removed does no harm: it vouches for the same manifest.
    else if (failure.category == FailureCategory::kNone && keyed)
        files.RemoveFile(SignatureFirstCopyPath(manifestPath));
    if (failure.category != FailureCategory::kNone) {
        host.AddLog(notFetched + manifestPath);
        return failure;
    }
    host.AddLog(manifestPath);
    // Only for a host that shows progress: the reading holds an index of its own.
    if (InstallProgress* progress = host.Progress())
        PlanRun(*progress, StepReader(text, key, keyed, destination, serverFolder));

    // However the run ends, also by an exception, nothing announced stays in
    // flight for a later run to find.
    struct DropAtEnd {
        explicit DropAtEnd(FileFetcher& runFetcher) : fetcher(runFetcher) {}
        ~DropAtEnd() { fetcher.DropAhead(); }
        DropAtEnd(const DropAtEnd&) = delete;
        DropAtEnd& operator=(const DropAtEnd&) = delete;
        FileFetcher& fetcher;
    } dropAtEnd(fetcher);
    // The entries read ahead of the one being placed, in order; the first
    // `announced` of them have been announced to the fetcher.
    std::deque<Step> steps;
    std::size_t announced = 0;
    bool listEnded = false;
    // Announces what may be fetched ahead: up to an entry that stops the run
    // or one whose target meets an earlier one's, which waits until that one
    // is placed.
    const auto announce = [&] {
        for (;;) {
            if (announced == steps.size()) {
                std::optional<Step> next = listEnded ? std::nullopt : manifest->Next();
                if (!next) {
                    listEnded = true;
                    return;
                }
                steps.push_back(std::move(*next));
            }
            const Step& step = steps[announced];
            if (step.badName)
                return;
            for (std::size_t earlier = 0; earlier < announced; ++earlier) {
                if (SameTarget(steps[earlier].target, step.target))
                    return;
            }
            if (!fetcher.FetchAhead(step.url, step.localPath, step.check ? &*step.check : nullptr))
                return;
            ++announced;
        }
    };
    // The first failure stops the run: nothing announced after it is placed.
    const auto fail = [&](const NarrowString& localPath, FailureReason reason) {
        host.AddLog(notFetched + localPath);
        fetcher.DropAhead();
        return reason;
    };
    for (;;) {
        announce();
        if (steps.empty())
            break;
        const Step step = std::move(steps.front());
        steps.pop_front();
        if (announced > 0)
            --announced;
        if (step.badName)
            return fail(step.localPath, {FailureCategory::kBadName});
        if (fetcher.DownloadFile(step.url, step.localPath, step.check ? &*step.check : nullptr) <= 0) {
            const FailureReason reason = DownloadFailure(fetcher);
            return fail(step.localPath, reason);
        }
        // Placed or found unchanged, an executable file is made one again:
        // a download arrives without its mode, and an earlier one may have lost it.
        if (step.executable && !files.MakeExecutable(step.localPath))
            return fail(step.localPath, {FailureCategory::kWriteFailed});
        host.AddLog(step.localPath);
        host.ProcessMessages();
    }

    host.AddLog(NarrowString("OK"));
    NarrowString target = ProductExecutablePath(destination, key);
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
