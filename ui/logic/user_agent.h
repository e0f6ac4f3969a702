#pragma once

#include <string>
#include <string_view>

namespace installer {

// The User-Agent of every request the installer makes, so that the server's
// log tells its requests, and its version, from a browser's:
// "Install-<key>/<version> (<system>)", such as "Install-KVT/2.1.0.7 (Windows)".
std::string UserAgent(std::string_view key, std::string_view version, std::string_view system);

// This build's: its product key and product version, on "Windows" or "Linux".
std::string BuildUserAgent();

// The installer's own name, "Install-<key>", as its usage and messages give it.
std::string ProgramName();

}  // namespace installer
