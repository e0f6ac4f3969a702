// The store's compressed copies and patches decoded on libzstd: fixtures
// made by make_zstd_fixtures as the publishing tool makes them, and frames
// written by hand for the limits.
#include "tests/support/disk_files.h"

#include "engine/content_decoder.h"
#include "engine/file_system.h"
#include "engine/narrow_string.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#ifndef _WIN32
#include <sys/resource.h>
#endif

#include "zstd_fixtures.inc"

namespace installer {
namespace {

namespace fs = std::filesystem;

template <std::size_t N>
std::string Bytes(const unsigned char (&array)[N])
{
    return std::string(reinterpret_cast<const char*>(array), N);
}

// Hands bytes on in pieces of the size given: frames split anywhere decode
// the same.
PieceSource InPieces(const std::string& bytes, std::size_t piece)
{
    return [&bytes, piece](const FileSystem::PieceSink& sink) {
        for (std::size_t at = 0; at < bytes.size(); at += piece) {
            if (!sink(std::string_view(bytes).substr(at, piece)))
                return false;
        }
        return true;
    };
}

struct Decoded {
    DecodeOutcome outcome;
    std::string content;
};

Decoded Decode(const std::string& object, const DecodeInputs& inputs, std::size_t piece = 1000)
{
    Decoded decoded{DecodeOutcome::kDone, {}};
    decoded.outcome = DecodeContent(InPieces(object, piece), inputs, [&](std::string_view bytes) {
                          decoded.content.append(bytes);
                          return true;
                      }).outcome;
    return decoded;
}

TEST(ZstdContentDecoder, DecodesCopiesAndPatchesAndRefusesWhatIsNotTheirContent)
{
    const std::string content = Bytes(kContent), base = Bytes(kBase), copy = Bytes(kCopy), patch = Bytes(kPatch);
    const std::string checkedPatch = Bytes(kCheckedPatch), small = Bytes(kSmall), dictionary = Bytes(kDictionary);
    const std::string dictionaryCopy = Bytes(kDictionaryCopy);
    const auto size = static_cast<std::int64_t>(content.size());
    // Another base of the same size: only a frame with a checksum tells.
    std::string otherBase = base;
    otherBase[otherBase.size() / 2] ^= 1;
    ASSERT_LT(patch.size(), copy.size());

    struct Case {
        const char* what;
        std::string object;
        DecodeInputs inputs;
        std::size_t piece;
        DecodeOutcome outcome;
        std::string content;  // when done
    };
    const Case cases[] = {
        {"copy", copy, {size, {}, {}}, 1000, DecodeOutcome::kDone, content},
        {"copy a byte at a time", copy, {size, {}, {}}, 1, DecodeOutcome::kDone, content},
        {"copy with the dictionary",
         dictionaryCopy,
         {std::int64_t(small.size()), dictionary, {}},
         64,
         DecodeOutcome::kDone,
         small},
        {"patch against its base", patch, {size, {}, base}, 100, DecodeOutcome::kDone, content},
        {"patch with a checksum", checkedPatch, {size, {}, base}, 100, DecodeOutcome::kDone, content},
        {"dictionary copy without it",
         dictionaryCopy,
         {std::int64_t(small.size()), {}, {}},
         64,
         DecodeOutcome::kCorrupt,
         {}},
        {"patch without a base", patch, {size, {}, {}}, 100, DecodeOutcome::kCorrupt, {}},
        {"patch against a short base",
         patch,
         {size, {}, std::string_view(base).substr(0, 100)},
         100,
         DecodeOutcome::kCorrupt,
         {}},
        {"checked patch against another base", checkedPatch, {size, {}, otherBase}, 100, DecodeOutcome::kCorrupt, {}},
        {"truncated by a byte", copy.substr(0, copy.size() - 1), {size, {}, {}}, 1000, DecodeOutcome::kCorrupt, {}},
        {"checked patch without its checksum",
         checkedPatch.substr(0, checkedPatch.size() - 4),
         {size, {}, base},
         100,
         DecodeOutcome::kCorrupt,
         {}},
        {"truncated to a header", copy.substr(0, 6), {size, {}, {}}, 1000, DecodeOutcome::kCorrupt, {}},
        {"nothing", "", {size, {}, {}}, 1000, DecodeOutcome::kCorrupt, {}},
        {"a trailing byte", copy + '\0', {size, {}, {}}, 1000, DecodeOutcome::kCorrupt, {}},
        {"a second frame", copy + copy, {size, {}, {}}, 1000, DecodeOutcome::kCorrupt, {}},
        {"not a frame", content, {size, {}, {}}, 1000, DecodeOutcome::kCorrupt, {}},
        {"listed a byte shorter", copy, {size - 1, {}, {}}, 1000, DecodeOutcome::kTooLarge, {}},
        {"listed a byte longer", copy, {size + 1, {}, {}}, 1000, DecodeOutcome::kCorrupt, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Decoded decoded = Decode(c.object, c.inputs, c.piece);
        EXPECT_EQ(decoded.outcome, c.outcome);
        if (c.outcome == DecodeOutcome::kDone) {
            EXPECT_EQ(decoded.content, c.content);
        }
        // Never more than the listed size reaches the output.
        EXPECT_LE(static_cast<std::int64_t>(decoded.content.size()), c.inputs.contentSize);
    }
}

// A frame written by hand: its window (a power of two) and RLE blocks of
// size bytes in all, the largest blocks the window allows unless told. No
// content size in the header, as a crafted frame would leave it out.
std::string RleFrame(int windowLog, std::int64_t size, std::int64_t blockSize = 128 * 1024)
{
    std::string frame = "\x28\xB5\x2F\xFD";
    frame += '\0';                                      // no content size, no checksum, no dictionary
    frame += static_cast<char>((windowLog - 10) << 3);  // the window's exponent
    const std::int64_t block = std::min<std::int64_t>(std::int64_t{1} << windowLog, blockSize);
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

TEST(ZstdContentDecoder, RefusesAWindowLargerThanTheListedSizesAllow)
{
    struct Case {
        int frameLog;
        std::int64_t listed;
        std::size_t base;
        DecodeOutcome outcome;
        std::int64_t block = 128 * 1024;
    };
    const Case cases[] = {
        {10, 1000, 0, DecodeOutcome::kDone},
        {11, 1000, 0, DecodeOutcome::kTooLarge},
        {20, 1 << 20, 0, DecodeOutcome::kDone},
        {21, 1 << 20, 0, DecodeOutcome::kTooLarge},
        // A patch's window holds its base too.
        {11, 1000, 1000, DecodeOutcome::kDone},
        {12, 1000, 1000, DecodeOutcome::kTooLarge},
        // Blocks that do not fill the output evenly.
        {17, 200000, 0, DecodeOutcome::kDone, 100000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.frameLog) + " " + std::to_string(c.listed) + " " + std::to_string(c.base));
        const std::string base(c.base, 'b');
        const Decoded decoded = Decode(RleFrame(c.frameLog, c.listed, c.block), {c.listed, {}, base});
        EXPECT_EQ(decoded.outcome, c.outcome);
        EXPECT_EQ(decoded.content, c.outcome == DecodeOutcome::kDone ? std::string(c.listed, 'x') : "");
    }
}

TEST(ZstdContentDecoder, WindowLogsFromTheListedSizes)
{
    struct Case {
        std::int64_t content, base;
        int log;
    };
    const std::int64_t g = std::int64_t{1} << 30;
    const Case cases[] = {
        {0, 0, 10}, {1024, 0, 10},      {1025, 0, 11},  {1000, 100, 11},    {1 << 20, 0, 20}, {2 * g, 0, 31},
        {g, g, 31}, {2 * g + 1, 0, 31}, {g, g + 1, 31}, {8 * g, 8 * g, 31}, {-1, 0, 10},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DecodingWindowLog(c.content, c.base), c.log) << c.content << " + " << c.base;

    // Capped, not refused: a file over 2 GiB decodes with the window its
    // frame asks for (this frame is its header alone, so it ends truncated).
    const std::string header = RleFrame(31, 0);
    EXPECT_EQ(Decode(header, {8 * g, {}, {}}).outcome, DecodeOutcome::kCorrupt);
    EXPECT_EQ(Decode(header, {g, {}, {}}).outcome, DecodeOutcome::kTooLarge);
    // A negative size is no size: nothing is read.
    bool read = false;
    const DecodeResult result = DecodeContent([&](const FileSystem::PieceSink&) { return read = true; }, {-1, {}, {}},
                                              [](std::string_view) { return true; });
    EXPECT_EQ(result.outcome, DecodeOutcome::kCorrupt);
    EXPECT_FALSE(read);
}

// The process's peak memory tells a decoder that kept what it was stopped
// from writing, except under the address sanitizer, whose own memory alone
// is larger.
#if defined(__SANITIZE_ADDRESS__)
#define INSTALLER_UNDER_ASAN
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define INSTALLER_UNDER_ASAN
#endif
#endif
#if !defined(_WIN32) && !defined(INSTALLER_UNDER_ASAN)
#define INSTALLER_MEASURES_PEAK_MEMORY
std::int64_t PeakResidentKiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}
#endif

TEST(ZstdContentDecoder, StopsAFrameThatWouldGrowFarPastItsListedSize)
{
    // 128 KiB that would decode to 4 GiB, listed as 1 MiB.
    const std::string bomb = RleFrame(17, std::int64_t{4} << 30);
    ASSERT_LT(bomb.size(), 129u * 1024);
    const std::int64_t listed = 1 << 20;
    std::int64_t written = 0;
    std::int64_t offered = 0;
    const DecodeResult result = DecodeContent(
        [&](const FileSystem::PieceSink& sink) {
            return sink(std::string_view(bomb).substr(0, 64 * 1024)) &&
                   (offered = 1, sink(std::string_view(bomb).substr(64 * 1024)));
        },
        {listed, {}, {}},
        [&](std::string_view piece) {
            written += static_cast<std::int64_t>(piece.size());
            return true;
        });
    EXPECT_EQ(result.outcome, DecodeOutcome::kTooLarge);
    EXPECT_EQ(written, listed);
    // Stopped within the first piece: 64 KiB of the frame hold 2 GiB.
    EXPECT_EQ(offered, 0);
#ifdef INSTALLER_MEASURES_PEAK_MEMORY
    EXPECT_LT(PeakResidentKiB(), 64 * 1024);
#endif
}

// An output file that takes some bytes, then refuses as a full disk does.
class FillingOutput : public OutputFile {
public:
    explicit FillingOutput(std::size_t room) : room_(room) {}
    bool Write(const char* data, std::size_t size) override
    {
        if (bytes.size() + size > room_)
            return false;
        bytes.append(data, size);
        return true;
    }
    std::int64_t Size() const override { return static_cast<std::int64_t>(bytes.size()); }
    bool Commit() override { return true; }
    void KeepForResume(const std::string&) override {}
    PlatformDetail LastError() const override { return {28, "No space left on device"}; }
    std::string bytes;

private:
    std::size_t room_;
};

TEST(ZstdContentDecoder, TellsAWriteThatFailedWithTheSystemsReason)
{
    const std::string copy = Bytes(kCopy);
    const DecodeInputs inputs{static_cast<std::int64_t>(sizeof kContent), {}, {}};
    FillingOutput full(100);
    const DecodeResult refused = DecodeInto(InPieces(copy, 1000), inputs, full);
    EXPECT_EQ(refused.outcome, DecodeOutcome::kWriteFailed);
    EXPECT_EQ(refused.detail.code, 28);
    EXPECT_EQ(refused.detail.text, "No space left on device");

    FillingOutput roomy(1 << 20);
    const DecodeResult done = DecodeInto(InPieces(copy, 1000), inputs, roomy);
    EXPECT_EQ(done.outcome, DecodeOutcome::kDone);
    EXPECT_EQ(done.detail.code, 0);
    EXPECT_EQ(roomy.bytes, Bytes(kContent));
}

class StoredObjectTest : public ::testing::Test {
protected:
    StoredObjectTest()
    {
        root_ = fs::temp_directory_path() / ("zstd-decoder-" + std::to_string(std::random_device{}()));
        fs::remove_all(root_);
        fs::create_directories(root_);
    }
    ~StoredObjectTest() override
    {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }

