#include "tests/support/nginx_server.h"

#include "tests/support/loopback.h"

#include <arpa/inet.h>
#include <chrono>
#include <fstream>
#include <netinet/in.h>
#include <set>
#include <signal.h>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace installer::testing {
namespace fs = std::filesystem;

namespace {

const char* const kNginx = "/usr/sbin/nginx";

int FreeLoopbackPort()
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    const int port = BindToFreeLoopbackPort(fd);
    if (fd >= 0)
        close(fd);
    return port;
}

bool Accepts(int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return connected;
}

}  // namespace

NginxServer::NginxServer(fs::path root, std::optional<NginxTls> tls, std::string serverDirectives)
    : root_(std::move(root)), tls_(std::move(tls)), serverDirectives_(std::move(serverDirectives))
{
    char pattern[] = "/tmp/installer-nginx-XXXXXX";
    if (!mkdtemp(pattern))
        throw std::runtime_error("cannot make a folder for nginx");
    workDir_ = pattern;
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (TryStart())
            return;
    }
    throw std::runtime_error("nginx did not start; see " + (workDir_ / "error.log").string());
}

NginxServer::~NginxServer()
{
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
    }
    std::error_code ignored;
    fs::remove_all(workDir_, ignored);
}

std::string NginxServer::HostAndPort() const { return "127.0.0.1:" + std::to_string(port_); }

std::string NginxServer::ReadLog(const char* name) const
{
    const auto read = [&] {
        std::ifstream in(workDir_ / name);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    };
    // nginx writes a request's line just after sending the answer, so the
    // client may be a moment ahead of it: read until the log stops growing.
    std::string log = read();
    for (int attempt = 0; attempt < 50; ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::string again = read();
        if (again == log)
            break;
        log = std::move(again);
    }
    return log;
}

std::string NginxServer::AccessLog() const { return ReadLog("access.log"); }

int NginxServer::ConnectionsUsed() const
{
    std::istringstream lines(ReadLog("connections.log"));
    std::set<std::string> connections;
    for (std::string line; std::getline(lines, line);)
        connections.insert(line);
    return static_cast<int>(connections.size());
}

bool NginxServer::TryStart()
{
    port_ = FreeLoopbackPort();
    const fs::path config = workDir_ / "nginx.conf";
    {
        std::ofstream out(config);
        out << "daemon off;\n"
               "master_process off;\n"
               "worker_processes 1;\n"
               "pid "
            << (workDir_ / "nginx.pid").string() << ";\n"
            << "error_log " << (workDir_ / "error.log").string() << " warn;\n"
            << "events { worker_connections 64; }\n"
               "http {\n"
               "  default_type application/octet-stream;\n"
               "  log_format short '$status $request';\n"
               "  access_log "
            << (workDir_ / "access.log").string() << " short;\n"
            << "  log_format connection '$connection';\n"
               "  access_log "
            << (workDir_ / "connections.log").string() << " connection;\n"
            << "  client_body_temp_path " << (workDir_ / "body").string() << ";\n"
            << "  proxy_temp_path " << (workDir_ / "proxy").string() << ";\n"
            << "  fastcgi_temp_path " << (workDir_ / "fastcgi").string() << ";\n"
            << "  uwsgi_temp_path " << (workDir_ / "uwsgi").string() << ";\n"
            << "  scgi_temp_path " << (workDir_ / "scgi").string() << ";\n"
            << "  server {\n"
               "    listen 127.0.0.1:"
            << port_ << (tls_ ? " ssl" : "") << (tls_ && tls_->http2 ? " http2" : "") << ";\n"
            << "    root " << root_.string() << ";\n";
        if (tls_)
            out << "    ssl_certificate " << tls_->certificate.string() << ";\n"
                << "    ssl_certificate_key " << tls_->key.string() << ";\n";
        out << serverDirectives_
            << "\n  }\n"
               "}\n";
    }
    const std::string prefix = workDir_.string() + "/";
    const std::string configPath = config.string();
    const std::string errorLog = (workDir_ / "error.log").string();
    // -e: the start-up error log too stays in our folder, not the system's.
    char* const argv[] = {const_cast<char*>(kNginx),
                          const_cast<char*>("-p"),
                          const_cast<char*>(prefix.c_str()),
                          const_cast<char*>("-e"),
                          const_cast<char*>(errorLog.c_str()),
                          const_cast<char*>("-c"),
                          const_cast<char*>(configPath.c_str()),
                          nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, kNginx, nullptr, nullptr, argv, environ) != 0)
        throw std::runtime_error("cannot start nginx: is nginx-light installed?");
    pid_ = pid;
    for (int wait = 0; wait < 100; ++wait) {
        if (Accepts(port_))
            return true;
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return false;  // the port was taken meanwhile, most likely
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
    return false;
}

}  // namespace installer::testing
