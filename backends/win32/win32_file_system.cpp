#include "backends/win32/windows_api.h"

#include "engine/codepage.h"
#include "engine/errors.h"
#include "engine/file_system.h"
#include "engine/path.h"

#include "backends/win32/wide_text.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace installer {

namespace {

// The path as the system's wide calls take it. A long one gets the prefix
// that lifts the limit of MAX_PATH characters.
std::wstring NativePath(const NarrowString& path)
{
    std::wstring wide = ToWide(path);
    if (wide.size() < MAX_PATH - 12 || !IsAbsolutePath(path))
        return wide;
    const DWORD length = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (length == 0)
        return wide;
    std::wstring full(length, L'\0');
    full.resize(GetFullPathNameW(wide.c_str(), length, full.data(), nullptr));
    if (full.rfind(L"\\\\", 0) == 0)
        return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

PlatformDetail Detail(DWORD error) { return {error, SystemErrorText(error)}; }

[[noreturn]] void ThrowCannotCreate(const NarrowString& target, DWORD error)
{
    throw PlatformError("Cannot create file \"" + ToUtf8(target) + "\". " + SystemErrorText(error), Detail(error));
}

class Handle {
public:
    explicit Handle(HANDLE handle = INVALID_HANDLE_VALUE) : handle_(handle) {}
    ~Handle() { Reset(); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE Get() const { return handle_; }
    bool Valid() const { return handle_ != INVALID_HANDLE_VALUE; }
    HANDLE Release() { return std::exchange(handle_, INVALID_HANDLE_VALUE); }
    void Reset()
    {
        if (Valid())
            CloseHandle(handle_);
        handle_ = INVALID_HANDLE_VALUE;
    }

private:
    HANDLE handle_;
};

// Writes all the bytes: 0, or the reason they could not all be written.
DWORD WriteWhole(HANDLE file, const char* data, std::size_t size)
{
    while (size > 0) {
        const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
        DWORD written = 0;
        if (!WriteFile(file, data, piece, &written, nullptr))
            return GetLastError();
        // Not for a file: a write of something writes at least a byte.
        if (written == 0)
            return ERROR_WRITE_FAULT;
        data += written;
        size -= written;
    }
    return 0;
}

// Opens a file for reading. A link is followed or, with ownOnly, opened as
// itself (and then refused by the caller). Others may replace or remove the
// file meanwhile: a hash of a file in place that is no longer wanted may
// still be reading it when a new content takes its place.
Handle OpenForReading(const NarrowString& path, bool ownOnly)
{
    return Handle(CreateFileW(NativePath(path).c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_SEQUENTIAL_SCAN | (ownOnly ? FILE_FLAG_OPEN_REPARSE_POINT : 0), nullptr));
}

// True when an open handle is a plain file: no folder, no link.
bool IsPlainFile(HANDLE file)
{
    BY_HANDLE_FILE_INFORMATION facts{};
    return GetFileInformationByHandle(file, &facts) &&
           (facts.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
}

// The attributes of what is at path, a link followed; false when there is
// nothing or it cannot be examined, with the reason in error.
bool FollowedAttributes(const NarrowString& path, DWORD& attributes, DWORD& error)
{
    const std::wstring native = NativePath(path);
    attributes = GetFileAttributesW(native.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        error = GetLastError();
        return false;
    }
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0)
        return true;
    // A link: what it leads to counts.
    Handle target(CreateFileW(native.c_str(), FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    BY_HANDLE_FILE_INFORMATION facts{};
    if (!target.Valid() || !GetFileInformationByHandle(target.Get(), &facts)) {
        error = GetLastError();
        return false;
    }
    attributes = facts.dwFileAttributes;
    return true;
}

// The system's answers that mean "nothing is there" rather than "cannot look".
bool MeansMissing(DWORD error)
{
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_INVALID_DRIVE:
    case ERROR_NOT_READY:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_DIRECTORY:
        return true;
    default:
        return false;
    }
}

// True when both paths name the same file (the same volume and file index):
// a comparison of names would miss short names, case and prefixes.
bool SameFile(const std::wstring& one, const std::wstring& other)
{
    const auto facts = [](const std::wstring& path, BY_HANDLE_FILE_INFORMATION& out) {
        const Handle file(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        return file.Valid() && GetFileInformationByHandle(file.Get(), &out);
    };
    BY_HANDLE_FILE_INFORMATION first{};
    BY_HANDLE_FILE_INFORMATION second{};
    return facts(one, first) && facts(other, second) && first.dwVolumeSerialNumber == second.dwVolumeSerialNumber &&
           first.nFileIndexHigh == second.nFileIndexHigh && first.nFileIndexLow == second.nFileIndexLow;
}

// The running program's own file, as the system loaded it.
std::wstring OwnExecutablePath()
{
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0)
            return {};
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

// Places part at target. Windows refuses to replace a running program's
// file but lets it be renamed: when the target is this program's own file
// (the maker lists the installer among the product's files), the running
// copy is renamed aside to <name>.old, removed by the next run
// (RemoveOwnOldCopy), and the
// new one takes its place; if that fails too, the old copy goes back.
// 0, or the reason the part could not be placed.
DWORD PlacePart(const std::wstring& part, const std::wstring& target)
{
    if (MoveFileExW(part.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING))
        return 0;
    const DWORD error = GetLastError();
    if ((error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) || !SameFile(target, OwnExecutablePath()))
        return error;
    const std::wstring aside = target + L".old";
    if (!MoveFileExW(target.c_str(), aside.c_str(), MOVEFILE_REPLACE_EXISTING))
        return error;
    if (MoveFileExW(part.c_str(), target.c_str(), 0))
        return 0;
    const DWORD placing = GetLastError();
    MoveFileExW(aside.c_str(), target.c_str(), 0);
    return placing;
}

class PartFile : public BufferedOutputFile {
public:
    PartFile(NarrowString target, PartNames names, HANDLE file, std::int64_t size)
        : BufferedOutputFile(size), target_(std::move(target)), targetPath_(NativePath(target_)),
          partPath_(NativePath(names.part)),
          labelPath_(names.label.IsEmpty() ? std::wstring() : NativePath(names.label)), file_(file)
    {
    }

    ~PartFile() override
    {
        file_.Reset();
        if (!committed_ && !keep_)
            DeleteFileW(partPath_.c_str());
    }

    bool Commit() override
    {
        if (!Flush())
            return false;
        // The part was held without sharing until here; the move needs it
        // closed.
        file_.Reset();
        if (const DWORD error = PlacePart(partPath_, targetPath_))
            ThrowCannotCreate(target_, error);
        committed_ = true;
        return true;
    }

    void KeepForResume(const std::string& label) override
    {
        // A part aside has no label: it is never kept.
        if (labelPath_.empty() || !Flush())
            return;
        // A new file, never one that a link planted there leads to.
        DeleteFileW(labelPath_.c_str());
        Handle file(
            CreateFileW(labelPath_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
        keep_ = file.Valid() && WriteWhole(file.Get(), label.data(), label.size()) == 0;
    }

private:
    bool WriteThrough(const char* data, std::size_t size, PlatformDetail& error) override
    {
        const DWORD reason = WriteWhole(file_.Get(), data, size);
        if (reason != 0)
            error = Detail(reason);
        return reason == 0;
    }

    NarrowString target_;
    std::wstring targetPath_;
    std::wstring partPath_;
    std::wstring labelPath_;
    Handle file_;
    bool committed_ = false;
    bool keep_ = false;
};

// A kept part opened to be continued, without sharing, at its end: a plain
// file that names no other file (a hard link would let writes reach a file
// elsewhere); INVALID_HANDLE_VALUE for anything else, with the reason in error.
HANDLE OpenToContinue(const std::wstring& path, LARGE_INTEGER& size, DWORD& error)
{
    Handle part(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    error = part.Valid() ? ERROR_ACCESS_DENIED : GetLastError();
    BY_HANDLE_FILE_INFORMATION facts{};
    if (!part.Valid() || !IsPlainFile(part.Get()) || !GetFileInformationByHandle(part.Get(), &facts) ||
        facts.nNumberOfLinks != 1 || !GetFileSizeEx(part.Get(), &size) ||
        !SetFilePointerEx(part.Get(), LARGE_INTEGER{}, nullptr, FILE_END))
        return INVALID_HANDLE_VALUE;
    return part.Release();
}

// Removes what an earlier run left at path; a read-only file loses that
// attribute first. 0, or the reason it could not be removed.
DWORD RemoveLeftover(const std::wstring& path)
{
    if (DeleteFileW(path.c_str()))
        return 0;
    DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
        return 0;
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (error == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) == FILE_ATTRIBUTE_READONLY &&
        SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY)) {
        if (DeleteFileW(path.c_str()))
            return 0;
        error = GetLastError();
    }
    return error;
}

}  // namespace

bool LocalFileSystem::DirectoryExists(const NarrowString& path) const
{
    if (path.IsEmpty())
        return false;
    DWORD attributes = 0;
    DWORD error = 0;
    if (FollowedAttributes(path, attributes, error))
        return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    // Only a missing path or an impossible name means "no folder here".
    return !MeansMissing(error);
}

bool LocalFileSystem::FileExists(const NarrowString& path) const
{
    DWORD attributes = 0;
    DWORD error = 0;
    return !path.IsEmpty() && FollowedAttributes(path, attributes, error) &&
           (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool LocalFileSystem::ForceDirectories(const NarrowString& path)
{
    // A relative path would land wherever the program was started from.
    if (path.IsEmpty() || !IsAbsolutePath(path))
        throw PlatformError("Unable to create directory");
    // A bare drive counts as there without a test: a missing one shows when
    // a file is to be made on it.
    const int length = path.At(path.Length()) == '\\' ? path.Length() - 1 : path.Length();
    if (length <= 2)
        return true;
    // Every folder from the top down; those that exist are left as they are.
    // One that is neither there nor made holds no deeper one: the rest are
    // not tried, so that a path half a million folders deep ends at the
    // first folder the system cannot make.
    const std::string& bytes = path.Bytes();
    const std::size_t first = bytes[0] == '\\' ? bytes.find('\\', bytes.find('\\', 2) + 1) : 2;
    for (std::size_t end = first; end != std::string::npos && end < bytes.size();) {
        end = bytes.find('\\', end + 1);
        const NarrowString level(bytes.substr(0, end));
        if (!DirectoryExists(level) && !CreateDirectoryW(NativePath(level).c_str(), nullptr) && !DirectoryExists(level))
            break;
    }
    return DirectoryExists(path);
}

FileFacts LocalFileSystem::Examine(const NarrowString& path) const
{
    WIN32_FILE_ATTRIBUTE_DATA facts{};
    if (path.IsEmpty() || !GetFileAttributesExW(NativePath(path).c_str(), GetFileExInfoStandard, &facts))
        return {};
    // The path itself: a link is something else, whatever it leads to.
    if (facts.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
        return {FileFacts::Kind::kOther, 0};
    if (facts.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        return {FileFacts::Kind::kFolder, 0};
    return {FileFacts::Kind::kFile,
            static_cast<std::int64_t>((static_cast<std::uint64_t>(facts.nFileSizeHigh) << 32) | facts.nFileSizeLow)};
}

bool LocalFileSystem::ReadInPieces(const NarrowString& path, const PieceSink& sink) const
{
    const Handle file = OpenForReading(path, true);
    if (!file.Valid() || !IsPlainFile(file.Get()))
        return false;
    // One buffer for every file a thread reads: many small files checked in
    // a row cost a read each, not an allocation, and files are read on
    // several threads at once.
    thread_local std::unique_ptr<char[]> readBuffer;
    if (!readBuffer)
        readBuffer = std::make_unique<char[]>(kFileBuffer);
    for (;;) {
        DWORD got = 0;
        if (!::ReadFile(file.Get(), readBuffer.get(), static_cast<DWORD>(kFileBuffer), &got, nullptr))
            return false;
        if (got == 0)
            return true;
        if (!sink(std::string_view(readBuffer.get(), got)))
            return false;
    }
}

std::optional<KeptPart> LocalFileSystem::FindKeptPart(const NarrowString& target) const
{
    const PartNames names = PartNamesFor(target);
    const Handle labelFile = OpenForReading(names.label, true);
    if (!labelFile.Valid() || !IsPlainFile(labelFile.Get()))
        return std::nullopt;
    char label[256];
    DWORD length = 0;
    LARGE_INTEGER size{};
    DWORD error = 0;
    const Handle part(OpenToContinue(NativePath(names.part), size, error));
    if (!::ReadFile(labelFile.Get(), label, sizeof label, &length, nullptr) || length == 0 || !part.Valid())
        return std::nullopt;
    return KeptPart{names.part, size.QuadPart, std::string(label, length)};
}

bool IsDiskFull(const PlatformDetail& file)
{
    return file.code == ERROR_DISK_FULL || file.code == ERROR_HANDLE_DISK_FULL;
}

bool IsAccessDenied(const PlatformDetail& file)
{
    return file.code == ERROR_ACCESS_DENIED || file.code == ERROR_WRITE_PROTECT || file.code == ERROR_SHARING_VIOLATION;
}

bool IsTooManyOpenFiles(const PlatformDetail& file) { return file.code == ERROR_TOO_MANY_OPEN_FILES; }

// Handles have no per-process limit that a run of files could reach.
std::optional<std::int64_t> LocalFileSystem::DescriptorsLeft() const { return std::nullopt; }

namespace {

// A file's bytes in a view of its mapping; no mapping for an empty file,
// which the system refuses to map. Unmapped and closed on destruction, after
// which the file may be replaced.
class MappedView : public MappedFile {
public:
    // Takes the mapping's handle over.
    MappedView(HANDLE mapping, const void* view, std::size_t size) : mapping_(mapping), view_(view), size_(size) {}
    ~MappedView() override
    {
        if (view_)
            UnmapViewOfFile(view_);
    }
    MappedView(const MappedView&) = delete;
    MappedView& operator=(const MappedView&) = delete;
    std::string_view Bytes() const override { return {static_cast<const char*>(view_), size_}; }

private:
    Handle mapping_;
    const void* view_;
    std::size_t size_;
};

}  // namespace

std::unique_ptr<MappedFile> LocalFileSystem::MapFile(const NarrowString& path) const
{
    const Handle file = OpenForReading(path, true);
    LARGE_INTEGER size{};
    if (!file.Valid() || !IsPlainFile(file.Get()) || !GetFileSizeEx(file.Get(), &size))
        return nullptr;
    if (size.QuadPart == 0)
        return std::make_unique<MappedView>(INVALID_HANDLE_VALUE, nullptr, 0);
    // The mapping and its view hold the file on their own: the file's handle
    // closes here.
    const HANDLE created = CreateFileMappingW(file.Get(), nullptr, PAGE_READONLY, 0, 0, nullptr);
    if (created == nullptr)
        return nullptr;
    Handle mapping(created);
    const void* view = MapViewOfFile(mapping.Get(), FILE_MAP_READ, 0, 0, 0);
    if (!view)
        return nullptr;
    return std::make_unique<MappedView>(mapping.Release(), view, static_cast<std::size_t>(size.QuadPart));
}

void RaiseOpenFileLimit() {}

void RemoveOwnOldCopy()
{
    const std::wstring own = OwnExecutablePath();
    if (!own.empty())
        DeleteFileW((own + L".old").c_str());
}

bool LocalFileSystem::RemoveEmptyFolder(const NarrowString& path)
{
    // RemoveDirectory removes only an empty folder.
    return RemoveDirectoryW(NativePath(path).c_str()) != 0;
}

bool LocalFileSystem::RemoveFile(const NarrowString& path)
{
    // DeleteFile never removes a folder, and removes a link itself.
    return DeleteFileW(NativePath(path).c_str()) != 0;
}

void LocalFileSystem::RemoveKeptPart(const NarrowString& target)
{
    // A part without its label was never kept; a part that a running
    // download holds cannot be removed and stays.
    const PartNames names = PartNamesFor(target);
    if (DeleteFileW(NativePath(names.label).c_str()))
        DeleteFileW(NativePath(names.part).c_str());
}

std::unique_ptr<OutputFile> LocalFileSystem::CreateFile(const NarrowString& target, bool continueKept)
{
    if (target.IsEmpty() || target.At(target.Length()) == kPathSeparator)
        ThrowCannotCreate(target, ERROR_ACCESS_DENIED);
    WIN32_FILE_ATTRIBUTE_DATA previous{};
    if (GetFileAttributesExW(NativePath(target).c_str(), GetFileExInfoStandard, &previous)) {
        // The system's own answer for a folder opened as a file.
        if (previous.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            ThrowCannotCreate(target, ERROR_ACCESS_DENIED);
        if (previous.dwFileAttributes & FILE_ATTRIBUTE_READONLY)
            ThrowCannotCreate(target, ERROR_ACCESS_DENIED);
    }

    const PartNames names = PartNamesFor(target);
    const std::wstring partPath = NativePath(names.part);
    const std::wstring labelPath = NativePath(names.label);
    // No sharing while the part is written: a part that another running
    // download holds cannot be opened or removed, so it is never taken.
    if (continueKept) {
        LARGE_INTEGER size{};
        DWORD error = 0;
        Handle part(OpenToContinue(partPath, size, error));
        if (part.Valid()) {
            // Read once; written again only if this download is kept too.
            DeleteFileW(labelPath.c_str());
            return std::make_unique<PartFile>(target, names, part.Release(), size.QuadPart);
        }
        if (error == ERROR_SHARING_VIOLATION)
            ThrowCannotCreate(target, error);
        // It cannot be continued (no longer writable, a second name of a file
        // elsewhere): a new part follows, and its size tells the caller.
    }

    // What an earlier run left goes first; removing a link removes the link.
    const DWORD reason = RemoveLeftover(partPath);
    if (reason == ERROR_SHARING_VIOLATION)
        ThrowCannotCreate(target, reason);
    DeleteFileW(labelPath.c_str());
    if (reason == 0) {
        Handle part(
            CreateFileW(partPath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!part.Valid())
            ThrowCannotCreate(target, GetLastError());
        return std::make_unique<PartFile>(target, names, part.Release(), 0);
    }
    // It cannot be removed (a folder, a file of another owner): the new
    // content goes aside.
    for (int aside = 0; aside < 3; ++aside) {
        const PartNames other = PartNamesAside(target);
        Handle part(CreateFileW(NativePath(other.part).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
        if (part.Valid())
            return std::make_unique<PartFile>(target, other, part.Release(), 0);
        if (GetLastError() != ERROR_FILE_EXISTS)
            ThrowCannotCreate(target, GetLastError());
    }
    ThrowCannotCreate(target, reason);
}

bool LocalFileSystem::MakeExecutable(const NarrowString& /*path*/)
{
    return true;  // Windows has no executable bit: a program is one by its name
}

}  // namespace installer
