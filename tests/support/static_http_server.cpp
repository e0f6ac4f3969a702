#include "tests/support/static_http_server.h"

#include <fstream>
#include <iterator>
#include <optional>
#include <system_error>

namespace installer::testing {

namespace {

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// The path of a request target, percent-decoded and without its query; none
// when it is malformed or climbs out of the root.
std::optional<std::string> DecodedPath(const std::string& target)
{
    const std::string raw = target.substr(0, target.find('?'));
    std::string path;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] != '%') {
            path += raw[i];
            continue;
        }
        if (i + 2 >= raw.size() || HexValue(raw[i + 1]) < 0 || HexValue(raw[i + 2]) < 0)
            return std::nullopt;
        path += static_cast<char>(HexValue(raw[i + 1]) * 16 + HexValue(raw[i + 2]));
        i += 2;
    }
    if (path.empty() || path[0] != '/' || path.find('\0') != std::string::npos)
        return std::nullopt;
    for (std::size_t start = 1; start <= path.size();) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        if (path.compare(start, end - start, "..") == 0)
            return std::nullopt;
        start = end + 1;
    }
    return path;
}

// The first byte of "Range: bytes=<first>-", or -1.
long long RangeStart(const std::string& request)
{
    const std::string header = "\r\nRange: bytes=";
    const std::size_t at = request.find(header);
    if (at == std::string::npos)
        return -1;
    try {
        return std::stoll(request.substr(at + header.size()));
    } catch (const std::exception&) {
        return -1;
    }
}

}  // namespace

StaticHttpServer::StaticHttpServer(std::filesystem::path root)
    : root_(std::move(root)), raw_([this](RawConnection& connection) {
          for (std::string request = connection.ReadRequest(); !request.empty(); request = connection.ReadRequest()) {
              if (!connection.Send(Answer(request)))
                  return;
          }
      })
{
}

std::string StaticHttpServer::HostAndPort() const { return "127.0.0.1:" + std::to_string(Port()); }

std::string StaticHttpServer::AccessLog() const
{
    std::lock_guard lock(mutex_);
    return log_;
}

std::string StaticHttpServer::Answer(const std::string& request)
{
    const std::string line = request.substr(0, request.find("\r\n"));
    const std::size_t space = line.find(' ');
    const std::string target = line.substr(space + 1, line.rfind(' ') - space - 1);
    const std::optional<std::string> path = DecodedPath(target);

    std::string answer;
    std::error_code error;
    const std::filesystem::path file =
        path ? root_ / std::filesystem::path(std::u8string(path->begin() + 1, path->end())) : root_;
    if (line.compare(0, 4, "GET ") != 0 || !path || !std::filesystem::is_regular_file(file, error)) {
        answer = RawAnswer("404 Not Found", "not found");
    } else {
        std::ifstream in(file, std::ios::binary);
        const std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const long long from = RangeStart(request);
        const std::string size = std::to_string(body.size());
        if (from < 0)
            answer = RawAnswer("200 OK", body);
        else if (static_cast<unsigned long long>(from) >= body.size())
            answer = RawAnswer("416 Range Not Satisfiable", "", "Content-Range: bytes */" + size + "\r\n");
        else
            answer = RawAnswer("206 Partial Content", body.substr(static_cast<std::size_t>(from)),
                               "Content-Range: bytes " + std::to_string(from) + "-" + std::to_string(body.size() - 1) +
                                   "/" + size + "\r\n");
    }
    std::lock_guard lock(mutex_);
    log_ += answer.substr(9, 3) + " " + line + "\n";
    return answer;
}

}  // namespace installer::testing
