// The Win32 window installs through the engine on the real disk, from
// answers held in memory: Cyrillic, bare-drive and missing-drive
// destinations, and a read-only file in the destination; and through WinINet
// from a mirror on 127.0.0.1 when the site refuses connections.

#include "tests/support/loopback.h"
#include "tests/support/static_http_server.h"
#include "tests/ui/win32/win32_window_fakes.h"

#include "engine/codepage.h"
#include "engine/file_system.h"

#include "backends/wininet/wininet_transfer.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <iterator>
#include <map>
#include <string>

namespace installer::win32::test {
namespace {

// Serves the bodies it holds, by the end of the address; any other address
// is not found.
class MemoryTransfer : public HttpTransfer {
public:
    TransferResult Get(const TransferRequest& request, TransferReceiver& receiver) override
    {
        requests.push_back(request.address);
        if (onGet)
            onGet(request.address);
        for (const auto& [end, body] : bodies) {
            if (!request.address.ends_with(end))
                continue;
            TransferHead head;
            head.status = 200;
            head.contentLength = static_cast<std::int64_t>(body.size());
            if (!receiver.Begin(head) || !receiver.Body(body))
                return {TransferStatus::kBroken, 200};
            return {TransferStatus::kComplete, 200};
        }
        return {TransferStatus::kNotOpened, 404};
    }
    std::map<std::string, std::string> bodies;
    std::vector<std::string> requests;
    std::function<void(const std::string& address)> onGet;
};

const char kManifest[] = "[UpdateFiles]\r\nResources\\KVT.ini\r\nKVT.exe\r\nData\\\xF4\xE0\xE9\xEB.txt\r\n";

std::string ReadWide(const std::wstring& path)
{
    std::ifstream in(std::filesystem::path(path), std::ios::binary);
    return in ? std::string(std::istreambuf_iterator<char>(in), {}) : std::string("<missing>");
}

void WriteWide(const std::wstring& path, const std::string& content)
{
    std::ofstream(std::filesystem::path(path), std::ios::binary) << content;
}

// A drive letter that names no drive on this system.
wchar_t MissingDriveLetter()
{
    const DWORD drives = GetLogicalDrives();
    for (int letter = 25; letter >= 2; --letter) {
        if ((drives & (1u << letter)) == 0)
            return static_cast<wchar_t>(L'A' + letter);
    }
    return L'Q';
}

// A window whose downloads come from memory and go to the real disk.
struct InstallFixture {
    FakeServices fakes;
    LocalFileSystem disk;
    MemoryTransfer http;
    std::unique_ptr<TFormInstallProgram> form;

    InstallFixture()
    {
        http.bodies = {{"/Updates/KVT/Resources/KVT.ini", kManifest},
                       {"/Updates/KVT/KVT.exe", "the product"},
                       {"/Updates/KVT/Data/%D1%84%D0%B0%D0%B9%D0%BB.txt", "nested"}};
        form = std::make_unique<TFormInstallProgram>(FormServices{
            fakes.shell, fakes.chooser, fakes.errorBox, disk, fakes.clock, http, {fakes.Preferred(), fakes.Fallback()}});
        form->ProgramName = NarrowString("KVT");
        form->Show();
    }

    // Types the destination and presses the install button.
    void Install(const std::wstring& destination)
    {
        SetWindowTextW(form->EditPathDest, destination.c_str());
        SendMessageW(form->updates, BM_CLICK, 0, 0);
        Pump(*form);
    }

