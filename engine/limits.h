#pragma once

#include <cstdint>

namespace installer {

// The largest body that a download of one file accepts; the publishing tool
// refuses a file above it.
inline constexpr std::int64_t kMaxDownloadBytes = 1'024'000'000;

// The largest manifest and signature the installer accepts.
inline constexpr std::int64_t kMaxManifestBytes = std::int64_t{16} * 1024 * 1024;
inline constexpr std::int64_t kMaxSignatureBytes = 4096;

}  // namespace installer
