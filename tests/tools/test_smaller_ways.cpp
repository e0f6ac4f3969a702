// The store's smaller ways to a content: compressed copies, a dictionary and
// patches from earlier publications, read back from the manifest by a reader
// of the test's own and decoded with libzstd as an installer would.
#include "tools/content_store.h"
#include "tools/manifest_writer.h"
#include "tools/smaller_ways.h"

#include "engine/date_time.h"
#include "engine/manifest.h"
#include "engine/server_layout.h"
#include "engine/sha256.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>
#include <zstd.h>

namespace installer {
namespace {
namespace fs = std::filesystem;

std::string HashOf(const std::string& bytes)
{
    Sha256 hash;
    hash.Update(bytes);
    return hash.HexDigest();
}

std::string Read(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Words from a small vocabulary: text that compresses.
std::string Text(unsigned seed, std::size_t size)
{
    static const char* const kWords[] = {"install", "folder", "manifest", "file", "server", "update",   "product",
                                         "the",     "a",      "of",       "and",  "window", "signature"};
    std::mt19937 random(seed);
    std::string text;
    while (text.size() < size)
        text += std::string(kWords[random() % std::size(kWords)]) + (random() % 9 == 0 ? ".\n" : " ");
    text.resize(size);
    return text;
}

std::string Noise(unsigned seed, std::size_t size)
{
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes)
        c = static_cast<char>(random());
    return bytes;
}

// The lines of the smaller ways' sections as fields, by section, the hashes
// of the file-checks section, and the order of every section header.
struct Sections {
    std::vector<std::string> order;
    std::map<std::string, std::vector<std::vector<std::string>>> lines;
    // A section's lines; none for a section that is not there.
    const std::vector<std::vector<std::string>>& Lines(const std::string& name) const
    {
        static const std::vector<std::vector<std::string>> kNone;
        const auto found = lines.find(name);
        return found == lines.end() ? kNone : found->second;
    }
};

Sections ReadSections(const std::string& manifest)
{
    Sections sections;
    std::string current;
    std::istringstream text(manifest);
    for (std::string line; std::getline(text, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty() && line.front() == '[') {
            current = line.substr(1, line.size() - 2);
            sections.order.push_back(current);
            continue;
        }
        if (current == "UpdateFileHashes") {
            sections.lines[current].push_back({line.substr(0, 64)});
            continue;
        }
        if (current != "UpdateCompressed" && current != "UpdatePatches" && current != "UpdateDictionary")
            continue;
        std::vector<std::string> fields;
        std::istringstream words(line);
        for (std::string word; words >> word;)
            fields.push_back(word);
        sections.lines[current].push_back(fields);
    }
    return sections;
}

// The installer's window limit: the smallest log from 10 that covers bytes.
int WindowLog(std::int64_t bytes)
{
    int log = 10;
    while ((std::int64_t{1} << log) < bytes)
        ++log;
    return log;
}

// A frame decoded as the installer decodes one: the window limited to what
// the listed sizes need, the output to the listed size and one byte more.
std::optional<std::string> Decode(const std::string& frame, std::int64_t size, const std::string& dictionary = {},
                                  const std::string& base = {})
{
    const std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)> context(ZSTD_createDCtx(), &ZSTD_freeDCtx);
    ZSTD_DCtx* dctx = context.get();
    if (ZSTD_isError(ZSTD_DCtx_setParameter(dctx, ZSTD_d_windowLogMax,
                                            WindowLog(size + static_cast<std::int64_t>(base.size())))))
        return std::nullopt;
    if (!dictionary.empty() && ZSTD_isError(ZSTD_DCtx_loadDictionary(dctx, dictionary.data(), dictionary.size())))
        return std::nullopt;
    if (!base.empty() && ZSTD_isError(ZSTD_DCtx_refPrefix(dctx, base.data(), base.size())))
        return std::nullopt;
    std::string out(static_cast<std::size_t>(size) + 1, '\0');
    ZSTD_inBuffer in{frame.data(), frame.size(), 0};
    ZSTD_outBuffer output{out.data(), out.size(), 0};
    while (in.pos < in.size && output.pos < output.size) {
        if (ZSTD_isError(ZSTD_decompressStream(dctx, &output, &in)))
            return std::nullopt;
    }
    out.resize(output.pos);
    return out;
}

class SmallerWaysTest : public ::testing::Test {
protected:
    SmallerWaysTest()
    {
        root_ = fs::temp_directory_path() / ("smaller-ways-" + std::to_string(std::random_device{}()));
        fs::create_directories(root_);
    }
    ~SmallerWaysTest() override
    {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }

