// The publishing tool's manifest, read back the way the installer reads it.
#include "tools/key_files.h"
#include "tools/manifest_signing.h"
#include "tools/manifest_writer.h"

#include "engine/codepage.h"
#include "engine/date_time.h"
#include "engine/downloader.h"
#include "engine/file_system.h"
#include "engine/manifest.h"
#include "engine/sha256.h"
#include "engine/signature.h"
#include "engine/string_list.h"

#include "backends/openssl/openssl_ptr.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <memory>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <vector>

namespace installer {
namespace {
namespace fs = std::filesystem;

class ManifestWriterTest : public ::testing::Test {
protected:
    ManifestWriterTest()
    {
        root_ = fs::temp_directory_path() / ("manifest-writer-" + std::to_string(std::random_device{}()));
        fs::create_directories(root_);
    }
    ~ManifestWriterTest() override
    {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }

    void Put(const std::u8string& relative, const std::string& content = "x")
    {
        const fs::path path = root_ / fs::path(relative);
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << content;
    }

    // The UpdateFiles section of the written manifest, as the installer reads it (UTF-8).
    std::vector<std::string> ReadBack(const std::string& key) const { return ReadBack(key, root_); }
    std::vector<std::string> ReadBack(const std::string& key, const fs::path& folder) const
    {
        StringList lines;
        lines.LoadFromText(Read(folder / "Resources" / fs::path(std::u8string(key.begin(), key.end()) + u8".ini")));
        StringList section;
        ReadIniSection(lines, section, NarrowString("UpdateFiles"));
        std::vector<std::string> entries;
        for (int i = 0; i < section.Count(); ++i)
            entries.push_back(ToUtf8(section[i]));
        return entries;
    }

