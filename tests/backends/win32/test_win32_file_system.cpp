// The Win32 file system with what only Windows has: drives, wide names,
// sharing, attributes.
#include "backends/win32/windows_api.h"

#include "engine/codepage.h"
#include "engine/errors.h"
#include "engine/file_system.h"
#include "engine/path.h"

#include "backends/win32/wide_text.h"

#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <string>

namespace installer {
namespace {

namespace fs = std::filesystem;

class Win32FileSystemTest : public ::testing::Test {
protected:
    Win32FileSystemTest()
    {
        root_ = fs::temp_directory_path() / ("win32-fs-" + std::to_string(GetCurrentProcessId()));
        fs::remove_all(root_);
        fs::create_directories(root_);
    }
    ~Win32FileSystemTest() override
    {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }

    // The root, then the rest of the path in the program's own text.
    NarrowString Below(std::string_view utf8) const { return FromWide(root_.wstring()) + Ansi(utf8); }

    // A file's content as the file system reads it.
    std::string Content(const NarrowString& path) const
    {
        std::string content;
        files_.ReadInPieces(path, [&](std::string_view piece) {
            content.append(piece);
            return true;
        });
        return content;
    }

    fs::path root_;
    LocalFileSystem files_;
};

// A drive letter that names no drive on this system.
NarrowString MissingDrive()
{
    const DWORD drives = GetLogicalDrives();
    for (int letter = 25; letter >= 3; --letter) {
        if ((drives & (1u << letter)) == 0)
            return NarrowString(std::string(1, static_cast<char>('A' + letter)) + ":");
    }
    return NarrowString();
}

TEST_F(Win32FileSystemTest, CyrillicFoldersAndFilesCarryTheirWideNames)
{
    const NarrowString folder = Below("\\Программы\\КВТ");
    ASSERT_TRUE(files_.ForceDirectories(folder));
    const std::unique_ptr<OutputFile> file = files_.CreateFile(folder + Ansi("\\Справка.txt"));
    ASSERT_TRUE(file->Write("text", 4));
    ASSERT_TRUE(file->Commit());

    // Asked for by the wide name directly, not through the ANSI code page.
    const std::wstring wide = root_.wstring() + L"\\Программы\\КВТ\\Справка.txt";
    EXPECT_NE(GetFileAttributesW(wide.c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_TRUE(files_.FileExists(folder + Ansi("\\Справка.txt")));
    EXPECT_EQ(Content(folder + Ansi("\\Справка.txt")), "text");
}

TEST_F(Win32FileSystemTest, BareDriveIsAnExistingFolder)
{
    const NarrowString drive = FromWide(root_.wstring()).Substring(1, 2);
    EXPECT_TRUE(files_.DirectoryExists(drive));
    EXPECT_TRUE(files_.DirectoryExists(drive + NarrowString("\\")));
    EXPECT_TRUE(files_.ForceDirectories(drive));
}

TEST_F(Win32FileSystemTest, FolderOnADriveThatDoesNotExistIsNotMade)
{
    const NarrowString drive = MissingDrive();
    ASSERT_FALSE(drive.IsEmpty());
    EXPECT_FALSE(files_.DirectoryExists(drive));
    EXPECT_FALSE(files_.ForceDirectories(drive + NarrowString("\\Programs\\KVT")));
    EXPECT_FALSE(files_.DirectoryExists(drive + NarrowString("\\Programs\\KVT")));
}

// A hostile manifest line of a megabyte: half a million folders below a
// file. The folders are not tried one by one beyond the file, which would
// take hours.
TEST_F(Win32FileSystemTest, FoldersBelowAFolderThatCannotBeMadeAreNotTried)
{
    const NarrowString file = Below("\\file.txt");
    {
        const std::unique_ptr<OutputFile> output = files_.CreateFile(file);
        ASSERT_TRUE(output->Commit());
    }
    std::string deep;
    for (int i = 0; i < 500'000; ++i)
        deep += "\\x";
    const auto started = std::chrono::steady_clock::now();

    EXPECT_FALSE(files_.ForceDirectories(file + NarrowString(deep)));

    // Far more than it takes; only a walk over every folder comes near it.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
    EXPECT_TRUE(files_.FileExists(file));
}

TEST_F(Win32FileSystemTest, PathsThatDependOnTheCurrentFolderOrDriveAreRefused)
{
    for (const char* path : {"Programs\\KVT", "\\Programs\\KVT", "C:Programs\\KVT", ""}) {
        try {
            files_.ForceDirectories(NarrowString(path));
            ADD_FAILURE() << "no error raised for \"" << path << '"';
        } catch (const PlatformError& error) {
            EXPECT_STREQ(error.what(), "Unable to create directory") << path;
        }
    }
}

TEST_F(Win32FileSystemTest, PartIsHeldWithoutSharingUntilCommitted)
{
    const NarrowString target = Below("\\file.bin");
    const std::unique_ptr<OutputFile> file = files_.CreateFile(target);
    ASSERT_TRUE(file->Write("new", 3));

    // Neither another reader nor another download gets at it meanwhile.
    const std::wstring part = ToWide(PartNamesFor(target).part);
    const HANDLE reader = CreateFileW(part.c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0,
                                      nullptr);
    EXPECT_EQ(reader, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    EXPECT_THROW(files_.CreateFile(target), PlatformError);

    ASSERT_TRUE(file->Commit());
    EXPECT_EQ(Content(target), "new");
    EXPECT_EQ(GetFileAttributesW(part.c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST_F(Win32FileSystemTest, ReadOnlyFileIsNotReplaced)
{
    const NarrowString target = Below("\\locked.txt");
    {
        const std::unique_ptr<OutputFile> file = files_.CreateFile(target);
        ASSERT_TRUE(file->Write("old", 3) && file->Commit());
    }
    ASSERT_TRUE(SetFileAttributesW(ToWide(target).c_str(), FILE_ATTRIBUTE_READONLY));

    try {
        files_.CreateFile(target);
        ADD_FAILURE() << "no error raised";
    } catch (const PlatformError& error) {
        EXPECT_EQ(std::string(error.what()),
                  "Cannot create file \"" + ToUtf8(target) + "\". " + SystemErrorText(ERROR_ACCESS_DENIED));
    }
    EXPECT_EQ(Content(target), "old");
    SetFileAttributesW(ToWide(target).c_str(), FILE_ATTRIBUTE_NORMAL);
}

// This test program's own file, as the system loaded it.
NarrowString OwnExecutable()
{
    wchar_t path[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    return FromWide(std::wstring_view(path, length));
}

// Windows refuses to replace a running program's file but lets it be
// renamed: the running copy goes aside to <name>.old and the new one takes
// its place. The test places its own bytes over its own running file, so the
// program stays whole; the .old it leaves (still running) is removed by the
// next run's first step.
TEST_F(Win32FileSystemTest, OwnRunningFileIsRenamedAsideAndReplaced)
{
    const NarrowString own = OwnExecutable();
    const std::wstring old = ToWide(own) + L".old";
    const std::string bytes = Content(own);
    ASSERT_FALSE(bytes.empty());

    // A copy left by an earlier run (no longer running) is removed at start.
    ASSERT_TRUE(CopyFileW(ToWide(own).c_str(), old.c_str(), FALSE));
    RemoveOwnOldCopy();
    EXPECT_EQ(GetFileAttributesW(old.c_str()), INVALID_FILE_ATTRIBUTES);

    const std::unique_ptr<OutputFile> file = files_.CreateFile(own);
    ASSERT_TRUE(file->Write(bytes.data(), bytes.size()));
    ASSERT_TRUE(file->Commit());
    EXPECT_EQ(Content(own), bytes);
    EXPECT_EQ(Content(FromWide(old)), bytes);
    // The running copy cannot be removed yet; trying does no harm.
    RemoveOwnOldCopy();
    EXPECT_NE(GetFileAttributesW(old.c_str()), INVALID_FILE_ATTRIBUTES);
}

// Only the program's own file goes aside: another file that cannot be
// replaced but could be renamed (held open by a reader that shares delete
// access) still fails, and is left as it was.
TEST_F(Win32FileSystemTest, OtherFileHeldOpenIsNotRenamedAside)
{
    const NarrowString target = Below("\\held.bin");
    {
        const std::unique_ptr<OutputFile> file = files_.CreateFile(target);
        ASSERT_TRUE(file->Write("old", 3) && file->Commit());
    }
    const std::unique_ptr<OutputFile> file = files_.CreateFile(target);
    ASSERT_TRUE(file->Write("new", 3));
    const HANDLE holder = CreateFileW(ToWide(target).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    EXPECT_THROW(file->Commit(), PlatformError);
    CloseHandle(holder);
    EXPECT_EQ(Content(target), "old");
    EXPECT_EQ(GetFileAttributesW((ToWide(target) + L".old").c_str()), INVALID_FILE_ATTRIBUTES);
}

}  // namespace
}  // namespace installer
