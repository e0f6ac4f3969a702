#include "tests/support/local_http_server.h"

#include <chrono>
#include <stdexcept>

namespace installer::testing {

LocalHttpServer::LocalHttpServer(const std::function<void(httplib::Server&)>& routes)
{
    routes(server_);
    // One request per connection: a connection kept alive by the client would
    // hold up stop() for the server's whole keep-alive time. Reuse of
    // connections is tested against the raw server.
    server_.set_keep_alive_max_count(1);
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0)
        throw std::runtime_error("test server: cannot listen on 127.0.0.1");
    thread_ = std::thread([this] {
        server_.listen_after_bind();
        ended_ = true;
    });
    // stop() is ignored until the server loop runs, so wait for it here.
    while (!server_.is_running() && !ended_)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

LocalHttpServer::~LocalHttpServer()
{
    server_.stop();
    thread_.join();
}

std::string LocalHttpServer::Url(std::string_view path) const
{
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

}  // namespace installer::testing