    std::string Read(const fs::path& path) const
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    fs::path root_;
};

std::string HashOf(const std::string& bytes)
{
    Sha256 hash;
    hash.Update(bytes);
    return hash.HexDigest();
}

TEST_F(ManifestWriterTest, ListsEveryFileOwnEntryFirstAndReadsBackAsWritten)
{
    Put(u8"KVT.exe");
    Put(u8"Data/Справка/Начало работы.txt");
    Put(u8"Data/a.bin");
    Put(u8"Resources/KVT.ini", "stale manifest");  // listed once, first
    fs::create_directories(root_ / "Empty folder");

    const fs::path written = PublishManifest(root_, "KVT");
    EXPECT_EQ(written, root_ / "Resources" / "KVT.ini");

    // The installer's own reader sees the section in file order.
    StringList lines;
    lines.LoadFromText(Read(written));
    StringList section;
    ReadIniSection(lines, section, NarrowString("UpdateFiles"));
    std::vector<std::string> entries;
    for (int i = 0; i < section.Count(); ++i)
        entries.push_back(ToUtf8(section[i]));
    EXPECT_EQ(entries, (std::vector<std::string>{"Resources\\KVT.ini", "Data\\a.bin",
                                                 "Data\\Справка\\Начало работы.txt", "KVT.exe"}));
    EXPECT_TRUE(IsManifestOwnEntry(section[0], NarrowString("KVT")));

    // Code-page bytes and CR LF line ends, no byte-order mark.
    std::ifstream in(written, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes.substr(0, 34), "[UpdateFiles]\r\nResources\\KVT.ini\r\n");
    EXPECT_NE(bytes.find(Ansi("Справка").Bytes()), std::string::npos);
}

TEST_F(ManifestWriterTest, RefusesNamesTheInstallerCannotHold)
{
    struct Case {
        std::u8string name;
        bool refused;
    };
    for (const Case& c :
         {Case{u8"日本語.txt", true}, Case{u8"a\\b.txt", true},
          Case{u8"Data/€uro/ok.txt", false},  // the euro sign is in the code page
          // A line that begins with '[' ends the section; a line
          // break splits the entry in two.
          Case{u8"[Other].txt", true}, Case{u8"[Data]/a.txt", true}, Case{u8"a\rb.txt", true},
          Case{u8"Data/a\nb.txt", true}, Case{u8"Data/[x].txt", false}, Case{u8" [x].txt", false},
          // The installer's own names for an unfinished download.
          Case{u8".KVT.exe.part", true}, Case{u8"Data/.a.txt.resume", true}, Case{u8".KVT.exe.PART", true},
          Case{u8".KVT.exe.Resume. ", true}, Case{u8"KVT.part", false}, Case{u8".KVT.parts", false}}) {
        fs::remove_all(root_);
        Put(u8"KVT.exe");
        Put(c.name);
        const std::string name(c.name.begin(), c.name.end());
        if (c.refused) {
            EXPECT_THROW(CollectEntries(root_, "KVT"), PublishError) << name;
            continue;
        }
        // An accepted name is read back by the installer as one entry of the section.
        ASSERT_NO_THROW(PublishManifest(root_, "KVT")) << name;
        std::vector<std::string> entries = ReadBack("KVT");
        ASSERT_EQ(entries.size(), 3u) << name;
        std::string expected = name;
        std::replace(expected.begin(), expected.end(), '/', '\\');
        EXPECT_NE(std::find(entries.begin(), entries.end(), expected), entries.end()) << name;
    }
    EXPECT_THROW(CollectEntries(root_ / "missing", "KVT"), PublishError);
}

// What a Windows installer would get wrong: names Windows cannot hold, names
// it takes for one file or folder, and empty files. Each is refused with a
// message that names every file concerned, and nothing is written.
TEST_F(ManifestWriterTest, RefusesWhatAnInstallerOnWindowsWouldGetWrong)
{
    struct Case {
        std::vector<std::u8string> files;  // with content
        std::vector<std::u8string> empty;  // without
        std::vector<std::string> named;    // none: published
    };
    const Case cases[] = {
        // Letters compared without case, Cyrillic too; trailing dots and spaces dropped.
        {{u8"KVT.exe", u8"kvt.exe"}, {}, {"\"KVT.exe\" and \"kvt.exe\""}},
        {{u8"Данные.dat", u8"данные.dat"}, {}, {"\"Данные.dat\" and \"данные.dat\""}},
        {{u8"Ёлка.txt", u8"ёлка.txt"}, {}, {"\"Ёлка.txt\" and \"ёлка.txt\""}},
        {{u8"readme.txt", u8"readme.txt."}, {}, {"\"readme.txt\" and \"readme.txt.\""}},
        {{u8"readme.txt", u8"readme.txt "}, {}, {"\"readme.txt\" and \"readme.txt \""}},
        // Folders as well as files, and a file named like a folder.
        {{u8"Data/a.txt", u8"data/A.TXT"}, {}, {"\"Data/a.txt\" and \"data/A.TXT\""}},
        {{u8"Data/a.txt", u8"data/b.txt"}, {}, {"\"Data/a.txt\"", "\"data/b.txt\"", "\"Data\" and \"data\""}},
        {{u8"Data/Sub/a.txt", u8"Data/sub/b.txt"}, {}, {"\"Data/Sub\" and \"Data/sub\""}},
        {{u8"Data/a.txt", u8"data"}, {}, {"\"Data/a.txt\" and \"data\""}},
        {{u8"resources/kvt.ini"}, {}, {"\"Resources/KVT.ini\" and \"resources/kvt.ini\""}},
        // Names Windows cannot hold.
        {{u8"q?.txt"}, {}, {"\"q?.txt\""}},
        {{u8"a<b"}, {}, {"\"a<b\""}},
        {{u8"a>b"}, {}, {"\"a>b\""}},
        {{u8"C:x"}, {}, {"\"C:x\""}},
        {{u8"say \"hi\""}, {}, {"\"say \"hi\"\""}},
        {{u8"a|b"}, {}, {"\"a|b\""}},
        {{u8"Data/*.txt"}, {}, {"\"Data/*.txt\""}},
        {{u8"tab\there"}, {}, {"tab\there"}},
        {{u8"\x1f.txt"}, {}, {"\x1f.txt"}},
        {{u8"readme."}, {}, {"\"readme.\""}},
        {{u8"readme "}, {}, {"\"readme \""}},
        {{u8"Data./a.txt"}, {}, {"\"Data./a.txt\""}},
        {{u8"CON"}, {}, {"\"CON\""}},
        {{u8"con.txt"}, {}, {"\"con.txt\""}},
        {{u8"nul.tar.gz"}, {}, {"\"nul.tar.gz\""}},
        {{u8"Com1.log"}, {}, {"\"Com1.log\""}},
        {{u8"lpt9"}, {}, {"\"lpt9\""}},
        {{u8"PRN"}, {}, {"\"PRN\""}},
        {{u8"Aux/help.txt"}, {}, {"\"Aux/help.txt\""}},
        // Empty files, all named.
        {{}, {u8"empty.dat"}, {"\"empty.dat\""}},
        {{}, {u8"Data/a.dat", u8"Data/b.dat"}, {"\"Data/a.dat\", \"Data/b.dat\""}},
        // Names Windows holds, each its own.
        {{u8"CONSOLE.txt", u8"COM10.txt", u8"LPT0", u8"x.con", u8"a.b.c", u8"Data/data.txt", u8"ДАННЫЕ.dat",
          u8".hidden", u8" lead.txt", u8"Resources/KVT.txt"},
         {},
         {}},
        // Files that installers never install: their entries begin with the manifest's own.
        {{u8"Resources/KVT.ini.bak", u8"Resources/KVT.ini.txt"},
         {},
         {"\"Resources/KVT.ini.bak\", \"Resources/KVT.ini.txt\"", "\"Resources/KVT.ini\""}},
        {{}, {u8"Resources/KVT.ini.old"}, {"\"Resources/KVT.ini.old\""}},
    };
    for (const Case& c : cases) {
        fs::remove_all(root_);
        Put(u8"Program.exe");
        for (const std::u8string& name : c.files)
            Put(name);
        for (const std::u8string& name : c.empty)
            Put(name, "");
        const std::string first = c.files.empty() ? std::string(c.empty[0].begin(), c.empty[0].end())
                                                  : std::string(c.files[0].begin(), c.files[0].end());
        if (c.named.empty()) {
            EXPECT_NO_THROW(PublishManifest(root_, "KVT")) << first;
            EXPECT_EQ(ReadBack("KVT").size(), 2 + c.files.size() + c.empty.size()) << first;
            continue;
        }
        try {
            PublishManifest(root_, "KVT");
            ADD_FAILURE() << first << ": published";
        } catch (const PublishError& error) {
            for (const std::string& named : c.named)
                EXPECT_NE(std::string(error.what()).find(named), std::string::npos) << error.what();
        }
        EXPECT_FALSE(fs::exists(root_ / "Resources" / "KVT.ini")) << first;
    }
}

TEST_F(ManifestWriterTest, ManifestIsListedOnceAsItsOwnEntry)
{
    Put(u8"Тест.exe");
    // The second run finds the first run's manifest and lists it once, as its own entry.
    for (int run = 0; run < 2; ++run) {
        PublishManifest(root_, "KVT");
        EXPECT_EQ(ReadBack("KVT"), (std::vector<std::string>{"Resources\\KVT.ini", "Тест.exe"})) << run;
    }
    StringList lines;
    lines.LoadFromText(Read(root_ / "Resources" / "KVT.ini"));
    StringList section;
    ReadIniSection(lines, section, NarrowString("UpdateFiles"));
    EXPECT_TRUE(IsManifestOwnEntry(section[0], Ansi("KVT")));
    // The own entry has no check line: the installer never fetches it.
    EXPECT_TRUE(ReadFileChecks(lines, section, Ansi("KVT")).has_value());
    // A key is plain ASCII (tools/product_key.h; tests/cmake/product_key_check.sh has the rule's table).
    EXPECT_THROW(CollectEntries(root_, "Тест"), PublishError);
    EXPECT_THROW(CollectEntries(root_, "日本"), PublishError);
}

TEST_F(ManifestWriterTest, FolderWithNothingButTheManifestIsRefused)
{
    EXPECT_THROW(CollectEntries(root_, "KVT"), PublishError);
    Put(u8"Resources/KVT.ini", "stale manifest");
    EXPECT_THROW(PublishManifest(root_, "KVT"), PublishError);
}

TEST_F(ManifestWriterTest, FileLargerThanAnInstallerAcceptsIsRefused)
{
    Put(u8"KVT.exe", "program");
    // A sparse file: the size is checked before anything is read.
    Put(u8"Data/huge.bin", "");
    fs::resize_file(root_ / "Data" / "huge.bin", static_cast<std::uintmax_t>(kMaxDownloadBytes) + 1);

    EXPECT_THROW(PublishManifest(root_, "KVT"), PublishError);
    EXPECT_FALSE(fs::exists(root_ / "Resources" / "KVT.ini"));
}

// The tool itself: a refused folder gives a message that names the file, an
// exit code other than 0, and no manifest.
TEST_F(ManifestWriterTest, ToolRefusesWithAMessageAndWritesNoManifest)
{
    struct Case {
        std::u8string name;  // empty: the folder holds nothing
        std::string named;   // what the message must show
        std::string content = "x";
        std::u8string other = u8"KVT.exe";  // the file beside it
    };
    for (const Case& c : {Case{u8"[Other].txt", "[Other].txt"}, Case{u8"Data/a\nb.txt", "Data/a\\nb.txt"},
                          Case{u8"日本語.txt", "日本語.txt"}, Case{u8"", root_.string()},
                          Case{u8"Data/empty.dat", "Data/empty.dat", ""},
                          Case{u8"kvt.exe", "\"KVT.exe\" and \"kvt.exe\""}, Case{u8"q?.txt", "q?.txt"}}) {
        fs::remove_all(root_);
        fs::create_directories(root_);
        if (!c.name.empty()) {
            Put(c.other);
            Put(c.name, c.content);
        }
        const fs::path errors = root_.parent_path() / (root_.filename().string() + ".err");
        const std::string command = "'" PUBLISH_MANIFEST_PATH "' --key KVT '" + root_.string() + "' >/dev/null 2>'" +
                                    errors.string() + "'";
        const int status = std::system(command.c_str());
        std::ifstream in(errors);
        const std::string message((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        fs::remove(errors);
        ASSERT_TRUE(WIFEXITED(status)) << c.named;
        EXPECT_NE(WEXITSTATUS(status), 0) << c.named;
        EXPECT_NE(message.find(c.named), std::string::npos) << message;
        EXPECT_EQ(std::count(message.begin(), message.end(), '\n'), 1) << message;
        EXPECT_FALSE(fs::exists(root_ / "Resources" / "KVT.ini")) << c.named;
    }
}

TEST_F(ManifestWriterTest, HashesEveryFileAsTheInstallersReaderAcceptsThem)
{
    // Larger than one piece, so that the hash runs over several.
    std::string large(kReadPiece * 2 + 123, '\0');
    std::mt19937 random(7);
    for (char& c : large)
        c = static_cast<char>(random());
    const std::vector<std::pair<std::u8string, std::string>> files{
        {u8"KVT.exe", "program"},
        {u8"Data/Справка/Начало работы.txt", "Справка."},
        {u8"Data/large.bin", large},
        {u8" spaced name .txt", "spaces stay"},
    };
    for (const auto& [name, content] : files)
        Put(name, content);
    Put(u8"Resources/KVT.ini.sig", "from an earlier publication");

    const fs::path written = PublishManifest(root_, "KVT");

    StringList lines;
    lines.LoadFromText(Read(written));
    StringList entries;
    ReadIniSection(lines, entries, NarrowString("UpdateFiles"));
    const auto checks = ReadFileChecks(lines, entries, NarrowString("KVT"));
    ASSERT_TRUE(checks.has_value()) << Read(written);
    ASSERT_EQ(checks->size(), files.size() + 1);  // the manifest's own entry too
    for (int i = 0; i < entries.Count(); ++i) {
        const std::string entry = ToUtf8(entries[i]);
        if (IsManifestOwnEntry(entries[i], NarrowString("KVT"))) {
            EXPECT_FALSE((*checks)[i].has_value()) << entry;
            continue;
        }
        std::string relative = entry;
        std::replace(relative.begin(), relative.end(), '\\', '/');
        const std::string content = Read(root_ / fs::path(std::u8string(relative.begin(), relative.end())));
        ASSERT_TRUE((*checks)[i].has_value()) << entry;
        EXPECT_EQ(*(*checks)[i], (FileCheck{static_cast<std::int64_t>(content.size()), HashOf(content)})) << entry;
    }
    // Its own signature is never listed, and a stale one, which would no
    // longer match, is gone.
    EXPECT_EQ(Read(written).find(".sig"), std::string::npos);
    EXPECT_FALSE(fs::exists(SignaturePath(root_, "KVT")));
}

TEST_F(ManifestWriterTest, SignsTheManifestItWrote)
{
    const KeyPair keys = NewKeyPair();
    Put(u8"KVT.exe", "program");

    const fs::path written = PublishManifest(root_, "KVT", keys.privatePem);

    const std::string manifest = Read(written);
    const std::string signature = Read(SignaturePath(root_, "KVT"));
    EXPECT_NE(manifest.find("\r\n[UpdateFileHashes]\r\n" + HashOf("program") + " 7 KVT.exe\r\n"), std::string::npos);
    EXPECT_TRUE(VerifySignature(keys.publicPem, manifest, signature));
    EXPECT_FALSE(VerifySignature(NewKeyPair().publicPem, manifest, signature));
}

// The publication is numbered with the UTC time of publishing, in the last
// section, where installers that know nothing of it stop reading; it expires
// only when asked to.
TEST_F(ManifestWriterTest, NumbersThePublicationInTheLastSection)
{
    Put(u8"KVT.exe", "program");
    fs::permissions(root_ / "KVT.exe", fs::perms::owner_exec, fs::perm_options::add);
    const TDateTime now = EncodeDateTime(2027, 1, 2, 3, 4, 5, 0);
    struct Case {
        std::optional<int> expiresDays;
        std::string section;
    };
    for (const Case& c : {Case{std::nullopt, "[Publication]\r\nNumber=20270102030405\r\n"},
                          Case{30, "[Publication]\r\nNumber=20270102030405\r\nExpires=2027-02-01 03:04:05\r\n"}}) {
        fs::remove_all(root_ / "Resources");  // a first publication each time
        const std::string manifest = Read(PublishManifest(root_, "KVT", {}, {c.expiresDays, now}));

        const std::size_t modes = manifest.find("[UpdateFileModes]\r\n");
        ASSERT_NE(modes, std::string::npos) << manifest;
        EXPECT_EQ(manifest.substr(manifest.size() - c.section.size()), c.section) << manifest;
        EXPECT_LT(modes, manifest.size() - c.section.size()) << manifest;
        EXPECT_EQ(ReadPublication(manifest),
                  (Publication{20270102030405U, c.expiresDays ? std::optional(now + *c.expiresDays) : std::nullopt}));
        EXPECT_EQ(ReadBack("KVT"), (std::vector<std::string>{"Resources\\KVT.ini", "KVT.exe"}));
    }
}

// A folder whose manifest holds a later number is refused and left as it
// is: installers that have that publication would refuse this one. Numbers
// never repeat, since installers take an equal one for a repair of what they
// have: a folder's number up to a minute ahead (publications within one
// second) is followed by the next second.
TEST_F(ManifestWriterTest, RefusesToPublishOverALaterNumber)
{
    const KeyPair keys = NewKeyPair();
    Put(u8"Product/KVT.exe", "program");
    const fs::path product = root_ / "Product";
    const TDateTime later = EncodeDateTime(2027, 1, 2, 3, 4, 5, 0);
    const fs::path manifest = PublishManifest(product, "KVT", keys.privatePem, {std::nullopt, later});
    const std::string published = Read(manifest);
    const std::string signature = Read(SignaturePath(product, "KVT"));

    EXPECT_THROW(PublishManifest(product, "KVT", keys.privatePem, {std::nullopt, later - 61.0 / 86400}), PublishError);
    EXPECT_EQ(Read(manifest), published);
    EXPECT_EQ(Read(SignaturePath(product, "KVT")), signature);
    const struct {
        double secondsAfter;  // of the first publication
        std::uint64_t number;
    } next[] = {{0, 20270102030406U}, {0, 20270102030407U}, {-58, 20270102030408U}, {60, 20270102030505U}};
    for (const auto& publication : next) {
        PublishManifest(product, "KVT", keys.privatePem, {std::nullopt, later + publication.secondsAfter / 86400});
        EXPECT_EQ(ReadPublication(Read(manifest))->number, publication.number) << publication.secondsAfter;
    }

    // The tool says why, with an exit code other than 0, over a number from
    // the far future.
    std::string before = Read(manifest);
    before.replace(before.find("Number=20270102030505"), 21, "Number=99991231235959");
    std::ofstream(manifest, std::ios::binary) << before;
    const fs::path errors = root_ / "errors";
    const std::string command = "'" PUBLISH_MANIFEST_PATH "' --key KVT '" + product.string() + "' >/dev/null 2>'" +
                                errors.string() + "'";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_NE(Read(errors).find("99991231235959"), std::string::npos) << Read(errors);
    EXPECT_EQ(Read(manifest), before);
}

// --number-after: above a number installers hold (a user's, a thief's),
// however far behind it this machine's clock is; more than a day after the
// clock only when forced, since installers whose clocks are right refuse it.
TEST_F(ManifestWriterTest, NumbersAboveAGivenNumber)
{
    Put(u8"Product/KVT.exe", "program");
    const fs::path product = root_ / "Product";
    const TDateTime now = EncodeDateTime(2027, 1, 2, 3, 4, 5, 0);
    struct Case {
        std::uint64_t after;
        bool force;
        std::optional<std::uint64_t> number;  // none: refused
    };
    const Case cases[] = {
        {20270101000000U, false, 20270102030405U},  // the clock's number is above it
        {20270102230000U, false, 20270102230001U},  // a thief's, ahead of the clock
        {20270102235959U, false, 20270103000000U},
        {20270103030404U, false, 20270103030405U},  // a day after the clock
        {20270103030405U, false, std::nullopt},
        {20280102030405U, false, std::nullopt},
        {20280102030405U, true, 20280102030406U},
        // No second follows the last number installers read.
        {99991231235959U, false, std::nullopt},
        {99991231235959U, true, std::nullopt},
    };
    for (const Case& c : cases) {
        fs::remove_all(product / "Resources");
        PublicationOptions options{std::nullopt, now};
        options.numberAfter = c.after;
        options.force = c.force;
        if (!c.number) {
            EXPECT_THROW(PublishManifest(product, "KVT", {}, options), PublishError) << c.after;
            EXPECT_FALSE(fs::exists(product / "Resources" / "KVT.ini")) << c.after;
            continue;
        }
        EXPECT_EQ(ReadPublication(Read(PublishManifest(product, "KVT", {}, options)))->number, *c.number) << c.after;
    }

    // A folder numbered so far ahead is refused without the option, which
    // the message names, and followed with it.
    fs::remove_all(product / "Resources");
    PublicationOptions options{std::nullopt, now};
    options.numberAfter = 20270102230000U;
    const fs::path manifest = PublishManifest(product, "KVT", {}, options);
    try {
        PublishManifest(product, "KVT", {}, {std::nullopt, now});
        ADD_FAILURE() << "published below the folder's number";
    } catch (const PublishError& error) {
        EXPECT_NE(std::string(error.what()).find("--number-after 20270102230001"), std::string::npos) << error.what();
    }
    options.numberAfter = 20270102230001U;
    PublishManifest(product, "KVT", {}, options);
    EXPECT_EQ(ReadPublication(Read(manifest))->number, 20270102230002U);
}

// Keys retired once stay retired: a later publication names them again
// unasked, new ones are added once each, and the tool refuses to sign with a
// retired key, writing nothing.
TEST_F(ManifestWriterTest, RetiredKeysStayRetiredInLaterPublications)
{
    const KeyPair signing = NewKeyPair();
    const KeyPair backup = NewKeyPair();
    const std::string retired = PublicKeyFingerprint(signing.publicPem);
    const std::string other = PublicKeyFingerprint(NewKeyPair().publicPem);
    Put(u8"Product/KVT.exe", "program");
    const fs::path product = root_ / "Product";
    const TDateTime now = EncodeDateTime(2027, 1, 2, 3, 4, 5, 0);
    struct Case {
        std::vector<std::string> retire;
        std::vector<std::string> retired;  // afterwards
    };
    const Case cases[] = {
        {{retired}, {retired}},
        {{}, {retired}},
        {{other, retired}, {retired, other}},
        {{}, {retired, other}},
    };
    const fs::path manifest = product / "Resources" / "KVT.ini";
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        PublicationOptions options{std::nullopt, now + static_cast<double>(i) / 24};
        options.retiredKeys = cases[i].retire;
        PublishManifest(product, "KVT", backup.privatePem, options);
        const std::string text = Read(manifest);
        EXPECT_EQ(ReadPublication(text)->retiredKeys, cases[i].retired) << i;
        EXPECT_TRUE(VerifySignature(backup.publicPem, text, Read(SignaturePath(product, "KVT")))) << i;
    }
    EXPECT_NE(Read(manifest).find("\r\nRetireKeys=" + retired + "," + other + "\r\n"), std::string::npos);

    const std::string before = Read(manifest);
    EXPECT_THROW(PublishManifest(product, "KVT", signing.privatePem, {std::nullopt, now + 1}), PublishError);
    EXPECT_EQ(Read(manifest), before);
}

// Executable files are listed after the hash section, in the order of the
// file list; nothing is written for a product without one.
TEST_F(ManifestWriterTest, ListsTheExecutableFilesAfterTheHashes)
{
    Put(u8"KVT.exe", "program");
    Put(u8"bin/run.sh", "#!/bin/sh");
    Put(u8"Data/Справка.txt", "text");
    Put(u8"Data/tool", "only the group may run it");
    // A second apart: the second publication is another product.
    const TDateTime first = EncodeDateTime(2027, 1, 2, 3, 4, 5, 0);
    const std::string none = Read(PublishManifest(root_, "KVT", {}, {std::nullopt, first}));
    EXPECT_EQ(none.find("[UpdateFileModes]"), std::string::npos) << none;

    fs::permissions(root_ / "KVT.exe", fs::perms::owner_exec, fs::perm_options::add);
    fs::permissions(root_ / "bin" / "run.sh", fs::perms::owner_exec | fs::perms::group_exec, fs::perm_options::add);
    fs::permissions(root_ / "Data" / "tool", fs::perms::group_exec, fs::perm_options::add);
    const std::string manifest = Read(PublishManifest(root_, "KVT", {}, {std::nullopt, first + 1.0 / 86400}));

    const std::size_t hashes = manifest.find("[UpdateFileHashes]\r\n");
    const std::size_t modes = manifest.find("\r\n[UpdateFileModes]\r\n");
    ASSERT_NE(hashes, std::string::npos);
    ASSERT_NE(modes, std::string::npos) << manifest;
    EXPECT_LT(hashes, modes);
    // The store's section follows it.
    const std::size_t store = manifest.find("[UpdateStore]\r\n");
    ASSERT_NE(store, std::string::npos) << manifest;
    EXPECT_EQ(manifest.substr(modes + 2, store - modes - 2), "[UpdateFileModes]\r\nKVT.exe\r\nbin\\run.sh\r\n");
    // An installer reads it back, the hashes as before.
    ManifestReader reader(manifest, NarrowString("KVT"), true);
    ASSERT_TRUE(reader.Usable());
    std::vector<std::string> executable;
    NarrowString entry;
    std::optional<FileCheck> check;
    while (reader.Next(entry, check)) {
        if (reader.IsExecutable(entry))
            executable.push_back(ToUtf8(entry));
    }
    EXPECT_EQ(executable, (std::vector<std::string>{"KVT.exe", "bin\\run.sh"}));
}

// A P-256 key in the forms a key file comes in, made by OpenSSL.
struct KeyForms {
    std::string pem, ecPem, encryptedPem, encryptedEcPem, der, ecDer, encryptedDer, pkcs12, publicDer;
};

KeyForms MakeKeyForms()
{
    const KeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    const auto written = [](const auto& write) {
        BioPtr out(BIO_new(BIO_s_mem()));
        EXPECT_EQ(write(out.get()), 1);
        char* data = nullptr;
        const long length = BIO_get_mem_data(out.get(), &data);
        return std::string(data, static_cast<std::size_t>(length));
    };
    EVP_PKEY* k = key.get();
    char passphrase[] = "secret";
    auto* pass = reinterpret_cast<unsigned char*>(passphrase);
    std::unique_ptr<PKCS12, decltype(&PKCS12_free)> p12(
        PKCS12_create(passphrase, "maker", k, nullptr, nullptr, 0, 0, 0, 0, 0), &PKCS12_free);
    return {
        written([&](BIO* b) { return PEM_write_bio_PrivateKey(b, k, nullptr, nullptr, 0, nullptr, nullptr); }),
        written(
            [&](BIO* b) { return PEM_write_bio_PrivateKey_traditional(b, k, nullptr, nullptr, 0, nullptr, nullptr); }),
        written([&](BIO* b) {
            return PEM_write_bio_PKCS8PrivateKey(b, k, EVP_aes_256_cbc(), passphrase, 6, nullptr, nullptr);
        }),
        written([&](BIO* b) {
            return PEM_write_bio_PrivateKey_traditional(b, k, EVP_aes_256_cbc(), pass, 6, nullptr, nullptr);
        }),
        written([&](BIO* b) { return i2d_PKCS8PrivateKey_bio(b, k, nullptr, nullptr, 0, nullptr, nullptr); }),
        written([&](BIO* b) { return i2d_PrivateKey_bio(b, k); }),
        written(
            [&](BIO* b) { return i2d_PKCS8PrivateKey_bio(b, k, EVP_aes_256_cbc(), passphrase, 6, nullptr, nullptr); }),
        written([&](BIO* b) { return p12 ? i2d_PKCS12_bio(b, p12.get()) : 0; }),
        written([&](BIO* b) { return i2d_PUBKEY_bio(b, k); }),
    };
}

// PEM text of a label and a body, base64 by OpenSSL, in lines of 70 as
// OpenSSH writes them.
std::string PemOf(const std::string& label, const std::string& body)
{
    std::string base64(4 * ((body.size() + 2) / 3) + 1, '\0');
    base64.resize(static_cast<std::size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(base64.data()),
                                                           reinterpret_cast<const unsigned char*>(body.data()),
                                                           static_cast<int>(body.size()))));
    std::string pem = "-----BEGIN " + label + "-----\n";
    for (std::size_t at = 0; at < base64.size(); at += 70)
        pem += base64.substr(at, 70) + "\n";
    return pem + "-----END " + label + "-----\n";
}

// A file that holds a private key, in any form a key file takes, is refused;
// a program that merely names the markers, or holds a block that decodes to
// no key, is published.
TEST_F(ManifestWriterTest, RefusesAFolderHoldingAPrivateKey)
{
    struct Case {
        const char* name;
        std::u8string file;
        std::string content;
        bool refused;
    };
    const KeyForms keys = MakeKeyForms();
    const std::string program(
        "\x7f"
        "ELF\0\0reads PEM files\0",
        22);
    // PEM text as a JSON string, its line breaks escaped, or in YAML, each
    // line indented under a key.
    const auto json = [](const std::string& pem) {
        std::string escaped;
        for (const char c : pem)
            escaped += c == '\n' ? std::string("\\n") : std::string(1, c);
        return "{\"type\": \"service_account\",\n \"private_key\": \"" + escaped + "\",\n \"client_id\": \"7\"}\n";
    };
    const auto yaml = [](const std::string& pem) {
        std::string indented = "tls:\n  key: |\n";
        std::istringstream lines(pem);
        for (std::string line; std::getline(lines, line);)
            indented += "    " + line + "\n";
        return indented + "  port: 443\n";
    };
    const Case cases[] = {
        {"a key file", u8"maker.pem", keys.pem, true},
        {"the EC form, deep down", u8"Data/keys/old.key", keys.ecPem, true},
        {"a key beside the manifest", u8"Resources/maker.key", keys.pem, true},
        {"an encrypted key", u8"maker.enc.pem", keys.encryptedPem, true},
        {"an encrypted EC key", u8"maker.ec.pem", keys.encryptedEcPem, true},
        {"an OpenSSH key", u8"id_ecdsa", PemOf("OPENSSH PRIVATE KEY", std::string("openssh-key-v1\0rest", 19)), true},
        {"a key inside a program", u8"bin/tool", program + keys.pem + program, true},
        // A block split between two pieces of reading.
        {"across two pieces", u8"Data/blob.bin", std::string(kReadPiece - 19, 'a') + keys.pem, true},
        {"a DER key", u8"maker.der", keys.der, true},
        {"a DER EC key", u8"maker.key.der", keys.ecDer, true},
        {"an encrypted DER key", u8"maker.p8", keys.encryptedDer, true},
        {"a PKCS #12 file", u8"code-signing.p12", keys.pkcs12, true},
        {"a public key", u8"maker.pub.pem", NewKeyPair().publicPem, false},
        {"a DER public key", u8"maker.pub.der", keys.publicDer, false},
        {"a program that names the markers", u8"bin/office.so",
         program + std::string("-----BEGIN PRIVATE KEY-----\0-----END PRIVATE KEY-----\0-----BEGIN PRIVA", 71) +
             program + "PRIVATE KEY-----" + program,
         false},
        {"a block that decodes to no key", u8"Data/sample.pem",
         PemOf("PRIVATE KEY", "not a key") + PemOf("OPENSSH PRIVATE KEY", "not one either"), false},
        {"a DER key with more after it", u8"Data/key-and-more.bin", keys.der + "more", false},
        {"a key in a JSON string", u8"Data/service-account.json", json(keys.pem), true},
        {"a key indented in YAML", u8"Data/settings.yaml", yaml(keys.ecPem), true},
        {"an encrypted key indented in YAML", u8"Data/sealed.yaml", yaml(keys.encryptedEcPem), true},
        {"markers around no key in a JSON string", u8"Data/template.json",
         json(PemOf("PRIVATE KEY", "not a key") + PemOf("EC PRIVATE KEY", "nor this")), false},
    };
    for (const Case& c : cases) {
        fs::remove_all(root_);
        Put(u8"KVT.exe", "program");
        Put(c.file, c.content);
        if (c.refused) {
            try {
                PublishManifest(root_, "KVT");
                ADD_FAILURE() << c.name << ": published";
            } catch (const PublishError& error) {
                EXPECT_NE(std::string(error.what()).find("holds a private key"), std::string::npos) << c.name;
            }
            EXPECT_FALSE(fs::exists(root_ / "Resources" / "KVT.ini")) << c.name;
        } else {
            EXPECT_NO_THROW(PublishManifest(root_, "KVT")) << c.name;
        }
    }
}

// Lines that begin blocks of two labels in turn, their END lines only far
// beyond: each BEGIN looks for its END no further than a block reaches, so a
// large file is scanned in about the time it takes to read (the bound is
// generous, met only by a scan that looks through the rest of every piece).
TEST_F(ManifestWriterTest, ScansBlocksOfAlternatingLabelsInOnePass)
{
    std::string content;
    while (content.size() < std::size_t{8} * 1024 * 1024)
        content += "-----BEGIN A PRIVATE KEY-----\n-----BEGIN B PRIVATE KEY-----\n";
    content += "-----END A PRIVATE KEY-----\n-----END B PRIVATE KEY-----\n";
    Put(u8"KVT.exe", "program");
    Put(u8"Data/blocks.txt", content);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_NO_THROW(PublishManifest(root_, "KVT"));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

// The tool's command and what it says.
struct ToolRun {
    int code = -1;
    std::string output;
    std::string errors;
};

ToolRun RunTool(const std::string& arguments, const fs::path& scratch)
{
    const fs::path output = scratch.string() + ".out";
    const fs::path errors = scratch.string() + ".err";
    const std::string command = "'" PUBLISH_MANIFEST_PATH "' " + arguments + " >'" + output.string() + "' 2>'" +
                                errors.string() + "' </dev/null";
    const int status = std::system(command.c_str());
    ToolRun run;
    run.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    for (auto [path, text] : {std::pair{output, &run.output}, std::pair{errors, &run.errors}}) {
        std::ifstream in(path, std::ios::binary);
        text->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        fs::remove(path);
    }
    return run;
}

// A product that must ship a key publishes it when --allow-key-file names it,
// each by name.
TEST_F(ManifestWriterTest, ToolPublishesTheKeyFilesItIsAllowedTo)
{
    const KeyForms keys = MakeKeyForms();
    Put(u8"Product/KVT.exe", "program");
    Put(u8"Product/Data/server.pem", keys.pem);
    Put(u8"Product/Data/client.p12", keys.pkcs12);
    const std::string product = " '" + (root_ / "Product").string() + "'";
    const fs::path scratch = root_ / "run";
    const struct {
        std::string allowed;
        int code;
        std::string said;  // on standard error
    } cases[] = {
        {"", 1, "holds a private key"},
        {"--allow-key-file Data/server.pem", 1, "client.p12\" holds a private key"},
        {"--allow-key-file Data/server.pem --allow-key-file Data/client.p12", 0, ""},
        {"--allow-key-file Data/server.pem --allow-key-file Data/client.p12 --allow-key-file Data/other.pem", 1,
         "\"Data/other.pem\""},
    };
    for (const auto& c : cases) {
        fs::remove_all(root_ / "Product" / "Resources");
        const ToolRun run = RunTool("--key KVT " + c.allowed + product, scratch);
        EXPECT_EQ(run.code, c.code) << c.allowed << ": " << run.errors;
        EXPECT_NE(run.errors.find(c.said), std::string::npos) << c.allowed << ": " << run.errors;
        EXPECT_EQ(fs::exists(root_ / "Product" / "Resources" / "KVT.ini"), c.code == 0) << c.allowed;
    }
}

// Symbolic links: one to a file inside the folder publishes that file's
// content under the link's name; one to a folder is skipped, and named; one
// that leads out of the folder, or nowhere, is refused, naming them all.
TEST_F(ManifestWriterTest, ToolPublishesLinksInsideTheFolderOnly)
{
    const fs::path product = root_ / "Product";
    Put(u8"Product/KVT.exe", "program");
    Put(u8"Product/Data/a.txt", "text");
    Put(u8"outside/password", "secret");
    struct Link {
        std::u8string name;  // in the product folder
        fs::path target;
    };
    const struct {
        std::vector<Link> links;
        int code;
        std::vector<std::string> named;     // on standard error
        std::vector<std::string> expected;  // the entries besides the manifest's and KVT.exe's, when published
    } cases[] = {
        {{{u8"Data/b.txt", "a.txt"}, {u8"Data/Справка.txt", product / "Data" / "a.txt"}},
         0,
         {},
         {"Data\\a.txt", "Data\\b.txt", "Data\\Справка.txt"}},
        {{{u8"Docs", "Data"}, {u8"Data/Again", ".."}}, 0, {"\"Docs\"", "\"Data/Again\""}, {"Data\\a.txt"}},
        {{{u8"secret.txt", root_ / "outside" / "password"}}, 1, {"\"secret.txt\""}, {}},
        {{{u8"Data/gone.txt", "missing.txt"}, {u8"Outside", root_ / "outside"}, {u8"up.txt", "../outside/password"}},
         1,
         {"\"Data/gone.txt\"", "\"Outside\"", "\"up.txt\""},
         {}},
    };
    const fs::path scratch = root_ / "run";
    for (const auto& c : cases) {
        for (const Link& link : c.links)
            fs::create_symlink(link.target, product / fs::path(link.name));
        const ToolRun run = RunTool("--key KVT '" + product.string() + "'", scratch);
        const std::string first(c.links[0].name.begin(), c.links[0].name.end());
        EXPECT_EQ(run.code, c.code) << first << ": " << run.errors;
        for (const std::string& named : c.named)
            EXPECT_NE(run.errors.find(named), std::string::npos) << run.errors;
        if (c.code == 0) {
            std::vector<std::string> expected{"Resources\\KVT.ini"};
            expected.insert(expected.end(), c.expected.begin(), c.expected.end());
            expected.push_back("KVT.exe");
            EXPECT_EQ(ReadBack("KVT", product), expected) << first;
            // A linked file's own content and size.
            if (c.named.empty()) {
                EXPECT_NE(Read(product / "Resources" / "KVT.ini").find(HashOf("text") + " 4 Data\\b.txt\r\n"),
                          std::string::npos)
                    << Read(product / "Resources" / "KVT.ini");
            }
        } else {
            EXPECT_FALSE(fs::exists(product / "Resources" / "KVT.ini")) << first;
        }
        fs::remove_all(product / "Resources");
        for (const Link& link : c.links)
            fs::remove(product / fs::path(link.name));
    }
}

// A manifest larger than installers accept is refused, saying its size and
// the limit: long names, so that a few thousand files reach it.
TEST_F(ManifestWriterTest, ManifestLargerThanAnInstallerAcceptsIsRefused)
{
    std::u8string folder;
    for (int level = 0; level < 15; ++level)
        folder += std::u8string(250, static_cast<char8_t>(u8'a' + level)) + u8"/";
    const std::size_t entry = folder.size() + 5;  // "f0000" after it
    // Each file: its line of the file list and its line of hashes.
    const std::size_t perFile = (entry + 2) + (64 + 1 + 1 + 1 + entry + 2);
    const std::size_t files = static_cast<std::size_t>(kMaxManifestBytes) / perFile + 1;
    fs::create_directories(root_ / fs::path(folder));
    for (std::size_t i = 0; i < files; ++i) {
        const std::string number = std::to_string(10000 + i);  // five digits for fewer than 90000
        std::ofstream(root_ / fs::path(folder) / ("f" + number.substr(number.size() - 4))) << 'x';
    }
    try {
        PublishManifest(root_, "KVT");
        ADD_FAILURE() << "published";
    } catch (const PublishError& error) {
        EXPECT_NE(std::string(error.what()).find(std::to_string(kMaxManifestBytes)), std::string::npos) << error.what();
    }
    EXPECT_FALSE(fs::exists(root_ / "Resources" / "KVT.ini"));
}

TEST_F(ManifestWriterTest, NewKeyPairGoesIntoNewFilesOnly)
{
    const fs::path privateKey = root_ / "keys" / "maker.pem";
    fs::create_directories(privateKey.parent_path());

    const KeyFiles files = WriteNewKeyPair(privateKey);

    EXPECT_EQ(files.privateKey, privateKey);
    EXPECT_EQ(files.publicKey, root_ / "keys" / "maker.pub.pem");
    struct stat facts {};
    ASSERT_EQ(stat(privateKey.c_str(), &facts), 0);
    EXPECT_EQ(facts.st_mode & 0777, 0600u);
    const std::string privatePem = Read(privateKey);
    EXPECT_EQ(PublicKeyOf(privatePem), Read(files.publicKey));
    EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(privateKey.parent_path()), {}).size(), 2u);

