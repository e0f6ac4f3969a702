// The WinINet transfer under the downloader: the library's own account of a
// failure, and the proxy of the system's settings.

#include "backends/win32/windows_api.h"

#include "tests/support/downloader_fixture.h"
#include "tests/support/raw_http_server.h"

#include "engine/downloader.h"
#include "engine/errors.h"

#include "backends/win32/wide_text.h"
#include "backends/wininet/wininet_transfer.h"

#include <gtest/gtest.h>
#include <optional>
#include <regex>
#include <string>
#include <vector>
#include <wininet.h>

namespace installer {
namespace {

using testing::AnswerOkUntilClosed;
using testing::RawHttpServer;
using testing::RefusingPort;
using testing::ShortTimeouts;

using Why = FailureCategory;

// A downloader over WinINet (backends/wininet) and the local disk.
class WinInetTransferTest : public testing::DownloaderTest {};

TEST_F(WinInetTransferTest, LibrarysOwnCodeAndWordsComeWithTheReason)
{
    RefusingPort refusing;

    EXPECT_EQ(Download(refusing.Url("/file.bin"), "file.bin"), -1);

    const FailureReason& reason = downloader_.LastFailure();
    EXPECT_EQ(reason.category, Why::kNoConnection);
    EXPECT_EQ(reason.httpStatus, 0);
    EXPECT_EQ(reason.transfer.code, ERROR_INTERNET_CANNOT_CONNECT);
    EXPECT_FALSE(reason.transfer.text.empty());
    EXPECT_EQ(reason.file, PlatformDetail{});
}

// Puts a proxy into the system's settings (the user's Internet settings) for
// one test and the previous settings back afterwards.
class ScopedSystemProxy {
public:
    explicit ScopedSystemProxy(const std::string& hostAndPort)
    {
        RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings", 0,
                        nullptr, 0, KEY_READ | KEY_WRITE, nullptr, &key_, nullptr);
        enable_ = Read(L"ProxyEnable");
        server_ = Read(L"ProxyServer");
        const DWORD on = 1;
        RegSetValueExW(key_, L"ProxyEnable", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&on), sizeof on);
        const std::wstring server = Utf8ToWide(hostAndPort);
        RegSetValueExW(key_, L"ProxyServer", 0, REG_SZ, reinterpret_cast<const BYTE*>(server.c_str()),
                       static_cast<DWORD>((server.size() + 1) * sizeof(wchar_t)));
    }
    ~ScopedSystemProxy()
    {
        Restore(L"ProxyEnable", enable_);
        Restore(L"ProxyServer", server_);
        RegCloseKey(key_);
    }

private:
    struct Value {
        DWORD type = REG_NONE;
        std::vector<BYTE> bytes;
    };
    std::optional<Value> Read(const wchar_t* name) const
    {
        Value value;
        DWORD size = 0;
        if (RegQueryValueExW(key_, name, nullptr, &value.type, nullptr, &size) != ERROR_SUCCESS)
            return std::nullopt;
        value.bytes.resize(size);
        if (RegQueryValueExW(key_, name, nullptr, &value.type, value.bytes.data(), &size) != ERROR_SUCCESS)
            return std::nullopt;
        return value;
    }
    void Restore(const wchar_t* name, const std::optional<Value>& value) const
    {
        if (value)
            RegSetValueExW(key_, name, 0, value->type, value->bytes.data(), static_cast<DWORD>(value->bytes.size()));
        else
            RegDeleteValueW(key_, name);
    }

    HKEY key_ = nullptr;
    std::optional<Value> enable_;
    std::optional<Value> server_;
};

TEST_F(WinInetTransferTest, GoesThroughTheProxyOfTheSystem)
{
    RawHttpServer proxy(AnswerOkUntilClosed);
    const ScopedSystemProxy system("127.0.0.1:" + std::to_string(proxy.Port()));
    // The settings are read when a session begins.
    WinInetTransfer http(ShortTimeouts());
    Downloader downloader(http, files_, addLog_);

    EXPECT_EQ(downloader.DownloadFile(NarrowString("http://updates.invalid/Updates/KVT/KVT.exe"), Local("KVT.exe")), 2);

    ASSERT_EQ(proxy.Requests().size(), 1u);
    // WinINet may name the default port.
    const std::string line = proxy.Requests()[0].substr(0, proxy.Requests()[0].find("\r\n"));
    EXPECT_TRUE(std::regex_match(line, std::regex(R"(GET http://updates\.invalid(:80)?/Updates/KVT/KVT\.exe HTTP/1\.1)")))
        << line;
}

}  // namespace
}  // namespace installer
