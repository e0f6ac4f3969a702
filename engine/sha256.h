#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace installer {

// Streaming SHA-256 from the platform's cryptographic library.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void Update(std::string_view bytes);
    // The digest in lower-case hex (64 digits), as sha256sum prints it. Ends
    // the hash: call Reset before hashing anything else.
    std::string HexDigest();
    // Starts a new hash.
    void Reset();

private:
    struct State;
    std::unique_ptr<State> state_;
};

// True when text is 64 lower-case hex digits.
bool IsSha256Hex(std::string_view text);

}  // namespace installer
