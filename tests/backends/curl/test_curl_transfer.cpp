// The libcurl transfer under the downloader: the library's own account of a
// failure, and the proxy the environment names.

#include "tests/support/downloader_fixture.h"
#include "tests/support/raw_http_server.h"

#include "engine/downloader.h"
#include "engine/errors.h"

#include "backends/curl/curl_transfer.h"

#include <cstdlib>
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <optional>
#include <string>

namespace installer {
namespace {

using testing::AnswerOkUntilClosed;
using testing::RawHttpServer;
using testing::RefusingPort;

using Why = FailureCategory;

// A downloader over libcurl (backends/curl) and the local disk.
class CurlTransferTest : public testing::DownloaderTest {};

TEST_F(CurlTransferTest, LibrarysOwnCodeAndWordsComeWithTheReason)
{
    RefusingPort refusing;

    EXPECT_EQ(Download(refusing.Url("/file.bin"), "file.bin"), -1);

    const FailureReason& reason = downloader_.LastFailure();
    EXPECT_EQ(reason.category, Why::kNoConnection);
    EXPECT_EQ(reason.httpStatus, 0);
    EXPECT_EQ(reason.transfer.code, CURLE_COULDNT_CONNECT);
    // libcurl's own account of this transfer, which names the port.
    const std::string port = refusing.Url("").substr(refusing.Url("").rfind(':') + 1);
    EXPECT_NE(reason.transfer.text.find(port), std::string::npos) << reason.transfer.text;
    EXPECT_EQ(reason.file, PlatformDetail{});
}

// Sets an environment variable for one test and puts the old value back.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const char* value) : name_(name)
    {
        if (const char* old = std::getenv(name))
            old_ = old;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedVariable()
    {
        if (old_)
            setenv(name_, old_->c_str(), 1);
        else
            unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

TEST_F(CurlTransferTest, GoesThroughTheProxyOfTheEnvironment)
{
    RawHttpServer proxy(AnswerOkUntilClosed);
    const ScopedVariable httpProxy("http_proxy", proxy.Url("").c_str());
    const ScopedVariable noProxy("no_proxy", nullptr);
    const ScopedVariable noProxyUpper("NO_PROXY", nullptr);

    EXPECT_EQ(Download("http://updates.invalid/Updates/KVT/KVT.exe", "KVT.exe"), 2);

    ASSERT_EQ(proxy.Requests().size(), 1u);
    EXPECT_EQ(proxy.Requests()[0].rfind("GET http://updates.invalid/Updates/KVT/KVT.exe HTTP/1.1\r\n", 0), 0u);
}

}  // namespace
}  // namespace installer
