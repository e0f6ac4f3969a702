// The POSIX file system under the downloader: the system's own write error,
// permission bits, symbolic links and pipes at the places it writes.

#include "tests/support/disk_files.h"
#include "tests/support/downloader_fixture.h"
#include "tests/support/raw_http_server.h"

#include "engine/codepage.h"
#include "engine/downloader.h"
#include "engine/file_system.h"
#include "engine/path.h"

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <system_error>
#include <vector>

namespace installer {
namespace {

namespace fs = std::filesystem;
using testing::FileServer;
using testing::Pattern;
using testing::RawHttpServer;
using testing::ReadAll;
using testing::Tree;
using testing::WebServer;
using testing::WriteAll;

using Why = FailureCategory;

// A downloader over the local disk (backends/posix) and libcurl.
class PosixFileSystemTest : public testing::CheckedDownloadTest {};

// Lowers the largest file this process may write for one test, so that a
// write beyond it fails as a full disk would: with the system's own error.
class ScopedFileSizeLimit {
public:
    explicit ScopedFileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &previous_);
        // The write fails with EFBIG instead of ending the process.
        previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit lower = previous_;
        lower.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &lower);
    }
    ~ScopedFileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &previous_);
        std::signal(SIGXFSZ, previousHandler_);
    }
    ScopedFileSizeLimit(const ScopedFileSizeLimit&) = delete;
    ScopedFileSizeLimit& operator=(const ScopedFileSizeLimit&) = delete;

private:
    rlimit previous_{};
    void (*previousHandler_)(int) = SIG_DFL;
};

TEST_F(PosixFileSystemTest, SystemsWriteErrorIsTheReason)
{
    WebServer server;
    WriteAll(root_ / "file.bin", "previous");
    {
        ScopedFileSizeLimit limit(100000);
        EXPECT_EQ(Download(server.Url("/bytes/600000"), "file.bin"), 0);
    }

    const FailureReason& reason = downloader_.LastFailure();
    EXPECT_EQ(reason.category, Why::kWriteFailed);
    EXPECT_EQ(reason.file.code, EFBIG);
    EXPECT_EQ(reason.file.text, std::make_error_code(std::errc::file_too_large).message());
    EXPECT_EQ(ReadAll(root_ / "file.bin"), "previous");
    EXPECT_EQ(Tree(root_), std::vector<std::string>{"file.bin"});
}

TEST_F(PosixFileSystemTest, ReplacementKeepsPermissionsButNoSpecialBitsAndReplacesLinks)
{
    WebServer server;
    const fs::perms executable = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec;
    WriteAll(root_ / "bin/KVT.exe", "old program");
    fs::permissions(root_ / "bin/KVT.exe", executable);
    WriteAll(root_ / "bin/tool", "old tool");
    fs::permissions(root_ / "bin/tool", executable | fs::perms::set_uid | fs::perms::set_gid | fs::perms::sticky_bit);
    // A link planted in the destination, to a file elsewhere.
    WriteAll(root_ / "elsewhere/real.dat", "not the installer's");
    fs::create_directories(root_ / "dest");
    fs::create_symlink(root_ / "elsewhere/real.dat", root_ / "dest/link.dat");

    EXPECT_EQ(Download(server.Url("/bytes/3"), "bin/KVT.exe"), 3);
    EXPECT_EQ(Download(server.Url("/bytes/3"), "bin/tool"), 3);
    EXPECT_EQ(Download(server.Url("/bytes/4"), "dest/link.dat"), 4);

    EXPECT_EQ(fs::status(root_ / "bin/KVT.exe").permissions(), executable);
    EXPECT_EQ(fs::status(root_ / "bin/tool").permissions(), executable);
    EXPECT_FALSE(fs::is_symlink(root_ / "dest/link.dat"));
    EXPECT_EQ(ReadAll(root_ / "dest/link.dat"), Pattern(4));
    EXPECT_EQ(ReadAll(root_ / "elsewhere/real.dat"), "not the installer's");
}

TEST_F(PosixFileSystemTest, FolderReachedThroughALinkIsWrittenInto)
{
    WebServer server;
    fs::create_directories(root_ / "other-disk/KVT");
    fs::create_symlink(root_ / "other-disk/KVT", root_ / "KVT");

    EXPECT_EQ(Download(server.Url("/bytes/6"), "KVT/Data/file.bin"), 6);

    EXPECT_TRUE(fs::is_symlink(root_ / "KVT"));
    EXPECT_EQ(ReadAll(root_ / "other-disk/KVT/Data/file.bin"), Pattern(6));
}

TEST_F(PosixFileSystemTest, PipesPlantedBesideTheTargetAreNeverWaitedOn)
{
    RawHttpServer server(FileServer(body_));
    fs::create_directories(root_ / "dir");
    const PartNames names = PartNamesFor(Local("dir/file.bin"));
    ASSERT_EQ(mkfifo(ToUtf8(names.label).c_str(), 0600), 0);
    ASSERT_EQ(mkfifo(ToUtf8(names.part).c_str(), 0600), 0);
    ASSERT_EQ(mkfifo((root_ / "dir/file.bin").c_str(), 0600), 0);

    EXPECT_EQ(Fetch(server, check_), 300000);

    EXPECT_TRUE(ReadAll(root_ / "dir/file.bin") == body_);
}

}  // namespace
}  // namespace installer
