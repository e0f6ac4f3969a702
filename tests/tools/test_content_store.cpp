// The content store the publishing tool writes beside the plain files: every
// content under its SHA-256, the kept publications, pruning to --keep.
#include "tools/content_store.h"
#include "tools/manifest_signing.h"
#include "tools/manifest_writer.h"

#include "engine/codepage.h"
#include "engine/date_time.h"
#include "engine/manifest.h"
#include "engine/server_layout.h"
#include "engine/sha256.h"
#include "engine/signature.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace installer {
namespace {
namespace fs = std::filesystem;

std::string HashOf(const std::string& bytes)
{
    Sha256 hash;
    hash.Update(bytes);
    return hash.HexDigest();
}

class ContentStoreTest : public ::testing::Test {
protected:
    ContentStoreTest()
    {
        root_ = fs::temp_directory_path() / ("content-store-" + std::to_string(std::random_device{}()));
        fs::create_directories(root_);
    }
    ~ContentStoreTest() override
    {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }

    void Put(const std::u8string& relative, const std::string& content)
    {
        const fs::path path = root_ / fs::path(relative);
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    }

    static std::string Read(const fs::path& path)
    {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    // Every file under the store, relative with '/'.
    std::set<std::string> StoreFiles() const
    {
        std::set<std::string> files;
        for (const fs::directory_entry& item : fs::recursive_directory_iterator(root_ / ".store")) {
            if (item.is_regular_file())
                files.insert(item.path().lexically_relative(root_ / ".store").generic_string());
        }
        return files;
    }

    // Publishes at 2027-01-02 03:04:05 plus hours.
    std::string Publish(int hours, const PublicationOptions& base = {}, const std::string& signingKey = {})
    {
        PublicationOptions options = base;
        options.now = EncodeDateTime(2027, 1, 2, 3, 4, 5, 0) + hours / 24.0;
        return Read(PublishManifest(root_, "KVT", signingKey, options));
    }

    fs::path root_;
};

// Every listed content lies in the store under its own SHA-256, once, as a
// copy that later edits of the plain file leave alone; the manifest names
// the store between the hashes (and modes) and the publication, and reads
// as before; the publication itself is kept there with its signature.
TEST_F(ContentStoreTest, WritesEveryContentAndThePublicationIntoTheStore)
{
    const KeyPair keys = NewKeyPair();
    const std::map<std::u8string, std::string> files{
        {u8"KVT.exe", "program"},
        {u8"Data/Справка.txt", "help"},
        {u8"Data/same.txt", "help"},  // one content, one object
        {u8"Data/.store/kept.txt", "a product folder of that name below the root"},
    };
    for (const auto& [name, content] : files)
        Put(name, content);
    fs::permissions(root_ / "KVT.exe", fs::perms::owner_exec, fs::perm_options::add);

    const std::string manifest = Publish(0, {}, keys.privatePem);

    const std::uint64_t number = ReadPublication(manifest)->number;
    std::set<std::string> expected{"publications/" + std::to_string(number) + ".ini",
                                   "publications/" + std::to_string(number) + ".ini.sig"};
    for (const auto& [name, content] : files) {
        const std::string sha = HashOf(content);
        expected.insert(sha.substr(0, 2) + "/" + sha);
        EXPECT_EQ(Read(root_ / ".store" / StoreObjectPath("", sha).substr(1)), content);
    }
    EXPECT_EQ(StoreFiles(), expected);
    const fs::path kept(StorePublicationPath((root_ / ".store").string(), number));
    EXPECT_EQ(Read(kept), manifest);
    EXPECT_EQ(Read(kept.string() + ".sig"), Read(SignaturePath(root_, "KVT")));
    EXPECT_TRUE(VerifySignature(keys.publicPem, manifest, Read(kept.string() + ".sig")));

    const std::size_t modes = manifest.find("\r\n[UpdateFileModes]\r\nKVT.exe\r\n");
    const std::size_t store = manifest.find("\r\n[UpdateStore]\r\nFolder=.store\r\n[Publication]\r\n");
    ASSERT_NE(modes, std::string::npos) << manifest;
    ASSERT_NE(store, std::string::npos) << manifest;
    EXPECT_LT(modes, store);
    // The installer's reader: the same entries, checks and modes.
    ManifestReader reader(manifest, NarrowString("KVT"), true);
    ASSERT_TRUE(reader.Usable());
    std::vector<std::string> entries;
    NarrowString entry;
    std::optional<FileCheck> check;
    while (reader.Next(entry, check)) {
        entries.push_back(ToUtf8(entry) + (check ? " " + check->sha256 : "") + (reader.IsExecutable(entry) ? " x" : ""));
    }
    EXPECT_EQ(entries,
              (std::vector<std::string>{"Resources\\KVT.ini",
                                        "Data\\.store\\kept.txt " + HashOf(files.at(u8"Data/.store/kept.txt")),
                                        "Data\\same.txt " + HashOf("help"), "Data\\Справка.txt " + HashOf("help"),
                                        "KVT.exe " + HashOf("program") + " x"}));

    // Written over in place (the same inode, as a copy over the folder
    // does): the store keeps what was published.
    const fs::path object = root_ / ".store" / StoreObjectPath("", HashOf("program")).substr(1);
    struct stat before {};
    ASSERT_EQ(stat(object.c_str(), &before), 0);
    std::ofstream(root_ / "KVT.exe", std::ios::binary | std::ios::in | std::ios::out) << "PROGRAM";
    EXPECT_EQ(Read(object), "program");
    // A present object of the right size is not written again.
    std::ofstream(root_ / "KVT.exe", std::ios::binary | std::ios::trunc) << "program";
    const std::string again = Publish(1);
    struct stat after {};
    ASSERT_EQ(stat(object.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(again.find("\n.store"), std::string::npos) << again;  // the root's store is no product file
    EXPECT_EQ(again.find(" .store"), std::string::npos) << again;
}

// The store is no product file; a name that Windows takes for it is refused.
TEST_F(ContentStoreTest, RefusesANameWindowsTakesForTheStore)
{
    struct Case {
        std::u8string file;
        std::string entry;  // empty: refused; "-": not listed
    };
    for (const Case& c :
         {Case{u8".STORE/x.txt", ""}, Case{u8".Store", ""}, Case{u8".store", ""}, Case{u8".store/x.txt", "-"},
          Case{u8"Data/.STORE", "Data\\.STORE"}, Case{u8".stored", ".stored"}}) {
        fs::remove_all(root_);
        Put(u8"KVT.exe", "program");
        Put(c.file, "content");
        const std::string name(c.file.begin(), c.file.end());
        if (!c.entry.empty()) {
            const std::vector<std::string> entries = CollectEntries(root_, "KVT");
            EXPECT_EQ(entries.size(), c.entry == "-" ? 2u : 3u) << name;
            EXPECT_EQ(std::count(entries.begin(), entries.end(), c.entry), c.entry == "-" ? 0 : 1) << name;
            continue;
        }
        try {
            PublishManifest(root_, "KVT");
            ADD_FAILURE() << name << ": published";
        } catch (const PublishError& error) {
            EXPECT_NE(std::string(error.what()).find("content store"), std::string::npos) << error.what();
            EXPECT_NE(std::string(error.what()).find("\"" + name.substr(0, name.find('/')) + "\""), std::string::npos)
                << error.what();
        }
        EXPECT_FALSE(fs::exists(root_ / "Resources" / "KVT.ini")) << name;
    }
}

// Four publications, one file changed each time: the store keeps what the
// last --keep publications name, and nothing else.
TEST_F(ContentStoreTest, PrunesToWhatTheKeptPublicationsName)
{
    for (const int keep : {3, 1}) {
        fs::remove_all(root_);
        Put(u8"Data/common.txt", "the same in every publication");
        std::vector<std::uint64_t> numbers;
        for (int release = 1; release <= 4; ++release) {
            Put(u8"KVT.exe", "program " + std::to_string(release));
            // Left over from a broken-off run: named by nothing.
            if (release == 4)
                Put(u8".store/00/" + std::u8string(64, u8'0'), "stray");
            PublicationOptions options;
            options.keep = keep;
            numbers.push_back(ReadPublication(Publish(release, options))->number);
        }
        std::set<std::string> expected{HashOf("the same in every publication").substr(0, 2) + "/" +
                                       HashOf("the same in every publication")};
        for (int release = 4; release > 4 - keep; --release) {
            const std::string sha = HashOf("program " + std::to_string(release));
            expected.insert(sha.substr(0, 2) + "/" + sha);
            expected.insert("publications/" + std::to_string(numbers[static_cast<std::size_t>(release - 1)]) + ".ini");
        }
        EXPECT_EQ(StoreFiles(), expected) << keep;
        // No folder left empty.
        for (const fs::directory_entry& item : fs::recursive_directory_iterator(root_ / ".store"))
            EXPECT_FALSE(item.is_directory() && fs::is_empty(item.path())) << item.path();
    }
}

// A kept publication that cannot be parsed: nothing is removed, and the
// maker is told which file stopped it.
TEST_F(ContentStoreTest, LeavesTheStoreAsItIsWhenAKeptPublicationCannotBeRead)
{
    const std::string a = HashOf("a");
    const std::string b = HashOf("b");
    const struct {
        const char* damage;
        std::string hashLine;  // in place of the first hash line, when given
        std::string section;   // added before the publication's
    } cases[] = {
        {"a malformed hash line", "not a hash 7 KVT.exe", ""},
        {"a copy line with a size of 0", "", "[UpdateCompressed]\r\n" + a + " " + b + " 0 0\r\n"},
        {"a copy line without its flag", "", "[UpdateCompressed]\r\n" + a + " " + b + " 5\r\n"},
        {"two dictionaries", "", "[UpdateDictionary]\r\n" + a + " 5\r\n" + b + " 5\r\n"},
        {"a patch line short of a hash", "", "[UpdatePatches]\r\n" + a + " " + b + " 5\r\n"},
        {"an upper-case hash", "", "[updatepatches]\r\n" + a + " " + b + " " + std::string(64, 'A') + " 5\r\n"},
    };
    for (const auto& c : cases) {
        fs::remove_all(root_);
        std::vector<std::uint64_t> numbers;
        for (int release = 1; release <= 3; ++release) {
            Put(u8"KVT.exe", "program " + std::to_string(release));
            numbers.push_back(ReadPublication(Publish(release))->number);
        }
        const fs::path second(StorePublicationPath((root_ / ".store").string(), numbers[1]));
        std::string damaged = Read(second);
        ASSERT_EQ(NamedObjects(damaged),
                  (std::set<std::string>{HashOf("program 2").substr(0, 2) + "/" + HashOf("program 2")}));
        damaged.insert(damaged.find("[Publication]"), c.section);
        if (!c.hashLine.empty())
            damaged.replace(damaged.find("[UpdateFileHashes]\r\n") + 20, 64 + 1 + 1 + 1, c.hashLine);
        std::ofstream(second, std::ios::binary | std::ios::trunc) << damaged;
        EXPECT_FALSE(NamedObjects(damaged)) << c.damage;

        const std::set<std::string> before = StoreFiles();
        std::vector<std::string> told;
        PublicationOptions options;
        options.notice = [&](const std::string& message) { told.push_back(message); };
        Put(u8"KVT.exe", "program 4");
        const std::uint64_t number = ReadPublication(Publish(4, options))->number;  // would drop the first
        std::set<std::string> expected = before;
        expected.insert(HashOf("program 4").substr(0, 2) + "/" + HashOf("program 4"));
        expected.insert("publications/" + std::to_string(number) + ".ini");
        EXPECT_EQ(StoreFiles(), expected) << c.damage;
        ASSERT_EQ(told.size(), 1u) << c.damage;
        EXPECT_NE(told[0].find(second.string()), std::string::npos) << told[0];
    }
}

}  // namespace
}  // namespace installer
