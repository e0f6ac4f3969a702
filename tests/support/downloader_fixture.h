#pragma once

#include "tests/support/disk_files.h"
#include "tests/support/loopback.h"
#include "tests/support/platform_transfer.h"
#include "tests/support/raw_http_server.h"
#include "tests/support/routed_http_server.h"

#include "engine/codepage.h"
#include "engine/downloader.h"
#include "engine/file_system.h"
#include "engine/manifest.h"
#include "engine/narrow_string.h"
#include "engine/path.h"
#include "engine/sha256.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <random>
#include <regex>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>
#if defined(_WIN32)
#include "backends/wininet/wininet_transfer.h"
// Last: <windows.h> came with the sockets; this takes its CreateFile macro
// away again, which would rename the file system's own.
#include "backends/win32/windows_api.h"
#else
#include "tests/support/local_http_server.h"

#include "backends/curl/curl_transfer.h"
#endif

// A downloader over the platform's own transfer and the local disk, in a
// folder of its own, with the servers its tests talk to: the downloader's
// tests and those of the back ends it drives.
namespace installer::testing {

// Short enough for a stalled server to end a test in about a second.
inline PlatformTransferOptions ShortTimeouts()
{
    PlatformTransferOptions options;
    options.timeouts = {std::chrono::milliseconds(2000), std::chrono::milliseconds(1000), 1024};
    return options;
}

// Binary content of a given size, zero bytes included.
inline std::string Pattern(std::size_t size)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(i % 251);
    return bytes;
}

inline std::string HashOf(std::string_view bytes)
{
    Sha256 hash;
    hash.Update(bytes);
    return hash.HexDigest();
}

// A port on 127.0.0.1 that refuses connections: bound, never listening.
class RefusingPort {
public:
    RefusingPort() : socket_(OpenTcpSocket()), port_(BindToFreeLoopbackPort(socket_)) {}
    ~RefusingPort() { CloseSocket(socket_); }
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;
    std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

private:
    Socket socket_;
    int port_ = 0;
};

// Routes of the well-formed server: /bytes/<n>, /hop/<n> (n redirections
// before 7 bytes), /missing (404), /error (500), /empty, /to/<address>.
inline RoutedAnswer Route(const std::string& path)
{
    std::smatch match;
    if (std::regex_match(path, match, std::regex(R"(/bytes/(\d+))")))
        return {200, Pattern(std::stoul(match[1])), ""};
    if (std::regex_match(path, match, std::regex(R"(/hop/(\d+))"))) {
        const int left = std::stoi(match[1]);
        if (left == 0)
            return {200, Pattern(7), ""};
        return {302, "", "/hop/" + std::to_string(left - 1)};
    }
    if (path == "/missing")
        return {404, "no such file", ""};
    if (path == "/error")
        return {500, "server error", ""};
    if (path == "/empty")
        return {200, "", ""};
    if (std::regex_match(path, match, std::regex(R"(/to/(.+))")))
        return {302, "", match[1].str()};
    return {404, "", ""};
}

#if defined(_WIN32)
// cpp-httplib's server is not built for Windows: the raw server gives the
// same well-formed answers there.
class WebServer : public RoutedHttpServer {
public:
    WebServer() : RoutedHttpServer(Route) {}
};
#else
class WebServer : public LocalHttpServer {
public:
    WebServer() : LocalHttpServer(Routes) {}

private:
    static void Routes(httplib::Server& server)
    {
        server.Get(".*", [](const httplib::Request& request, httplib::Response& response) {
            const RoutedAnswer answer = Route(request.path);
            if (!answer.location.empty()) {
                response.set_redirect(answer.location, answer.status);
            } else {
                response.status = answer.status;
                response.set_content(answer.body, "application/octet-stream");
            }
        });
    }
};
#endif

// Serves keep-alive answers of "ok" to every request on a connection.
inline void AnswerOkUntilClosed(RawConnection& connection)
{
    while (!connection.ReadRequest().empty())
        connection.Send(RawAnswer("200 OK", "ok"));
}

