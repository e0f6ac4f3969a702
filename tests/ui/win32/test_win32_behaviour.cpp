// The Win32 window at work: an error raised in a handler reaches the error
// box and the window stays usable; the real message box; Cyrillic folders
// and texts on a system whose ANSI code page is not Windows-1251; where the
// folder chooser starts; the executable's icon, manifest and version data.

#include "tests/ui/win32/win32_window_fakes.h"
#include "ui/logic/error_text.h"
#include "ui/win32/error_box.h"
#include "ui/win32/folder_chooser.h"

#include "engine/codepage.h"

#include <algorithm>
#include <atomic>
#include <gtest/gtest.h>
#include <ole2.h>
#include <string>
#include <thread>
#include <vector>

namespace installer::win32::test {
namespace {

void ClickLabel(HWND label)
{
    SendMessageW(label, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(2, 2));
    SendMessageW(label, WM_LBUTTONUP, 0, MAKELPARAM(2, 2));
}

void MakeFile(const std::wstring& path)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    CloseHandle(file);
}

TEST(WindowErrors, ErrorInAHandlerReachesTheBoxAndTheWindowGoesOn)
{
    FakeServices fakes;
    auto form = fakes.MakeForm();
    form->Show();
    SetWindowTextW(form->EditPathDest, fakes.roots.Path().c_str());  // a folder that exists
    fakes.shell.onOpen = [] { throw std::runtime_error("Нет доступа к папке"); };

    ClickLabel(form->Label1);

    ASSERT_EQ(fakes.errorBox.shown.size(), 1u);
    EXPECT_EQ(fakes.errorBox.shown[0], u"Нет доступа к папке");
    EXPECT_EQ(fakes.errorBox.owners[0], form->Handle());
    // Still there and still working: the next change is handled.
    ASSERT_NE(form->Handle(), nullptr);
    EXPECT_TRUE(IsWindowVisible(form->Handle()));
    fakes.shell.onOpen = nullptr;
    ClickLabel(form->Label1);
    EXPECT_EQ(fakes.shell.opened.size(), 2u);
    EXPECT_EQ(fakes.errorBox.shown.size(), 1u);
}

// The system's message box, seen from another thread: its title, text and
// buttons; OK is pressed there.
TEST(WindowErrors, MessageBoxHasTheApplicationTitleTheTextWithAFullStopAndOk)
{
    MessageErrorBox box;
    EXPECT_EQ(box.Title(), ApplicationTitle(ExecutablePath()));
    EXPECT_EQ(box.Title(), u"test_win32_behaviour");

    std::atomic<bool> done{false};
    std::u16string text;
    std::vector<std::u16string> buttons;
    std::thread presser([&] {
        for (int i = 0; i < 500 && !done; ++i) {
            HWND dialog = FindWindowW(L"#32770", Wide(box.Title()).c_str());
            HWND message = dialog != nullptr ? GetDlgItem(dialog, 0xFFFF) : nullptr;
            if (message != nullptr && IsWindowVisible(dialog) && !WindowText(message).empty()) {
                text = WindowText(message);
                for (HWND child = GetWindow(dialog, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT)) {
                    wchar_t className[32] = {};
                    GetClassNameW(child, className, 32);
                    if (std::wstring(className) == L"Button" && IsWindowVisible(child))
                        buttons.push_back(WindowText(child));
                }
                PostMessageW(dialog, WM_COMMAND, IDOK, 0);
                return;
            }
            Sleep(20);
        }
    });
    box.Show(nullptr, u"Не могу создать файл");
    done = true;
    presser.join();

    EXPECT_EQ(text, u"Не могу создать файл.");
    EXPECT_EQ(buttons.size(), 1u);
}

// A file below a destination of 4,085 bytes cannot be created: the system's
// box keeps the start and the end of the message and fits a 1024x768
// screen, its OK button on it.
TEST(WindowErrors, MessageBoxWithALongPathFitsTheScreen)
{
    const std::u16string start = u"Cannot create file \"C:\\Users\\user\\";
    const std::u16string end = u"\\Resources\\.KVT.ini.part\". Access denied";
    MessageErrorBox box;
    std::atomic<bool> done{false};
    std::u16string text;
    RECT frame{};
    RECT ok{};
    std::thread presser([&] {
        for (int i = 0; i < 500 && !done; ++i) {
            HWND dialog = FindWindowW(L"#32770", Wide(box.Title()).c_str());
            HWND message = dialog != nullptr ? GetDlgItem(dialog, 0xFFFF) : nullptr;
            if (message != nullptr && IsWindowVisible(dialog) && !WindowText(message).empty()) {
                text = WindowText(message);
                GetWindowRect(dialog, &frame);
                GetWindowRect(GetDlgItem(dialog, IDOK), &ok);
                PostMessageW(dialog, WM_COMMAND, IDOK, 0);
                return;
            }
            Sleep(20);
        }
    });
    box.Show(nullptr, start + std::u16string(4085, u'd') + end);
    done = true;
    presser.join();

    // Long runs come in lines of their own; without those breaks the text
    // keeps the message's start and end.
    std::u16string joined = text;
    std::erase(joined, u'\n');
    EXPECT_TRUE(joined.starts_with(start)) << WideToUtf8(Wide(text));
    EXPECT_TRUE(joined.ends_with(end + u".")) << WideToUtf8(Wide(text));
    EXPECT_NE(text.find(u'…'), std::u16string::npos);
    EXPECT_LE(frame.right - frame.left, 1024);
    EXPECT_LE(frame.bottom - frame.top, 768);
    EXPECT_LT(ok.bottom, frame.bottom);
    EXPECT_GT(ok.bottom, ok.top);
}

// Wine's ANSI code page here is not 1251 (the run sets an English locale):
// the ANSI calls would garble every Cyrillic letter.
TEST(WindowText, CyrillicFolderAndRussianTextsOnAnotherAnsiCodePage)
{
    EXPECT_NE(GetACP(), 1251u);
    FakeServices fakes;
    auto form = fakes.MakeForm();
    form->Show();
    const std::wstring folder = fakes.roots.Path() + L"\\Программы Ёлка";
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    MakeFile(folder + L"\\KVT.exe");

    SetWindowTextW(form->EditPathDest, folder.c_str());

    // The executable was found there: the update captions.
    EXPECT_EQ(WindowText(form->Handle()), u"Обновление программы KVT");
    EXPECT_EQ(WindowText(form->updates), u"Обновить");
    EXPECT_EQ(fakes.fileSystem.fileProbes.back(), FromUtf16(Utf16(folder) + u"\\KVT.exe"));
    // The folder link hands the shell the folder in the installer's own text.
    ClickLabel(form->Label1);
    ASSERT_EQ(fakes.shell.opened.size(), 1u);
    EXPECT_EQ(ToWide(fakes.shell.opened[0]), folder);
    // The branded text reads back whole.
    EXPECT_NE(WindowText(form->MemoInform).find(u"Программа KVT распространяется БЕСПЛАТНО!"), std::u16string::npos);
}

TEST(WindowText, ChosenCyrillicFolderBecomesTheDestination)
{
    FakeServices fakes;
    auto form = fakes.MakeForm();
    form->Show();
    const std::u16string start = WindowText(form->EditPathDest);
    fakes.chooser.answer = u"C:\\Папка";

    SendMessageW(form->SBOpenPathDest, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
    SendMessageW(form->SBOpenPathDest, WM_LBUTTONUP, 0, MAKELPARAM(5, 5));

    ASSERT_EQ(fakes.chooser.calls.size(), 1u);
    EXPECT_EQ(fakes.chooser.calls[0].owner, form->Handle());
    EXPECT_EQ(fakes.chooser.calls[0].prompt, u"Выберите директорию...");
    EXPECT_EQ(fakes.chooser.calls[0].startFolder, start);
    EXPECT_EQ(WindowText(form->EditPathDest), u"C:\\Папка");
}

struct StartCase {
    const char* name;
    std::u16string folder;
    std::u16string start;
};

void PrintTo(const StartCase& c, std::ostream* out) { *out << c.name; }

class ChooserStart : public testing::TestWithParam<StartCase> {};

TEST_P(ChooserStart, ExistingFolderOrTheNearestOneAbove)
{
    const std::vector<std::u16string> existing{u"C:\\", u"C:\\Programs", u"C:\\Programs\\Тест"};
    const auto isFolder = [&](const std::u16string& path) {
        return std::find(existing.begin(), existing.end(), path) != existing.end();
    };
    EXPECT_EQ(ChooserStartFolder(GetParam().folder, isFolder), GetParam().start);
}

INSTANTIATE_TEST_SUITE_P(
    Folders, ChooserStart,
    testing::Values(StartCase{"Existing", u"C:\\Programs\\Тест", u"C:\\Programs\\Тест"},
                    StartCase{"MissingBelowExisting", u"C:\\Programs\\Тест\\KVT\\Новая\\", u"C:\\Programs\\Тест"},
                    StartCase{"MissingUnderTheRoot", u"C:\\Другая\\KVT", u"C:\\"},
                    StartCase{"MissingDrive", u"Q:\\Programs\\KVT", u""}, StartCase{"Empty", u"", u""}),
    [](const testing::TestParamInfo<StartCase>& info) { return std::string(info.param.name); });

// The shell's folder browser itself, answered from another thread: it shows
// the prompt, offers OK and Cancel and no button for a new folder, hands back
// a folder's full path when confirmed and nothing when cancelled.
struct BrowserAnswer {
    const char* name;
    int button;
    bool chosen;
};

void PrintTo(const BrowserAnswer& c, std::ostream* out) { *out << c.name; }

class FolderBrowser : public testing::TestWithParam<BrowserAnswer> {};

TEST_P(FolderBrowser, StartsAtTheFolderAndHandsBackTheChoice)
{
    OleInitialize(nullptr);
    // At the top of a drive: the browser shows the user's profile folders
    // (and their hidden Temp) its own way.
    TemporaryFolder root(L"C:\\");
    const std::wstring start = root.Path() + L"\\Выбор папки";
    ASSERT_TRUE(CreateDirectoryW(start.c_str(), nullptr));
    const DWORD process = GetCurrentProcessId();

    std::atomic<bool> done{false};
    std::vector<std::u16string> texts;
    std::vector<std::u16string> buttons;
    std::thread answerer([&] {
        for (int i = 0; i < 500 && !done; ++i) {
            HWND dialog = nullptr;
            while ((dialog = FindWindowExW(nullptr, dialog, L"#32770", nullptr)) != nullptr) {
                DWORD owner = 0;
                GetWindowThreadProcessId(dialog, &owner);
                if (owner == process && IsWindowVisible(dialog))
                    break;
            }
            if (dialog != nullptr) {
                Sleep(200);  // the start folder is selected once the browser is up
                for (HWND child = GetWindow(dialog, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT)) {
                    if (!IsWindowVisible(child))
                        continue;
                    wchar_t className[32] = {};
                    GetClassNameW(child, className, 32);
                    (std::wstring(className) == L"Button" ? buttons : texts).push_back(WindowText(child));
                }
                PostMessageW(dialog, WM_COMMAND, GetParam().button, 0);
                return;
            }
            Sleep(20);
        }
    });
    BrowseFolderChooser chooser;
    const std::optional<std::u16string> chosen = chooser.Choose(nullptr, u"Выберите директорию...", Utf16(start));
    done = true;
    answerer.join();
    OleUninitialize();

    EXPECT_NE(std::find(texts.begin(), texts.end(), u"Выберите директорию..."), texts.end());
    EXPECT_EQ(buttons.size(), 2u);  // OK and Cancel
    if (GetParam().chosen) {
        // Wine's browser takes the start folder but leaves its own selection
        // (the desktop) in place; Windows' selects the start folder. Either
        // way a full file-system path comes back.
        ASSERT_TRUE(chosen.has_value());
        EXPECT_TRUE(IsExistingFolder(*chosen));
        EXPECT_EQ(chosen->substr(1, 2), u":\\");
    } else {
        EXPECT_FALSE(chosen.has_value());
    }
}

INSTANTIATE_TEST_SUITE_P(Answers, FolderBrowser,
                         testing::Values(BrowserAnswer{"Confirmed", IDOK, true},
                                         BrowserAnswer{"Cancelled", IDCANCEL, false}),
                         [](const testing::TestParamInfo<BrowserAnswer>& info) { return std::string(info.param.name); });

TEST(Resources, IconManifestAndVersionInformation)
{
    HINSTANCE self = GetModuleHandleW(nullptr);
    auto icon = static_cast<HICON>(LoadImageW(self, L"MAINICON", IMAGE_ICON, 32, 32, 0));
    ASSERT_NE(icon, nullptr);
    ICONINFO info{};
    ASSERT_TRUE(GetIconInfo(icon, &info));
    BITMAP colour{};
    GetObjectW(info.hbmColor, sizeof(colour), &colour);
    EXPECT_EQ(colour.bmWidth, 32);
    EXPECT_EQ(colour.bmHeight, 32);
    HDC dc = CreateCompatibleDC(nullptr);
    SelectObject(dc, info.hbmMask);
    EXPECT_EQ(GetPixel(dc, 0, 0), RGB(255, 255, 255));  // see-through corner
    EXPECT_EQ(GetPixel(dc, 4, 5), RGB(0, 0, 0));        // the pale blue block
    SelectObject(dc, info.hbmColor);
    EXPECT_EQ(GetPixel(dc, 4, 5), RGB(0xD6, 0xE8, 0xFA));
    DeleteDC(dc);
    DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);
    DestroyIcon(icon);

    HRSRC manifestResource = FindResourceW(self, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
    ASSERT_NE(manifestResource, nullptr);
    const std::string manifest(static_cast<const char*>(LockResource(LoadResource(self, manifestResource))),
                               SizeofResource(self, manifestResource));
    EXPECT_NE(manifest.find("name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\""), std::string::npos);
    EXPECT_NE(manifest.find("level=\"asInvoker\" uiAccess=\"false\""), std::string::npos);

    const std::wstring path = Wide(ExecutablePath());
    std::vector<char> data(GetFileVersionInfoSizeW(path.c_str(), nullptr));
    ASSERT_FALSE(data.empty());
    ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, static_cast<DWORD>(data.size()), data.data()));
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT size = 0;
    ASSERT_TRUE(VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&fixed), &size));
    EXPECT_EQ(fixed->dwFileVersionMS, (1u << 16) | 1u);
    EXPECT_EQ(fixed->dwFileVersionLS, (5403u << 16) | 18230u);
    const auto entry = [&](const wchar_t* name) {
        wchar_t* value = nullptr;
        UINT length = 0;
        const std::wstring key = std::wstring(L"\\StringFileInfo\\041904E3\\") + name;
        if (!VerQueryValueW(data.data(), key.c_str(), reinterpret_cast<void**>(&value), &length) || value == nullptr)
            return std::wstring(L"(missing)");
        return std::wstring(value);
    };
    EXPECT_EQ(entry(L"CompanyName"), L"zelvar");
    EXPECT_EQ(entry(L"ProductVersion"), L"1.0.0.0");
    for (const wchar_t* empty :
         {L"FileDescription", L"FileVersion", L"ProductName", L"LegalCopyright", L"OriginalFilename"})
        EXPECT_EQ(entry(empty), L"");
}

}  // namespace
}  // namespace installer::win32::test
