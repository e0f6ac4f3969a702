// The User-Agent of the installer's requests: the build's rule, and this
// platform's HTTP client sending the agent it was given on every request (a
// redirection's too, and GETs side by side), or none without one.

#include "tests/support/platform_transfer.h"
#include "tests/support/raw_http_server.h"
#include "ui/logic/build_config.h"
#include "ui/logic/user_agent.h"

#include "engine/http_transfer.h"

#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace installer {
namespace {

using testing::RawAnswer;
using testing::RawConnection;
using testing::RawHttpServer;

using testing::PlatformTransfer;
using testing::PlatformTransferOptions;

#if defined(_WIN32)
constexpr std::string_view kSystem = "Windows";
#else
constexpr std::string_view kSystem = "Linux";
#endif

TEST(UserAgentTest, NamesTheKeyTheVersionAndTheSystem)
{
    EXPECT_EQ(UserAgent("KVT", "2.1.0.7", "Windows"), "Install-KVT/2.1.0.7 (Windows)");
    EXPECT_EQ(UserAgent("Sova-2", "1.0.0.0", "Linux"), "Install-Sova-2/1.0.0.0 (Linux)");
    EXPECT_EQ(BuildUserAgent(), UserAgent(kProductKey, kProductVersion, kSystem));
    EXPECT_EQ(BuildUserAgent(),
              "Install-" + std::string(kProductKey) + "/" + kProductVersion + " (" + std::string(kSystem) + ")");
}

// Takes a body and keeps nothing.
class Sink : public TransferReceiver {
public:
    bool Begin(const TransferHead&) override { return true; }
    bool Body(std::string_view) override { return true; }
};

// "/hop" redirects to "/file", which answers a few bytes; every connection
// serves requests until the client closes it.
void Serve(RawConnection& connection)
{
    for (std::string request = connection.ReadRequest(); !request.empty(); request = connection.ReadRequest()) {
        const bool hop = request.rfind("GET /hop ", 0) == 0;
        if (!connection.Send(hop ? RawAnswer("302 Found", "", "Location: /file\r\n") : RawAnswer("200 OK", "bytes")))
            return;
    }
}

// The values of every User-Agent line of a request head (the name in any case).
std::vector<std::string> AgentLines(const std::string& head)
{
    std::vector<std::string> agents;
    std::size_t at = 0;
    while ((at = head.find("\r\n", at)) != std::string::npos) {
        at += 2;
        const std::string_view line = std::string_view(head).substr(at, head.find("\r\n", at) - at);
        constexpr std::string_view name = "user-agent:";
        if (line.size() >= name.size()) {
            std::string start(line.substr(0, name.size()));
            for (char& c : start)
                c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
            if (start == name) {
                std::string_view value = line.substr(name.size());
                while (!value.empty() && value.front() == ' ')
                    value.remove_prefix(1);
                agents.emplace_back(value);
            }
        }
    }
    return agents;
}

class SentAgentTest : public ::testing::TestWithParam<const char*> {};

TEST_P(SentAgentTest, EveryRequestCarriesTheAgentGiven)
{
    const std::string agent = GetParam();
    const std::vector<std::string> expected = agent.empty() ? std::vector<std::string>{}
                                                            : std::vector<std::string>{agent};
    RawHttpServer server(Serve);
    PlatformTransferOptions options;
    options.userAgent = agent;
    PlatformTransfer http(options, TransferLimits{3, 1});

    Sink sink;
    EXPECT_EQ(http.Get({server.Url("/hop")}, sink).status, TransferStatus::kComplete);
    ConcurrentTransfer* concurrent = http.Concurrent();
    ASSERT_NE(concurrent, nullptr);
    Sink sinks[3];
    for (TransferId id = 0; id < 3; ++id)
        concurrent->Start(id, {server.Url("/file")}, sinks[id]);
    for (int ended = 0; ended < 3; ++ended) {
        const std::optional<EndedTransfer> next = concurrent->Next();
        ASSERT_TRUE(next.has_value());
        EXPECT_EQ(next->result.status, TransferStatus::kComplete);
    }

    const std::vector<std::string> requests = server.Requests();
    ASSERT_EQ(requests.size(), 5u);  // the hop, its target and the three side by side
    for (const std::string& request : requests)
        EXPECT_EQ(AgentLines(request), expected) << request;
}

INSTANTIATE_TEST_SUITE_P(Agents, SentAgentTest, ::testing::Values("Install-KVT/2.1.0.7 (Windows)", ""),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(*info.param == '\0' ? "none" : "given");
                         });

}  // namespace
}  // namespace installer