// How a server answers a request for the rest of a file.
enum class RangeAnswer { kRest, kWhole, kNotSatisfiable, kWrongStart };

// Serves body to every request on a connection; a request for a range gets
// what mode says. cutAt > 0: the first answer breaks off after that many
// bytes of the body.
inline RawHttpServer::Handler FileServer(std::string body, RangeAnswer mode = RangeAnswer::kRest, std::size_t cutAt = 0)
{
    auto answered = std::make_shared<std::atomic<int>>(0);
    return [=](RawConnection& connection) {
        for (std::string request = connection.ReadRequest(); !request.empty(); request = connection.ReadRequest()) {
            const bool cut = cutAt > 0 && (*answered)++ == 0;
            const std::size_t at = request.find("\r\nRange: bytes=");
            std::string answer;
            if (at == std::string::npos || mode == RangeAnswer::kWhole) {
                answer = RawAnswer("200 OK", body);
            } else if (mode == RangeAnswer::kNotSatisfiable) {
                answer = RawAnswer("416 Range Not Satisfiable", "",
                                   "Content-Range: bytes */" + std::to_string(body.size()) + "\r\n");
            } else {
                std::size_t from = std::stoul(request.substr(at + 15));
                if (mode == RangeAnswer::kWrongStart)
                    from -= 1;
                answer = RawAnswer("206 Partial Content", body.substr(from),
                                   "Content-Range: bytes " + std::to_string(from) + "-" +
                                       std::to_string(body.size() - 1) + "/" + std::to_string(body.size()) + "\r\n");
            }
            if (cut) {
                connection.Send(std::string_view(answer).substr(0, answer.size() - (body.size() - cutAt)));
                return;
            }
            connection.Send(answer);
        }
    };
}

// A downloader over the platform's transfer with short timeouts and the
// local disk, writing below a fresh folder that goes with the test.
class DownloaderTest : public ::testing::Test {
protected:
    DownloaderTest()
    {
        root_ = std::filesystem::temp_directory_path() / ("downloader-test-" + std::to_string(std::random_device{}()));
        std::filesystem::create_directories(root_);
    }
    ~DownloaderTest() override
    {
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }

    NarrowString Local(const std::string& relative) const
    {
        return NarrowString((root_ / relative).make_preferred().string());
    }

    int Download(const std::string& url, const std::string& relative)
    {
        return downloader_.DownloadFile(NarrowString(url), Local(relative));
    }

    std::filesystem::path root_;
    PlatformTransfer http_{ShortTimeouts()};
    LocalFileSystem files_;
    std::vector<NarrowString> log_;
    Downloader::LogFunction addLog_ = [this](const NarrowString& line) { log_.push_back(line); };
    Downloader downloader_{http_, files_, addLog_};
};

// Downloads of a file with a listed size and hash, dir/file.bin below the
// test's folder.
class CheckedDownloadTest : public DownloaderTest {
protected:
    const std::string body_ = Pattern(300000);
    const FileCheck check_{300000, HashOf(Pattern(300000))};

    int Fetch(const RawHttpServer& server, const FileCheck& check)
    {
        return downloader_.DownloadFile(NarrowString(server.Url("/file.bin")), Local("dir/file.bin"), &check);
    }

    // What an earlier download kept of the file, labelled for check.
    void KeepPart(const std::string& content, const FileCheck& check)
    {
        const PartNames names = PartNamesFor(Local("dir/file.bin"));
        WriteAll(ToUtf8(names.part), content);
        WriteAll(ToUtf8(names.label), std::to_string(check.size) + " " + check.sha256);
    }

    // The ranges the server was asked for, "" for a whole file.
    static std::vector<std::string> RangesAsked(const RawHttpServer& server)
    {
        std::vector<std::string> ranges;
        for (const std::string& request : server.Requests()) {
            const std::size_t at = request.find("\r\nRange: ");
            ranges.push_back(at == std::string::npos ? ""
                                                     : request.substr(at + 9, request.find("\r\n", at + 2) - at - 9));
        }
        return ranges;
    }
};

}  // namespace installer::testing
