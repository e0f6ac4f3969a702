#pragma once

#include <string>
#include <string_view>

namespace installer {

// True when derSignature is a valid ECDSA P-256 signature over the SHA-256 of
// message under publicKeyPem, a "-----BEGIN PUBLIC KEY-----" block
// (SubjectPublicKeyInfo). The signature is the DER form that
// `openssl dgst -sha256 -sign` writes. Anything malformed is false.
bool VerifySignature(std::string_view publicKeyPem, std::string_view message, std::string_view derSignature);

// The key's fingerprint: the SHA-256, in lower-case hex, of the DER form of
// the "-----BEGIN PUBLIC KEY-----" block of publicKeyPem (its
// SubjectPublicKeyInfo, as `openssl pkey -pubin -outform DER` writes it).
// Empty unless the block holds an ECDSA P-256 public key.
std::string PublicKeyFingerprint(std::string_view publicKeyPem);

}  // namespace installer