    void Put(const fs::path& folder, const std::string& relative, const std::string& content)
    {
        const fs::path path = root_ / folder / relative;
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    }

    // Publishes the folder at 2027-01-02 03:04:05 plus hours.
    std::string Publish(const fs::path& folder, int hours, std::vector<fs::path> previous = {},
                        std::vector<std::string>* told = nullptr)
    {
        PublicationOptions options;
        options.now = EncodeDateTime(2027, 1, 2, 3, 4, 5, 0) + hours / 24.0;
        for (fs::path& earlier : previous)
            earlier = root_ / earlier;
        options.previous = previous;
        if (told != nullptr)
            options.notice = [told](const std::string& message) { told->push_back(message); };
        return Read(PublishManifest(root_ / folder, "KVT", {}, options));
    }

    // An object of the folder's store, checked to be named by its own SHA-256.
    std::string Object(const fs::path& folder, const std::string& sha256, const char* suffix)
    {
        const std::string bytes = Read(StoreObjectFile(root_ / folder / ".store", sha256, suffix));
        EXPECT_EQ(HashOf(bytes), sha256) << suffix;
        return bytes;
    }

    fs::path root_;
};

// Every content gets a copy when it makes it smaller, listed once by content
// in its section between the store's and the publication's, named by its own
// hash and decoding to the file with the installer's limits.
TEST_F(SmallerWaysTest, CopiesAreListedOnceAndDecodeToTheirFiles)
{
    const std::map<std::string, std::string> files{
        {"KVT.exe", Text(1, 300'000)},
        {"Data/same.txt", Text(2, 5'000)},
        {"Data/again.txt", Text(2, 5'000)},    // one content, one line
        {"Data/noise.bin", Noise(3, 50'000)},  // no copy: it makes nothing smaller
        {"Data/one.txt", "x"},
        {"Data/large.txt", Text(4, 3'000'000)},
    };
    for (const auto& [name, content] : files)
        Put("Product", name, content);

    const std::string manifest = Publish("Product", 0);

    const Sections sections = ReadSections(manifest);
    EXPECT_EQ(sections.order, (std::vector<std::string>{"UpdateFiles", "UpdateFileHashes", "UpdateStore",
                                                        "UpdateCompressed", "Publication"}));
    std::map<std::string, std::vector<std::string>> copies;
    for (const std::vector<std::string>& line : sections.Lines("UpdateCompressed")) {
        ASSERT_EQ(line.size(), 4u);
        EXPECT_TRUE(copies.emplace(line[0], line).second) << "listed twice: " << line[0];
    }
    for (const auto& [name, content] : files) {
        const auto copy = copies.find(HashOf(content));
        if (name == "Data/noise.bin" || name == "Data/one.txt") {
            EXPECT_EQ(copy, copies.end()) << name;
            continue;
        }
        ASSERT_NE(copy, copies.end()) << name;
        const std::vector<std::string>& line = copy->second;
        EXPECT_EQ(line[3], "0") << name;
        const std::string frame = Object("Product", line[1], kStoreCopySuffix);
        EXPECT_EQ(std::to_string(frame.size()), line[2]) << name;
        EXPECT_LT(frame.size(), content.size()) << name;
        EXPECT_EQ(Decode(frame, static_cast<std::int64_t>(content.size())), content) << name;
    }
    EXPECT_EQ(copies.size(), 3u);
    // The installer's reader takes the manifest as before.
    ManifestReader reader(manifest, NarrowString("KVT"), true);
    EXPECT_TRUE(reader.Usable());
}

// A product of many small files gets a dictionary trained on them when it
// saves more than its size; each copy made with it says so and decodes with
// it. Few files, or files the dictionary does not help, get none.
TEST_F(SmallerWaysTest, ManySmallFilesShareADictionaryWhenItPays)
{
    // Records that share a notice, their framing and field names, as a
    // product's settings or pages do.
    const std::string notice = Text(42, 2'000);
    const auto record = [&](unsigned seed) {
        std::mt19937 random(seed);
        std::string text = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<!--" + notice + "-->\n<settings>\n";
        for (int i = 0; i < 40; ++i)
            text += "  <entry name=\"option" + std::to_string(random() % 1000) + "\" value=\"" +
                    std::to_string(random()) + "\" kind=\"number\" scope=\"machine\"/>\n";
        return text + "</settings>\n";
    };
    const struct {
        const char* name;
        std::size_t files;
        bool noise;
        bool dictionary;
    } cases[] = {
        {"many small records", 200, false, true},
        {"too few", 20, false, false},
        {"many small files of noise", 100, true, false},
    };
    for (const auto& c : cases) {
        fs::remove_all(root_);
        std::map<std::string, std::string> files;
        for (std::size_t i = 0; i < c.files; ++i)
            files["Data/r" + std::to_string(i) + ".xml"] = c.noise ? Noise(static_cast<unsigned>(i), 2'000)
                                                                   : record(static_cast<unsigned>(i));
        files["KVT.exe"] = Text(9, 400'000);  // large: never with the dictionary
        for (const auto& [name, content] : files)
            Put("Product", name, content);

        const Sections sections = ReadSections(Publish("Product", 0));

        const auto dictionaryLines = sections.lines.find("UpdateDictionary");
        ASSERT_EQ(dictionaryLines != sections.lines.end(), c.dictionary) << c.name;
        std::string dictionary;
        std::int64_t total = 0;
        int withDictionary = 0;
        if (c.dictionary) {
            ASSERT_EQ(dictionaryLines->second.size(), 1u);
            const std::vector<std::string>& line = dictionaryLines->second[0];
            ASSERT_EQ(line.size(), 2u);
            dictionary = Object("Product", line[0], kStoreDictionarySuffix);
            EXPECT_EQ(std::to_string(dictionary.size()), line[1]);
            total += static_cast<std::int64_t>(dictionary.size());
        }
        std::map<std::string, const std::string*> byHash;
        for (const auto& [name, content] : files)
            byHash[HashOf(content)] = &content;
        for (const std::vector<std::string>& line : sections.Lines("UpdateCompressed")) {
            const std::string& content = *byHash.at(line[0]);
            const bool flagged = line[3] == "1";
            withDictionary += flagged ? 1 : 0;
            const std::string frame = Object("Product", line[1], kStoreCopySuffix);
            total += static_cast<std::int64_t>(frame.size());
            EXPECT_EQ(Decode(frame, static_cast<std::int64_t>(content.size()), flagged ? dictionary : std::string()), content)
                << c.name << ": " << line[0];
            if (flagged) {
                EXPECT_EQ(Decode(frame, static_cast<std::int64_t>(content.size())), std::nullopt) << c.name;
            }
        }
        EXPECT_EQ(withDictionary > 0, c.dictionary) << c.name;
        if (c.dictionary) {
            EXPECT_LT(withDictionary, static_cast<int>(files.size()));  // KVT.exe's copy is made without
            // The dictionary and its copies together weigh less than the
            // files, each by its smallest other way.
            std::int64_t without = 0;
            for (const auto& [name, content] : files)
                without += static_cast<std::int64_t>(content.size());
            EXPECT_LT(total, without);
        }
    }
}

// Patches from earlier publications as served: one for each changed file,
// kept only when smaller than the other ways to it, decoding with the
// earlier content as its base.
TEST_F(SmallerWaysTest, PatchesFromEarlierPublicationsDecodeFromTheirBases)
{
    std::string edited = Noise(1, 1'000'000);
    edited.replace(400'000, 100, Noise(2, 100));
    const struct {
        std::string name;
        std::string first;   // in v1
        std::string second;  // in v2; the file changed
        std::string third;   // in v3
        bool patched;        // from each earlier publication it changed since
    } files[] = {
        {"Data/noise.bin", Noise(1, 1'000'000), edited, edited, true},
        {"Data/text.txt", Text(3, 200'000), Text(3, 200'000) + "more", Text(3, 100'000) + Text(5, 100'000), true},
        {"Data/tiny.txt", "abc", "xyz", "xyw", false},                          // a patch no smaller than the file
        {"KVT.exe", Text(7, 10'000), Text(7, 10'000), Text(7, 10'000), false},  // unchanged
    };
    for (const auto& file : files) {
        Put("v1", file.name, file.first);
        Put("v2", file.name, file.second);
        Put("v3", file.name, file.third);
    }
    Put("v3", "Data/new.txt", Text(8, 50'000));  // nothing to patch from
    Publish("v1", 0);
    Publish("v2", 1);

    const std::string manifest = Publish("v3", 2, {"v1", "v2"});

    const Sections sections = ReadSections(manifest);
    EXPECT_EQ(sections.order.back(), "Publication");
    EXPECT_EQ(sections.order[sections.order.size() - 2], "UpdatePatches");
    std::map<std::string, std::int64_t> costs;  // a content's copy, when it has one
    for (const std::vector<std::string>& line : sections.Lines("UpdateCompressed"))
        costs[line[0]] = std::stoll(line[2]);
    std::set<std::pair<std::string, std::string>> listed;
    for (const std::vector<std::string>& line : sections.Lines("UpdatePatches")) {
        ASSERT_EQ(line.size(), 4u);
        EXPECT_TRUE(listed.emplace(line[0], line[1]).second) << "listed twice";
    }
    std::size_t expected = 0;
    for (const auto& file : files) {
        for (const std::string* base : {&file.first, &file.second}) {
            const bool changed = *base != file.third;
            const auto line = std::find_if(
                sections.Lines("UpdatePatches").begin(), sections.Lines("UpdatePatches").end(),
                [&](const std::vector<std::string>& l) { return l[0] == HashOf(file.third) && l[1] == HashOf(*base); });
            const bool found = line != sections.Lines("UpdatePatches").end();
            EXPECT_EQ(found, changed && file.patched) << file.name;
            if (!found)
                continue;
            ++expected;
            const std::string patch = Object("v3", (*line)[2], kStorePatchSuffix);
            EXPECT_EQ(std::to_string(patch.size()), (*line)[3]);
            const auto copy = costs.find(HashOf(file.third));
            EXPECT_LT(static_cast<std::int64_t>(patch.size()),
                      copy == costs.end() ? static_cast<std::int64_t>(file.third.size()) : copy->second)
                << file.name;
            EXPECT_EQ(Decode(patch, static_cast<std::int64_t>(file.third.size()), {}, *base), file.third) << file.name;
        }
    }
    EXPECT_EQ(listed.size(), expected);
}

// An earlier publication whose files are not what its manifest lists is
// refused, naming the file, and nothing is written.
TEST_F(SmallerWaysTest, RefusesAnEarlierPublicationThatIsNotAsPublished)
{
    const struct {
        const char* name;
        std::string file;     // changed or removed in v1 after publishing
        std::string content;  // empty: removed
        std::string named;    // in the message
    } cases[] = {
        {"a changed file", "Data/a.txt", "changed", "Data/a.txt"},
        {"a file of another size", "KVT.exe", "program and more", "KVT.exe"},
        {"a removed file", "Data/a.txt", "", "Data/a.txt"},
        {"no manifest", "Resources/KVT.ini", "", "Resources/KVT.ini"},
        {"a manifest no installer takes", "Resources/KVT.ini", "[UpdateFiles]\r\nKVT.exe\r\n", "Resources/KVT.ini"},
    };
    for (const auto& c : cases) {
        fs::remove_all(root_);
        Put("v1", "KVT.exe", "program");
        Put("v1", "Data/a.txt", "text");
        Publish("v1", 0);
        Put("v2", "KVT.exe", "program 2");
        if (c.content.empty())
            fs::remove(root_ / "v1" / c.file);
        else
            Put("v1", c.file, c.content);
        try {
            Publish("v2", 1, {"v1"});
            ADD_FAILURE() << c.name << ": published";
        } catch (const PublishError& error) {
            EXPECT_NE(std::string(error.what()).find((root_ / "v1" / c.named).string()), std::string::npos)
                << error.what();
        }
        EXPECT_FALSE(fs::exists(root_ / "v2" / "Resources")) << c.name;
        EXPECT_FALSE(fs::exists(root_ / "v2" / ".store")) << c.name;
    }
}

// Over four publications, each with a patch from the one before: the store
// holds exactly what the kept publications name, copies and patches of the
// dropped ones gone.
TEST_F(SmallerWaysTest, PruningCoversCopiesAndPatches)
{
    std::vector<std::string> manifests;
    for (int release = 1; release <= 4; ++release) {
        const std::string folder = "v" + std::to_string(release);
        Put(folder, "KVT.exe", Text(10, 100'000) + std::to_string(release));
        Put(folder, "Data/same.txt", Text(11, 20'000));
        std::vector<fs::path> previous;
        if (release > 1)
            previous.push_back("v" + std::to_string(release - 1));
        // One product folder published over, as a maker does: the release
        // copied into it.
        if (release > 1) {
            fs::remove_all(root_ / "product" / "KVT.exe");
            fs::copy_file(root_ / folder / "KVT.exe", root_ / "product" / "KVT.exe");
        } else {
            fs::create_directories(root_ / "product" / "Data");
            fs::copy_file(root_ / folder / "KVT.exe", root_ / "product" / "KVT.exe");
            fs::copy_file(root_ / folder / "Data" / "same.txt", root_ / "product" / "Data" / "same.txt");
        }
        Publish(folder, release, {});  // the earlier publication as served
        manifests.push_back(Publish("product", release, previous));
    }
    const Sections last = ReadSections(manifests.back());
    EXPECT_EQ(last.Lines("UpdatePatches").size(), 1u);
    std::set<std::string> expected;
    for (std::size_t kept = 1; kept < manifests.size(); ++kept) {
        const std::set<std::string> named = *NamedObjects(manifests[kept]);
        expected.insert(named.begin(), named.end());
        expected.insert("publications/" + std::to_string(ReadPublication(manifests[kept])->number) + ".ini");
    }
    const std::set<std::string> first = *NamedObjects(manifests.front());
    std::set<std::string> files;
    for (const fs::directory_entry& item : fs::recursive_directory_iterator(root_ / "product" / ".store")) {
        if (item.is_regular_file())
            files.insert(item.path().lexically_relative(root_ / "product" / ".store").generic_string());
    }
    EXPECT_EQ(files, expected);
    // The first publication's own copy is gone; the one it shares stays.
    std::size_t gone = 0;
    for (const std::string& object : first)
        gone += files.count(object) == 0 ? 1 : 0;
    EXPECT_EQ(gone, 2u);  // its KVT.exe and that file's copy
}

// Patches that would take the manifest past what installers accept are left
// out, the oldest publication's first, and the maker is told: long names,
// so that two thousand files near the limit, and two patches for each file.
TEST_F(SmallerWaysTest, LeavesOutTheOldestPatchesPastTheManifestLimit)
{
    // Each file takes 2 * 4013 + 74 bytes of the manifest and each patch line
    // 199 or 200: the patches of one publication fit, those of two do not.
    std::string folder;
    for (int level = 0; level < 15; ++level)
        folder += std::string(250, static_cast<char>('a' + level)) + "/";
    const int files = 2000;
    for (int i = 0; i < files; ++i) {
        const std::string number = std::to_string(10000 + i).substr(1);
        const std::string name = folder + std::string(244, 'n') + number;
        std::string content = Noise(static_cast<unsigned>(i), 4096);
        Put("v1", name, content);
        content[100] ^= 1;
        Put("v2", name, content);
        content[3000] ^= 1;
        Put("v3", name, content);
    }
    Publish("v1", 0);
    Publish("v2", 1);
    std::vector<std::string> told;

    const std::string manifest = Publish("v3", 2, {"v1", "v2"}, &told);

    EXPECT_LE(manifest.size(), static_cast<std::size_t>(kMaxManifestBytes));
    std::map<std::string, std::string> publicationOf;  // a content's
    for (const char* earlier : {"v1", "v2"}) {
        const Sections listed = ReadSections(Read(root_ / earlier / "Resources" / "KVT.ini"));
        for (const std::vector<std::string>& line : listed.Lines("UpdateFileHashes"))
            publicationOf[line[0]] = earlier;
    }
    std::map<std::string, int> bases;  // patches by the publication of their base
    const Sections sections = ReadSections(manifest);
    for (const std::vector<std::string>& line : sections.Lines("UpdatePatches"))
        ++bases[publicationOf.count(line[1]) != 0 ? publicationOf[line[1]] : "?"];
    EXPECT_EQ(bases["v2"], files);
    EXPECT_GT(bases["v1"], 0);
    EXPECT_LT(bases["v1"], files);
    EXPECT_EQ(bases["?"], 0);
    // Said once, naming the publication (the store then prunes what was left out).
    std::vector<std::string> leftOut;
    std::copy_if(told.begin(), told.end(), std::back_inserter(leftOut),
                 [](const std::string& message) { return message.starts_with("left out"); });
    ASSERT_EQ(leftOut.size(), 1u);
    EXPECT_NE(leftOut[0].find((root_ / "v1").string() + "\""), std::string::npos) << leftOut[0];
    EXPECT_NE(leftOut[0].find(std::to_string(files - bases["v1"]) + " patch"), std::string::npos) << leftOut[0];
}

TEST(WindowLogForTest, Table)
{
    const struct {
        std::int64_t bytes;
        std::optional<int> log;
    } cases[] = {
        {1, 10},
        {1024, 10},
        {1025, 11},
        {std::int64_t{1} << 30, 30},
        {(std::int64_t{1} << 30) + 1, 31},
        {std::int64_t{1} << 31, 31},
        {(std::int64_t{1} << 31) + 1, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WindowLogFor(c.bytes), c.log) << c.bytes;
}

}  // namespace
}  // namespace installer
