#pragma once

// Stand-ins for what the Win32 window works with: the shell, the folder
// chooser and the error box record what they are asked; the file system
// answers existence probes from the disk through the wide calls; the clock is
// fixed; no transfer reaches a network. One FakeServices builds a window
// wired to all of them, its two proposal roots in a fresh temporary folder.

#include "backends/win32/windows_api.h"

#include "ui/logic/shell.h"
#include "ui/win32/error_box.h"
#include "ui/win32/folder_chooser.h"
#include "ui/win32/form_install_program.h"
#include "ui/win32/message_loop.h"
#include "ui/win32/window_text.h"

#include "engine/clock.h"
#include "engine/file_system.h"
#include "engine/http_transfer.h"

#include "backends/win32/wide_text.h"

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace installer::win32::test {

class FakeShell : public Shell {
public:
    void Open(const NarrowString& target) override
    {
        opened.push_back(target);
        if (onOpen)
            onOpen();
    }
    std::vector<NarrowString> opened;
    std::function<void()> onOpen;  // may throw, to fail inside a handler
};

class FakeFolderChooser : public FolderChooser {
public:
    std::optional<std::u16string> Choose(HWND owner, const std::u16string& prompt,
                                         const std::u16string& startFolder) override
    {
        calls.push_back({owner, prompt, startFolder});
        return answer;
    }
    struct Call {
        HWND owner;
        std::u16string prompt;
        std::u16string startFolder;
    };
    std::vector<Call> calls;
    std::optional<std::u16string> answer;  // nothing: the user cancels
};

class FakeErrorBox : public ErrorBox {
public:
    void Show(HWND owner, const std::u16string& message) override
    {
        owners.push_back(owner);
        shown.push_back(message);
    }
    std::vector<HWND> owners;
    std::vector<std::u16string> shown;
};

// Existence probes on the disk, through the wide calls; whatever else the
// installation asks for is not expected here.
class ProbingFileSystem : public FileSystem {
public:
    bool DirectoryExists(const NarrowString& path) const override
    {
        const DWORD attributes = GetFileAttributesW(ToWide(path).c_str());
        return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    }
    bool FileExists(const NarrowString& path) const override
    {
        fileProbes.push_back(path);
        const DWORD attributes = GetFileAttributesW(ToWide(path).c_str());
        return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
    }
    bool ForceDirectories(const NarrowString&) override { throw Unexpected(); }
    FileFacts Examine(const NarrowString&) const override { throw Unexpected(); }
    bool ReadInPieces(const NarrowString&, const PieceSink&) const override { throw Unexpected(); }
    std::optional<KeptPart> FindKeptPart(const NarrowString&) const override { throw Unexpected(); }
    void RemoveKeptPart(const NarrowString&) override { throw Unexpected(); }
    std::unique_ptr<OutputFile> CreateFile(const NarrowString&, bool) override { throw Unexpected(); }

    mutable std::vector<NarrowString> fileProbes;

private:
    static std::logic_error Unexpected() { return std::logic_error("no installation expected"); }
};

class FixedClock : public Clock {
public:
    TDateTime Now() const override
    {
        if (onNow)
            onNow();
        return 45000.5;
    }
    TDateTime UtcNow() const override { return 45000.5; }
    std::function<void()> onNow;
};

class NoTransfer : public HttpTransfer {
public:
    TransferResult Get(const TransferRequest&, TransferReceiver&) override { return {TransferStatus::kNotOpened, 0}; }
};

// A new empty folder under the system's temporary folder (or under base),
// removed with all it holds at the end.
class TemporaryFolder {
public:
    explicit TemporaryFolder(std::wstring base = SystemTemporaryFolder())
    {
        for (unsigned n = GetTickCount();; ++n) {
            path_ = base + L"win32-window-" + std::to_wstring(n);
            if (CreateDirectoryW(path_.c_str(), nullptr))
                break;
        }
    }
    ~TemporaryFolder() { RemoveTree(path_); }
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    const std::wstring& Path() const { return path_; }

    static std::wstring SystemTemporaryFolder()
    {
        wchar_t base[MAX_PATH];
        GetTempPathW(MAX_PATH, base);
        return base;
    }

private:
    static void RemoveTree(const std::wstring& folder)
    {
        WIN32_FIND_DATAW found;
        HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
        if (search != INVALID_HANDLE_VALUE) {
            do {
                const std::wstring name = found.cFileName;
                if (name == L"." || name == L"..")
                    continue;
                const std::wstring path = folder + L"\\" + name;
                SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
                if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                    RemoveTree(path);
                else
                    DeleteFileW(path.c_str());
            } while (FindNextFileW(search, &found));
            FindClose(search);
        }
        RemoveDirectoryW(folder.c_str());
    }

    std::wstring path_;
};

// The status bar's one panel, as the control holds it.
inline std::u16string StatusText(HWND bar)
{
    const auto length = LOWORD(SendMessageW(bar, SB_GETTEXTLENGTHW, 0, 0));
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    SendMessageW(bar, SB_GETTEXTW, 0, reinterpret_cast<LPARAM>(text.data()));
    text.resize(length);
    return Utf16(text);
}

struct FakeServices {
    // A window closed at the end of a test asks its thread's message loop to
    // end; the next test's modal loops must not see that.
    ~FakeServices()
    {
        MSG quit;
        while (PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
        }
    }

    FakeShell shell;
    FakeFolderChooser chooser;
    FakeErrorBox errorBox;
    ProbingFileSystem fileSystem;
    FixedClock clock;
    NoTransfer http;
    TemporaryFolder roots;

    std::u16string Preferred() const { return Utf16(roots.Path()) + u"\\preferred"; }
    std::u16string Fallback() const { return Utf16(roots.Path()) + u"\\fallback"; }

    // A hidden window as built from its design, with the key handed over.
    std::unique_ptr<TFormInstallProgram> MakeForm(const char* key = "KVT")
    {
        auto form = std::make_unique<TFormInstallProgram>(
            FormServices{shell, chooser, errorBox, fileSystem, clock, http, {Preferred(), Fallback()}});
        form->ProgramName = NarrowString(key);
        return form;
    }
};

// Handles every message waiting for this thread, as the message loop would.
inline void Pump(TFormInstallProgram& form)
{
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (!form.TakeDialogMessage(message)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }
}

}  // namespace installer::win32::test
