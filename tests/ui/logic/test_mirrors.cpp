// End to end, in both builds: the window's logic installs through the real
// downloader and this platform's HTTP client from a site and a mirror on
// 127.0.0.1, the site failing in each way a server fails; the status bar
// names the mirror that served. Every file is asked for at most 4 times in
// all, counted on the servers.
#include "tests/support/disk_files.h"
#include "tests/support/loopback.h"
#include "tests/support/platform_transfer.h"
#include "tests/support/raw_http_server.h"
#include "tests/support/static_http_server.h"
#include "tests/ui/logic/fake_form_view.h"
#include "ui/logic/failure_text.h"
#include "ui/logic/form_logic.h"
#include "ui/logic/shell.h"

#include "engine/clock.h"
#include "engine/codepage.h"
#include "engine/date_time.h"
#include "engine/file_system.h"
#include "engine/manifest.h"
#include "engine/server_layout.h"
#include "engine/sha256.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <string>
#include <vector>
#if defined(_WIN32)
#include "tests/backends/cng/test_signing_cng.h"
#else
#include "tools/manifest_signing.h"
#endif
#include <unistd.h>

namespace installer {
namespace {
namespace fs = std::filesystem;
using testing::ReadAll;
using testing::WriteAll;

// A clock at a fixed UTC time: 2 January 2027, noon.
class UtcClock : public Clock {
public:
    // The publication numbers in the tests read as times before this instant: the current one,
    // 20270102110000, is one hour earlier, and the installed one, 20270101120000, is a day
    // earlier.
    TDateTime Now() const override { return EncodeDateTime(2027, 1, 2, 12, 0, 0, 0); }
    TDateTime UtcNow() const override { return Now(); }
};

// Opening does nothing, so a run of the logic cannot start a program or a page on the test
// machine.
class NoShell : public Shell {
public:
    void Open(const NarrowString&) override {}
};

// The same digest goes into the manifest's hash line, into the store object's path and into the
// search of the request logs, so the three agree for a given content.
std::string Sha256Of(const std::string& content)
{
    Sha256 hash;
    hash.Update(content);
    return hash.HexDigest();
}

// A port of 127.0.0.1 where nothing listens: bound to find it, then closed.
int RefusingPort()
{
    const testing::Socket socket = testing::OpenTcpSocket();
    const int port = testing::BindToFreeLoopbackPort(socket);
    testing::CloseSocket(socket);
    return port;
}

// One server of the product: its folder served as a static server serves it,
// every request answered 503, or no server at all (connections refused).
class Server {
public:
    enum class Mode { kServes, kUnavailable, kRefuses };

    // At most one of files_ and busy_ is set, and each mode sets port_. The static server is built
    // from root_, because the parameter root has already been moved from.
    Server(fs::path root, Mode mode) : root_(std::move(root))
    {
        switch (mode) {
        case Mode::kServes:
            files_ = std::make_unique<testing::StaticHttpServer>(root_);
            port_ = files_->Port();
            break;
        case Mode::kUnavailable:
            // The loop keeps answering on one connection until an empty request marks its end or a
            // send fails, so a client that reuses its connection gets 503 for its later requests
            // too.
            busy_ = std::make_unique<testing::RawHttpServer>([](testing::RawConnection& connection) {
                while (!connection.ReadRequest().empty()) {
                    if (!connection.Send(testing::RawAnswer("503 Service Unavailable", "busy")))
                        return;
                }
            });
            port_ = busy_->Port();
            break;
        case Mode::kRefuses:
            port_ = RefusingPort();
            break;
        }
    }