    // An existing private or public key file is never overwritten.
    EXPECT_THROW(WriteNewKeyPair(privateKey), SigningError);
    EXPECT_EQ(Read(privateKey), privatePem);
    fs::remove(privateKey);
    EXPECT_THROW(WriteNewKeyPair(privateKey), SigningError);
    EXPECT_FALSE(fs::exists(privateKey));
}

TEST_F(ManifestWriterTest, NewKeyPairMakesMissingFoldersForItsOwnerOnly)
{
    const fs::path privateKey = root_ / "keys" / "product" / "maker.pem";
    fs::permissions(root_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);

    const KeyFiles files = WriteNewKeyPair(privateKey);

    EXPECT_TRUE(fs::is_regular_file(files.privateKey));
    EXPECT_TRUE(fs::is_regular_file(files.publicKey));
    for (const fs::path& folder : {root_ / "keys", root_ / "keys" / "product"}) {
        struct stat facts {};
        ASSERT_EQ(stat(folder.c_str(), &facts), 0) << folder;
        EXPECT_EQ(facts.st_mode & 07777, 0700u) << folder;
    }
    // A folder that was there is left as it was.
    EXPECT_EQ(fs::status(root_).permissions(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
}

// The tool's exit codes: 0 for a job done and for --help (the usage on
// standard output), 2 for a command it cannot read, 1 for a job it refuses.
TEST_F(ManifestWriterTest, ToolExitCodes)
{
    struct Case {
        std::string arguments;
        int code;
        std::string output;  // a text standard output holds
    };
    Put(u8"Product/KVT.exe");
    const std::string product = "'" + (root_ / "Product").string() + "'";
    const KeyFiles keys = WriteNewKeyPair(root_ / "keys" / "maker.pem");
    const std::string publicKey = "'" + keys.publicKey.string() + "'";
    const std::string privateKey = "'" + keys.privateKey.string() + "'";
    const Case cases[] = {
        {"--help", 0, "usage: publish-manifest"},
        {"-h", 0, "usage: publish-manifest"},
        {"--key KVT " + product, 0, "KVT.ini"},
        {"--new-key '" + (root_ / "new" / "keys" / "maker.pem").string() + "'", 0, "private key:"},
        {"", 2, ""},
        {"--unknown " + product, 2, ""},
        {"--key", 2, ""},
        {"--expires 30 --key KVT " + product, 0, "KVT.ini"},
        {"--expires 0 " + product, 2, ""},
        {"--expires 36501 " + product, 2, ""},
        {"--expires 1.5 " + product, 2, ""},
        {"--expires -1 " + product, 2, ""},
        {"--expires 3 --new-key '" + (root_ / "other.pem").string() + "'", 2, ""},
        // An option given twice is a mistake, not the last one's value.
        {"--key KVT --key Other " + product, 2, ""},
        {"--expires 3 --expires 4 " + product, 2, ""},
        {"--sign-passphrase-file '" + (root_ / "pass").string() + "' " + product, 2, ""},
        {"--key KVT '" + (root_ / "missing").string() + "'", 1, ""},
        {"--fingerprint " + publicKey, 0, PublicKeyFingerprint(ReadKeyFile(keys.publicKey)) + "\n"},
        {"--fingerprint " + privateKey, 1, ""},
        {"--fingerprint " + publicKey + " " + product, 2, ""},
        {"--sign " + privateKey + " --retire-key " + privateKey + " " + product, 1, ""},
        {"--sign " + privateKey + " --retire-key " + publicKey + " " + product, 1, ""},
        {"--retire-key " + publicKey + " " + product, 2, ""},
        {"--number-after 20270102030405 --key KVT " + product, 0, "KVT.ini"},
        {"--number-after 2027010203040 " + product, 2, ""},
        {"--number-after 20270230030405 " + product, 2, ""},
        {"--force " + product, 2, ""},
        {"--number-after 99991231235959 --force " + product, 1, ""},
        {"--number-after 99991231235959 " + product, 1, ""},
        // --key names the product to publish, and goes with nothing else.
        {"--key KVT --new-key '" + (root_ / "keyed.pem").string() + "'", 2, ""},
        {"--key KVT --fingerprint " + publicKey, 2, ""},
        // --keep: publications kept in the store, at least the new one.
        {"--keep 1 --key KVT " + product, 0, "KVT.ini"},
        {"--keep 0 " + product, 2, ""},
        {"--keep -1 " + product, 2, ""},
        {"--keep three " + product, 2, ""},
        {"--keep 2 --new-key '" + (root_ / "kept.pem").string() + "'", 2, ""},
        // --previous: an earlier publication's folder, with its manifest.
        {"--previous '" + (root_ / "missing").string() + "' --key KVT " + product, 1, ""},
        {"--previous " + product + " --previous " + product + " --key KVT " + product, 0, "KVT.ini"},
        {"--previous", 2, ""},
    };
    const fs::path output = root_.parent_path() / (root_.filename().string() + ".out");
    for (const Case& c : cases) {
        const std::string command = "'" PUBLISH_MANIFEST_PATH "' " + c.arguments + " >'" + output.string() +
                                    "' 2>/dev/null";
        const int status = std::system(command.c_str());
        const std::string printed = Read(output);
        fs::remove(output);
        ASSERT_TRUE(WIFEXITED(status)) << c.arguments;
        EXPECT_EQ(WEXITSTATUS(status), c.code) << c.arguments;
        EXPECT_NE(printed.find(c.output), std::string::npos) << c.arguments << ": " << printed;
    }
}

TEST(PublicKeyPathForTest, Table)
{
    EXPECT_EQ(PublicKeyPathFor("keys/maker.pem"), fs::path("keys/maker.pub.pem"));
    EXPECT_EQ(PublicKeyPathFor("maker.key"), fs::path("maker.key.pub.pem"));
    EXPECT_EQ(PublicKeyPathFor("/home/m/signing"), fs::path("/home/m/signing.pub.pem"));
}

}  // namespace
}  // namespace installer
