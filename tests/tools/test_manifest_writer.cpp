// The publishing tool's manifest, read back the way the installer reads it.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "codepage.h"
#include "file_system.h"
#include "manifest.h"
#include "manifest_writer.h"
#include "string_list.h"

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
    std::vector<std::string> ReadBack(const std::string& key) const
    {
        LocalFileSystem files;
        StringList lines;
        lines.LoadFromFile(files, FromUtf8((root_ / "Resources" / (key + ".ini")).string()));
        StringList section;
        ReadIniSection(lines, section, NarrowString("UpdateFiles"));
        std::vector<std::string> entries;
        for (int i = 0; i < section.Count(); ++i)
            entries.push_back(ToUtf8(section[i]));
        return entries;
    }

    fs::path root_;
};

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
    LocalFileSystem files;
    StringList lines;
    lines.LoadFromFile(files, NarrowString(written.string()));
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
    for (const Case& c : {Case{u8"日本語.txt", true}, Case{u8"a\\b.txt", true},
                          Case{u8"Data/€uro/ok.txt", false},  // the euro sign is in the code page
                          // A line that begins with '[' ends the section; a line
                          // break splits the entry in two.
                          Case{u8"[Other].txt", true}, Case{u8"[Data]/a.txt", true}, Case{u8"a\rb.txt", true},
                          Case{u8"Data/a\nb.txt", true},
                          Case{u8"Data/[x].txt", false}, Case{u8" [x].txt", false}}) {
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

TEST_F(ManifestWriterTest, KeyIsCodePageTextLikeEveryName)
{
    Put(u8"Тест.exe");
    // The second run finds the first run's manifest and lists it once, as its own entry.
    for (int run = 0; run < 2; ++run) {
        PublishManifest(root_, "Тест");
        EXPECT_EQ(ReadBack("Тест"), (std::vector<std::string>{"Resources\\Тест.ini", "Тест.exe"})) << run;
    }
    LocalFileSystem files;
    StringList lines;
    lines.LoadFromFile(files, Ansi((root_ / "Resources" / "Тест.ini").string()));
    StringList section;
    ReadIniSection(lines, section, NarrowString("UpdateFiles"));
    EXPECT_TRUE(IsManifestOwnEntry(section[0], Ansi("Тест")));
    EXPECT_THROW(CollectEntries(root_, "日本"), PublishError);
}

TEST_F(ManifestWriterTest, FolderWithNothingButTheManifestIsRefused)
{
    EXPECT_THROW(CollectEntries(root_, "KVT"), PublishError);
    Put(u8"Resources/KVT.ini", "stale manifest");
    EXPECT_THROW(PublishManifest(root_, "KVT"), PublishError);
}

// The tool itself: a refused folder gives a message that names the file, an
// exit code other than 0, and no manifest.
TEST_F(ManifestWriterTest, ToolRefusesWithAMessageAndWritesNoManifest)
{
    struct Case {
        std::u8string name;  // empty: the folder holds nothing
        std::string named;   // what the message must show
    };
    for (const Case& c : {Case{u8"[Other].txt", "[Other].txt"}, Case{u8"Data/a\nb.txt", "Data/a\\nb.txt"},
                          Case{u8"日本語.txt", "日本語.txt"}, Case{u8"", root_.string()}}) {
        fs::remove_all(root_);
        fs::create_directories(root_);
        if (!c.name.empty()) {
            Put(u8"KVT.exe");
            Put(c.name);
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

}  // namespace
}  // namespace installer
