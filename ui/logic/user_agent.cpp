#include "ui/logic/user_agent.h"

#include "ui/logic/build_config.h"

namespace installer {

std::string UserAgent(std::string_view key, std::string_view version, std::string_view system)
{
    std::string agent = "Install-";
    agent.append(key).append("/").append(version).append(" (").append(system).append(")");
    return agent;
}

std::string ProgramName() { return std::string("Install-") + kProductKey; }

std::string BuildUserAgent()
{
#if defined(_WIN32)
    constexpr std::string_view system = "Windows";
#else
    constexpr std::string_view system = "Linux";
#endif
    return UserAgent(kProductKey, kProductVersion, system);
}

}  // namespace installer
