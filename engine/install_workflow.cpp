#include "engine/install_workflow.h"

#include "engine/clock.h"
#include "engine/codepage.h"
#include "engine/dropped_files.h"
#include "engine/manifest.h"
#include "engine/manifest_sites.h"
#include "engine/path.h"
#include "engine/publication_trust.h"
#include "engine/server_layout.h"
#include "engine/sha256.h"
#include "engine/windows_names.h"

#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace installer {

namespace {

// The log line of a file that the run could not put in place.
NarrowString NotFetched(const NarrowString& localPath) { return Ansi("Ошибка при получении файла - ") + localPath; }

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
    // The content store the manifest names; empty: none.
    const NarrowString& StoreFolder() const { return manifest_.StoreFolder(); }
    // The smaller ways to its contents that it lists (none without a store).
    const StoreWays& Ways() const { return manifest_.Ways(); }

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

// Where a run installs from and to. The server folder is the one the
// accepted manifest came from; before that, the site's.
struct RunPlaces {
    NarrowString destination;
    NarrowString key;
    NarrowString serverFolder;
    NarrowString manifestPath;
    // The site the window names first, then the build's mirrors, in order.
    std::vector<FetchSite> sites;
};

// Where the host's texts and the build's mirrors say the run installs from;
// the destination made.
RunPlaces PlacesOf(const InstallHost& host, const NarrowString& destination, const InstallSettings& settings)
{
    RunPlaces places{destination, host.ProductKey(), {}, {}, {}};
    places.serverFolder = ServerFolderUrl(FromUtf16(host.SiteAddressText()), places.key, settings.https);
    places.manifestPath = ManifestLocalPath(places.destination, places.key);
    places.sites.push_back(FetchSite{places.serverFolder, false});
    for (const std::string& base : settings.mirrorUrls)
        places.sites.push_back(FetchSite{MirrorServerFolder(base, places.key), true});
    return places;
}

// Creates the destination that the window names; nothing, with the line
// logged and the reason in failure, when it cannot. A folder name that the
// code page cannot hold would come out as another folder ('?' in place of
// its letters): it is refused rather than installed to.
std::optional<NarrowString> MakeDestination(InstallHost& host, FileSystem& files, FailureReason& failure)
{
    const std::u16string destinationText = host.DestinationText();
    const NarrowString destination = FromUtf16(destinationText);
    const bool representable = ToUtf16(destination) == destinationText;
    if (!representable || !files.ForceDirectories(destination)) {
        host.AddLog(Ansi("Не могу создать директорию ") + destination);
        failure = {representable ? FailureCategory::kFolderNotMade : FailureCategory::kBadName};
        return std::nullopt;
    }
    return destination;
}

// Keeps the verified installed manifest, with its signature, as the
// previous one, for the files it lists and the new one does not to be
// removed once the run ends OK. A previous one that still verifies stays:
// it is of a run that did not end OK, whose manifest is installed now, and
// still tells what that run was to remove. One that cannot be written
// removes nothing: it does not verify.
void KeepPrevious(FileSystem& files, FileFetcher& fetcher, const RunPlaces& places, const KeyRing& keys,
                  const Installed& installed)
{
    if (!installed.manifest || ReadPrevious(files, places.manifestPath, keys))
        return;
    if (fetcher.SaveFile(PreviousManifestPath(places.manifestPath), installed.manifest->text))
        fetcher.SaveFile(PreviousSignaturePath(places.manifestPath), installed.manifest->signature);
}

// Judges a fetched manifest, read by reader: kNone for one to install from.
// A keyed build also judges its publication against the installed one;
// retirements: set as JudgePublication sets it.
FailureReason JudgeManifest(const KeyRing& keys, const FetchedManifest& manifest, const StepReader& reader,
                            const Installed& installed, const Clock& clock, std::optional<std::string>& retirements)
{
    retirements.reset();
    if (!reader.Usable())
        return {FailureCategory::kNotAManifest};
    if (keys.Empty())
        return {};
    // A replayed older publication verifies as well as it ever did: only its
    // number, against the installed one's, tells it.
    return {JudgePublication(keys, manifest.text, *manifest.signer, installed, clock.UtcNow(), retirements)};
}

// Writes a manifest known good in place of the one on disk, with what a
// keyed build keeps beside it.
FailureReason KeepManifest(FileFetcher& fetcher, FileSystem& files, const RunPlaces& places, const KeyRing& keys,
                           const FetchedManifest& manifest, const Installed& installed,
                           const std::optional<std::string>& retirements)
{
    const bool keyed = !keys.Empty();
    if (keyed) {
        KeepPrevious(files, fetcher, places, keys, installed);
    } else if (!ReadPrevious(files, places.manifestPath, keys)) {
        // Without keys the installed manifest is kept as it is.
        if (const std::optional<std::string> installedText = ReadInstalledText(files, places.manifestPath))
            fetcher.SaveFile(PreviousManifestPath(places.manifestPath), *installedText);
    }
    // The keys retired until now stay retired whatever the new manifest
    // says: what vouches for them is written before the manifest.
    if (retirements && !fetcher.SaveFile(RetirementsPath(places.manifestPath), *retirements))
        return FetchFailure(fetcher);
    // The signature is kept beside the manifest, so that a later run can
    // trust the installed manifest's number. Its first copy goes before the
    // manifest: were the kept one not written, an older publication would
    // otherwise meet a manifest that verifies with nothing, number 0.
    if ((keyed && !fetcher.SaveFile(SignatureFirstCopyPath(places.manifestPath), manifest.signature)) ||
        !fetcher.SaveFile(places.manifestPath, manifest.text) ||
        (keyed && !fetcher.SaveFile(KeptSignaturePath(places.manifestPath), manifest.signature)))
        return FetchFailure(fetcher);
    // The kept one written, the first copy has done its work. One that
    // cannot be removed does no harm: it vouches for the same manifest.
    if (keyed)
        files.RemoveFile(SignatureFirstCopyPath(places.manifestPath));
    return {};
}

// Fetches the manifest from the sites (FetchFromSites) and judges each that
// comes, read by reader from the text it came in (manifest), one entry at a
// time, its files' addresses on the site it came from; sets from to that
// site's place. Judged in memory against what the destination holds
// (installed: what a keyed build reads there); nothing is written.
FailureReason FetchAndJudge(FileFetcher& fetcher, const RunPlaces& places, const KeyRing& keys,
                            const Installed& installed, const Clock& clock, FetchedManifest& manifest,
                            std::optional<StepReader>& reader, std::optional<std::string>& retirements,
                            std::size_t& from)
{
    const ManifestJudge judge = [&](const FetchedManifest& fetched, std::size_t site) {
        reader.emplace(fetched.text, places.key, !keys.Empty(), places.destination, places.sites[site].serverFolder);
        return JudgeManifest(keys, fetched, *reader, installed, clock, retirements);
    };
    return FetchFromSites(fetcher, places.sites, places.key, keys, judge, manifest, from);
}

// Fetches and judges the manifest, and keeps it once it is known good: the
// one on disk is replaced only by one to install from. A signature vouches
// for the files only through their sizes and hashes: a signed list of names
// alone would let any file through. places' server folder becomes the one
// the manifest came from.
FailureReason AcceptManifest(InstallHost& host, FileFetcher& fetcher, FileSystem& files, RunPlaces& places,
                             const KeyRing& keys, const Clock& clock, FetchedManifest& manifest,
                             std::optional<StepReader>& reader, std::size_t& from)
{
    const Installed installed = keys.Empty() ? Installed{} : ReadInstalled(files, places.manifestPath, keys);
    std::optional<std::string> retirements;
    FailureReason failure = FetchAndJudge(fetcher, places, keys, installed, clock, manifest, reader, retirements, from);
    if (failure.category == FailureCategory::kNone) {
        places.serverFolder = places.sites[from].serverFolder;
        failure = KeepManifest(fetcher, files, places, keys, manifest, installed, retirements);
    }
    host.AddLog(failure.category == FailureCategory::kNone ? places.manifestPath : NotFetched(places.manifestPath));
    return failure;
}

// The sites in the order the run's files try them: the one the manifest
// came from first, then the others in their order.
std::vector<FetchSite> SitesFrom(const std::vector<FetchSite>& sites, std::size_t from)
{
    std::vector<FetchSite> ordered{sites[from]};
    for (std::size_t site = 0; site < sites.size(); ++site) {
        if (site != from)
            ordered.push_back(sites[site]);
    }
    return ordered;
}

// The manifest's entries in order, each announced to the fetcher ahead of
// the one being placed: up to an entry that stops the run or one whose target
// meets an earlier announced one's, which waits until that one is placed.
// However the run ends, also by an exception, nothing announced stays in
// flight for a later run to find.
class Schedule {
public:
    Schedule(FileFetcher& fetcher, StepReader& reader) : fetcher_(fetcher), reader_(reader) {}
    ~Schedule() { fetcher_.DropAhead(); }
    Schedule(const Schedule&) = delete;
    Schedule& operator=(const Schedule&) = delete;