    std::u16string Log() const { return WindowText(form->MemoInform); }
};

TEST(WindowInstall, CyrillicDestinationGetsEveryFile)
{
    InstallFixture install;
    const std::wstring destination = install.fakes.roots.Path() + L"\\Программы\\KVT";

    install.Install(destination);

    EXPECT_EQ(ReadWide(destination + L"\\KVT.exe"), "the product");
    EXPECT_EQ(ReadWide(destination + L"\\Data\\файл.txt"), "nested");
    // One memo line per log line.
    const std::u16string log = install.Log();
    EXPECT_EQ(std::count(log.begin(), log.end(), u'\n'), 4) << WideToUtf8(Wide(log));
    EXPECT_NE(log.find(Utf16(destination) + u"\\Data\\файл.txt\r\n"), std::u16string::npos) << WideToUtf8(Wide(log));
    EXPECT_TRUE(log.ends_with(u" - OK")) << WideToUtf8(Wide(log));
    EXPECT_EQ(WindowText(install.form->zelvar), u"Закрыть");
    EXPECT_TRUE(install.fakes.errorBox.shown.empty());
}

// Lines longer than the memo is wide leave its view at their start: the time
// stamps stay in sight.
TEST(WindowInstall, LongLinesLeaveTheLogScrolledToTheLeft)
{
    InstallFixture install;
    install.http.bodies.erase("/Updates/KVT/KVT.exe");  // the last line: its long error line
    const std::wstring destination = install.fakes.roots.Path() + L"\\" + std::wstring(150, L'd') + L"\\KVT";

    install.Install(destination);

    ASSERT_TRUE(install.Log().ends_with(u"\\KVT.exe")) << WideToUtf8(Wide(install.Log()));
    EXPECT_EQ(GetScrollPos(install.form->MemoInform, SB_HORZ), 0);
}

// A folder on a drive that does not exist: one log line, nothing fetched,
// the window goes on.
TEST(WindowInstall, FolderOnAMissingDriveIsOneLogLineAndNothingFetched)
{
    InstallFixture install;
    const std::wstring destination = std::wstring(1, MissingDriveLetter()) + L":\\Programs\\KVT";

    install.Install(destination);

    const std::u16string log = install.Log();
    EXPECT_TRUE(log.ends_with(u" - Не могу создать директорию " + Utf16(destination))) << WideToUtf8(Wide(log));
    EXPECT_EQ(std::count(log.begin(), log.end(), u'\n'), 0);
    EXPECT_TRUE(install.http.requests.empty());
    EXPECT_TRUE(install.fakes.errorBox.shown.empty());
    ASSERT_NE(install.form->Handle(), nullptr);
    EXPECT_EQ(WindowText(install.form->zelvar), u"Отмена");
}

// The bare missing drive passes the folder step untested; it shows when the
// manifest's folder cannot be made and its file cannot be created, which
// ends in the error box, and the window goes on.
TEST(WindowInstall, BareMissingDriveEndsInTheErrorBox)
{
    InstallFixture install;
    const std::wstring drive = std::wstring(1, MissingDriveLetter()) + L":";

    install.Install(drive);

    const std::u16string log = install.Log();
    EXPECT_TRUE(log.ends_with(u" - Не могу создать директорию - " + Utf16(drive) + u"\\Resources"))
        << WideToUtf8(Wide(log));
    ASSERT_EQ(install.fakes.errorBox.shown.size(), 1u);
    EXPECT_TRUE(install.fakes.errorBox.shown[0].starts_with(u"Cannot create file \"" + Utf16(drive) +
                                                            u"\\Resources\\KVT.ini\"."))
        << WideToUtf8(Wide(install.fakes.errorBox.shown[0]));
    EXPECT_EQ(install.http.requests.size(), 1u);
    ASSERT_NE(install.form->Handle(), nullptr);
    EXPECT_EQ(WindowText(install.form->zelvar), u"Отмена");
}

// While a run is in progress the install button is greyed, and a click of it
// starts nothing; it is given back when the run returns.
TEST(WindowInstall, InstallButtonIsGreyedDuringARun)
{
    InstallFixture install;
    std::vector<bool> enabledInTheRun;
    install.http.onGet = [&](const std::string& address) {
        enabledInTheRun.push_back(IsWindowEnabled(install.form->updates) != FALSE);
        if (address.ends_with("/KVT.exe"))
            SendMessageW(install.form->updates, BM_CLICK, 0, 0);
    };

    install.Install(install.fakes.roots.Path() + L"\\KVT");

    EXPECT_EQ(enabledInTheRun, (std::vector<bool>{false, false, false}));
    EXPECT_EQ(install.http.requests.size(), 3u);
    EXPECT_TRUE(IsWindowEnabled(install.form->updates));
    EXPECT_TRUE(install.Log().ends_with(u" - OK")) << WideToUtf8(Wide(install.Log()));
}

TEST(WindowInstall, ReadOnlyFileInTheDestinationStaysAndNoOk)
{
    InstallFixture install;
    const std::wstring destination = install.fakes.roots.Path() + L"\\KVT";
    ASSERT_TRUE(CreateDirectoryW(destination.c_str(), nullptr));
    WriteWide(destination + L"\\KVT.exe", "previous");
    ASSERT_TRUE(SetFileAttributesW((destination + L"\\KVT.exe").c_str(), FILE_ATTRIBUTE_READONLY));

    install.Install(destination);

    EXPECT_EQ(ReadWide(destination + L"\\KVT.exe"), "previous");
    const std::u16string log = install.Log();
    EXPECT_EQ(log.find(u" - OK"), std::u16string::npos) << WideToUtf8(Wide(log));
    EXPECT_EQ(WindowText(install.form->zelvar), u"Отмена");
    // Reported in the log or the error box, and the window goes on.
    EXPECT_TRUE(log.find(u"KVT.exe") != std::u16string::npos || !install.fakes.errorBox.shown.empty());
    ASSERT_NE(install.form->Handle(), nullptr);
}

// The site refuses connections; the mirror, a static server of a folder,
// serves: the run ends OK and the status bar names the mirror.
TEST(WindowInstall, MirrorServesWhenTheSiteRefusesAndTheStatusBarNamesIt)
{
    FakeServices fakes;
    const std::filesystem::path served = std::filesystem::path(fakes.roots.Path()) / L"served";
    std::filesystem::create_directories(served / "Updates/KVT/Resources");
    WriteWide((served / "Updates/KVT/Resources/KVT.ini").wstring(),
              "[UpdateFiles]\r\nResources\\KVT.ini\r\nKVT.exe\r\n");
    WriteWide((served / "Updates/KVT/KVT.exe").wstring(), "the product");
    installer::testing::StaticHttpServer mirror(served);
    // A free port, closed again: nothing listens there.
    const installer::testing::Socket socket = installer::testing::OpenTcpSocket();
    const int refusing = installer::testing::BindToFreeLoopbackPort(socket);
    installer::testing::CloseSocket(socket);
    LocalFileSystem disk;
    WinInetTransfer http;
    FormServices services{
        fakes.shell, fakes.chooser, fakes.errorBox, disk, fakes.clock, http, {fakes.Preferred(), fakes.Fallback()}};
    services.trust.mirrorUrls = {"http://" + mirror.HostAndPort()};
    TFormInstallProgram form(services);
    form.ProgramName = NarrowString("KVT");
    form.Show();
    SetWindowTextW(form.LabelSite, (L"www.127.0.0.1:" + std::to_wstring(refusing)).c_str());
    const std::wstring destination = fakes.roots.Path() + L"\\KVT";
    SetWindowTextW(form.EditPathDest, destination.c_str());

    SendMessageW(form.updates, BM_CLICK, 0, 0);
    Pump(form);

    EXPECT_TRUE(WindowText(form.MemoInform).ends_with(u" - OK")) << WideToUtf8(Wide(WindowText(form.MemoInform)));
    EXPECT_EQ(ReadWide(destination + L"\\KVT.exe"), "the product");
    const std::u16string status = StatusText(form.StatusBar1);
    EXPECT_TRUE(status.starts_with(u"Установлено с зеркала " + Utf8ToUtf16(mirror.HostAndPort()) + u": 1 файл, "))
        << Utf16ToUtf8(status);
    EXPECT_NE(mirror.AccessLog().find("200 GET /Updates/KVT/KVT.exe "), std::string::npos) << mirror.AccessLog();
}

}  // namespace
}  // namespace installer::win32::test
