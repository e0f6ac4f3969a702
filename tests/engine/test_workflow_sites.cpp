// Where a run takes its manifest from: the site, then each mirror; a
// manifest that may be a cache's old copy asked for once more past the
// caches; what the fetcher and the progress are told once one is accepted.
// The fetcher is a stand-in that answers from a table of addresses.
#include "engine/clock.h"
#include "engine/codepage.h"
#include "engine/date_time.h"
#include "engine/file_system.h"
#include "engine/install_workflow.h"
#include "engine/path.h"
#include "engine/sha256.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <unistd.h>
#include <vector>
#if defined(_WIN32)
#include "tests/backends/cng/test_signing_cng.h"
#else
#include "tools/manifest_signing.h"
#endif

namespace installer {
namespace {
namespace fs = std::filesystem;
using Why = FailureCategory;

const char kSite[] = "http://example.org/Updates/KVT";  // "www." becomes "http://"
const char kMirror1[] = "https://m1.example.net/Updates/KVT";
const char kMirror2[] = "http://m2.example.net:8080/pub/Updates/KVT";

// A clock at a fixed UTC time: 2 January 2027, noon.
class UtcClock : public Clock {
public:
    TDateTime Now() const override { return utc; }
    TDateTime UtcNow() const override { return utc; }
    TDateTime utc = EncodeDateTime(2027, 1, 2, 12, 0, 0, 0);
};

// What a progress is told, in order.
class RecordingProgress : public InstallProgress {
public:
    void RunPlanned(int files, bool, std::uint64_t) override { events.push_back("planned " + std::to_string(files)); }
    void ServedByMirror(const NarrowString& serverFolder) override
    {
        events.push_back("mirror " + serverFolder.Bytes());
    }
    std::vector<std::string> events;
};

class RecordingHost : public InstallHost {
public:
    std::u16string DestinationText() const override { return destination; }
    std::u16string SiteAddressText() const override { return u"www.example.org"; }
    NarrowString ProductKey() const override { return NarrowString("KVT"); }
    bool RunAfterInstall() const override { return false; }
    void ClearLog() override { log.clear(); }
    void AddLog(const NarrowString& message) override { log.push_back(ToUtf8(message)); }
    void ProcessMessages() override {}
    InstallProgress* Progress() override { return &progress; }
    void SetCancelCaption(const NarrowString&) override {}
    void ShellOpen(const NarrowString&) override {}
    void OpenDestinationFolder() override {}
    void CloseWindow() override {}

    std::u16string destination;
    std::vector<std::string> log;
    RecordingProgress progress;
};

// An answer of the table: a body, or a failure.
struct Answer {
    std::string body;
    Why failure = Why::kNone;
    int status = 0;
};

// Answers each address from the table: an address with a query by its entry
// "<address>?" when there is one (what the origin holds behind a cache),
// else by the address without the query; an address not in the table is a
// 404. Files are "placed" without being written; their addresses recorded.
class TableFetcher : public FileFetcher {
public:
    explicit TableFetcher(FileSystem& files) : files_(&files) {}

    // The first call tells the sites before the manifest is fetched; the
    // next, those of the accepted manifest with its store.
    void UseSites(const std::vector<FetchSite>& sites, const NarrowString& storeFolder) override
    {
        std::vector<std::string> told;
        for (const FetchSite& site : sites)
            told.push_back(site.serverFolder.Bytes() + (site.mirror ? " (mirror)" : ""));
        if (!toldBeforeManifest) {
            toldBeforeManifest = told;
            return;
        }
        usedSites = told;
        usedStore = storeFolder.Bytes();
    }
    // Told once the sites are, before any file.
    void UseSmallerWays(const StoreWays& ways) override
    {
        if (usedStore != "<not told>" && files.empty())
            usedCopies = ways.copies.size();
    }
    int DownloadFile(const NarrowString& url, const NarrowString&, const FileCheck*) override
    {
        files.push_back(url.Bytes());
        last_ = {};
        return 1;
    }
    bool FetchAhead(const NarrowString&, const NarrowString&, const FileCheck*) override { return false; }
    void DropAhead() override {}
    int DownloadToMemory(const NarrowString& url, std::int64_t, std::string& body) override
    {
        const std::string address = url.Bytes();
        requests.push_back(address);
        const std::size_t query = address.find('?');
        auto answer = answers.end();
        if (query != std::string::npos)
            answer = answers.find(address.substr(0, query + 1));
        if (answer == answers.end())
            answer = answers.find(address.substr(0, query));
        last_ = {};
        if (answer == answers.end()) {
            last_ = {Why::kServerStatus, 404};
            return 0;
        }
        if (answer->second.failure != Why::kNone) {
            last_ = {answer->second.failure, answer->second.status};
            return 0;
        }
        body = answer->second.body;
        return static_cast<int>(body.size());
    }
    bool SaveFile(const NarrowString& localPath, const std::string& content) override
    {
        last_ = {};
        if (!files_->ForceDirectories(ExtractFileFolder(localPath)))
            return false;
        std::ofstream out(fs::path(localPath.Bytes()), std::ios::binary);
        out << content;
        return static_cast<bool>(out);
    }
    const FailureReason& LastFailure() const override { return last_; }