    NarrowString Put(const std::string& name, const std::string& bytes) const
    {
        testing::WriteAll(root_ / name, bytes);
        return Path(name);
    }
    NarrowString Path(const std::string& name) const { return NarrowString((root_ / name).make_preferred().string()); }

    fs::path root_;
    LocalFileSystem files_;
};

TEST_F(StoredObjectTest, DecodesAnObjectFromItsFileAgainstAMappedBase)
{
    const auto size = static_cast<std::int64_t>(sizeof kContent);
    const NarrowString copy = Put("copy.zst", Bytes(kCopy));
    const NarrowString patch = Put("patch", Bytes(kPatch));
    const NarrowString base = Put("base", Bytes(kBase));
    const NarrowString dictionaryCopy = Put("small.zst", Bytes(kDictionaryCopy));
    const std::string dictionary = Bytes(kDictionary);
    Put("folder/inside", "");

    struct Case {
        const char* what;
        StoredObject object;
        DecodeOutcome outcome;
        std::string content;
    };
    const Case cases[] = {
        {"copy", {copy, size, {}, {}}, DecodeOutcome::kDone, Bytes(kContent)},
        {"copy with the dictionary",
         {dictionaryCopy, std::int64_t(sizeof kSmall), dictionary, {}},
         DecodeOutcome::kDone,
         Bytes(kSmall)},
        {"patch", {patch, size, {}, base}, DecodeOutcome::kDone, Bytes(kContent)},
        {"patch against its own bytes", {patch, size, {}, patch}, DecodeOutcome::kCorrupt, {}},
        {"missing base", {patch, size, {}, Path("gone")}, DecodeOutcome::kBaseUnreadable, {}},
        {"a folder as base", {patch, size, {}, Path("folder")}, DecodeOutcome::kBaseUnreadable, {}},
        {"missing object", {Path("gone"), size, {}, {}}, DecodeOutcome::kCorrupt, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FillingOutput output(1 << 20);
        EXPECT_EQ(DecodeStoredObject(files_, c.object, output).outcome, c.outcome);
        if (c.outcome == DecodeOutcome::kDone) {
            EXPECT_EQ(output.bytes, c.content);
        }
    }
}

// The platform's mapping, and the reading whole that a file system without
// one falls back on.
class ReadingFileSystem : public LocalFileSystem {
public:
    std::unique_ptr<MappedFile> MapFile(const NarrowString& path) const override { return FileSystem::MapFile(path); }
};

TEST_F(StoredObjectTest, MapsAFileReadOnly)
{
    const std::string bytes = Bytes(kContent);
    const NarrowString file = Put("file", bytes);
    const NarrowString empty = Put("empty", "");
    Put("folder/inside", "");
    ReadingFileSystem reading;
    for (const FileSystem* system :
         {static_cast<const FileSystem*>(&files_), static_cast<const FileSystem*>(&reading)}) {
        const std::unique_ptr<MappedFile> mapped = system->MapFile(file);
        ASSERT_NE(mapped, nullptr);
        EXPECT_EQ(mapped->Bytes(), bytes);
        const std::unique_ptr<MappedFile> none = system->MapFile(empty);
        ASSERT_NE(none, nullptr);
        EXPECT_TRUE(none->Bytes().empty());
        EXPECT_EQ(system->MapFile(Path("gone")), nullptr);
        EXPECT_EQ(system->MapFile(Path("folder")), nullptr);
    }
}

TEST_F(StoredObjectTest, AMappedFileIsReplacedOnceUnmapped)
{
    const NarrowString file = Put("file", Bytes(kBase));
    std::unique_ptr<MappedFile> mapped = files_.MapFile(file);
    ASSERT_NE(mapped, nullptr);
    const std::string before(mapped->Bytes());
    mapped.reset();
    const std::unique_ptr<OutputFile> replacement = files_.CreateFile(file);
    ASSERT_TRUE(replacement->Write("new", 3));
    ASSERT_TRUE(replacement->Commit());
    EXPECT_EQ(before, Bytes(kBase));
    EXPECT_EQ(testing::ReadAll(root_ / "file"), "new");
}

}  // namespace
}  // namespace installer