    std::string Base() const { return "http://127.0.0.1:" + std::to_string(port_); }
    std::string Host() const { return "127.0.0.1:" + std::to_string(port_); }
    // The server serves root_, so this folder is what a client sees under /Updates/KVT/.
    fs::path Folder() const { return root_ / "Updates" / "KVT"; }
    // Every request line it had, one a line.
    std::string Requests() const
    {
        if (files_)
            return files_->AccessLog();
        std::string lines;
        if (busy_) {
            // The raw server keeps whole request heads. Cutting each at its first CRLF leaves the
            // request line, so header text cannot add to the counts; a head without a CRLF is kept
            // whole.
            for (const std::string& head : busy_->Requests())
                lines += head.substr(0, head.find("\r\n")) + "\n";
        }
        return lines;
    }

private:
    fs::path root_;
    std::unique_ptr<testing::StaticHttpServer> files_;
    std::unique_ptr<testing::RawHttpServer> busy_;
    int port_ = 0;
};

// The search resumes one character after each match, so overlapping matches count too: "aa" occurs
// twice in "aaa". The needle must not be empty, or every position would count.
int Count(const std::string& text, const std::string& needle)
{
    int count = 0;
    for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++count;
    return count;
}

// The product's files: path below the server folder -> content.
const std::map<std::string, std::string> kFiles{
    {"KVT.exe", "the product, version 2"},
    {"Data/a.txt", "first data file"},
    {"Data/b.bin", std::string(40000, 'b') + "end"},
};

class MirrorsTest : public ::testing::Test {
protected:
    MirrorsTest()
    {
        const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // The process id and the test name keep tests that run at the same time in separate
        // folders. Removing the folder first clears what an earlier run with the same id may have
        // left.
        top_ = fs::temp_directory_path() / ("installer-mirrors-" + std::to_string(::getpid()) + "-" + name);
        fs::remove_all(top_);
        const KeyPair keys = NewKeyPair();
        key_ = keys.privatePem;
        // The public half goes to the logic, while the private half stays in key_ for Publish, so
        // what Publish signs can be verified during the install.
        settings_.manifestPublicKeys = {keys.publicPem};
    }
    // This also runs after a failed ASSERT. The servers are locals of the test body, so they are
    // gone before their folders are removed.
    ~MirrorsTest() override { fs::remove_all(top_); }

    // The product published into a server folder: the plain files, their
    // store objects, the manifest (numbered) and its signature.
    std::string Publish(const fs::path& folder, const std::string& number) const
    {
        // The file list and the hash lines grow side by side in one loop and are joined after it,
        // since each belongs to its own section. The manifest lists itself first but gets no hash
        // line.
        std::string manifest = "[UpdateFiles]\r\nResources\\KVT.ini\r\n";
        std::string checks = "[UpdateFileHashes]\r\n";
        for (const auto& [path, content] : kFiles) {
            // The manifest names files with backslashes, so Data/a.txt is listed as Data\a.txt;
            // the file on disk and its URL keep the slash.
            std::string entry = path;
            std::replace(entry.begin(), entry.end(), '/', '\\');
            manifest += entry + "\r\n";
            const FileCheck check{static_cast<std::int64_t>(content.size()), Sha256Of(content)};
            checks += FileCheckLine(NarrowString(entry), check).Bytes() + "\r\n";
            WriteAll(folder / path, content);
            // Each content can be fetched in two ways, by its plain path or by its digest. A test
            // that spoils a file has to spoil both copies.
            WriteAll(folder / StoreObjectPath(kStoreFolder, check.sha256), content);
        }
        manifest += checks + "[UpdateStore]\r\nFolder=" + kStoreFolder + "\r\n[Publication]\r\nNumber=" + number +
                    "\r\n";
        WriteAll(folder / "Resources" / "KVT.ini", manifest);
        // The signature covers the exact bytes written above, so the manifest must be complete
        // before it is signed.
        WriteAll(folder / "Resources" / "KVT.ini.sig", SignMessage(key_, manifest));
        return manifest;
    }

