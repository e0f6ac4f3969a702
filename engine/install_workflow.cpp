#include "engine/install_workflow.h"

#include <algorithm>
#include <charconv>
#include <deque>
#include <optional>
#include <string>
#include <unordered_map>

#include "engine/clock.h"
#include "engine/codepage.h"
#include "engine/manifest.h"
#include "engine/path.h"
#include "engine/server_layout.h"
#include "engine/signature.h"
#include "engine/windows_names.h"

namespace installer {

namespace {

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
NarrowString KeptSignaturePath(const NarrowString& manifestPath)
{
    return manifestPath + NarrowString(kSignatureSuffix);
}

// Where the signature is written before the manifest, so that a run broken
// off between the writes never leaves a manifest without its signature.
NarrowString SignatureFirstCopyPath(const NarrowString& manifestPath)
{
    return manifestPath + NarrowString(kSignatureFirstCopySuffix);
}

// Where the publications that retired keys are kept, when the installed
// manifest no longer names every key they retired: each with its signature,
// which vouches for it as it does for the manifest, so that nothing but a
// key's own publication can retire a key and a later publication that does
// not name a retired key cannot bring it back.
NarrowString RetirementsPath(const NarrowString& manifestPath)
{
    return manifestPath + NarrowString(kRetirementsSuffix);
}

// A manifest's text with a signature of it, and the build's keys that it
// retires, as flags by their places (RetiredBy).
struct SignedText {
    std::string text;
    std::string signature;
    std::vector<bool> retires{};
};

// The kept publications as one file: each as the decimal sizes of its text
// and signature, a space between them, a line feed, then the text and the
// signature themselves.
std::string RetirementsFile(const std::vector<SignedText>& kept)
{
    std::string file;
    for (const SignedText& one : kept)
        file += std::to_string(one.text.size()) + " " + std::to_string(one.signature.size()) + "\n" + one.text +
                one.signature;
    return file;
}

// The publications of such a file, up to the first that is not whole.
std::vector<SignedText> ReadRetirementsFile(std::string_view file)
{
    std::vector<SignedText> kept;
    while (!file.empty()) {
        const std::size_t space = file.find(' ');
        const std::size_t end = file.find('\n');
        std::uint64_t textSize = 0;
        std::uint64_t signatureSize = 0;
        if (space == std::string_view::npos || end == std::string_view::npos || space > end ||
            std::from_chars(file.data(), file.data() + space, textSize).ptr != file.data() + space ||
            std::from_chars(file.data() + space + 1, file.data() + end, signatureSize).ptr != file.data() + end)
            break;
        file.remove_prefix(end + 1);
        if (textSize > file.size() || signatureSize > file.size() - textSize)
            break;
        kept.push_back({std::string(file.substr(0, textSize)), std::string(file.substr(textSize, signatureSize)), {}});
        file.remove_prefix(textSize + signatureSize);
    }
    return kept;
}

// The build's keys in the build's order, the signing key first, backup keys
// after it, with their fingerprints.
class KeyRing {
public:
    explicit KeyRing(const std::vector<std::string>& keys) : keys_(keys)
    {
        for (const std::string& key : keys)
            fingerprints_.push_back(PublicKeyFingerprint(key));
    }

    std::size_t Count() const { return keys_.size(); }

    // The place of the first key that the signature of text verifies with.
    std::optional<std::size_t> Signer(const std::string& text, const std::string& signature) const
    {
        for (std::size_t i = 0; i < keys_.size(); ++i) {
            if (VerifySignature(keys_[i], text, signature))
                return i;
        }
        return std::nullopt;
    }

    // The build's keys that the publication names to retire, by their
    // places; a key of another build means nothing to this one.
    std::vector<std::size_t> Retired(const Publication& publication) const
    {
        std::vector<std::size_t> retired;
        for (std::size_t i = 0; i < keys_.size(); ++i) {
            if (!fingerprints_[i].empty() && std::find(publication.retiredKeys.begin(), publication.retiredKeys.end(),
                                                       fingerprints_[i]) != publication.retiredKeys.end())
                retired.push_back(i);
        }
        return retired;
    }

