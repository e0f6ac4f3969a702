#include "tests/support/routed_http_server.h"

namespace installer::testing {

namespace {

std::string StatusLine(int status)
{
    switch (status) {
    case 200:
        return "200 OK";
    case 301:
        return "301 Moved Permanently";
    case 302:
        return "302 Found";
    case 404:
        return "404 Not Found";
    default:
        return std::to_string(status) + " Status";
    }
}

// The path of "GET <path> HTTP/1.1", without its query.
std::string PathOf(const std::string& request)
{
    const std::size_t start = request.find(' ') + 1;
    const std::size_t end = request.find(' ', start);
    const std::string target = request.substr(start, end - start);
    return target.substr(0, target.find('?'));
}

}  // namespace

RoutedHttpServer::RoutedHttpServer(Router router)
    : raw_([router = std::move(router)](RawConnection& connection) {
          for (std::string request = connection.ReadRequest(); !request.empty(); request = connection.ReadRequest()) {
              const RoutedAnswer answer = router(PathOf(request));
              const std::string headers = answer.location.empty() ? "" : "Location: " + answer.location + "\r\n";
              if (!connection.Send(RawAnswer(StatusLine(answer.status), answer.body, headers)))
                  return;
          }
      })
{
}

}  // namespace installer::testing
