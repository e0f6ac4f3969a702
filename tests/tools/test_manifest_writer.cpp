// The publishing tool's manifest, read back the way the installer reads it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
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
                          Case{u8"Data/€uro/ok.txt", false}}) {  // the euro sign is in the code page
        fs::remove_all(root_);
        Put(u8"KVT.exe");
        Put(c.name);
        const std::string name(c.name.begin(), c.name.end());
        if (c.refused)
            EXPECT_THROW(CollectEntries(root_, "KVT"), PublishError) << name;
        else
            EXPECT_NO_THROW(CollectEntries(root_, "KVT")) << name;
    }
    EXPECT_THROW(CollectEntries(root_ / "missing", "KVT"), PublishError);
}

}  // namespace
}  // namespace installer
