#pragma once

#include <string_view>

namespace installer {

// True when derSignature is a valid ECDSA P-256 signature over the SHA-256 of
// message under publicKeyPem, a "-----BEGIN PUBLIC KEY-----" block
// (SubjectPublicKeyInfo). The signature is the DER form that
// `openssl dgst -sha256 -sign` writes. Anything malformed is false.
bool VerifySignature(std::string_view publicKeyPem, std::string_view message, std::string_view derSignature);

}  // namespace installer
