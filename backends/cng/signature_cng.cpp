#include "backends/win32/windows_api.h"

#include "engine/sha256.h"
#include "engine/signature.h"

#include <array>
#include <bcrypt.h>
#include <cstring>
#include <memory>
#include <string>
#include <wincrypt.h>

namespace installer {

namespace {

constexpr std::size_t kCoordinateSize = 32;  // P-256
constexpr ULONG kDigestSize = 32;            // SHA-256

using Digest = std::array<UCHAR, kDigestSize>;
// The signature as CNG takes it: r and s, big-endian, each 32 bytes.
using RawSignature = std::array<UCHAR, 2 * kCoordinateSize>;

struct LocalFreer {
    void operator()(void* p) const { LocalFree(p); }
};
struct KeyDestroyer {
    void operator()(void* key) const { BCryptDestroyKey(key); }
};
struct AlgorithmCloser {
    void operator()(void* algorithm) const { BCryptCloseAlgorithmProvider(algorithm, 0); }
};
struct HashDestroyer {
    void operator()(void* hash) const { BCryptDestroyHash(hash); }
};

bool Succeeded(NTSTATUS status) { return status >= 0; }

const BYTE* Bytes(std::string_view text) { return reinterpret_cast<const BYTE*>(text.data()); }

// The "PUBLIC KEY" block of PEM text, from its BEGIN line to its END line;
// empty when there is none.
std::string_view PublicKeyBlock(std::string_view pem)
{
    static constexpr std::string_view kBegin = "-----BEGIN PUBLIC KEY-----";
    static constexpr std::string_view kEnd = "-----END PUBLIC KEY-----";
    const std::size_t begin = pem.find(kBegin);
    if (begin == std::string_view::npos)
        return {};
    const std::size_t end = pem.find(kEnd, begin + kBegin.size());
    if (end == std::string_view::npos)
        return {};
    return pem.substr(begin, end + kEnd.size() - begin);
}

// The DER form of the block's base64 body. The text is ASCII; it is widened
// byte for byte so that the wide form of the call can take it.
std::string PemToDer(std::string_view block)
{
    const std::wstring wide(block.begin(), block.end());
    DWORD size = 0;
    if (!CryptStringToBinaryW(wide.c_str(), static_cast<DWORD>(wide.size()), CRYPT_STRING_BASE64HEADER, nullptr, &size,
                              nullptr, nullptr))
        return {};
    std::string der(size, '\0');
    if (!CryptStringToBinaryW(wide.c_str(), static_cast<DWORD>(wide.size()), CRYPT_STRING_BASE64HEADER,
                              reinterpret_cast<BYTE*>(der.data()), &size, nullptr, nullptr))
        return {};
    der.resize(size);
    return der;
}

// True when the key's parameters name the P-256 curve.
bool NamesP256(const CRYPT_OBJID_BLOB& parameters)
{
    LPSTR* curve = nullptr;
    DWORD size = 0;
    if (!CryptDecodeObjectEx(X509_ASN_ENCODING, X509_OBJECT_IDENTIFIER, parameters.pbData, parameters.cbData,
                             CRYPT_DECODE_ALLOC_FLAG, nullptr, &curve, &size))
        return false;
    const std::unique_ptr<LPSTR, LocalFreer> owned(curve);
    return *curve != nullptr && std::strcmp(*curve, szOID_ECC_CURVE_P256) == 0;
}

// The public key of a SubjectPublicKeyInfo, when it is an EC key on P-256.
std::unique_ptr<void, KeyDestroyer> ImportP256Key(const std::string& der)
{
    CERT_PUBLIC_KEY_INFO* info = nullptr;
    DWORD size = 0;
    if (!CryptDecodeObjectEx(X509_ASN_ENCODING, X509_PUBLIC_KEY_INFO, Bytes(der), static_cast<DWORD>(der.size()),
                             CRYPT_DECODE_ALLOC_FLAG, nullptr, &info, &size))
        return nullptr;
    const std::unique_ptr<CERT_PUBLIC_KEY_INFO, LocalFreer> owned(info);
    if (info->Algorithm.pszObjId == nullptr || std::strcmp(info->Algorithm.pszObjId, szOID_ECC_PUBLIC_KEY) != 0 ||
        !NamesP256(info->Algorithm.Parameters))
        return nullptr;
    BCRYPT_KEY_HANDLE key = nullptr;
    if (!CryptImportPublicKeyInfoEx2(X509_ASN_ENCODING, info, 0, nullptr, &key))
        return nullptr;
    return std::unique_ptr<void, KeyDestroyer>(key);
}

// Takes one DER INTEGER from the front of der into a 32-byte big-endian
// field. Only the minimal, non-negative form fits.
bool TakeInteger(std::string_view& der, UCHAR* field)
{
    if (der.size() < 2 || static_cast<unsigned char>(der[0]) != 0x02)
        return false;
    const std::size_t length = static_cast<unsigned char>(der[1]);
    if (length == 0 || length >= 0x80 || der.size() - 2 < length)
        return false;
    std::string_view value = der.substr(2, length);
    const auto first = static_cast<unsigned char>(value[0]);
    if (first & 0x80)
        return false;
    if (first == 0 && value.size() > 1) {
        // A leading zero is only there to keep the next byte's top bit from
        // reading as a sign.
        if (!(static_cast<unsigned char>(value[1]) & 0x80))
            return false;
        value.remove_prefix(1);
    }
    if (value.size() > kCoordinateSize)
        return false;
    std::memset(field, 0, kCoordinateSize);
    std::memcpy(field + kCoordinateSize - value.size(), value.data(), value.size());
    der.remove_prefix(2 + length);
    return true;
}

// ECDSA-Sig-Value ::= SEQUENCE { r INTEGER, s INTEGER }, strictly DER: what
// OpenSSL accepts too, so that both builds agree on what a signature is.
bool DerToRaw(std::string_view der, RawSignature& raw)
{
    if (der.size() < 2 || static_cast<unsigned char>(der[0]) != 0x30)
        return false;
    const std::size_t length = static_cast<unsigned char>(der[1]);
    if (length >= 0x80 || der.size() != 2 + length)
        return false;
    std::string_view body = der.substr(2);
    return TakeInteger(body, raw.data()) && TakeInteger(body, raw.data() + kCoordinateSize) && body.empty();
}

bool HashMessage(std::string_view message, Digest& digest)
{
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    if (!Succeeded(BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0)))
        return false;
    const std::unique_ptr<void, AlgorithmCloser> ownedAlgorithm(algorithm);
    BCRYPT_HASH_HANDLE hash = nullptr;
    if (!Succeeded(BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0)))
        return false;
    const std::unique_ptr<void, HashDestroyer> ownedHash(hash);
    // BCryptHashData takes at most a ULONG of bytes at a time.
    constexpr std::size_t kMaxPiece = 1u << 30;
    while (!message.empty()) {
        const std::string_view piece = message.substr(0, kMaxPiece);
        auto* data = reinterpret_cast<PUCHAR>(const_cast<char*>(piece.data()));
        if (!Succeeded(BCryptHashData(hash, data, static_cast<ULONG>(piece.size()), 0)))
            return false;
        message.remove_prefix(piece.size());
    }
    return Succeeded(BCryptFinishHash(hash, digest.data(), kDigestSize, 0));
}

}  // namespace

bool VerifySignature(std::string_view publicKeyPem, std::string_view message, std::string_view derSignature)
{
    RawSignature raw{};
    if (!DerToRaw(derSignature, raw))
        return false;
    const std::string_view block = PublicKeyBlock(publicKeyPem);
    if (block.empty())
        return false;
    const auto key = ImportP256Key(PemToDer(block));
    Digest digest{};
    if (!key || !HashMessage(message, digest))
        return false;
    return BCryptVerifySignature(key.get(), nullptr, digest.data(), kDigestSize, raw.data(),
                                 static_cast<ULONG>(raw.size()), 0) == 0;
}

std::string PublicKeyFingerprint(std::string_view publicKeyPem)
{
    const std::string_view block = PublicKeyBlock(publicKeyPem);
    const std::string der = block.empty() ? std::string() : PemToDer(block);
    if (der.empty() || !ImportP256Key(der))
        return {};
    Sha256 hash;
    hash.Update(der);
    return hash.HexDigest();
}

}  // namespace installer
