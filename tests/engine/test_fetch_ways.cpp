// The ways to a file: the store's name and the plain path on each site, then
// the next site, against raw servers on 127.0.0.1 that serve, lack, refuse,
// fail, tamper with, break off or never answer; the table of fetch_ways.h
// walked alone.
#include "tests/support/disk_files.h"
#include "tests/support/downloader_fixture.h"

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
#include <string>
#include <vector>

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
    void BodyReceived(std::uint64_t bytes) override { received += bytes; }
    void PartResumed(std::uint64_t keptBytes) override { kept += keptBytes; }
    void FileRestarted(std::uint64_t againBytes) override { again += againBytes; }
    void ServedByMirror(const NarrowString& serverFolder) override { mirrors.push_back(serverFolder.Bytes()); }

    std::uint64_t received = 0;
    std::uint64_t kept = 0;
    std::uint64_t again = 0;
    std::vector<std::string> mirrors;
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
                                     std::chrono::milliseconds firstAnswer = std::chrono::milliseconds(10000))
    {
        DownloaderOptions options;
        options.progress = &progress_;
        options.firstAnswerTimeout = firstAnswer;
        auto downloader = std::make_unique<Downloader>(http_, files_, addLog_, options);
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
// mirror.
TEST_F(FetchWaysTest, FilesInFlightRefusedGoToTheMirror)
{
    RefusingPort refusing;
    std::map<std::string, std::string> files;
    for (const char* name : {"a.bin", "b.bin", "c.bin"})
        files[name] = body_;
    WaySite mirror(Mode::kServe, files);
    std::unique_ptr<Downloader> downloader = Over({refusing.Url("/Updates/KVT"), mirror.Folder()}, false);

    for (const char* name : {"a.bin", "b.bin", "c.bin"})
        ASSERT_TRUE(downloader->FetchAhead(NarrowString(first_ + "/" + name), Local(name), &check_));
    for (const char* name : {"a.bin", "b.bin", "c.bin"})
        EXPECT_EQ(Fetch(*downloader, name), static_cast<int>(kSize)) << name;

    Paths asked = mirror.Asked();
    std::sort(asked.begin(), asked.end());
    EXPECT_EQ(asked, (Paths{"a.bin", "b.bin", "c.bin"}));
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

}  // namespace
}  // namespace installer