    // Announces what may be fetched ahead, then gives the entry to place
    // next; none after the last.
    std::optional<Step> Next()
    {
        Announce();
        if (steps_.empty())
            return std::nullopt;
        Step step = std::move(steps_.front());
        steps_.pop_front();
        if (announced_ > 0)
            --announced_;
        return step;
    }

private:
    void Announce()
    {
        for (;;) {
            if (announced_ == steps_.size()) {
                std::optional<Step> next = listEnded_ ? std::nullopt : reader_.Next();
                if (!next) {
                    listEnded_ = true;
                    return;
                }
                steps_.push_back(std::move(*next));
            }
            const Step& step = steps_[announced_];
            if (step.badName)
                return;
            for (std::size_t earlier = 0; earlier < announced_; ++earlier) {
                if (SameTarget(steps_[earlier].target, step.target))
                    return;
            }
            if (!fetcher_.FetchAhead(step.url, step.localPath, step.check ? &*step.check : nullptr))
                return;
            ++announced_;
        }
    }

    FileFetcher& fetcher_;
    StepReader& reader_;
    // The entries read ahead of the one being placed, in order; the first
    // announced_ of them have been announced to the fetcher.
    std::deque<Step> steps_;
    std::size_t announced_ = 0;
    bool listEnded_ = false;
};

// Places the manifest's files one by one, in its order, logging each; the
// first failure stops the run, and nothing announced after it is placed.
FailureReason PlaceFiles(InstallHost& host, FileFetcher& fetcher, FileSystem& files, StepReader& reader)
{
    Schedule schedule(fetcher, reader);
    const auto fail = [&](const NarrowString& localPath, FailureReason reason) {
        host.AddLog(NotFetched(localPath));
        fetcher.DropAhead();
        return reason;
    };
    while (const std::optional<Step> step = schedule.Next()) {
        if (step->badName)
            return fail(step->localPath, {FailureCategory::kBadName});
        if (fetcher.DownloadFile(step->url, step->localPath, step->check ? &*step->check : nullptr) <= 0)
            return fail(step->localPath, FetchFailure(fetcher));
        // Placed or found unchanged, an executable file is made one again:
        // a download arrives without its mode, and an earlier one may have lost it.
        if (step->executable && !files.MakeExecutable(step->localPath))
            return fail(step->localPath, {FailureCategory::kWriteFailed});
        host.AddLog(step->localPath);
        host.ProcessMessages();
    }
    return {};
}

// The end of a run that placed every file: starts the product and closes
// the window, or opens the destination.
void Finish(InstallHost& host, const RunPlaces& places)
{
    host.AddLog(NarrowString("OK"));
    NarrowString target = ProductExecutablePath(places.destination, places.key);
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

// True when the file in place is the one the entry lists: a regular file of
// one name with its size and SHA-256. An entry without them counts as
// changed, as does a link or a file of more names than its own (an install
// replaces it).
bool InPlace(const FileSystem& files, const Step& step)
{
    if (!step.check)
        return false;
    const FileFacts facts = files.Examine(step.localPath);
    if (facts.kind != FileFacts::Kind::kFile || facts.links != 1 || facts.size != step.check->size)
        return false;
    Sha256 hash;
    if (!files.ReadInPieces(step.localPath, [&hash](std::string_view piece) {
            hash.Update(piece);
            return true;
        }))
        return false;
    return hash.HexDigest() == step.check->sha256;
}

}  // namespace

NarrowString MirrorServerFolder(const std::string& baseUrl, const NarrowString& key)
{
    return NarrowString(baseUrl + "/Updates/") + key;
}

UpdateCheck CheckForUpdate(InstallHost& host, FileFetcher& fetcher, const FileSystem& files,
                           const InstallSettings& settings, const Clock& clock)
{
    host.ClearLog();
    host.ProcessMessages();
    UpdateCheck result;
    const std::u16string destinationText = host.DestinationText();
    const NarrowString destination = FromUtf16(destinationText);
    if (ToUtf16(destination) != destinationText) {
        host.AddLog(Ansi("Неверное имя папки ") + destination);
        result.failure = {FailureCategory::kBadName};
        return result;
    }
    host.AddLog(Ansi("Проверяем обновление..."));
    const RunPlaces places = PlacesOf(host, destination, settings);
    const KeyRing keys(settings.manifestPublicKeys);
    // Judged as a run judges it, against the installed publication; kept
    // nowhere.
    const Installed installed = keys.Empty() ? Installed{} : ReadInstalled(files, places.manifestPath, keys);
    FetchedManifest manifest;
    std::optional<StepReader> reader;
    std::optional<std::string> retirements;
    std::size_t from = 0;
    result.failure = FetchAndJudge(fetcher, places, keys, installed, clock, manifest, reader, retirements, from);
    if (result.failure.category != FailureCategory::kNone) {
        host.AddLog(NotFetched(places.manifestPath));
        return result;
    }
    while (std::optional<Step> step = reader->Next()) {
        host.ProcessMessages();
        if (step->badName) {
            host.AddLog(NotFetched(step->localPath));
            result.failure = {FailureCategory::kBadName};
            return result;
        }
        if (!InPlace(files, *step)) {
            host.AddLog(Ansi("Изменён: ") + step->localPath);
            result.updateAvailable = true;
        }
    }
    host.AddLog(Ansi(result.updateAvailable ? "Есть обновление" : "Обновлений нет"));
    return result;
}

FailureReason RunInstall(InstallHost& host, FileFetcher& fetcher, FileSystem& files, const InstallSettings& settings,
                         const Clock& clock)
{
    host.ClearLog();
    host.ProcessMessages();
    FailureReason failure;
    const std::optional<NarrowString> destination = MakeDestination(host, files, failure);
    if (!destination)
        return failure;

    host.AddLog(Ansi("Скачиваем файлы..."));
    RunPlaces places = PlacesOf(host, *destination, settings);
    const KeyRing keys(settings.manifestPublicKeys);
    FetchedManifest manifest;
    std::optional<StepReader> reader;
    std::size_t from = 0;
    failure = AcceptManifest(host, fetcher, files, places, keys, clock, manifest, reader, from);
    if (failure.category != FailureCategory::kNone)
        return failure;
    // Only for a host that shows progress: the reading holds an index of its own.
    if (InstallProgress* progress = host.Progress()) {
        PlanRun(*progress,
                StepReader(manifest.text, places.key, !keys.Empty(), places.destination, places.serverFolder));
        if (places.sites[from].mirror)
            progress->ServedByMirror(places.serverFolder);
    }
    fetcher.UseSites(SitesFrom(places.sites, from), reader->StoreFolder());
    fetcher.UseSmallerWays(reader->Ways());

    failure = PlaceFiles(host, fetcher, files, *reader);
    if (failure.category != FailureCategory::kNone)
        return failure;
    RemoveDroppedFiles(host, files, {places.destination, places.key, places.manifestPath}, keys, manifest.text);
    Finish(host, places);
    return failure;
}

}  // namespace installer
