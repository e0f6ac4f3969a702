#include "engine/downloader.h"

#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "tests/support/disk_files.h"
#include "tests/support/downloader_fixture.h"
#include "tests/support/quota_file_system.h"
#include "tests/support/raw_http_server.h"

#include "engine/codepage.h"
#include "engine/errors.h"
#include "engine/file_system.h"
#include "engine/path.h"
#include "engine/sha256.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>
#if defined(_WIN32)
#include "backends/win32/windows_api.h"

#include "backends/win32/wide_text.h"
#endif

namespace installer {
namespace {

namespace fs = std::filesystem;
using testing::AnswerOkUntilClosed;
using testing::CheckedDownloadTest;
using testing::DownloaderTest;
using testing::FileServer;
using testing::HashOf;
using testing::Pattern;
using testing::PlatformTransfer;
using testing::RangeAnswer;
using testing::RawAnswer;
using testing::RawConnection;
using testing::RawHttpServer;
using testing::ReadAll;
using testing::RefusingPort;
using testing::Tree;
using testing::WebServer;
using testing::WriteAll;

using Why = FailureCategory;

// What the library said, for a failed expectation's message.
std::string Described(const FailureReason& reason)
{
    return "HTTP " + std::to_string(reason.httpStatus) + ", library " + std::to_string(reason.transfer.code) + " \"" +
           reason.transfer.text + "\"";
}

DownloaderOptions Limit(std::int64_t maxBytes)
{
    DownloaderOptions options;
    options.maxBytes = maxBytes;
    return options;
}

// EncodeAddress -------------------------------------------------------------

struct AddressCase {
    std::string url;
    std::string wire;
};

class EncodeAddressTest : public ::testing::TestWithParam<AddressCase> {};

TEST_P(EncodeAddressTest, EncodesOnlySpacesAndNonAscii)
{
    EXPECT_EQ(EncodeAddress(Ansi(GetParam().url)), GetParam().wire);
}

INSTANTIATE_TEST_SUITE_P(Addresses, EncodeAddressTest,
                         ::testing::Values(AddressCase{"http://h/a b.txt", "http://h/a%20b.txt"},
                                           AddressCase{"http://h/Файл.ini", "http://h/%D0%A4%D0%B0%D0%B9%D0%BB.ini"},
                                           AddressCase{"http://h/ё Ё№", "http://h/%D1%91%20%D0%81%E2%84%96"},
                                           // Already escaped, reserved and unusual ASCII stay as they are.
                                           AddressCase{"http://h:8080/a%20b/~c+d?x=1&y=[2]#f",
                                                       "http://h:8080/a%20b/~c+d?x=1&y=[2]#f"}));

// EnsureDirectory -----------------------------------------------------------

// Counts the attempts to create folders.
class CountingFileSystem : public LocalFileSystem {
public:
    bool ForceDirectories(const NarrowString& path) override
    {
        ++forced;
        return LocalFileSystem::ForceDirectories(path);
    }
    int forced = 0;
};

struct EnsureCase {
    const char* name;
    const char* folder;  // below the test's root; "plain" is a regular file
    bool logWanted;
    bool result;
    int attempts;  // calls of ForceDirectories
    bool logged;
};

class EnsureDirectoryTest : public DownloaderTest, public ::testing::WithParamInterface<EnsureCase> {};

TEST_P(EnsureDirectoryTest, CreatesOrReports)
{
    const EnsureCase& c = GetParam();
    fs::create_directories(root_ / "existing");
    WriteAll(root_ / "plain", "x");
    CountingFileSystem files;
    Downloader downloader(http_, files, addLog_);
    const NarrowString folder = Local(c.folder);

    EXPECT_EQ(downloader.EnsureDirectory(folder, c.logWanted), c.result);

    EXPECT_EQ(files.forced, c.attempts);
    EXPECT_EQ(fs::is_directory(root_ / c.folder), c.result);
    if (c.logged)
        EXPECT_EQ(log_, std::vector<NarrowString>{Ansi("Не могу создать директорию - ") + folder});
    else
        EXPECT_TRUE(log_.empty());
}

INSTANTIATE_TEST_SUITE_P(Folders, EnsureDirectoryTest,
                         ::testing::Values(EnsureCase{"Existing", "existing", true, true, 0, false},
                                           EnsureCase{"MissingLevels", "a/b/c", true, true, 1, false},
                                           EnsureCase{"BelowFileLogged", "plain/sub", true, false, 1, true},
                                           EnsureCase{"BelowFileSilent", "plain/sub", false, false, 1, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Successful downloads --------------------------------------------------------

struct SavedCase {
    const char* name;
    const char* path;                     // on the server
    const char* target;                   // below the test's root
    std::optional<std::string> previous;  // content of the target beforehand
    std::size_t size;                     // of the body, made by Pattern
    std::int64_t maxBytes = kMaxDownloadBytes;
};

class SavedTest : public DownloaderTest, public ::testing::WithParamInterface<SavedCase> {};

TEST_P(SavedTest, SavesTheWholeBody)
{
    const SavedCase& c = GetParam();
    WebServer server;
    if (c.previous)
        WriteAll(root_ / c.target, *c.previous);
    Downloader downloader(http_, files_, addLog_, Limit(c.maxBytes));

    EXPECT_EQ(downloader.DownloadFile(NarrowString(server.Url(c.path)), Local(c.target)), static_cast<int>(c.size));
    EXPECT_EQ(downloader.LastFailure().category, Why::kNone);

    EXPECT_EQ(ReadAll(root_ / c.target), Pattern(c.size));
    std::vector<std::string> files;
    for (const std::string& entry : Tree(root_))
        if (entry.back() != '/')
            files.push_back(entry);
    EXPECT_EQ(files, std::vector<std::string>{c.target});
    EXPECT_TRUE(log_.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Bodies, SavedTest,
    ::testing::Values(SavedCase{"OnePieceInNewFolders", "/bytes/10240", "a/b/c/file.bin", std::nullopt, 10240},
                      SavedCase{"ReplacedByShorter", "/bytes/3", "dir/file.bin", std::string(5000, 'o'), 3},
                      SavedCase{"SeveralPieces", "/bytes/25001", "file.bin", std::nullopt, 25001},
                      SavedCase{"ExactlyTheLimit", "/bytes/25001", "file.bin", std::nullopt, 25001, 25001},
                      SavedCase{"TenRedirections", "/hop/10", "r/file.bin", std::nullopt, 7}),
    [](const auto& info) { return std::string(info.param.name); });

// Addresses that cannot be opened -------------------------------------------

// The servers that the rows below address.
struct Servers {
    WebServer web;
    // Must never be reached: it counts connections.
    RawHttpServer watched{AnswerOkUntilClosed};
    // Reads the request and never answers.
    RawHttpServer silent{[](RawConnection& connection) {
        connection.ReadRequest();
        connection.WaitForClose();
    }};
    RefusingPort refusing;
};

struct NotOpenedCase {
    const char* name;
    std::function<std::string(const Servers&)> url;
    FailureCategory reason;
    int httpStatus = 0;  // of the server's answer
};

class NotOpenedTest : public DownloaderTest, public ::testing::WithParamInterface<NotOpenedCase> {};

TEST_P(NotOpenedTest, LeavesTheDiskUntouched)
{
    Servers servers;
    const std::string url = GetParam().url(servers);
    WriteAll(root_ / "dir/file.bin", "previous");
    const std::vector<std::string> before = Tree(root_);

    EXPECT_EQ(Download(url, "dir/file.bin"), -1);
    EXPECT_EQ(downloader_.LastFailure().category, GetParam().reason) << Described(downloader_.LastFailure());
    EXPECT_EQ(Download(url, "new/sub/file.bin"), -1);
    EXPECT_EQ(downloader_.LastFailure().category, GetParam().reason) << Described(downloader_.LastFailure());
    if (GetParam().reason == Why::kServerStatus) {
        EXPECT_EQ(downloader_.LastFailure().httpStatus, GetParam().httpStatus);
    }

    EXPECT_EQ(Tree(root_), before);
    EXPECT_EQ(ReadAll(root_ / "dir/file.bin"), "previous");
    EXPECT_EQ(servers.watched.Connections(), 0);
    EXPECT_TRUE(log_.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, NotOpenedTest,
    ::testing::Values(
        NotOpenedCase{"NotFound", [](const Servers& s) { return s.web.Url("/missing"); }, Why::kServerStatus, 404},
        NotOpenedCase{"ServerError", [](const Servers& s) { return s.web.Url("/error"); }, Why::kServerStatus, 500},
        NotOpenedCase{"ConnectionRefused", [](const Servers& s) { return s.refusing.Url("/file.bin"); },
                      Why::kNoConnection},
        NotOpenedCase{"NoAnswer", [](const Servers& s) { return s.silent.Url("/file.bin"); }, Why::kTimedOut},
        NotOpenedCase{"ElevenRedirections", [](const Servers& s) { return s.web.Url("/hop/11"); }, Why::kServerStatus,
                      302},
        NotOpenedCase{"FtpScheme",
                      [](const Servers& s) { return "ftp://127.0.0.1:" + std::to_string(s.watched.Port()) + "/f"; },
                      Why::kRefusedAddress},
        // No scheme at all: nothing is guessed.
        NotOpenedCase{"NoScheme",
                      [](const Servers& s) { return "127.0.0.1:" + std::to_string(s.watched.Port()) + "/f"; },
                      Why::kRefusedAddress},
        NotOpenedCase{"FileScheme", [](const Servers&) { return std::string("file:///etc/hostname"); },
                      Why::kRefusedAddress},
        NotOpenedCase{"RedirectionToFtp",
                      [](const Servers& s) {
                          return s.web.Url("/to/ftp://127.0.0.1:" + std::to_string(s.watched.Port()) + "/f");
                      },
                      Why::kRefusedAddress},
        NotOpenedCase{"RedirectionToFile", [](const Servers& s) { return s.web.Url("/to/file:///etc/hostname"); },
                      Why::kRefusedAddress}),
    [](const auto& info) { return std::string(info.param.name); });

// Answers that begin and then fail ------------------------------------------

struct BrokenCase {
    const char* name;
    RawHttpServer::Handler answer;
    FailureCategory reason;
    bool previous;  // a previous file at the target
    std::int64_t maxBytes = kMaxDownloadBytes;
};

class BrokenTest : public DownloaderTest, public ::testing::WithParamInterface<BrokenCase> {};

TEST_P(BrokenTest, KeepsThePreviousFile)
{
    const BrokenCase& c = GetParam();
    RawHttpServer server(c.answer);
    if (c.previous)
        WriteAll(root_ / "dir/file.bin", "previous");
    else
        fs::create_directories(root_ / "dir");
    Downloader downloader(http_, files_, addLog_, Limit(c.maxBytes));

    EXPECT_EQ(downloader.DownloadFile(NarrowString(server.Url("/file.bin")), Local("dir/file.bin")), 0);
    EXPECT_EQ(downloader.LastFailure().category, c.reason) << Described(downloader.LastFailure());

    if (c.previous) {
        EXPECT_EQ(Tree(root_), (std::vector<std::string>{"dir/", "dir/file.bin"}));
        EXPECT_EQ(ReadAll(root_ / "dir/file.bin"), "previous");
    } else {
        EXPECT_EQ(Tree(root_), std::vector<std::string>{"dir/"});
    }
    EXPECT_TRUE(log_.empty());
}

// Announces 100 bytes, sends the first `sent` of them, then closes or stalls.
RawHttpServer::Handler PartOfTheBody(std::size_t sent, bool stall)
{
    return [sent, stall](RawConnection& connection) {
        connection.ReadRequest();
        const std::string whole = RawAnswer("200 OK", Pattern(100));
        connection.Send(std::string_view(whole).substr(0, whole.size() - 100 + sent));
        if (stall)
            connection.WaitForClose();
    };
}

// "hello hello hello", gzip-compressed (28 bytes, its last 8 the check sum
// and the length).
std::string HelloGzip()
{
    static constexpr unsigned char kGzip[] = {0x1f, 0x8b, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x03,
                                              0xcb, 0x48, 0xcd, 0xc9, 0xc9, 0x57, 0xc8, 0x40, 0x90, 0x00,
                                              0x80, 0x88, 0xf9, 0xe5, 0x11, 0x00, 0x00, 0x00};
    return std::string(reinterpret_cast<const char*>(kGzip), sizeof kGzip);
}

// A stream in a content encoding, cut short in its second block: the first
// block (1000 bytes) whole, then the second block's head and 500 of its 1000
// bytes. Stored (uncompressed) blocks of each format, so that every decoder
// gives out what it has and, in libcurl, takes the stream's end for a whole
// one when the length announced is what was sent.
std::string CutShortStream(const std::string& encoding)
{
    std::string first(1000, '\0');
    std::string second(1000, '\0');
    for (std::size_t i = 0; i < 1000; ++i) {
        first[i] = static_cast<char>('a' + i % 26);
        second[i] = static_cast<char>('A' + i % 26);
    }
    const auto bytes = [](std::initializer_list<unsigned> values) {
        std::string made;
        for (const unsigned value : values)
            made += static_cast<char>(value);
        return made;
    };
    // Little-endian, the given number of bytes.
    const auto number = [](unsigned value, int count) {
        std::string made;
        for (int i = 0; i < count; ++i)
            made += static_cast<char>((value >> (8 * i)) & 0xFF);
        return made;
    };
    // A deflate block stored as it is; the header's three bits end its byte.
    const auto stored = [&](bool last, const std::string& data) {
        const auto size = static_cast<unsigned>(data.size());
        return bytes({last ? 1u : 0u}) + number(size, 2) + number(~size & 0xFFFF, 2) + data;
    };
    std::string stream;
    if (encoding == "gzip")
        stream = bytes({0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 0, 3}) + stored(false, first) + stored(true, second);
    else if (encoding == "deflate")  // the zlib format, as HTTP names it
        stream = bytes({0x78, 0x01}) + stored(false, first) + stored(true, second);
    else if (encoding == "zstd")  // a frame of a 64 KiB window, then raw blocks
        stream = bytes({0x28, 0xB5, 0x2F, 0xFD, 0x00, 0x30}) + number(1000 << 3, 3) + first +
                 number((1000 << 3) | 1, 3) + second;
    else if (encoding == "br")  // window bits 16, then uncompressed meta-blocks
        stream = number((999 << 4) | (1 << 20), 3) + first + number((999 << 3) | (1 << 19), 3) + second;
    return stream.substr(0, stream.size() - 500);
}

RawHttpServer::Handler Complete(std::size_t size)
{
    return [size](RawConnection& connection) {
        connection.ReadRequest();
        connection.Send(RawAnswer("200 OK", Pattern(size)));
    };
}

// Sends a 240-byte body two bytes at a time, 20 pieces a second: more than a
// byte a second, far less than a kilobyte in any second.
void Trickle(RawConnection& connection)
{
    connection.ReadRequest();
    const std::string whole = RawAnswer("200 OK", Pattern(240));
    if (!connection.Send(std::string_view(whole).substr(0, whole.size() - 240)))
        return;
    for (std::size_t at = whole.size() - 240; at < whole.size(); at += 2) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (!connection.Send(std::string_view(whole).substr(at, 2)))
            return;
    }
}

RawHttpServer::Handler Answer(std::string status, std::string body, std::string headers)
{
    return [=](RawConnection& connection) {
        connection.ReadRequest();
        connection.Send(RawAnswer(status, body, headers));
    };
}

INSTANTIATE_TEST_SUITE_P(
    Answers, BrokenTest,
    ::testing::Values(
        BrokenCase{"ClosedBeforeItsLength", PartOfTheBody(50, false), Why::kConnectionLost, true},
        BrokenCase{"ClosedBeforeTheBody", PartOfTheBody(0, false), Why::kConnectionLost, true},
        BrokenCase{"StalledInTheBody", PartOfTheBody(10, true), Why::kTimedOut, true},

        BrokenCase{"Trickling", Trickle, Why::kTimedOut, true},
        BrokenCase{"OverTheLimit", Complete(25001), Why::kTooLarge, true, 25000},
        BrokenCase{"EmptyBody", Complete(0), Why::kUnexpectedAnswer, true},
        BrokenCase{"EmptyBodyNoPreviousFile", Complete(0), Why::kUnexpectedAnswer, false},
        // Partial content that nobody asked for is not the file.
        BrokenCase{"UnaskedPartialContent",
                   Answer("206 Partial Content", Pattern(100), "Content-Range: bytes 0-99/2300\r\n"),
                   Why::kUnexpectedAnswer, true},
        BrokenCase{"UndecodableBody", Answer("200 OK", "not gzip at all", "Content-Encoding: gzip\r\n"),
                   Why::kUndecodable, true},
        // Cut short with a length that matches what was sent:
        // the encoding was not asked for, since no hash would
        // tell, and the body is not the file.
        BrokenCase{"GzipCutShortWithItsLength", Answer("200 OK", CutShortStream("gzip"), "Content-Encoding: gzip\r\n"),
                   Why::kUndecodable, true},
        BrokenCase{"DeflateCutShortWithItsLength",
                   Answer("200 OK", CutShortStream("deflate"), "Content-Encoding: deflate\r\n"), Why::kUndecodable,
                   true},
        BrokenCase{"BrotliCutShortWithItsLength", Answer("200 OK", CutShortStream("br"), "Content-Encoding: br\r\n"),
                   Why::kUndecodable, true},
        BrokenCase{"ZstdCutShortWithItsLength", Answer("200 OK", CutShortStream("zstd"), "Content-Encoding: zstd\r\n"),
                   Why::kUndecodable, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Announces the whole compressed body and closes after its first 20 bytes.
void CompressedClosedBeforeItsLength(RawConnection& connection)
{
    connection.ReadRequest();
    const std::string whole = RawAnswer("200 OK", HelloGzip(), "Content-Encoding: gzip\r\n");
    connection.Send(std::string_view(whole).substr(0, whole.size() - 8));
}

#if !defined(_WIN32)
// A chunked body whose connection closes after its first chunk, before the
// chunk that ends it.
void ChunkedClosedBeforeItsEnd(RawConnection& connection)
{
    connection.ReadRequest();
    connection.Send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n64\r\n" + Pattern(100) + "\r\n");
}
#endif

INSTANTIATE_TEST_SUITE_P(CutShort, BrokenTest,
                         ::testing::Values(
#if !defined(_WIN32)
                             // WinINet gives no sign of a chunked body whose
                             // connection closes before its end: it reads as
                             // complete there.
                             BrokenCase{"ChunkedBeforeItsEnd", ChunkedClosedBeforeItsEnd, Why::kConnectionLost, true},
#endif
                             // A file without a listed hash is asked for in
                             // its own bytes: a compressed answer is refused
                             // whole, cut short or not.
                             BrokenCase{"CompressedBeforeItsLength", CompressedClosedBeforeItsLength, Why::kUndecodable,
                                        true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The pulse ends a transfer that waits on a silent server, long before the
// stall rule would (the default limits: a minute).
struct PulseCase {
    const char* name;
    RawHttpServer::Handler answer;
    int result;
};

class PulseTest : public DownloaderTest, public ::testing::WithParamInterface<PulseCase> {};

TEST_P(PulseTest, FalseEndsTheTransfer)
{
    RawHttpServer server(GetParam().answer);
    WriteAll(root_ / "dir/file.bin", "previous");
    PlatformTransfer http;
    int pulses = 0;
    DownloaderOptions options;
    options.pulse = [&pulses] { return ++pulses < 3; };
    Downloader downloader(http, files_, addLog_, options);

    EXPECT_EQ(downloader.DownloadFile(NarrowString(server.Url("/file.bin")), Local("dir/file.bin")), GetParam().result);
    EXPECT_EQ(downloader.LastFailure().category, Why::kCancelled);

    EXPECT_EQ(pulses, 3);
    EXPECT_EQ(Tree(root_), (std::vector<std::string>{"dir/", "dir/file.bin"}));
    EXPECT_EQ(ReadAll(root_ / "dir/file.bin"), "previous");
}

INSTANTIATE_TEST_SUITE_P(Waits, PulseTest,
                         ::testing::Values(PulseCase{"ForTheAnswer",
                                                     [](RawConnection& connection) {
                                                         connection.ReadRequest();
                                                         connection.WaitForClose();
                                                     },
                                                     -1},
                                           PulseCase{"InTheBody", PartOfTheBody(10, true), 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// A file system that counts the files it was asked to create.
class CountingCreates : public LocalFileSystem {
public:
    std::unique_ptr<OutputFile> CreateFile(const NarrowString& target, bool continueKept) override
    {
        ++created;
        return LocalFileSystem::CreateFile(target, continueKept);
    }
    int created = 0;
};

TEST_F(DownloaderTest, BodyAnnouncedAboveTheLimitIsRefusedBeforeAnythingIsWritten)
{
    RawHttpServer server([](RawConnection& connection) {
        connection.ReadRequest();
        connection.Send("HTTP/1.1 200 OK\r\nContent-Length: 2000000000\r\n\r\n" + Pattern(20000));
        connection.WaitForClose();
    });
    WriteAll(root_ / "file.bin", "previous");
    CountingCreates files;
    Downloader downloader(http_, files, addLog_);

    EXPECT_EQ(downloader.DownloadFile(NarrowString(server.Url("/file.bin")), Local("file.bin")), 0);
    EXPECT_EQ(downloader.LastFailure().category, Why::kTooLarge);

    EXPECT_EQ(files.created, 0);
    EXPECT_EQ(ReadAll(root_ / "file.bin"), "previous");
}

TEST_F(DownloaderTest, CompressedBody)
{
    Sha256 hash;
    hash.Update("hello hello hello");
    const FileCheck check{17, hash.HexDigest()};
    // Also when the compression is named after a first header that names none.
    for (const std::string headers :
         {"Content-Encoding: gzip\r\n", "Content-Encoding: identity\r\nContent-Encoding: gzip\r\n"}) {
        RawHttpServer server(Answer("200 OK", HelloGzip(), headers));
        WriteAll(root_ / "readme.txt", "previous");

        // Only the file's own bytes are asked for, with a listed size and hash
        // or without (a compressed copy on the server may be stale): a body
        // compressed all the same is not taken as the file.
        EXPECT_EQ(Download(server.Url("/readme.txt"), "readme.txt"), 0) << headers;
        EXPECT_EQ(downloader_.LastFailure().category, Why::kUndecodable) << headers;
        EXPECT_EQ(downloader_.DownloadFile(NarrowString(server.Url("/readme.txt")), Local("readme.txt"), &check), 0)
            << headers;
        EXPECT_EQ(downloader_.LastFailure().category, Why::kUndecodable) << headers;
        EXPECT_EQ(ReadAll(root_ / "readme.txt"), "previous") << headers;
        ASSERT_EQ(server.Requests().size(), 2u);
        for (const std::string& request : server.Requests())
            EXPECT_NE(request.find("\r\nAccept-Encoding: identity\r\n"), std::string::npos) << request;
    }
}

// A stream cut short with a length that matches what was sent, of a file with
// a listed size and hash: whatever was asked for, it is not the file.
TEST_F(DownloaderTest, CompressedBodyCutShortWithItsLengthFailsItsCheck)
{
    for (const std::string encoding : {"gzip", "deflate", "br", "zstd"}) {
        RawHttpServer server(Answer("200 OK", CutShortStream(encoding), "Content-Encoding: " + encoding + "\r\n"));
        WriteAll(root_ / "file.txt", "previous");
        std::string whole;
        for (std::size_t i = 0; i < 2000; ++i)
            whole += static_cast<char>((i < 1000 ? 'a' : 'A') + i % 26);
        Sha256 hash;
        hash.Update(whole);
        const FileCheck check{2000, hash.HexDigest()};

        EXPECT_EQ(downloader_.DownloadFile(NarrowString(server.Url("/file.txt")), Local("file.txt"), &check), 0)
            << encoding;

        EXPECT_EQ(ReadAll(root_ / "file.txt"), "previous") << encoding;
    }
}

// Writing to disk -------------------------------------------------------------

// What the faulty file system says of its failures, as a full disk would.
const PlatformDetail& kDiskFull = testing::kNoSpaceLeft;

// Hands out files that record the size of every write and can fail: the
// failingWrite-th write and the failingCommit-th commit (1-based; 0 for
// none).
class FaultyFileSystem : public LocalFileSystem {
public:
    FaultyFileSystem(int failingWrite, int failingCommit) : failingWrite_(failingWrite), failingCommit_(failingCommit)
    {
    }

    std::unique_ptr<OutputFile> CreateFile(const NarrowString& target, bool continueKept) override
    {
        created.push_back(fs::path(ToUtf8(target)).filename().string());
        return std::make_unique<File>(*this, LocalFileSystem::CreateFile(target, continueKept));
    }

    std::vector<std::size_t> writes;
    // The names of the files whose parts were begun, in order.
    std::vector<std::string> created;

private:
    class File : public OutputFile {
    public:
        File(FaultyFileSystem& owner, std::unique_ptr<OutputFile> inner) : owner_(owner), inner_(std::move(inner)) {}
        bool Write(const char* data, std::size_t size) override
        {
            owner_.writes.push_back(size);
            if (static_cast<int>(owner_.writes.size()) == owner_.failingWrite_)
                return false;
            return inner_->Write(data, size);
        }
        bool Commit() override { return ++owner_.commits_ != owner_.failingCommit_ && inner_->Commit(); }
        std::int64_t Size() const override { return inner_->Size(); }
        void KeepForResume(const std::string& label) override { inner_->KeepForResume(label); }
        PlatformDetail LastError() const override { return kDiskFull; }

    private:
        FaultyFileSystem& owner_;
        std::unique_ptr<OutputFile> inner_;
    };

    int failingWrite_;
    int failingCommit_;
    int commits_ = 0;
};

struct WriteCase {
    const char* name;
    int failingWrite;  // 1-based; 0 for none
    int failingCommit;
    int result;
    FailureCategory reason;
};

class WriteTest : public DownloaderTest, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(WriteTest, WritesInPiecesAndFailsWhole)
{
    const WriteCase& c = GetParam();
    WebServer server;
    WriteAll(root_ / "file.bin", "previous");
    FaultyFileSystem files(c.failingWrite, c.failingCommit);
    Downloader downloader(http_, files, addLog_);

    EXPECT_EQ(downloader.DownloadFile(NarrowString(server.Url("/bytes/50000")), Local("file.bin")), c.result);
    EXPECT_EQ(downloader.LastFailure().category, c.reason);
    EXPECT_EQ(downloader.LastFailure().file, c.result > 0 ? PlatformDetail{} : kDiskFull);

    EXPECT_EQ(ReadAll(root_ / "file.bin"), c.result > 0 ? Pattern(50000) : "previous");
    EXPECT_EQ(Tree(root_), std::vector<std::string>{"file.bin"});
    EXPECT_FALSE(files.writes.empty());
}

INSTANTIATE_TEST_SUITE_P(Writes, WriteTest,
                         ::testing::Values(WriteCase{"AllWritten", 0, 0, 50000, Why::kNone},
                                           WriteCase{"DiskFullMidway", 2, 0, 0, Why::kWriteFailed},
                                           WriteCase{"FlushFails", 0, 1, 0, Why::kWriteFailed}),
                         [](const auto& info) { return std::string(info.param.name); });

// What the system says when the process has as many files open as it may.
#if defined(_WIN32)
const PlatformDetail kTooManyOpen{ERROR_TOO_MANY_OPEN_FILES, "The system cannot open the file."};
#else
const PlatformDetail kTooManyOpen{EMFILE, "Too many open files"};
#endif

// A file system whose every part fails to open for want of descriptors.
class DescriptorsSpentFileSystem : public LocalFileSystem {
public:
    std::unique_ptr<OutputFile> CreateFile(const NarrowString& target, bool /*continueKept*/) override
    {
        throw PlatformError("Cannot create file \"" + ToUtf8(target) + "\". " + kTooManyOpen.text, kTooManyOpen);
    }
};

// Out of descriptors the disk is not at fault: the file fails, with its
// reason, and nothing is raised, whether it is fetched now, announced ahead
// or saved.
TEST_F(DownloaderTest, FileThatCannotBeOpenedForWantOfDescriptorsFails)
{
    WebServer server;
    WriteAll(root_ / "file.bin", "previous");
    DescriptorsSpentFileSystem files;
    Downloader downloader(http_, files, addLog_);
    const NarrowString url(server.Url("/bytes/5000"));

    EXPECT_EQ(downloader.DownloadFile(url, Local("file.bin")), 0);
    EXPECT_EQ(downloader.LastFailure().category, Why::kTooManyOpenFiles);
    ASSERT_TRUE(downloader.FetchAhead(url, Local("file.bin")));
    EXPECT_EQ(downloader.DownloadFile(url, Local("file.bin")), 0);
    EXPECT_EQ(downloader.LastFailure().category, Why::kTooManyOpenFiles);
    EXPECT_EQ(downloader.LastFailure().file, kTooManyOpen);
    EXPECT_FALSE(downloader.SaveFile(Local("saved.bin"), "content"));
    EXPECT_EQ(downloader.LastFailure().category, Why::kTooManyOpenFiles);

    EXPECT_EQ(Tree(root_), std::vector<std::string>{"file.bin"});
    EXPECT_EQ(ReadAll(root_ / "file.bin"), "previous");
}

// The disk found full as a file is put in place, with another fetched ahead:
// the other lets go of its part, the first is asked for once more, alone,
// and then the other.
TEST_F(DownloaderTest, DiskFullAsAFileIsPutInPlaceWithAnotherAheadAsksForItAgainAlone)
{
    WebServer server;
    FaultyFileSystem files(0, 1);
    Downloader downloader(http_, files, addLog_);
    const NarrowString first(server.Url("/bytes/50000"));
    const NarrowString second(server.Url("/bytes/40000"));

    ASSERT_TRUE(downloader.FetchAhead(first, Local("first.bin")));
    ASSERT_TRUE(downloader.FetchAhead(second, Local("second.bin")));
    EXPECT_EQ(downloader.DownloadFile(first, Local("first.bin")), 50000);
    EXPECT_EQ(downloader.DownloadFile(second, Local("second.bin")), 40000);

    EXPECT_TRUE(ReadAll(root_ / "first.bin") == Pattern(50000));
    EXPECT_TRUE(ReadAll(root_ / "second.bin") == Pattern(40000));
    EXPECT_EQ(Tree(root_), (std::vector<std::string>{"first.bin", "second.bin"}));
    ASSERT_GE(files.created.size(), 3u);
    EXPECT_EQ(std::count(files.created.begin(), files.created.end(), "first.bin"), 2);
    EXPECT_EQ(std::vector<std::string>(files.created.end() - 2, files.created.end()),
              (std::vector<std::string>{"first.bin", "second.bin"}));
}

// A file that cannot be created -----------------------------------------------

struct UncreatableCase {
    const char* name;
    const char* target;
    std::errc reason;
    const char* unmadeFolder;  // logged by EnsureDirectory, or null
    FailureCategory category;
};

class UncreatableTest : public DownloaderTest, public ::testing::WithParamInterface<UncreatableCase> {};

// The system's text for a reason, as a platform error gives it.
std::string ReasonText(std::errc reason)
{
#if defined(_WIN32)
    // The system's own codes for the same reasons: a folder opened as a file
    // and a read-only file are denied access; below a file there is no path.
    return SystemErrorText(reason == std::errc::not_a_directory ? ERROR_PATH_NOT_FOUND : ERROR_ACCESS_DENIED);
#else
    return std::make_error_code(reason).message();
#endif
}

TEST_P(UncreatableTest, RaisesThePlatformError)
{
    const UncreatableCase& c = GetParam();
    WebServer server;
    fs::create_directories(root_ / "taken");
    WriteAll(root_ / "plain", "x");
    WriteAll(root_ / "locked", "read-only");
    fs::permissions(root_ / "locked", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    const std::vector<std::string> before = Tree(root_);
    const NarrowString target = Local(c.target);

    try {
        downloader_.DownloadFile(NarrowString(server.Url("/bytes/30000")), target);
        ADD_FAILURE() << "no error raised";
    } catch (const PlatformError& error) {
        EXPECT_EQ(std::string(error.what()), "Cannot create file \"" + ToUtf8(target) + "\". " + ReasonText(c.reason));
        EXPECT_EQ(error.Detail().text, ReasonText(c.reason));
    }
    // The reason stays for the caller, the system's own words with it.
    EXPECT_EQ(downloader_.LastFailure().category, c.category);
    EXPECT_EQ(downloader_.LastFailure().file.text, ReasonText(c.reason));
    EXPECT_NE(downloader_.LastFailure().file.code, 0);

    EXPECT_EQ(Tree(root_), before);
    if (c.unmadeFolder)
        EXPECT_EQ(log_, std::vector<NarrowString>{Ansi("Не могу создать директорию - ") + Local(c.unmadeFolder)});
    else
        EXPECT_TRUE(log_.empty());
    // The aborted transfer left nothing behind that spoils the next one.
    EXPECT_EQ(Download(server.Url("/bytes/5"), "after.bin"), 5);
    // A read-only file cannot be removed on Windows.
    fs::permissions(root_ / "locked", fs::perms::owner_write, fs::perm_options::add);
}

INSTANTIATE_TEST_SUITE_P(Targets, UncreatableTest,
                         ::testing::Values(UncreatableCase{"TargetIsAFolder", "taken", std::errc::is_a_directory,
                                                           nullptr, Why::kCannotCreate},
                                           UncreatableCase{"FolderBelowAFile", "plain/sub/file.bin",
                                                           std::errc::not_a_directory, "plain/sub", Why::kFolderNotMade},
                                           UncreatableCase{"ReadOnlyFile", "locked", std::errc::permission_denied,
                                                           nullptr, Why::kCannotCreate}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DownloaderTest, FileWithALongNameIsWritten)
{
    WebServer server;
    // With the test's folder, longer than a Windows path may be unless asked.
    const std::string longName(250, 'n');

    EXPECT_EQ(Download(server.Url("/bytes/5"), longName), 5);

    EXPECT_EQ(ReadAll(root_ / longName), Pattern(5));
}

TEST_F(DownloaderTest, WhatAKilledRunLeftIsRemovedByTheNextDownload)
{
    WebServer server;
    const PartNames names = PartNamesFor(Local("dir/file.bin"));
    WriteAll(ToUtf8(names.part), std::string(380000, 'x'));
    // A part of a running download is another matter: it is not taken.
    const NarrowString busy = PartNamesFor(Local("dir/busy.bin")).part;
    WriteAll(ToUtf8(busy), "in use");
#if defined(_WIN32)
    // A download holds its part without sharing.
    const HANDLE held = CreateFileW(ToWide(busy).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
#else
    const int held = open(ToUtf8(busy).c_str(), O_RDONLY);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
#endif

    EXPECT_EQ(Download(server.Url("/bytes/7"), "dir/file.bin"), 7);
    EXPECT_THROW(Download(server.Url("/bytes/7"), "dir/busy.bin"), PlatformError);
#if defined(_WIN32)
    CloseHandle(held);
#else
    close(held);
#endif

    EXPECT_EQ(ReadAll(root_ / "dir/file.bin"), Pattern(7));
    EXPECT_EQ(Tree(root_), (std::vector<std::string>{"dir/", "dir/.busy.bin.part", "dir/file.bin"}));
}

TEST_F(DownloaderTest, TargetNamedWithASlashInItsPathIsWritten)
{
    // An entry such as "Resources/KVT.ini" keeps its '/' in the local path.
    WebServer server;
    fs::create_directories(root_ / "Resources");
    const NarrowString target(fs::path(root_ / "Resources").make_preferred().string() + "/KVT.ini");

    EXPECT_EQ(downloader_.DownloadFile(NarrowString(server.Url("/bytes/5")), target), 5);

    EXPECT_EQ(ReadAll(root_ / "Resources" / "KVT.ini"), Pattern(5));
    EXPECT_EQ(Tree(root_), (std::vector<std::string>{"Resources/", "Resources/KVT.ini"}));
}

// Checked files: not fetched when in place, resumed after a break ----------

TEST_F(CheckedDownloadTest, FileAlreadyInPlaceIsNotFetchedAndWhatWasKeptOfItGoes)
{
    RawHttpServer server(FileServer(body_));
    WriteAll(root_ / "dir/file.bin", body_);
    KeepPart(Pattern(100000), check_);

    EXPECT_EQ(Fetch(server, check_), 300000);
    EXPECT_EQ(downloader_.LastFailure().category, Why::kNone);

    EXPECT_EQ(server.Connections(), 0);
    EXPECT_EQ(Tree(root_), (std::vector<std::string>{"dir/", "dir/file.bin"}));
}

TEST_F(CheckedDownloadTest, FileListedLargerThanADownloadMayBeIsNotAskedFor)
{
    RawHttpServer server(FileServer(body_));
    const FileCheck huge{std::int64_t{4} * 1024 * 1024 * 1024 + 5, check_.sha256};

    EXPECT_EQ(Fetch(server, huge), 0);
    EXPECT_EQ(downloader_.LastFailure().category, Why::kTooLarge);

    EXPECT_EQ(server.Connections(), 0);
}

TEST_F(CheckedDownloadTest, FileInPlaceOfTheRightSizeButOneByteOffIsReplaced)
{
    RawHttpServer server(FileServer(body_));
    std::string damaged = body_;
    damaged[150000] = static_cast<char>(damaged[150000] ^ 1);
    WriteAll(root_ / "dir/file.bin", damaged);

    EXPECT_EQ(Fetch(server, check_), 300000);

    EXPECT_TRUE(ReadAll(root_ / "dir/file.bin") == body_);
    EXPECT_EQ(RangesAsked(server), std::vector<std::string>{""});
}

TEST_F(CheckedDownloadTest, BrokenTransferIsKeptAndResumedByTheNextDownload)
{
    RawHttpServer broken(FileServer(body_, RangeAnswer::kRest, 120000));
    WriteAll(root_ / "dir/file.bin", "previous");

    EXPECT_EQ(Fetch(broken, check_), 0);
    EXPECT_EQ(ReadAll(root_ / "dir/file.bin"), "previous");

    RawHttpServer server(FileServer(body_));
    EXPECT_EQ(Fetch(server, check_), 300000);

    EXPECT_TRUE(ReadAll(root_ / "dir/file.bin") == body_);
    EXPECT_EQ(RangesAsked(server), std::vector<std::string>{"bytes=120000-"});
    // The rest in the file's own bytes: no encoding asked for.
    const std::string asked = server.Requests()[0];
    const std::size_t encoding = asked.find("\r\nAccept-Encoding: ");
    EXPECT_TRUE(encoding == std::string::npos || asked.compare(encoding, 29, "\r\nAccept-Encoding: identity\r\n") == 0)
        << asked;
    EXPECT_EQ(Tree(root_), (std::vector<std::string>{"dir/", "dir/file.bin"}));
}

// Adds up what the downloader tells of its progress.
class CountingProgress : public InstallProgress {
public:
    void BodyReceived(std::uint64_t bytes) override { received += bytes; }
    void PartResumed(std::uint64_t keptBytes) override { kept += keptBytes; }
    void FileRestarted(std::uint64_t againBytes) override { again += againBytes; }
    void FilePlaced() override { ++placed; }
    void FileUnchanged(std::uint64_t listedSize) override { unchanged += listedSize; }

    std::uint64_t received = 0;
    std::uint64_t kept = 0;
    std::uint64_t again = 0;
    int placed = 0;
    std::uint64_t unchanged = 0;
};

TEST_F(CheckedDownloadTest, ProgressHearsOfEveryByteTheKeptPartAndEachFileDone)
{
    CountingProgress progress;
    Downloader watched(http_, files_, addLog_, {kMaxDownloadBytes, {}, &progress});
    const auto fetch = [&](const RawHttpServer& server) {
        return watched.DownloadFile(NarrowString(server.Url("/file.bin")), Local("dir/file.bin"), &check_);
    };

    // Broken after 120 000 bytes: all of them heard, no file placed.
    RawHttpServer broken(FileServer(body_, RangeAnswer::kRest, 120000));
    EXPECT_EQ(fetch(broken), 0);
    EXPECT_EQ(progress.received, 120000u);
    EXPECT_EQ(progress.placed, 0);

    // Resumed: the kept part, then the rest, and the file placed.
    RawHttpServer server(FileServer(body_));
    EXPECT_EQ(fetch(server), 300000);
    EXPECT_EQ(progress.kept, 120000u);
    EXPECT_EQ(progress.received, 300000u);
    EXPECT_EQ(progress.placed, 1);

    // In place: found unchanged, nothing received.
    EXPECT_EQ(fetch(server), 300000);
    EXPECT_EQ(progress.unchanged, 300000u);
    EXPECT_EQ(progress.received, 300000u);
    EXPECT_EQ(progress.placed, 1);
}

// A kept part that is already the whole file is placed without a request;
// the progress hears of it as a part resumed at its full size, so that the
// run's total does not wait for bytes that never come.
TEST_F(CheckedDownloadTest, ProgressHearsOfAKeptPartThatIsTheWholeFile)
{
    CountingProgress progress;
    Downloader watched(http_, files_, addLog_, {kMaxDownloadBytes, {}, &progress});
    KeepPart(body_, check_);
    RawHttpServer server(FileServer(body_));

    EXPECT_EQ(watched.DownloadFile(NarrowString(server.Url("/file.bin")), Local("dir/file.bin"), &check_), 300000);

    EXPECT_TRUE(server.Requests().empty());
    EXPECT_TRUE(ReadAll(root_ / "dir/file.bin") == body_);
    EXPECT_EQ(progress.kept, 300000u);
    EXPECT_EQ(progress.received, 0u);
    EXPECT_EQ(progress.placed, 1);
    EXPECT_EQ(progress.unchanged, 0u);
}

// A kept part that makes the whole file wrong is fetched again from its
// start: what the progress heard of it (the kept part and the rest) is told
// as bytes to receive once more, so the total still covers what arrives.
TEST_F(CheckedDownloadTest, ProgressHearsOfAResumeBegunAgainFromTheStart)
{
    CountingProgress progress;
    Downloader watched(http_, files_, addLog_, {kMaxDownloadBytes, {}, &progress});
    KeepPart(std::string(120000, 'x'), check_);
    RawHttpServer server(FileServer(body_));

    EXPECT_EQ(watched.DownloadFile(NarrowString(server.Url("/file.bin")), Local("dir/file.bin"), &check_), 300000);

    EXPECT_EQ(progress.kept, 120000u);
    EXPECT_EQ(progress.again, 120000u + 180000u);
    EXPECT_EQ(progress.received, 180000u + 300000u);
    // 300 000 listed, less the kept part, plus what comes again: all received.
    EXPECT_EQ(300000u - progress.kept + progress.again, progress.received);
    EXPECT_EQ(progress.placed, 1);
}

struct ResumeCase {
    const char* name;
    RangeAnswer answer;
    std::string part;                 // what the earlier download kept
    bool labelledForThisFile;         // else for another size and hash
    std::vector<std::string> ranges;  // asked of the server
};

class ResumeTest : public CheckedDownloadTest, public ::testing::WithParamInterface<ResumeCase> {};

TEST_P(ResumeTest, EndsWithTheListedFile)
{
    const ResumeCase& c = GetParam();
    RawHttpServer server(FileServer(body_, c.answer));
    WriteAll(root_ / "dir/file.bin", "previous");
    KeepPart(c.part, c.labelledForThisFile ? check_ : FileCheck{300000, HashOf("another version")});

    EXPECT_EQ(Fetch(server, check_), 300000);

    EXPECT_TRUE(ReadAll(root_ / "dir/file.bin") == body_);
    EXPECT_EQ(RangesAsked(server), c.ranges);
    EXPECT_EQ(Tree(root_), (std::vector<std::string>{"dir/", "dir/file.bin"}));
}

// The text with one byte changed.
std::string Damaged(std::string text, std::size_t at = 10)
{
    text[at] = static_cast<char>(text[at] ^ 1);
    return text;
}

INSTANTIATE_TEST_SUITE_P(
    Parts, ResumeTest,
    ::testing::Values(
        ResumeCase{"ServerSendsTheRest", RangeAnswer::kRest, Pattern(100000), true, {"bytes=100000-"}},
        // Longer than one chunk of the hash: still being hashed when the
        // whole file starts to arrive.
        ResumeCase{"ServerIgnoresTheRange", RangeAnswer::kWhole, Pattern(280000), true, {"bytes=280000-"}},
        ResumeCase{
            "ServerCannotSatisfyTheRange", RangeAnswer::kNotSatisfiable, Pattern(100000), true, {"bytes=100000-", ""}},
        ResumeCase{"ServerSendsAnotherRange", RangeAnswer::kWrongStart, Pattern(100000), true, {"bytes=100000-", ""}},
        // The kept bytes were not the file's: the whole file is fetched again.
        ResumeCase{"KeptPartWasWrong", RangeAnswer::kRest, Damaged(Pattern(100000)), true, {"bytes=100000-", ""}},
        ResumeCase{"KeptPartLongerThanTheFile", RangeAnswer::kRest, Pattern(300001), true, {""}},
        ResumeCase{"KeptPartOfAnotherVersion", RangeAnswer::kRest, Pattern(100000), false, {""}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CheckedDownloadTest, WrongBodyNeverTakesThePlaceOfTheFile)
{
    RawHttpServer server(FileServer(Damaged(body_, 200000)));
    WriteAll(root_ / "dir/file.bin", "previous");
    KeepPart(Pattern(100000), check_);

    EXPECT_EQ(Fetch(server, check_), 0);
    EXPECT_EQ(downloader_.LastFailure().category, Why::kCheckMismatch);

    EXPECT_EQ(ReadAll(root_ / "dir/file.bin"), "previous");
    EXPECT_EQ(RangesAsked(server), (std::vector<std::string>{"bytes=100000-", ""}));
    EXPECT_EQ(Tree(root_), (std::vector<std::string>{"dir/", "dir/file.bin"}));
}

// Clears a file's immutable flag when the test is over, so that it can go.
class Immutable {
public:
    ~Immutable() { Set(false); }
    bool Make(const fs::path& path)
    {
        path_ = path;
        return Set(true);
    }

private:
    bool Set(bool on)
    {
#if defined(_WIN32)
        (void)on;
        return false;
#else
        if (path_.empty())
            return false;
        const int fd = open(path_.c_str(), O_RDONLY | O_NONBLOCK);
        int flags = 0;
        const bool set = fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
                         (flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL, true) &&
                         ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        if (fd >= 0)
            close(fd);
        return set;
#endif
    }

    fs::path path_;
};

// What is planted at a kept part's place never blocks the file's download:
// a part that cannot be written goes and the file comes from its start; what
// cannot be removed either is left, and the file comes through a part aside.
struct PlantedCase {
    const char* name;
    // Plants at the part's place, beside a label for the file; false when
    // this system cannot make such a thing.
    std::function<bool(const fs::path& part, Immutable& immutable)> plant;
    std::vector<std::string> left;  // what stays beside the file
};

class PlantedPartTest : public CheckedDownloadTest, public ::testing::WithParamInterface<PlantedCase> {};

TEST_P(PlantedPartTest, NeverBlocksTheDownload)
{
    const PlantedCase& c = GetParam();
    RawHttpServer server(FileServer(body_));
    WriteAll(root_ / "dir/file.bin", "previous");
    KeepPart(Pattern(100000), check_);
    const fs::path part = fs::path(ToUtf8(PartNamesFor(Local("dir/file.bin")).part));
    Immutable immutable;
    if (!c.plant(part, immutable))
        GTEST_SKIP() << "this system cannot make " << c.name;

    EXPECT_EQ(Fetch(server, check_), 300000);

    EXPECT_TRUE(ReadAll(root_ / "dir/file.bin") == body_);
    std::vector<std::string> tree{"dir/", "dir/file.bin"};
    tree.insert(tree.end(), c.left.begin(), c.left.end());
    std::sort(tree.begin(), tree.end());
    EXPECT_EQ(Tree(root_), tree);
}

INSTANTIATE_TEST_SUITE_P(Planted, PlantedPartTest,
                         ::testing::Values(
                             // (Where the system lets this user write it all the same, root here
                             // and under Wine, it is continued.)
                             PlantedCase{"KeptPartWithoutWritePermission",
                                         [](const fs::path& part, Immutable&) {
#if defined(_WIN32)
                                             return SetFileAttributesW(part.c_str(), FILE_ATTRIBUTE_READONLY) != FALSE;
#else
                        return chmod(part.c_str(), 0444) == 0;
#endif
                                         },
                                         {}},
                             PlantedCase{"FolderNamedLikeThePart",
                                         [](const fs::path& part, Immutable&) {
                                             fs::remove(part);
                                             WriteAll(part / "x", "planted");
                                             return true;
                                         },
                                         {"dir/.file.bin.part/", "dir/.file.bin.part/x"}},
                             // Neither written nor removed, not even by root.
                             PlantedCase{"ImmutableKeptPart",
                                         [](const fs::path& part, Immutable& immutable) { return immutable.Make(part); },
                                         {"dir/.file.bin.part"}}),
                         [](const auto& info) { return std::string(info.param.name); });

// A kept part that is a second name of a file elsewhere is never resumed or
// written: its name goes, the file elsewhere stays as it was. A target that
// is one is replaced, not written through.
TEST_F(CheckedDownloadTest, HardLinksBesideTheDestinationAreNeverWrittenThrough)
{
    RawHttpServer server(FileServer(body_));
    WriteAll(root_ / "elsewhere/victim", Pattern(100000));
    WriteAll(root_ / "elsewhere/other", "other");
    fs::create_directories(root_ / "dir");
    const PartNames names = PartNamesFor(Local("dir/file.bin"));
    fs::create_hard_link(root_ / "elsewhere/victim", fs::path(ToUtf8(names.part)));
    WriteAll(ToUtf8(names.label), std::to_string(check_.size) + " " + check_.sha256);
    fs::create_hard_link(root_ / "elsewhere/other", root_ / "dir/other.bin");

    EXPECT_EQ(Fetch(server, check_), 300000);
    EXPECT_EQ(downloader_.DownloadFile(NarrowString(server.Url("/other.bin")), Local("dir/other.bin"), &check_), 300000);

    EXPECT_TRUE(ReadAll(root_ / "elsewhere/victim") == Pattern(100000));
    EXPECT_EQ(ReadAll(root_ / "elsewhere/other"), "other");
    EXPECT_TRUE(ReadAll(root_ / "dir/file.bin") == body_);
    EXPECT_TRUE(ReadAll(root_ / "dir/other.bin") == body_);
    EXPECT_EQ(RangesAsked(server), (std::vector<std::string>{"", ""}));
    EXPECT_EQ(Tree(root_), (std::vector<std::string>{"dir/", "dir/file.bin", "dir/other.bin", "elsewhere/",
                                                     "elsewhere/other", "elsewhere/victim"}));
}

// Serves body whole to a request without a range, or nothing when whole is
// false; a request for a range gets partial content that claims to be the
// rest but holds the whole body, announced with its length or chunked.
RawHttpServer::Handler OverlongRange(std::string body, bool announced, bool whole)
{
    return [=](RawConnection& connection) {
        for (std::string request = connection.ReadRequest(); !request.empty(); request = connection.ReadRequest()) {
            const std::size_t at = request.find("\r\nRange: bytes=");
            if (at == std::string::npos) {
                connection.Send(whole ? RawAnswer("200 OK", body) : RawAnswer("404 Not Found", ""));
                continue;
            }
            const std::size_t from = std::stoul(request.substr(at + 15));
            const std::string range = "Content-Range: bytes " + std::to_string(from) + "-" +
                                      std::to_string(body.size() - 1) + "/" + std::to_string(body.size()) + "\r\n";
            if (announced) {
                connection.Send(RawAnswer("206 Partial Content", body, range));
                continue;
            }
            char size[32];
            std::snprintf(size, sizeof size, "%zx", body.size());
            connection.Send("HTTP/1.1 206 Partial Content\r\nTransfer-Encoding: chunked\r\n" + range + "\r\n" + size +
                            "\r\n" + body + "\r\n0\r\n\r\n");
        }
    };
}

// A kept part is kept only while every byte of it came in an answer that kept
// to its range: partial content longer than the rest is not taken, and what
// it wrote goes.
TEST_F(CheckedDownloadTest, RangeLongerThanTheRestIsNeverKept)
{
    {
        // Announced longer: refused before a byte is written; the whole file follows.
        RawHttpServer server(OverlongRange(body_, true, true));
        KeepPart(Pattern(100000), check_);

        EXPECT_EQ(Fetch(server, check_), 300000);

        EXPECT_TRUE(ReadAll(root_ / "dir/file.bin") == body_);
        EXPECT_EQ(RangesAsked(server), (std::vector<std::string>{"bytes=100000-", ""}));
        EXPECT_EQ(Tree(root_), (std::vector<std::string>{"dir/", "dir/file.bin"}));
    }
    {
        // Running past the rest, and no whole file to be had: nothing is kept.
        RawHttpServer server(OverlongRange(body_, false, false));
        WriteAll(root_ / "dir/file.bin", "previous");
        KeepPart(Pattern(100000), check_);

        EXPECT_LE(Fetch(server, check_), 0);

        EXPECT_EQ(ReadAll(root_ / "dir/file.bin"), "previous");
        EXPECT_EQ(RangesAsked(server), (std::vector<std::string>{"bytes=100000-", ""}));
        EXPECT_EQ(Tree(root_), (std::vector<std::string>{"dir/", "dir/file.bin"}));
    }
}

TEST_F(CheckedDownloadTest, WithoutACheckNothingIsKeptOrResumed)
{
    RawHttpServer broken(FileServer(body_, RangeAnswer::kRest, 120000));

    EXPECT_EQ(downloader_.DownloadFile(NarrowString(broken.Url("/file.bin")), Local("dir/file.bin")), 0);

    EXPECT_EQ(Tree(root_), std::vector<std::string>{"dir/"});
}

// Small answers kept in memory (the manifest and its signature) ----------------

struct MemoryCase {
    const char* name;
    RawHttpServer::Handler answer;
    std::int64_t maxBytes;
    int result;
    FailureCategory reason;
};

class MemoryTest : public DownloaderTest, public ::testing::WithParamInterface<MemoryCase> {};

TEST_P(MemoryTest, KeepsOnlyAWholeAnswerWithinTheLimitAndTouchesNoDisk)
{
    const MemoryCase& c = GetParam();
    RawHttpServer server(c.answer);
    std::string body = "stale";

    EXPECT_EQ(downloader_.DownloadToMemory(NarrowString(server.Url("/m.ini")), c.maxBytes, body), c.result);
    EXPECT_EQ(downloader_.LastFailure().category, c.reason);

    EXPECT_EQ(body, c.result > 0 ? Pattern(static_cast<std::size_t>(c.result)) : std::string());
    EXPECT_TRUE(Tree(root_).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Answers, MemoryTest,
    ::testing::Values(MemoryCase{"Whole", Answer("200 OK", Pattern(3000), ""), kMaxManifestBytes, 3000, Why::kNone},
                      MemoryCase{"ExactlyTheLimit", Answer("200 OK", Pattern(3000), ""), 3000, 3000, Why::kNone},
                      // A larger answer is a manifest that was not fetched,
                      // whether its length was announced or not.
                      MemoryCase{"AnnouncedAboveTheLimit", Answer("200 OK", Pattern(3001), ""), 3000, 0, Why::kTooLarge},
                      MemoryCase{"ChunkedAboveTheLimit",
                                 [](RawConnection& connection) {
                                     connection.ReadRequest();
                                     const std::string body = Pattern(3001);
                                     connection.Send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
                                     connection.Send("bb9\r\n" + body + "\r\n0\r\n\r\n");
                                 },
                                 3000, 0, Why::kTooLarge},
                      MemoryCase{"UnaskedPartialContent",
                                 Answer("206 Partial Content", Pattern(100), "Content-Range: bytes 0-99/2300\r\n"),
                                 kMaxManifestBytes, 0, Why::kUnexpectedAnswer},
                      MemoryCase{"BrokenOff", PartOfTheBody(50, false), kMaxManifestBytes, 0, Why::kConnectionLost},
                      // No hash would tell such a manifest cut short.
                      MemoryCase{"CompressedCutShortWithItsLength",
                                 Answer("200 OK", CutShortStream("gzip"), "Content-Encoding: gzip\r\n"),
                                 kMaxManifestBytes, 0, Why::kUndecodable},
                      MemoryCase{"NotFound", Answer("404 Not Found", "<html>no</html>", ""), kMaxManifestBytes, -1,
                                 Why::kServerStatus},
                      MemoryCase{"Empty", Answer("200 OK", "", ""), kMaxManifestBytes, 0, Why::kUnexpectedAnswer}),
    [](const auto& info) { return std::string(info.param.name); });

// Arguments, session, wire ----------------------------------------------------

TEST_F(DownloaderTest, EmptyArgumentsTryNothing)
{
    RawHttpServer server(AnswerOkUntilClosed);

    EXPECT_EQ(downloader_.DownloadFile(NarrowString(), Local("dir/file.bin")), 0);
    EXPECT_EQ(downloader_.LastFailure().category, Why::kRefusedAddress);
    EXPECT_EQ(downloader_.DownloadFile(NarrowString(server.Url("/file.bin")), NarrowString()), 0);
    EXPECT_EQ(downloader_.LastFailure().category, Why::kBadName);

    EXPECT_EQ(server.Connections(), 0);
    EXPECT_TRUE(Tree(root_).empty());
    EXPECT_TRUE(log_.empty());
}

// A transfer that cannot even begin a session.
class SessionlessTransfer : public HttpTransfer {
public:
    TransferResult Get(const TransferRequest&, TransferReceiver&) override { return {TransferStatus::kNoSession}; }
};

TEST_F(DownloaderTest, NoSessionGivesMinusTwo)
{
    SessionlessTransfer http;
    Downloader downloader(http, files_, addLog_);

    EXPECT_EQ(downloader.DownloadFile(NarrowString("http://127.0.0.1/file.bin"), Local("dir/file.bin")), -2);
    EXPECT_EQ(downloader.LastFailure().category, Why::kNoSession);
    EXPECT_TRUE(Tree(root_).empty());
}

TEST_F(DownloaderTest, RequestIsEncodedAndAsksForAFreshCopy)
{
    RawHttpServer server(AnswerOkUntilClosed);

    EXPECT_EQ(downloader_.DownloadFile(NarrowString(server.Url("")) + Ansi("/Мои файлы/КВТ.ini?a=b c"),
                                       Local("file.ini")),
              2);

    ASSERT_EQ(server.Requests().size(), 1u);
    const std::string request = server.Requests()[0];
    EXPECT_EQ(request.substr(0, request.find("\r\n")),
              "GET /%D0%9C%D0%BE%D0%B8%20%D1%84%D0%B0%D0%B9%D0%BB%D1%8B/%D0%9A%D0%92%D0%A2.ini?a=b%20c HTTP/1.1");
    EXPECT_NE(request.find("\r\nCache-Control: no-cache\r\n"), std::string::npos) << request;
    EXPECT_NE(request.find("\r\nPragma: no-cache\r\n"), std::string::npos) << request;
    EXPECT_EQ(request.find("User-Agent"), std::string::npos) << request;
}

TEST_F(DownloaderTest, SequentialDownloadsShareOneConnection)
{
    RawHttpServer server(AnswerOkUntilClosed);

    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(Download(server.Url("/f" + std::to_string(i)), "dir/f" + std::to_string(i)), 2);

    EXPECT_EQ(server.Requests().size(), 5u);
    EXPECT_EQ(server.Connections(), 1);
}

}  // namespace
}  // namespace installer
