#pragma once

#include <string>
#include <string_view>

namespace installer {

// Throw-away signing keys for the Windows build's tests, where the publishing
// tool (OpenSSL) is not built: the same names as its signing functions, on
// CNG. The public half is PEM (SubjectPublicKeyInfo); the private half is
// CNG's own key blob, read only by SignMessage in the same process.
struct KeyPair {
    std::string privatePem;
    std::string publicPem;
};
KeyPair NewKeyPair();

// The DER ECDSA signature over the SHA-256 of message, as
// `openssl dgst -sha256 -sign` writes it.
std::string SignMessage(std::string_view privateKey, std::string_view message);

}  // namespace installer