    fs::path top_;
    std::string key_;
    InstallSettings settings_;
};

// The site fails in one way, the mirror serves: the run ends OK with every
// file as published, and the status bar names the mirror.
TEST_F(MirrorsTest, TheMirrorServesWhateverWayTheSiteFails)
{
    const std::string current = "20270102110000";
    struct Case {
        const char* name;
        Server::Mode site;
        // Changes the site's published folder; none: as published.
        std::function<void(const fs::path& folder)> spoil;
        // The site's requests, when they are counted on it (a substring each).
        std::vector<std::string> siteManifestRequests;
    };
    // Both texts are 15 bytes long, so a size check passes and only the digest tells them apart.
    const std::string tampered = "FIRST DATA FILE";  // the size of Data/a.txt, other bytes
    const std::string aSha = Sha256Of(kFiles.at("Data/a.txt"));
    // A needle ending in " HTTP" matches only the plain URL, and one ending in "?" only the URL
    // with a query, so KVT.ini, KVT.ini.sig and their repeats with a query are counted apart. The
    // bad signature is made with the right key over another text. The older manifest is properly
    // signed, but its number 20270101000000 is below the installed 20270101120000.
    const Case cases[] = {
        {"refusing connections", Server::Mode::kRefuses, {}, {}},
        {"answering 503", Server::Mode::kUnavailable, {}, {"GET /Updates/KVT/Resources/KVT.ini HTTP"}},
        {"404 for one file",
         Server::Mode::kServes,
         [&](const fs::path& folder) {
             fs::remove(folder / "Data/a.txt");
             fs::remove(folder / StoreObjectPath(kStoreFolder, aSha));
         },
         {"GET /Updates/KVT/Resources/KVT.ini HTTP", "GET /Updates/KVT/Resources/KVT.ini.sig HTTP"}},
        {"a tampered file",
         Server::Mode::kServes,
         [&](const fs::path& folder) {
             WriteAll(folder / "Data/a.txt", tampered);
             WriteAll(folder / StoreObjectPath(kStoreFolder, aSha), tampered);
         },
         {"GET /Updates/KVT/Resources/KVT.ini HTTP", "GET /Updates/KVT/Resources/KVT.ini.sig HTTP"}},
        {"a manifest with a bad signature",
         Server::Mode::kServes,
         [&](const fs::path& folder) { WriteAll(folder / "Resources/KVT.ini.sig", SignMessage(key_, "another")); },
         {"GET /Updates/KVT/Resources/KVT.ini HTTP", "GET /Updates/KVT/Resources/KVT.ini.sig HTTP",
          "GET /Updates/KVT/Resources/KVT.ini?", "GET /Updates/KVT/Resources/KVT.ini.sig?"}},
        {"an older manifest than the one installed",
         Server::Mode::kServes,
         [&](const fs::path& folder) { Publish(folder, "20270101000000"); },
         {"GET /Updates/KVT/Resources/KVT.ini HTTP", "GET /Updates/KVT/Resources/KVT.ini.sig HTTP",
          "GET /Updates/KVT/Resources/KVT.ini?", "GET /Updates/KVT/Resources/KVT.ini.sig?"}},
    };
    for (const Case& c : cases) {
        // Without this, the files installed in the previous case would already be in place.
        fs::remove_all(top_);
        Server site(top_ / "site", c.site);
        if (c.site == Server::Mode::kServes) {
            Publish(site.Folder(), current);
            // Spoiling comes after publishing, because it removes or overwrites files that Publish
            // has written.
            if (c.spoil)
                c.spoil(site.Folder());
        }
        Server mirror(top_ / "mirror", Server::Mode::kServes);
        Publish(mirror.Folder(), current);
        const fs::path dest = top_ / "Programs" / "KVT";
        // The user has the publication of the day before.
        Publish(top_ / "before", "20270101120000");
        // Only the manifest and its signature are put in place, not the product's files, so all
        // three files still have to be downloaded.
        WriteAll(dest / "Resources/KVT.ini", ReadAll(top_ / "before" / "Resources/KVT.ini"));
        WriteAll(dest / "Resources/KVT.ini.sig", ReadAll(top_ / "before" / "Resources/KVT.ini.sig"));

        // A copy for each case, because the mirror's port differs from case to case.
        InstallSettings settings = settings_;
        settings.mirrorUrls = {mirror.Base()};
        NoShell shell;
        LocalFileSystem files;
        UtcClock clock;
        testing::PlatformTransfer http;
        test::FakeFormView view;
        FormLogic logic(view, {shell, files, clock, http, {u"", u""}, {}, settings});
        // The view and the logic refer to each other: the logic takes the view when built, so the
        // view gets its pointer afterwards, before anything is dispatched.
        view.logic = &logic;
        logic.ProgramName = NarrowString("KVT");
        view.siteAddress = Utf8ToUtf16("www." + site.Host());
        view.destination = Utf8ToUtf16(dest.string());

        // The checks below read the result directly, so the install has to be finished when this
        // call returns.
        logic.Dispatch([&logic] { logic.updatesClick(); });

        // An ASSERT rather than an EXPECT, because back() on an empty list is undefined.
        ASSERT_FALSE(view.memoLines.empty()) << c.name;
        EXPECT_TRUE(view.memoLines.back().ends_with(u" - OK"))
            << c.name << ": " << Utf16ToUtf8((view.memoLines.back()));
        for (const auto& [path, content] : kFiles)
            EXPECT_EQ(ReadAll(dest / path), content) << c.name << ": " << path;
        // The installed manifest must now be the mirror's, number 20270102110000, and neither the
        // one from the day before nor the site's older one.
        EXPECT_EQ(ReadAll(dest / "Resources/KVT.ini"), ReadAll(mirror.Folder() / "Resources/KVT.ini")) << c.name;
        ASSERT_FALSE(view.statuses.empty()) << c.name;
        const std::u16string prefix = u"Установлено с зеркала " + Utf8ToUtf16(mirror.Host()) + u": 3 файла, ";
        EXPECT_TRUE(view.statuses.back().text.starts_with(prefix))
            << c.name << ": " << Utf16ToUtf8((view.statuses.back().text));

        // The limit of 4 applies to the site and the mirror together, so their logs are joined.
        const std::string requests = site.Requests() + mirror.Requests();
        for (const std::string& needle : c.siteManifestRequests)
            EXPECT_EQ(Count(site.Requests(), needle), 1) << c.name << ": " << needle << "\n" << site.Requests();
        for (const auto& [path, content] : kFiles) {
            // Requests by plain path and by digest are added up. The space after each needle is
            // the one that ends the URL in a request line, so a longer URL does not match.
            const int asked = Count(requests, "/Updates/KVT/" + path + " ") +
                              Count(requests, "/" + Sha256Of(content) + " ");
            EXPECT_GE(asked, 1) << c.name << ": " << path;
            EXPECT_LE(asked, 4) << c.name << ": " << path << "\n" << requests;
        }
    }
}

// Every site down: the run fails with the usual line and the site's reason,
// and nothing installed changes.
TEST_F(MirrorsTest, EverySiteDownFailsWithTheSitesReason)
{
    // Nothing is published here: one server refuses connections and the other answers 503 whatever
    // is asked.
    Server site(top_ / "site", Server::Mode::kRefuses);
    Server mirror(top_ / "mirror", Server::Mode::kUnavailable);
    settings_.mirrorUrls = {mirror.Base()};
    NoShell shell;
    LocalFileSystem files;
    UtcClock clock;
    testing::PlatformTransfer http;
    test::FakeFormView view;
    FormLogic logic(view, {shell, files, clock, http, {u"", u""}, {}, settings_});
    view.logic = &logic;
    logic.ProgramName = NarrowString("KVT");
    view.siteAddress = Utf8ToUtf16("www." + site.Host());
    const fs::path dest = top_ / "Programs" / "KVT";
    view.destination = Utf8ToUtf16(dest.string());

    logic.Dispatch([&logic] { logic.updatesClick(); });

    ASSERT_FALSE(view.memoLines.empty());
    // The message shows the path with the platform's own separators, hence make_preferred.
    const std::u16string manifest = Utf8ToUtf16((dest / "Resources" / "KVT.ini").make_preferred().string());
    EXPECT_TRUE(view.memoLines.back().ends_with(u" - Ошибка при получении файла - " + manifest))
        << Utf16ToUtf8((view.memoLines.back()));
    ASSERT_FALSE(view.statuses.empty());
    // The two servers fail differently, so this tells whose reason is shown: the refused
    // connection of the site, not the mirror's 503.
    EXPECT_EQ(view.statuses.back().text, ToUtf16(FailureText(FailureReason{FailureCategory::kNoConnection})));
    EXPECT_EQ(view.statuses.back().progress, StatusShown::Progress::kFailed);
    // One request proves that the mirror was tried after all, and that its 503 did not lead to a
    // second plain request for the manifest.
    EXPECT_EQ(Count(mirror.Requests(), "GET /Updates/KVT/Resources/KVT.ini HTTP"), 1) << mirror.Requests();
    // No manifest was there before the run, so a failed run must not leave one behind.
    EXPECT_FALSE(fs::exists(dest / "Resources" / "KVT.ini"));
}

}  // namespace
}  // namespace installer