    std::map<std::string, Answer> answers;
    std::vector<std::string> requests;
    std::vector<std::string> files;
    std::vector<std::string> usedSites;
    std::optional<std::vector<std::string>> toldBeforeManifest;
    std::string usedStore = "<not told>";
    std::size_t usedCopies = 0;

private:
    FileSystem* files_;
    FailureReason last_;
};

// The requests with each query's token written "?T", once it is checked to
// be 16 hex digits.
std::vector<std::string> Tokenless(const std::vector<std::string>& requests)
{
    static const std::regex token(R"(\?[0-9a-f]{16}$)");
    std::vector<std::string> plain;
    for (const std::string& request : requests)
        plain.push_back(std::regex_replace(request, token, "?T"));
    return plain;
}

std::string ReadText(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class WorkflowSitesTest : public ::testing::Test {
protected:
    WorkflowSitesTest()
    {
        const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        top_ = fs::temp_directory_path() / ("installer-sites-" + std::to_string(::getpid()) + "-" + name);
        fs::remove_all(top_);
        dest_ = top_ / "KVT";
        host_.destination = Utf8ToUtf16(dest_.string());
        settings_.mirrorUrls = {"https://m1.example.net", "http://m2.example.net:8080/pub"};
    }
    ~WorkflowSitesTest() override { fs::remove_all(top_); }

    void Keyed()
    {
        const KeyPair keys = NewKeyPair();
        key_ = keys.privatePem;
        settings_.manifestPublicKeys = {keys.publicPem};
    }

    // A manifest of two files with their checks and a publication number,
    // and its signature.
    std::pair<std::string, std::string> Publication(const std::string& number, const std::string& extra = {}) const
    {
        std::string text = "[UpdateFiles]\r\nResources\\KVT.ini\r\nKVT.exe\r\n[UpdateFileHashes]\r\n";
        Sha256 hash;
        hash.Update("program " + number);
        text += FileCheckLine(NarrowString("KVT.exe"), {static_cast<std::int64_t>(9 + number.size()), hash.HexDigest()})
                    .Bytes() +
                "\r\n";
        text += extra + "[Publication]\r\nNumber=" + number + "\r\n";
        return {text, key_.empty() ? std::string() : SignMessage(key_, text)};
    }

    // Puts a publication at a server folder, under the addresses as asked for
    // (query "?" for the origin's answer to a cache-busting request).
    void Serve(const std::string& folder, const std::pair<std::string, std::string>& publication,
               const std::string& query = {})
    {
        fetcher_.answers[folder + "/Resources/KVT.ini" + query] = {publication.first};
        fetcher_.answers[folder + "/Resources/KVT.ini.sig" + query] = {publication.second};
    }
    void Fail(const std::string& folder, Why failure, int status = 0)
    {
        fetcher_.answers[folder + "/Resources/KVT.ini"] = {{}, failure, status};
        fetcher_.answers[folder + "/Resources/KVT.ini.sig"] = {{}, failure, status};
    }

    // Installs the publication as the one in place (its manifest and kept
    // signature in the destination).
    void Installed(const std::pair<std::string, std::string>& publication)
    {
        fs::create_directories(dest_ / "Resources");
        std::ofstream(dest_ / "Resources" / "KVT.ini", std::ios::binary) << publication.first;
        if (!publication.second.empty())
            std::ofstream(dest_ / "Resources" / "KVT.ini.sig", std::ios::binary) << publication.second;
    }

    std::string Local(const std::string& relative) const { return (dest_ / relative).make_preferred().string(); }

    FailureReason Install() { return RunInstall(host_, fetcher_, files_, settings_, clock_); }

    fs::path top_;
    fs::path dest_;
    LocalFileSystem files_;
    TableFetcher fetcher_{files_};
    RecordingHost host_;
    InstallSettings settings_;
    UtcClock clock_;
    std::string key_;
};

const std::string kIni = "/Resources/KVT.ini";
const std::string kSig = "/Resources/KVT.ini.sig";

// A keyed build with two mirrors; the installed publication is of the day
// before (20270101120000), the current one 20270102110000.
TEST_F(WorkflowSitesTest, EachSiteInTurnAndACacheBustingRetryForWhatMayBeACachedCopy)
{
    Keyed();
    const auto installed = Publication("20270101120000");
    const auto current = Publication("20270102110000");
    const auto older = Publication("20261231120000");
    const auto expired = Publication("20270102000000", "");
    auto expiredText = expired;
    expiredText.first.insert(expiredText.first.size(), "Expires=2027-01-02 11:00:00\r\n");
    expiredText.second = SignMessage(key_, expiredText.first);
    const std::string s(kSite);
    const std::string m1(kMirror1);
    const std::string m2(kMirror2);

    struct Case {
        const char* name;
        std::function<void()> serve;
        Why reason;                         // kNone: installs
        std::vector<std::string> requests;  // the manifest's and signature's
        std::string from;                   // the server folder the files come from
    };
    const Case cases[] = {
        {"the site serves",
         [&] {
             Serve(s, current);
             Serve(m1, current);
         },
         Why::kNone,
         {s + kIni, s + kSig},
         s},
        {"the site refuses connections: no retry, the first mirror serves",
         [&] {
             Fail(s, Why::kNoConnection);
             Serve(m1, current);
         },
         Why::kNone,
         {s + kIni, m1 + kIni, m1 + kSig},
         m1},
        {"the site answers 503, the first mirror times out, the second serves",
         [&] {
             Fail(s, Why::kServerStatus, 503);
             Fail(m1, Why::kTimedOut);
             Serve(m2, current);
         },
         Why::kNone,
         {s + kIni, m1 + kIni, m2 + kIni, m2 + kSig},
         m2},
        {"the site's signature answers 503 after its manifest",
         [&] {
             Serve(s, current);
             fetcher_.answers[s + kSig] = {{}, Why::kServerStatus, 503};
             Serve(m1, current);
         },
         Why::kNone,
         {s + kIni, s + kSig, m1 + kIni, m1 + kSig},
         m1},
        {"a cache holds the older publication: asked again past it, the site serves",
         [&] {
             Serve(s, older);
             Serve(s, current, "?");
         },
         Why::kNone,
         {s + kIni, s + kSig, s + kIni + "?T", s + kSig + "?T"},
         s},
        {"a cache holds an expired publication: asked again past it, the site serves",
         [&] {
             Serve(s, expiredText);
             Serve(s, current, "?");
         },
         Why::kNone,
         {s + kIni, s + kSig, s + kIni + "?T", s + kSig + "?T"},
         s},
        {"the signature does not verify, nor asked again: the mirror serves",
         [&] {
             Serve(s, {current.first, older.second});
             Serve(m1, current);
         },
         Why::kNone,
         {s + kIni, s + kSig, s + kIni + "?T", s + kSig + "?T", m1 + kIni, m1 + kSig},
         m1},
        {"an older publication everywhere stays refused, with the site's reason",
         [&] {
             Serve(s, older);
             Serve(m1, older);
             Serve(m2, older);
         },
         Why::kOlderPublication,
         {s + kIni, s + kSig, s + kIni + "?T", s + kSig + "?T", m1 + kIni, m1 + kSig, m1 + kIni + "?T",
          m1 + kSig + "?T", m2 + kIni, m2 + kSig, m2 + kIni + "?T", m2 + kSig + "?T"},
         ""},
        {"the retry past the caches fails: the reason of what came first",
         [&] {
             Serve(s, older);
             fetcher_.answers[s + kIni + "?"] = {{}, Why::kServerStatus, 503};
             Fail(m1, Why::kNoConnection);
             Fail(m2, Why::kNoConnection);
         },
         Why::kOlderPublication,
         {s + kIni, s + kSig, s + kIni + "?T", m1 + kIni, m2 + kIni},
         ""},
        {"every site down: the site's reason",
         [&] {
             Fail(s, Why::kNoConnection);
             Fail(m1, Why::kServerStatus, 503);
         },
         Why::kNoConnection,
         {s + kIni, m1 + kIni, m2 + kIni},
         ""},
        {"a publication from the future is not a cache's: no retry",
         [&] {
             Serve(s, Publication("20270104120000"));
             Serve(m1, current);
         },
         Why::kNone,
         {s + kIni, s + kSig, m1 + kIni, m1 + kSig},
         m1},
    };
    for (const Case& c : cases) {
        fs::remove_all(top_);
        Installed(installed);
        fetcher_ = TableFetcher(files_);
        host_.progress.events.clear();
        c.serve();

        EXPECT_EQ(Install().category, c.reason) << c.name;

        EXPECT_EQ(Tokenless(fetcher_.requests), c.requests) << c.name;
        EXPECT_EQ(fetcher_.toldBeforeManifest, (std::vector<std::string>{s, m1 + " (mirror)", m2 + " (mirror)"}))
            << c.name;
        if (c.reason != Why::kNone) {
            EXPECT_EQ(host_.log, (std::vector<std::string>{"Скачиваем файлы...", "Ошибка при получении файла - " +
                                                                                     Local("Resources/KVT.ini")}))
                << c.name;
            EXPECT_EQ(ReadText(dest_ / "Resources/KVT.ini"), installed.first) << c.name;
            EXPECT_TRUE(fetcher_.files.empty()) << c.name;
            EXPECT_TRUE(fetcher_.usedSites.empty()) << c.name;
            continue;
        }
        // The manifest line is the one of a build without mirrors.
        EXPECT_EQ(host_.log,
                  (std::vector<std::string>{"Скачиваем файлы...", Local("Resources/KVT.ini"), Local("KVT.exe"), "OK"}))
            << c.name;
        EXPECT_EQ(fetcher_.files, std::vector<std::string>{c.from + "/KVT.exe"}) << c.name;
        std::vector<std::string> sites{c.from + (c.from == s ? "" : " (mirror)")};
        for (const std::string& other : {s, m1, m2}) {
            if (other != c.from)
                sites.push_back(other + (other == s ? "" : " (mirror)"));
        }
        EXPECT_EQ(fetcher_.usedSites, sites) << c.name;
        EXPECT_EQ(fetcher_.usedStore, "") << c.name;
        std::vector<std::string> events{"planned 1"};
        if (c.from != s)
            events.push_back("mirror " + c.from);
        EXPECT_EQ(host_.progress.events, events) << c.name;
        // What was kept is what came from the site that served.
        const std::string served = ReadText(dest_ / "Resources/KVT.ini");
        EXPECT_EQ(served, current.first) << c.name;
        EXPECT_EQ(ReadText(dest_ / "Resources/KVT.ini.sig"), current.second) << c.name;
    }
}

// The tokens differ from one retry to the next: a cache that saw one does
// not answer the next.
TEST_F(WorkflowSitesTest, EachRetryTakesATokenOfItsOwn)
{
    Keyed();
    Installed(Publication("20270101120000"));
    const auto older = Publication("20261231120000");
    Serve(kSite, older);
    Serve(kMirror1, older);
    Serve(kMirror2, older);

    EXPECT_EQ(Install().category, Why::kOlderPublication);

    std::vector<std::string> tokens;
    for (const std::string& request : fetcher_.requests) {
        if (request.find('?') != std::string::npos && request.ends_with(".ini" + request.substr(request.find('?'))))
            tokens.push_back(request.substr(request.find('?')));
    }
    ASSERT_EQ(tokens.size(), 3u);
    EXPECT_NE(tokens[0], tokens[1]);
    EXPECT_NE(tokens[1], tokens[2]);
    // The signature is asked for with its manifest's token.
    const std::vector<std::string>& all = fetcher_.requests;
    EXPECT_NE(std::find(all.begin(), all.end(), std::string(kSite) + kSig + tokens[0]), all.end());
}

// A build without keys: a manifest that is not one to install from (one
// cut short, as a deploy writing it in place or a cache's broken copy gives)
// is asked for once more past the caches, then from the next site; the
// store the manifest names is told to the fetcher, and a one-site build
// fails with its site's reason as always.
TEST_F(WorkflowSitesTest, UnkeyedBuildTrustsTheMirrorsAsTheSite)
{
    // Cut short in its checks: a line that is no check.
    const std::string cutShort = "[UpdateFiles]\r\nResources\\KVT.ini\r\nKVT.exe\r\n[UpdateFileHashes]\r\n5e3a";
    const std::string whole =
        "[UpdateFiles]\r\nResources\\KVT.ini\r\nKVT.exe\r\n[UpdateStore]\r\nFolder=.store\r\n"
        "[UpdateCompressed]\r\n" +
        std::string(64, 'a') + " " + std::string(64, 'b') + " 10 0\r\n";
    fetcher_.answers[std::string(kSite) + kIni] = {"[UpdateFiles]\r\nResources\\KVT.ini\r\n"};
    fetcher_.answers[std::string(kSite) + kIni + "?"] = {cutShort};
    fetcher_.answers[std::string(kMirror1) + kIni] = {whole};

    EXPECT_EQ(Install().category, Why::kNone);

    EXPECT_EQ(Tokenless(fetcher_.requests),
              (std::vector<std::string>{std::string(kSite) + kIni, std::string(kSite) + kIni + "?T",
                                        std::string(kMirror1) + kIni}));
    EXPECT_EQ(fetcher_.files, std::vector<std::string>{std::string(kMirror1) + "/KVT.exe"});
    EXPECT_EQ(fetcher_.usedStore, ".store");
    EXPECT_EQ(fetcher_.usedCopies, 1U);
    EXPECT_EQ(host_.progress.events, (std::vector<std::string>{"planned 1", std::string("mirror ") + kMirror1}));

    // A deploy that was writing the manifest has written it by the time it
    // is asked for again.
    settings_.mirrorUrls.clear();
    fs::remove_all(top_);
    fetcher_ = TableFetcher(files_);
    fetcher_.answers[std::string(kSite) + kIni] = {cutShort};
    fetcher_.answers[std::string(kSite) + kIni + "?"] = {whole};
    EXPECT_EQ(Install().category, Why::kNone);
    EXPECT_EQ(fetcher_.files, std::vector<std::string>{std::string(kSite) + "/KVT.exe"});

    fetcher_ = TableFetcher(files_);
    fetcher_.answers[std::string(kSite) + kIni] = {{}, Why::kServerStatus, 503};
    const FailureReason reason = Install();
    EXPECT_EQ(reason.category, Why::kServerStatus);
    EXPECT_EQ(reason.httpStatus, 503);
    EXPECT_EQ(fetcher_.requests, std::vector<std::string>{std::string(kSite) + kIni});
}

// A check for updates takes the manifest as a run does, from the mirror when
// the site is down, and writes nothing.
TEST_F(WorkflowSitesTest, CheckForUpdateTakesTheManifestFromTheSitesAsARunDoes)
{
    Keyed();
    const auto installed = Publication("20270101120000");
    Installed(installed);
    Fail(kSite, Why::kNoConnection);
    Serve(kMirror1, Publication("20261231120000"));
    Serve(kMirror1, Publication("20270102110000"), "?");

    const UpdateCheck check = CheckForUpdate(host_, fetcher_, files_, settings_, clock_);

    EXPECT_EQ(check.failure.category, Why::kNone);
    EXPECT_TRUE(check.updateAvailable);
    EXPECT_EQ(Tokenless(fetcher_.requests),
              (std::vector<std::string>{std::string(kSite) + kIni, std::string(kMirror1) + kIni,
                                        std::string(kMirror1) + kSig, std::string(kMirror1) + kIni + "?T",
                                        std::string(kMirror1) + kSig + "?T"}));
    EXPECT_EQ(ReadText(dest_ / "Resources/KVT.ini"), installed.first);
    EXPECT_EQ(fetcher_.usedStore, "<not told>");
}

}  // namespace
}  // namespace installer
