// The ways to a file: the store's name and the plain path on each site, then
// the next site, against raw servers on 127.0.0.1 that serve, lack, refuse,
// fail, tamper with, break off or never answer; the table of fetch_ways.h
// walked alone.
#if defined(_WIN32)
// <windows.h> first, without the CreateFile macro that would rename the file
// system's own when the loopback servers' Winsock brings it.
#include "backends/win32/windows_api.h"
#endif
#include "tests/support/disk_files.h"
#include "tests/support/downloader_fixture.h"
#include "tests/support/quota_file_system.h"

#include "engine/downloader.h"
#include "engine/fetch_ways.h"
#include "engine/install_progress.h"
#include "engine/server_layout.h"

#include <algorithm>
#include <chrono>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "zstd_fixtures.inc"

namespace installer {
namespace {

using testing::DownloaderTest;
using testing::HashOf;
using testing::Pattern;
using testing::RawAnswer;
using testing::RawConnection;
using testing::RawHttpServer;
using testing::ReadAll;
using testing::RefusingPort;
using testing::ShortTimeouts;
using testing::WriteAll;

// ---- The table alone -------------------------------------------------------

using Step = FileWays::Step;

struct WalkCase {
    const char* name;
    bool store;
    std::size_t sites;
    // The outcome of each step in turn, and the steps they lead to; the
    // last outcome leads nowhere.
    std::vector<WayOutcome> outcomes;
    std::vector<Step> steps;
};

class WalkTest : public ::testing::TestWithParam<WalkCase> {};

TEST_P(WalkTest, FollowsTheTable)
{
    const WalkCase& c = GetParam();
    const SiteRanking ranking(c.sites);
    FileWays ways({c.store}, ranking);
    std::vector<Step> steps{ways.Current()};
    ASSERT_TRUE(ways.Ask());
    for (std::size_t i = 0; i + 1 < c.outcomes.size(); ++i) {
        const std::optional<Step> next = ways.After(c.outcomes[i], ranking);
        ASSERT_TRUE(next) << "after outcome " << i;
        steps.push_back(*next);
        ASSERT_TRUE(ways.Ask());
    }
    EXPECT_FALSE(ways.After(c.outcomes.back(), ranking));
    EXPECT_EQ(steps, c.steps);
    EXPECT_LE(ways.Requests(), kMaxRequestsPerFile);
}

constexpr WayOutcome kMissing = WayOutcome::kMissing;
constexpr WayOutcome kBad = WayOutcome::kBadBody;
constexpr WayOutcome kDown = WayOutcome::kSiteFailed;
constexpr FetchWay kStore = FetchWay::kStore;
constexpr FetchWay kPlain = FetchWay::kPlain;

INSTANTIATE_TEST_SUITE_P(
    Ways, WalkTest,
    ::testing::Values(
        // A store without the object: the plain path on the same site.
        WalkCase{"StoreMissingThenPlain", true, 1, {kMissing, kDown}, {{0, kStore}, {0, kPlain}}},
        // Anything else from the store: the next site, whose store comes first.
        WalkCase{"StoreDownThenNextSite", true, 2, {kDown, kMissing, kBad}, {{0, kStore}, {1, kStore}, {1, kPlain}}},
        WalkCase{"StoreBadThenNextSite", true, 2, {kBad, kDown}, {{0, kStore}, {1, kStore}}},
        // One site: nothing after it.
        WalkCase{"OneSiteStoreDown", true, 1, {kDown}, {{0, kStore}}},
        WalkCase{"PlainMissingThenNextSite", false, 3, {kMissing, kBad, kDown}, {{0, kPlain}, {1, kPlain}, {2, kPlain}}},
        // Four requests at most: the third site's plain path is never asked.
        WalkCase{"FourAtMost",
                 true,
                 3,
                 {kMissing, kBad, kMissing, kBad},
                 {{0, kStore}, {0, kPlain}, {1, kStore}, {1, kPlain}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SiteRankingTest, AFailedSiteGoesLastBehindThoseThatFailedBefore)
{
    SiteRanking ranking(3);
    ranking.Failed(0);
    EXPECT_EQ(ranking.Order(), (std::vector<std::size_t>{1, 2, 0}));
    ranking.Failed(1);
    EXPECT_EQ(ranking.Order(), (std::vector<std::size_t>{2, 0, 1}));
    // Failing again moves nothing.
    ranking.Failed(0);
    EXPECT_EQ(ranking.Order(), (std::vector<std::size_t>{2, 0, 1}));
    EXPECT_TRUE(ranking.HasFailed(0));
    EXPECT_FALSE(ranking.HasFailed(2));

    // A file begins on the first site of the ranking.
    const FileWays ways({true}, ranking);
    EXPECT_EQ(ways.Current(), (Step{2, kStore}));
}

struct OutcomeCase {
    TransferStatus status;
    int httpStatus;
    FailureCategory why;
    std::optional<WayOutcome> outcome;
};

TEST(OutcomeOfTest, TellsWhatAnotherWayMayMend)
{
    using S = TransferStatus;
    using F = FailureCategory;
    const OutcomeCase cases[] = {
        {S::kNotOpened, 404, F::kServerStatus, kMissing},
        {S::kNotOpened, 503, F::kServerStatus, kDown},
        {S::kNotOpened, 403, F::kServerStatus, kDown},
        {S::kNotOpened, 0, F::kNoConnection, kDown},
        {S::kNotOpened, 0, F::kTimedOut, kDown},
        {S::kBroken, 200, F::kConnectionLost, kDown},
        {S::kBroken, 200, F::kCheckMismatch, kBad},
        {S::kComplete, 200, F::kCheckMismatch, kBad},
        {S::kComplete, 200, F::kUnexpectedAnswer, kBad},
        {S::kBroken, 200, F::kUndecodable, kBad},
        // The program's own, or the disk's: no other site mends them.
        {S::kBroken, 200, F::kCancelled, std::nullopt},
        {S::kNotOpened, 0, F::kCancelled, std::nullopt},
        {S::kBroken, 200, F::kWriteFailed, std::nullopt},
        {S::kBroken, 200, F::kCannotCreate, std::nullopt},
        {S::kNoSession, 0, F::kNoSession, std::nullopt},
    };
    for (const OutcomeCase& c : cases)
        EXPECT_EQ(OutcomeOf(c.status, c.httpStatus, c.why), c.outcome)
            << static_cast<int>(c.status) << " " << c.httpStatus << " " << static_cast<int>(c.why);
}

// ---- Against servers --------------------------------------------------------

// How a site answers.
enum class Mode {
    kServe,     // its files (206 for a range), 404 for the rest
    kFail,      // 503 for everything
    kTamper,    // its files with one byte changed, 404 for the rest
    kSilent,    // reads the request and never answers
    kCutFirst,  // as kServe, but the first answer for a file breaks off halfway
};

// A site's server folder /Updates/KVT on a raw server; records the paths
// asked below it, in order.
class WaySite {
public:
    explicit WaySite(Mode mode, std::map<std::string, std::string> files = {})
        : mode_(mode), files_(std::move(files)), server_([this](RawConnection& connection) { Serve(connection); })
    {
    }

    std::string Folder() const { return server_.Url("/Updates/KVT"); }
    std::vector<std::string> Asked() const
    {
        std::vector<std::string> paths;
        const std::string prefix = "GET /Updates/KVT/";
        for (const std::string& head : server_.Requests())
            paths.push_back(head.rfind(prefix, 0) == 0 ? head.substr(prefix.size(), head.find(' ', 4) - prefix.size())
                                                       : head);
        return paths;
    }
    // The Range header of each request, "" without one.
    std::vector<std::string> Ranges() const
    {
        std::vector<std::string> ranges;
        for (const std::string& head : server_.Requests()) {
            const std::size_t at = head.find("\r\nRange: ");
            ranges.push_back(at == std::string::npos ? "" : head.substr(at + 9, head.find("\r\n", at + 2) - at - 9));
        }
        return ranges;
    }

private:
    void Serve(RawConnection& connection)
    {
        for (std::string request = connection.ReadRequest(); !request.empty(); request = connection.ReadRequest()) {
            if (mode_ == Mode::kSilent) {
                connection.WaitForClose();
                return;
            }
            if (mode_ == Mode::kFail) {
                connection.Send(RawAnswer("503 Service Unavailable", "busy"));
                continue;
            }
            const std::string prefix = "GET /Updates/KVT/";
            const std::string path = request.substr(prefix.size(), request.find(' ', 4) - prefix.size());
            const auto found = files_.find(path);
            if (request.rfind(prefix, 0) != 0 || found == files_.end()) {
                connection.Send(RawAnswer("404 Not Found", ""));
                continue;
            }
            std::string body = found->second;
            if (mode_ == Mode::kTamper)
                body[body.size() / 2] ^= 1;
            const std::size_t at = request.find("\r\nRange: bytes=");
            std::string answer;
            if (at == std::string::npos) {
                answer = RawAnswer("200 OK", body);
            } else {
                const std::size_t from = std::stoul(request.substr(at + 15));
                answer = RawAnswer("206 Partial Content", body.substr(from),
                                   "Content-Range: bytes " + std::to_string(from) + "-" +
                                       std::to_string(body.size() - 1) + "/" + std::to_string(body.size()) + "\r\n");
                body = body.substr(from);
            }
            bool cut = false;
            {
                const std::lock_guard lock(mutex_);
                cut = mode_ == Mode::kCutFirst && !cutDone_;
                cutDone_ = cutDone_ || cut;
            }
            if (cut) {
                connection.Send(std::string_view(answer).substr(0, answer.size() - body.size() / 2));
                return;
            }
            connection.Send(answer);
        }
    }

    Mode mode_;
    std::map<std::string, std::string> files_;
    std::mutex mutex_;
    bool cutDone_ = false;
    RawHttpServer server_;
};

// Adds up what the downloader tells of its progress, and the mirrors named.
class ToldProgress : public InstallProgress {
public:
    void WireSizeChanged(std::uint64_t from, std::uint64_t to) override { wire.emplace_back(from, to); }
    void BodyReceived(std::uint64_t bytes) override { received += bytes; }
    void PartResumed(std::uint64_t keptBytes) override { kept += keptBytes; }
    void FileRestarted(std::uint64_t againBytes) override { again += againBytes; }
    void ServedByMirror(const NarrowString& serverFolder) override { mirrors.push_back(serverFolder.Bytes()); }

    std::uint64_t received = 0;
    std::uint64_t kept = 0;
    std::uint64_t again = 0;
    std::vector<std::string> mirrors;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> wire;
};

// Files of a product published with a store: each content under its plain
// path and under its store name.
class FetchWaysTest : public DownloaderTest {
protected:
    static constexpr std::size_t kSize = 200000;
    const std::string body_ = Pattern(kSize);
    const FileCheck check_{static_cast<std::int64_t>(kSize), HashOf(Pattern(kSize))};
    const std::string storeName_ = StoreObjectPath(kStoreFolder, HashOf(Pattern(kSize)));

    std::map<std::string, std::string> Plain() const { return {{"dir/a.bin", body_}}; }
    std::map<std::string, std::string> Stored() const { return {{"dir/a.bin", body_}, {storeName_, body_}}; }

    // A downloader over these sites, the first the site and the rest
    // mirrors, with a store unless told otherwise.
    std::unique_ptr<Downloader> Over(const std::vector<std::string>& folders, bool store = true,
                                     FileSystem* disk = nullptr)
    {
        DownloaderOptions options;
        options.progress = &progress_;
        options.requestFailed = [this](const NarrowString& address, int) { failed_.push_back(address.Bytes()); };
        auto downloader = std::make_unique<Downloader>(http_, disk ? *disk : files_, addLog_, options);
        std::vector<FetchSite> sites;
        for (const std::string& folder : folders)
            sites.push_back({NarrowString(folder), !sites.empty()});
        downloader->UseSites(sites, NarrowString(store ? kStoreFolder : ""));
        first_ = folders.front();
        return downloader;
    }

    int Fetch(Downloader& downloader, const std::string& entry = "dir/a.bin")
    {
        return downloader.DownloadFile(NarrowString(first_ + "/" + entry), Local(entry), &check_);
    }

    ToldProgress progress_;
    std::string first_;
    // The addresses of the requests that failed, as the downloader told them.
    std::vector<std::string> failed_;
};

using Paths = std::vector<std::string>;

struct SiteCase {
    const char* name;
    Mode site;
    Mode mirror;
    bool siteStore;  // the site's store holds the object (else plain only)
    bool placed;
    Paths siteAsked;
    Paths mirrorAsked;
    FailureCategory reason;
};

class SitesTest : public FetchWaysTest, public ::testing::WithParamInterface<SiteCase> {};

TEST_P(SitesTest, EachFileGoesThroughTheWaysInOrder)
{
    const SiteCase& c = GetParam();
    const std::string store = storeName_;
    WaySite site(c.site, c.siteStore ? Stored() : Plain());
    WaySite mirror(c.mirror, Stored());
    std::unique_ptr<Downloader> downloader = Over({site.Folder(), mirror.Folder()});

    const int result = Fetch(*downloader);

    const auto named = [&](const Paths& paths) {
        Paths spelt;
        for (const std::string& path : paths)
            spelt.push_back(path == "S" ? store : path);
        return spelt;
    };
    EXPECT_EQ(site.Asked(), named(c.siteAsked));
    EXPECT_EQ(mirror.Asked(), named(c.mirrorAsked));
    // Every request but the one that served is told as failed, by the
    // address it asked.
    std::vector<std::string> failed;
    for (const std::string& path : named(c.siteAsked))
        failed.push_back(site.Folder() + "/" + path);
    for (const std::string& path : named(c.mirrorAsked))
        failed.push_back(mirror.Folder() + "/" + path);
    if (c.placed)
        failed.pop_back();
    EXPECT_EQ(failed_, failed);
    EXPECT_EQ(downloader->LastFailure().category, c.reason);
    if (c.placed) {
        EXPECT_EQ(result, static_cast<int>(kSize));
        EXPECT_TRUE(ReadAll(root_ / "dir/a.bin") == body_);
    } else {
        EXPECT_LE(result, 0);
        EXPECT_FALSE(std::filesystem::exists(root_ / "dir/a.bin"));
    }
    // The mirror is named when it served the file, and only then.
    const bool fromMirror = c.placed && !c.mirrorAsked.empty();
    EXPECT_EQ(progress_.mirrors, fromMirror ? Paths{mirror.Folder()} : Paths{});
}

INSTANTIATE_TEST_SUITE_P(
    Ways, SitesTest,
    ::testing::Values(
        // One request a file when the store serves it.
        SiteCase{"StoreServes", Mode::kServe, Mode::kServe, true, true, {"S"}, {}, FailureCategory::kNone},
        SiteCase{"StoreMissingThenPlain",
                 Mode::kServe,
                 Mode::kServe,
                 false,
                 true,
                 {"S", "dir/a.bin"},
                 {},
                 FailureCategory::kNone},
        SiteCase{"SiteFailsThenMirror", Mode::kFail, Mode::kServe, true, true, {"S"}, {"S"}, FailureCategory::kNone},
        SiteCase{"TamperedThenMirror", Mode::kTamper, Mode::kServe, true, true, {"S"}, {"S"}, FailureCategory::kNone},
        // Every way failing: the last one's reason.
        SiteCase{"EveryWayFails",
                 Mode::kTamper,
                 Mode::kFail,
                 false,
                 false,
                 {"S", "dir/a.bin"},
                 {"S"},
                 FailureCategory::kServerStatus},
        SiteCase{"EveryWayTampered",
                 Mode::kTamper,
                 Mode::kTamper,
                 false,
                 false,
                 {"S", "dir/a.bin"},
                 {"S"},
                 FailureCategory::kCheckMismatch}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FetchWaysTest, RefusingSiteSendsTheFileToTheMirror)
{
    RefusingPort refusing;
    WaySite mirror(Mode::kServe, Stored());
    const std::string site = refusing.Url("/Updates/KVT");
    std::unique_ptr<Downloader> downloader = Over({site, mirror.Folder()});

    EXPECT_EQ(Fetch(*downloader), static_cast<int>(kSize));
    EXPECT_EQ(mirror.Asked(), Paths{storeName_});
    EXPECT_EQ(progress_.mirrors, Paths{mirror.Folder()});
}

TEST_F(FetchWaysTest, AtMostFourRequestsAFile)
{
    WaySite first(Mode::kTamper, Plain());
    WaySite second(Mode::kTamper, Plain());
    WaySite third(Mode::kServe, Stored());
    std::unique_ptr<Downloader> downloader = Over({first.Folder(), second.Folder(), third.Folder()});

    EXPECT_EQ(Fetch(*downloader), 0);

    EXPECT_EQ(first.Asked(), (Paths{storeName_, "dir/a.bin"}));
    EXPECT_EQ(second.Asked(), (Paths{storeName_, "dir/a.bin"}));
    EXPECT_TRUE(third.Asked().empty());
    EXPECT_EQ(downloader->LastFailure().category, FailureCategory::kCheckMismatch);
}

TEST_F(FetchWaysTest, FailedSiteIsTriedLastByTheFilesAfter)
{
    WaySite site(Mode::kFail);
    WaySite mirror(Mode::kServe, {{"a.bin", body_}, {"b.bin", body_}, {storeName_, body_}});
    std::unique_ptr<Downloader> downloader = Over({site.Folder(), mirror.Folder()}, false);

    EXPECT_EQ(Fetch(*downloader, "a.bin"), static_cast<int>(kSize));
    EXPECT_EQ(Fetch(*downloader, "b.bin"), static_cast<int>(kSize));

    EXPECT_EQ(site.Asked(), Paths{"a.bin"});
    EXPECT_EQ(mirror.Asked(), (Paths{"a.bin", "b.bin"}));
    // Sites given anew are ranked anew.
    downloader->UseSites({{NarrowString(site.Folder()), false}, {NarrowString(mirror.Folder()), true}}, NarrowString());
    EXPECT_LE(Fetch(*downloader, "c.bin"), 0);
    EXPECT_EQ(site.Asked(), (Paths{"a.bin", "c.bin"}));
}

// Files in flight beside each other, refused by the site: the first taken is
// asked for once more alone (the refusal might be the server's limit of
// connections), the site refuses it again and every file comes from the
// mirror; the site was down, not at its limit, and files go side by side
// again.
TEST_F(FetchWaysTest, FilesInFlightRefusedGoToTheMirror)
{
    RefusingPort refusing;
    const std::vector<std::string> names{"a.bin", "b.bin", "c.bin", "d.bin"};
    std::map<std::string, std::string> files;
    for (const std::string& name : names)
        files[name] = body_;
    WaySite mirror(Mode::kServe, files);
    std::unique_ptr<Downloader> downloader = Over({refusing.Url("/Updates/KVT"), mirror.Folder()}, false);
    const auto announce = [&](const std::string& name) {
        return downloader->FetchAhead(NarrowString(first_ + "/" + name), Local(name), &check_);
    };

    for (std::size_t i = 0; i < 3; ++i)
        ASSERT_TRUE(announce(names[i]));
    EXPECT_EQ(Fetch(*downloader, names[0]), static_cast<int>(kSize));
    EXPECT_TRUE(announce(names[3]));
    for (std::size_t i = 1; i < names.size(); ++i)
        EXPECT_EQ(Fetch(*downloader, names[i]), static_cast<int>(kSize)) << names[i];

    Paths asked = mirror.Asked();
    std::sort(asked.begin(), asked.end());
    EXPECT_EQ(asked, names);
}

// The local disk, whose first write fails as on a full disk.
class FillingDisk : public LocalFileSystem {
public:
    std::unique_ptr<OutputFile> CreateFile(const NarrowString& target, bool continueKept) override
    {
        return std::make_unique<File>(*this, LocalFileSystem::CreateFile(target, continueKept));
    }

private:
    class File : public OutputFile {
    public:
        File(FillingDisk& owner, std::unique_ptr<OutputFile> inner) : owner_(owner), inner_(std::move(inner)) {}
        bool Write(const char* data, std::size_t size) override
        {
            return !std::exchange(owner_.full_, false) && inner_->Write(data, size);
        }
        bool Commit() override { return inner_->Commit(); }
        std::int64_t Size() const override { return inner_->Size(); }
        void KeepForResume(const std::string& label) override { inner_->KeepForResume(label); }
        PlatformDetail LastError() const override { return testing::kNoSpaceLeft; }

    private:
        FillingDisk& owner_;
        std::unique_ptr<OutputFile> inner_;
    };
    bool full_ = true;
};

// A full disk is not the site's: the file is asked for again alone, from the
// same site, once the file ahead has let go of the disk.
TEST_F(FetchWaysTest, FullDiskAsksTheSameSiteAgainAlone)
{
    FillingDisk disk;
    WaySite site(Mode::kServe, {{"a.bin", body_}, {"b.bin", body_}});
    WaySite mirror(Mode::kServe, {{"a.bin", body_}, {"b.bin", body_}});
    std::unique_ptr<Downloader> downloader = Over({site.Folder(), mirror.Folder()}, false, &disk);

    for (const char* name : {"a.bin", "b.bin"})
        ASSERT_TRUE(downloader->FetchAhead(NarrowString(first_ + "/" + name), Local(name), &check_));
    EXPECT_EQ(Fetch(*downloader, "a.bin"), static_cast<int>(kSize));
    EXPECT_EQ(Fetch(*downloader, "b.bin"), static_cast<int>(kSize));

    EXPECT_TRUE(ReadAll(root_ / "a.bin") == body_);
    EXPECT_TRUE(ReadAll(root_ / "b.bin") == body_);
    EXPECT_TRUE(mirror.Asked().empty());
    // The file that met the full disk twice (whichever wrote first), the
    // other once or, let go of for it, twice.
    const Paths asked = site.Asked();
    EXPECT_GE(asked.size(), 3u);
    EXPECT_EQ(std::set<std::string>(asked.begin(), asked.end()), (std::set<std::string>{"a.bin", "b.bin"}));
}

// A site that takes the connection and never answers: with a mirror, the
// file goes there once the first answer is late, long before the transfer's
// own time-outs (a minute) would end it.
TEST_F(FetchWaysTest, SiteThatNeverAnswersSendsTheFileToTheMirror)
{
    testing::PlatformTransfer patient{testing::PlatformTransferOptions{}};
    WaySite silent(Mode::kSilent);
    WaySite mirror(Mode::kServe, Stored());
    DownloaderOptions options;
    options.firstAnswerTimeout = std::chrono::milliseconds(300);
    Downloader downloader(patient, files_, addLog_, options);
    downloader.UseSites({{NarrowString(silent.Folder()), false}, {NarrowString(mirror.Folder()), true}},
                        NarrowString(kStoreFolder));

    const auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(downloader.DownloadFile(NarrowString(silent.Folder() + "/dir/a.bin"), Local("dir/a.bin"), &check_),
              static_cast<int>(kSize));
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(30));
    EXPECT_EQ(mirror.Asked(), Paths{storeName_});

    // The manifest too, asked for before any site is known good: late, it is
    // a time-out, for the workflow to ask the mirror.
    std::string body;
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_EQ(downloader.DownloadToMemory(NarrowString(silent.Folder() + "/Resources/KVT.ini"), 1024, body), -1);
    EXPECT_EQ(downloader.LastFailure().category, FailureCategory::kTimedOut);
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(30));
}

// A transfer that breaks off is kept and goes on by range from the next way:
// the site's store broke off halfway, the mirror's store lacks the object,
// and the mirror's plain path serves the rest.
TEST_F(FetchWaysTest, BrokenTransferGoesOnByRangeFromTheNextWay)
{
    WaySite site(Mode::kCutFirst, Stored());
    WaySite mirror(Mode::kServe, Plain());
    std::unique_ptr<Downloader> downloader = Over({site.Folder(), mirror.Folder()});

    EXPECT_EQ(Fetch(*downloader), static_cast<int>(kSize));

    EXPECT_TRUE(ReadAll(root_ / "dir/a.bin") == body_);
    EXPECT_EQ(site.Asked(), Paths{storeName_});
    EXPECT_EQ(mirror.Asked(), (Paths{storeName_, "dir/a.bin"}));
    const std::string from = "bytes=" + std::to_string(kSize - kSize / 2) + "-";
    EXPECT_EQ(mirror.Ranges(), (Paths{from, from}));
    // The part told once more as it goes on: every byte counted once.
    EXPECT_EQ(progress_.received - progress_.again + progress_.kept, kSize);
    EXPECT_EQ(progress_.mirrors, Paths{mirror.Folder()});
}

// Without sites, or for an address on none of them, only the address given
// is asked, as always.
TEST_F(FetchWaysTest, AddressOnNoSiteIsAskedAlone)
{
    WaySite site(Mode::kFail);
    WaySite other(Mode::kServe, Stored());
    std::unique_ptr<Downloader> downloader = Over({site.Folder(), other.Folder()});

    EXPECT_EQ(downloader->DownloadFile(NarrowString(other.Folder() + "/dir/a.bin"), Local("dir/a.bin"), &check_),
              static_cast<int>(kSize));
    EXPECT_TRUE(site.Asked().empty());
    EXPECT_EQ(other.Asked(), Paths{"dir/a.bin"});
}

// ---- The smaller ways ------------------------------------------------------

template <std::size_t N>
std::string Bytes(const unsigned char (&array)[N])
{
    return std::string(reinterpret_cast<const char*>(array), N);
}

// A frame written by hand that claims no size and expands to size bytes of
// 'x' from a few bytes a block: a tiny patch that would make gigabytes.
std::string RleFrame(int windowLog, std::int64_t size)
{
    std::string frame = "\x28\xB5\x2F\xFD";
    frame += '\0';
    frame += static_cast<char>((windowLog - 10) << 3);
    const std::int64_t block = std::min<std::int64_t>(std::int64_t{1} << windowLog, 128 * 1024);
    for (std::int64_t left = size; left > 0; left -= block) {
        const auto length = static_cast<std::uint32_t>(std::min(left, block));
        const std::uint32_t header = (length << 3) | (1u << 1) | (left <= block ? 1u : 0u);
        frame += static_cast<char>(header & 0xFF);
        frame += static_cast<char>((header >> 8) & 0xFF);
        frame += static_cast<char>((header >> 16) & 0xFF);
        frame += 'x';
    }
    return frame;
}

// A product of one file, a.txt, published with a store holding its
// compressed copy and a patch from an earlier content (base).
class SmallerWaysTest : public DownloaderTest {
protected:
    const std::string content_ = Bytes(kContent);
    const std::string base_ = Bytes(kBase);
    const std::string copy_ = Bytes(kCopy);
    const std::string patch_ = Bytes(kPatch);
    const FileCheck check_{static_cast<std::int64_t>(content_.size()), HashOf(content_)};

    static std::string CopyPath(const std::string& copy)
    {
        return StoreObjectPath(kStoreFolder, HashOf(copy), kStoreCopySuffix);
    }
    static std::string PatchPath(const std::string& patch)
    {
        return StoreObjectPath(kStoreFolder, HashOf(patch), kStorePatchSuffix);
    }
    std::string StorePath() const { return StoreObjectPath(kStoreFolder, check_.sha256); }

    // Everything served right.
    std::map<std::string, std::string> Served() const
    {
        return {{"a.txt", content_}, {StorePath(), content_}, {CopyPath(copy_), copy_}, {PatchPath(patch_), patch_}};
    }
    // The listed copy and the patch from base, each as given.
    StoreWays Listed(const std::string& patch, const std::string& copy) const
    {
        StoreWays ways;
        ways.copies[check_.sha256] = {{HashOf(copy), static_cast<std::int64_t>(copy.size())}, false};
        ways.patches[check_.sha256 + HashOf(base_)] = {HashOf(patch), static_cast<std::int64_t>(patch.size())};
        return ways;
    }

    std::unique_ptr<Downloader> Over(const std::vector<const WaySite*>& sites, const StoreWays& ways)
    {
        DownloaderOptions options;
        options.progress = &progress_;
        auto downloader = std::make_unique<Downloader>(http_, files_, addLog_, options);
        std::vector<FetchSite> given;
        for (const WaySite* site : sites)
            given.push_back({NarrowString(site->Folder()), !given.empty()});
        downloader->UseSites(given, NarrowString(kStoreFolder));
        downloader->UseSmallerWays(ways);
        first_ = sites.front()->Folder();
        return downloader;
    }

    int Fetch(Downloader& downloader, const std::string& entry = "a.txt", const FileCheck* check = nullptr)
    {
        return downloader.DownloadFile(NarrowString(first_ + "/" + entry), Local(entry), check ? check : &check_);
    }

    ToldProgress progress_;
    std::string first_;
};

// How the patch is served and listed.
enum class PatchIs { kRight, kMissing, kCorrupt, kTruncated, kUndecodable, kOfAnotherBase, kBomb };

struct SmallerCase {
    const char* name;
    const char* inPlace;  // "base", "other" or "" for no file
    PatchIs patch;
    bool copyServed;
    bool storeServed;
    bool plainRight;
    // P: the patch, C: the copy, S: the store's name, a.txt: the plain path.
    Paths asked;
    bool placed;
    FailureCategory reason;
};

class SmallerWaysCaseTest : public SmallerWaysTest, public ::testing::WithParamInterface<SmallerCase> {};

TEST_P(SmallerWaysCaseTest, TakesTheSmallestWayThatMakesTheFile)
{
    const SmallerCase& c = GetParam();
    std::map<std::string, std::string> served = Served();
    std::string listedPatch = patch_;
    switch (c.patch) {
    case PatchIs::kRight:
        break;
    case PatchIs::kMissing:
        served.erase(PatchPath(patch_));
        break;
    case PatchIs::kCorrupt:
        served[PatchPath(patch_)][patch_.size() / 2] ^= 1;
        break;
    case PatchIs::kTruncated:
        served[PatchPath(patch_)].resize(patch_.size() / 2);
        break;
    case PatchIs::kUndecodable:
        // Published broken: its listed hash is its own, it does not decode.
        listedPatch = patch_;
        listedPatch[listedPatch.size() / 2] ^= 0x55;
        served[PatchPath(listedPatch)] = listedPatch;
        break;
    case PatchIs::kOfAnotherBase:
        listedPatch = Bytes(kOtherPatch);
        served[PatchPath(listedPatch)] = listedPatch;
        break;
    case PatchIs::kBomb:
        listedPatch = RleFrame(17, std::int64_t{4} << 30);
        served[PatchPath(listedPatch)] = listedPatch;
        break;
    }
    if (!c.copyServed)
        served.erase(CopyPath(copy_));
    if (!c.storeServed)
        served.erase(StorePath());
    if (!c.plainRight)
        served["a.txt"][10] ^= 1;
    const std::string before = std::string(c.inPlace) == "base" ? base_ : Bytes(kOtherBase);
    if (*c.inPlace)
        WriteAll(root_ / "a.txt", before);
    WaySite site(Mode::kServe, served);
    std::unique_ptr<Downloader> downloader = Over({&site}, Listed(listedPatch, copy_));

    const int result = Fetch(*downloader);

    Paths asked;
    for (const std::string& path : site.Asked()) {
        asked.push_back(path == PatchPath(listedPatch) ? "P"
                        : path == CopyPath(copy_)      ? "C"
                        : path == StorePath()          ? "S"
                                                       : path);
    }
    EXPECT_EQ(asked, c.asked);
    EXPECT_EQ(downloader->LastFailure().category, c.reason);
    if (c.placed) {
        EXPECT_EQ(result, static_cast<int>(content_.size()));
        EXPECT_TRUE(ReadAll(root_ / "a.txt") == content_);
    } else {
        EXPECT_LE(result, 0);
        EXPECT_TRUE(*c.inPlace ? ReadAll(root_ / "a.txt") == before : !std::filesystem::exists(root_ / "a.txt"));
    }
    // Nothing of a patch or copy is left beside the file.
    EXPECT_EQ(testing::Tree(root_), *c.inPlace || c.placed ? Paths{"a.txt"} : Paths{});
}

INSTANTIATE_TEST_SUITE_P(
    Ways, SmallerWaysCaseTest,
    ::testing::Values(
        SmallerCase{
            "PatchOfTheFileInPlace", "base", PatchIs::kRight, true, true, true, {"P"}, true, FailureCategory::kNone},
        SmallerCase{
            "NoBaseMatchesThenCopy", "other", PatchIs::kRight, true, true, true, {"C"}, true, FailureCategory::kNone},
        SmallerCase{
            "NothingInPlaceThenCopy", "", PatchIs::kRight, true, true, true, {"C"}, true, FailureCategory::kNone},
        SmallerCase{"CopyMissingThenStoreThenPlain",
                    "",
                    PatchIs::kRight,
                    false,
                    false,
                    true,
                    {"C", "S", "a.txt"},
                    true,
                    FailureCategory::kNone},
        SmallerCase{
            "PatchMissing", "base", PatchIs::kMissing, true, true, true, {"P", "C"}, true, FailureCategory::kNone},
        SmallerCase{
            "PatchCorrupted", "base", PatchIs::kCorrupt, true, true, true, {"P", "C"}, true, FailureCategory::kNone},
        SmallerCase{
            "PatchTruncated", "base", PatchIs::kTruncated, true, true, true, {"P", "C"}, true, FailureCategory::kNone},
        SmallerCase{"PatchThatDoesNotDecode",
                    "base",
                    PatchIs::kUndecodable,
                    true,
                    true,
                    true,
                    {"P", "C"},
                    true,
                    FailureCategory::kNone},
        SmallerCase{"PatchOfAnotherBase",
                    "base",
                    PatchIs::kOfAnotherBase,
                    true,
                    true,
                    true,
                    {"P", "C"},
                    true,
                    FailureCategory::kNone},
        SmallerCase{"PatchDecodingPastTheListedSize",
                    "base",
                    PatchIs::kBomb,
                    true,
                    true,
                    true,
                    {"P", "C"},
                    true,
                    FailureCategory::kNone},
        // Every way failing: the plain path's own reason, the file in place kept.
        SmallerCase{"EveryWayFails",
                    "base",
                    PatchIs::kCorrupt,
                    false,
                    false,
                    false,
                    {"P", "C", "S", "a.txt"},
                    false,
                    FailureCategory::kCheckMismatch}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SmallerWaysTest, ProgressHearsOfThePatchsSizeInsteadOfTheFilesAndOfTheFallBack)
{
    std::map<std::string, std::string> served = Served();
    served[PatchPath(patch_)][patch_.size() / 2] ^= 1;
    WriteAll(root_ / "a.txt", base_);
    WaySite site(Mode::kServe, served);
    std::unique_ptr<Downloader> downloader = Over({&site}, Listed(patch_, copy_));

    EXPECT_EQ(Fetch(*downloader), static_cast<int>(content_.size()));

    const std::uint64_t listed = content_.size(), patch = patch_.size(), copy = copy_.size();
    EXPECT_EQ(progress_.wire, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{listed, patch}, {patch, copy}}));
    // What arrived of the bad patch is to be received once more.
    EXPECT_EQ(progress_.received, patch + copy);
    EXPECT_EQ(progress_.again, patch);
}

// What an earlier run kept of a patch or copy goes once the file is in place
// another way.
TEST_F(SmallerWaysTest, PartsOfAPatchOrCopyKeptEarlierGoOnceTheFileIsPlaced)
{
    for (const char* suffix : {".patch~", ".zst~"}) {
        const PartNames names = PartNamesFor(Local(std::string(".a.txt") + suffix));
        WriteAll(ToUtf8(names.part), "kept");
        WriteAll(ToUtf8(names.label), "4 " + std::string(64, 'a') + " x -");
    }
    std::map<std::string, std::string> served = Served();
    served.erase(CopyPath(copy_));
    WaySite site(Mode::kServe, served);
    std::unique_ptr<Downloader> downloader = Over({&site}, Listed(patch_, copy_));

    EXPECT_EQ(Fetch(*downloader), static_cast<int>(content_.size()));
    EXPECT_EQ(testing::Tree(root_), Paths{"a.txt"});
}

// Files in flight: each hashed in place (on a thread of the checks, behind
// the first) and patched from the content found there.
TEST_F(SmallerWaysTest, FilesInFlightArePatchedFromWhatIsInPlace)
{
    const std::vector<std::string> names{"a.txt", "b.txt", "c.txt"};
    std::map<std::string, std::string> served{{PatchPath(patch_), patch_}};
    for (const std::string& name : names) {
        WriteAll(root_ / name, base_);
        served[name] = content_;
    }
    WaySite site(Mode::kServe, served);
    std::unique_ptr<Downloader> downloader = Over({&site}, Listed(patch_, copy_));

    for (const std::string& name : names)
        ASSERT_TRUE(downloader->FetchAhead(NarrowString(first_ + "/" + name), Local(name), &check_));
    for (const std::string& name : names) {
        EXPECT_EQ(Fetch(*downloader, name), static_cast<int>(content_.size())) << name;
        EXPECT_TRUE(ReadAll(root_ / name) == content_) << name;
    }
    EXPECT_EQ(site.Asked(), Paths(names.size(), PatchPath(patch_)));
}

// A patch that broke off on the site goes on by range from the mirror.
TEST_F(SmallerWaysTest, BrokenOffPatchIsResumedByRange)
{
    WriteAll(root_ / "a.txt", base_);
    WaySite site(Mode::kCutFirst, Served());
    WaySite mirror(Mode::kServe, Served());
    std::unique_ptr<Downloader> downloader = Over({&site, &mirror}, Listed(patch_, copy_));

    EXPECT_EQ(Fetch(*downloader), static_cast<int>(content_.size()));

    EXPECT_TRUE(ReadAll(root_ / "a.txt") == content_);
    EXPECT_EQ(site.Asked(), Paths{PatchPath(patch_)});
    EXPECT_EQ(mirror.Asked(), Paths{PatchPath(patch_)});
    EXPECT_EQ(mirror.Ranges(), Paths{"bytes=" + std::to_string(patch_.size() - patch_.size() / 2) + "-"});
    EXPECT_EQ(testing::Tree(root_), Paths{"a.txt"});
}

TEST_F(SmallerWaysTest, AtMostSixRequestsAFile)
{
    WriteAll(root_ / "a.txt", base_);
    WaySite first(Mode::kTamper, Served());
    WaySite second(Mode::kTamper, Served());
    WaySite third(Mode::kServe, Served());
    std::unique_ptr<Downloader> downloader = Over({&first, &second, &third}, Listed(patch_, copy_));

    EXPECT_LE(Fetch(*downloader), 0);

    // A bad patch or copy falls back on the same site; a bad store object
    // sends the file on to the next site.
    EXPECT_EQ(first.Asked(), (Paths{PatchPath(patch_), CopyPath(copy_), StorePath()}));
    EXPECT_EQ(second.Asked(), (Paths{PatchPath(patch_), CopyPath(copy_), StorePath()}));
    EXPECT_TRUE(third.Asked().empty());
    EXPECT_TRUE(ReadAll(root_ / "a.txt") == base_);
}

// Small files whose copies were made with the dictionary: the dictionary is
// fetched first, once, checked like a file; without it those copies are not
// asked for.
TEST_F(SmallerWaysTest, DictionaryIsFetchedOnceFirstAndCheckedLikeAFile)
{
    const std::string small = Bytes(kSmall), dictionary = Bytes(kDictionary), copy = Bytes(kDictionaryCopy);
    const FileCheck check{static_cast<std::int64_t>(small.size()), HashOf(small)};
    const std::string dictionaryPath = StoreObjectPath(kStoreFolder, HashOf(dictionary), kStoreDictionarySuffix);
    StoreWays ways;
    ways.dictionary = StoreObject{HashOf(dictionary), static_cast<std::int64_t>(dictionary.size())};
    ways.copies[check.sha256] = {{HashOf(copy), static_cast<std::int64_t>(copy.size())}, true};
    const std::string storeName = StoreObjectPath(kStoreFolder, check.sha256);
    struct Case {
        const char* name;
        std::string dictionaryServed;  // empty: 404
        Paths asked;
    };
    std::string tampered = dictionary;
    tampered[5] ^= 1;
    const Case cases[] = {
        {"served", dictionary, {dictionaryPath, CopyPath(copy), CopyPath(copy)}},
        {"missing", "", {dictionaryPath, storeName, storeName}},
        {"tampered", tampered, {dictionaryPath, storeName, storeName}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::map<std::string, std::string> served{{CopyPath(copy), copy}, {storeName, small}};
        if (!c.dictionaryServed.empty())
            served[dictionaryPath] = c.dictionaryServed;
        WaySite site(Mode::kServe, served);
        std::unique_ptr<Downloader> downloader = Over({&site}, ways);
        EXPECT_EQ(Fetch(*downloader, std::string(c.name) + "-1.ini", &check), static_cast<int>(small.size()));
        EXPECT_EQ(Fetch(*downloader, std::string(c.name) + "-2.ini", &check), static_cast<int>(small.size()));
        EXPECT_EQ(site.Asked(), c.asked);
        EXPECT_TRUE(ReadAll(root_ / (std::string(c.name) + "-2.ini")) == small);
    }
}

}  // namespace
}  // namespace installer