    // True when the signer's publication names none of the build's keys at
    // its place or after it: a key retires only keys before it, so that the
    // backup key, kept offline, retires the signing key, and a thief of the
    // signing key cannot retire the backup key.
    bool MayRetire(const Publication& publication, std::size_t signer) const
    {
        const std::vector<std::size_t> retired = Retired(publication);
        return std::all_of(retired.begin(), retired.end(), [&](std::size_t key) { return key < signer; });
    }

private:
    const std::vector<std::string>& keys_;
    std::vector<std::string> fingerprints_;
};

// The keys that the signer's publication retires, as flags by place; none
// when it may not retire them.
std::vector<bool> RetiredBy(const KeyRing& keys, const Publication& publication, std::size_t signer)
{
    std::vector<bool> retired(keys.Count());
    if (keys.MayRetire(publication, signer)) {
        for (const std::size_t key : keys.Retired(publication))
            retired[key] = true;
    }
    return retired;
}

// What the installed files tell a keyed run.
struct Installed {
    // The installed manifest with its kept signature, when one verifies.
    std::optional<SignedText> manifest;
    std::optional<std::size_t> signer;
    std::uint64_t number = 0;
    // The kept publications that retired keys, as the file holds them.
    std::vector<SignedText> retirements;
    std::string retirementsFile;
    // The keys retired by the installed manifest and the kept publications.
    std::vector<bool> retired;
};

Installed ReadInstalled(const FileSystem& files, const NarrowString& manifestPath, const KeyRing& keys)
{
    Installed installed;
    installed.retired.assign(keys.Count(), false);
    const auto retire = [&](const std::vector<bool>& retires) {
        for (std::size_t i = 0; i < retires.size(); ++i)
            installed.retired[i] = installed.retired[i] || retires[i];
    };
    // At most one kept publication for each key that can be retired.
    const std::int64_t maxRetirementsBytes = static_cast<std::int64_t>(keys.Count()) *
                                             (kMaxManifestBytes + kMaxSignatureBytes + 64);
    if (std::optional<std::string> file = ReadSmallFile(files, RetirementsPath(manifestPath), maxRetirementsBytes)) {
        installed.retirementsFile = std::move(*file);
        installed.retirements = ReadRetirementsFile(installed.retirementsFile);
        // One whose signature does not verify retires nothing.
        for (SignedText& kept : installed.retirements) {
            const std::optional<std::size_t> signer = keys.Signer(kept.text, kept.signature);
            const std::optional<Publication> publication = signer ? ReadPublication(kept.text) : std::nullopt;
            kept.retires = publication ? RetiredBy(keys, *publication, *signer) : std::vector<bool>(keys.Count());
            retire(kept.retires);
        }
    }

    std::optional<std::string> text = ReadSmallFile(files, manifestPath, kMaxManifestBytes);
    if (!text)
        return installed;
    // The kept signature, or the copy written before the manifest when a run
    // broke off before it could write the kept one.
    for (const NarrowString& path : {KeptSignaturePath(manifestPath), SignatureFirstCopyPath(manifestPath)}) {
        std::optional<std::string> signature = ReadSmallFile(files, path, kMaxSignatureBytes);
        installed.signer = signature ? keys.Signer(*text, *signature) : std::nullopt;
        if (installed.signer) {
            installed.manifest = SignedText{std::move(*text), std::move(*signature), {}};
            break;
        }
    }
    if (!installed.manifest)
        return installed;
    const std::optional<Publication> publication = ReadPublication(installed.manifest->text);
    installed.manifest->retires = publication ? RetiredBy(keys, *publication, *installed.signer)
                                              : std::vector<bool>(keys.Count());
    retire(installed.manifest->retires);
    installed.number = publication ? publication->number : 0;
    return installed;
}

// Why a verified manifest's publication is not to be installed over the
// installed one; kNone when it is. An equal number installs again (a repair).
// The installed number counts only while the key that signed it is not
// retired and it is no more than a day after the clock. retirements: set to
// the file of kept publications to write before the manifest, when it
// changes.
FailureCategory JudgePublication(const KeyRing& keys, const std::string& text, std::size_t signer,
                                 const Installed& installed, TDateTime utcNow, std::optional<std::string>& retirements)
{
    const std::optional<Publication> publication = ReadPublication(text);
    if (!publication)
        return FailureCategory::kNotAManifest;
    // A key may not retire the keys that may retire it.
    if (!keys.MayRetire(*publication, signer))
        return FailureCategory::kBadSignature;
    std::vector<bool> retired = installed.retired;
    const std::vector<bool> retiredNow = RetiredBy(keys, *publication, signer);
    for (std::size_t i = 0; i < retired.size(); ++i)
        retired[i] = retired[i] || retiredNow[i];
    if (retired[signer])
        return FailureCategory::kRetiredKey;

    // A number more than a day after the clock was taken under a clock that
    // was ahead (or has been set back since): it is not one this installer
    // would take now, and counted it would hold back every publication until
    // the clock reached it.
    const std::optional<TDateTime> installedTime = PublicationTime(installed.number);
    const bool installedTrusted = installed.signer && !retired[*installed.signer] &&
                                  !(installedTime && *installedTime > utcNow + 1.0);
    const std::uint64_t installedNumber = installedTrusted ? installed.number : 0;
    if (publication->number < installedNumber)
        return FailureCategory::kOlderPublication;
    // A thief of a key could otherwise lock every installation with a
    // number from the far future; a day leaves room for clocks that are off.
    const std::optional<TDateTime> published = PublicationTime(publication->number);
    if (published && *published > utcNow + 1.0)
        return FailureCategory::kFuturePublication;
    if (publication->expires && utcNow >= *publication->expires)
        return FailureCategory::kExpiredPublication;

    // The installed manifest and the kept publications that retire a key
    // the new one does not are kept; the new one speaks for itself while it
    // is installed.
    std::vector<SignedText> kept;
    std::vector<bool> covered = retiredNow;
    std::vector<const SignedText*> candidates;
    if (installed.manifest)
        candidates.push_back(&*installed.manifest);
    for (const SignedText& one : installed.retirements)
        candidates.push_back(&one);
    for (const SignedText* candidate : candidates) {
        bool adds = false;
        for (std::size_t i = 0; i < candidate->retires.size(); ++i) {
            adds = adds || (candidate->retires[i] && !covered[i]);
            covered[i] = covered[i] || candidate->retires[i];
        }
        if (adds)
            kept.push_back(*candidate);
    }
    std::string file = RetirementsFile(kept);
    if (file != installed.retirementsFile)
        retirements = std::move(file);
    return FailureCategory::kNone;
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
    const KeyRing keys(settings.manifestPublicKeys);
    std::string signature;
    std::optional<std::size_t> signer;
    if (failure.category == FailureCategory::kNone && keyed) {
        if (host.DownloadToMemory(ManifestSignatureUrl(serverFolder, key), kMaxSignatureBytes, signature) <= 0)
            failure = DownloadFailure(host);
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
        !host.SaveFile(RetirementsPath(manifestPath), *retirements))
        failure = DownloadFailure(host);
    // The signature is kept beside the manifest, so that a later run can
    // trust the installed manifest's number. Its first copy goes before the
    // manifest: were the kept one not written, an older publication would
    // otherwise meet a manifest that verifies with nothing, number 0.
    if (failure.category == FailureCategory::kNone &&
        ((keyed && !host.SaveFile(SignatureFirstCopyPath(manifestPath), signature)) ||
         !host.SaveFile(manifestPath, text) || (keyed && !host.SaveFile(KeptSignaturePath(manifestPath), signature))))
        failure = DownloadFailure(host);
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
        explicit DropAtEnd(InstallHost& runHost) : host(runHost) {}
        ~DropAtEnd() { host.DropAhead(); }
        DropAtEnd(const DropAtEnd&) = delete;
        DropAtEnd& operator=(const DropAtEnd&) = delete;
        InstallHost& host;
    } dropAtEnd(host);
    // The entries read ahead of the one being placed, in order; the first
    // `announced` of them have been announced to the host.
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
            if (!host.FetchAhead(step.url, step.localPath, step.check ? &*step.check : nullptr))
                return;
            ++announced;
        }
    };
    // The first failure stops the run: nothing announced after it is placed.
    const auto fail = [&](const NarrowString& localPath, FailureReason reason) {
        host.AddLog(notFetched + localPath);
        host.DropAhead();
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
        if (host.DownloadFile(step.url, step.localPath, step.check ? &*step.check : nullptr) <= 0) {
            const FailureReason reason = DownloadFailure(host);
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
