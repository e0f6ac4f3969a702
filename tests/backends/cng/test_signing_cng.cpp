#include "backends/win32/windows_api.h"

#include "tests/backends/cng/test_signing_cng.h"

#include "engine/sha256.h"

#include "backends/win32/wide_text.h"

#include <bcrypt.h>
#include <stdexcept>
#include <vector>
#include <wincrypt.h>

namespace installer {

namespace {

constexpr std::size_t kCoordinateSize = 32;

void Check(bool ok, const char* what)
{
    if (!ok)
        throw std::runtime_error(std::string("test signing: ") + what);
}

class Algorithm {
public:
    Algorithm()
    {
        Check(BCryptOpenAlgorithmProvider(&handle_, BCRYPT_ECDSA_P256_ALGORITHM, nullptr, 0) >= 0, "provider");
    }
    ~Algorithm() { BCryptCloseAlgorithmProvider(handle_, 0); }
    BCRYPT_ALG_HANDLE Get() const { return handle_; }

private:
    BCRYPT_ALG_HANDLE handle_ = nullptr;
};

class Key {
public:
    ~Key()
    {
        if (handle_)
            BCryptDestroyKey(handle_);
    }
    BCRYPT_KEY_HANDLE* Out() { return &handle_; }
    BCRYPT_KEY_HANDLE Get() const { return handle_; }

private:
    BCRYPT_KEY_HANDLE handle_ = nullptr;
};

std::string Export(BCRYPT_KEY_HANDLE key, const wchar_t* type)
{
    ULONG size = 0;
    Check(BCryptExportKey(key, nullptr, type, nullptr, 0, &size, 0) >= 0, "export size");
    std::string blob(size, '\0');
    Check(BCryptExportKey(key, nullptr, type, reinterpret_cast<PUCHAR>(blob.data()), size, &size, 0) >= 0, "export");
    return blob;
}

// SubjectPublicKeyInfo of an EC P-256 key, PEM-armoured.
std::string PublicPem(const std::string& publicBlob)
{
    // The blob: a header, then X and Y; the key's point is 04 || X || Y.
    std::string point = "\x04" + publicBlob.substr(sizeof(BCRYPT_ECCKEY_BLOB), 2 * kCoordinateSize);
    static BYTE curve[] = {0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07};  // OID of P-256
    CERT_PUBLIC_KEY_INFO info{};
    info.Algorithm.pszObjId = const_cast<char*>(szOID_ECC_PUBLIC_KEY);
    info.Algorithm.Parameters = {sizeof curve, curve};
    info.PublicKey = {static_cast<DWORD>(point.size()), reinterpret_cast<BYTE*>(point.data()), 0};
    BYTE* der = nullptr;
    DWORD derSize = 0;
    Check(CryptEncodeObjectEx(X509_ASN_ENCODING, X509_PUBLIC_KEY_INFO, &info, CRYPT_ENCODE_ALLOC_FLAG, nullptr, &der,
                              &derSize),
          "encode");
    DWORD length = 0;
    const DWORD flags = CRYPT_STRING_BASE64;
    CryptBinaryToStringW(der, derSize, flags, nullptr, &length);
    std::wstring base64(length, L'\0');
    const bool ok = CryptBinaryToStringW(der, derSize, flags, base64.data(), &length);
    LocalFree(der);
    Check(ok, "base64");
    base64.resize(length);
    return "-----BEGIN PUBLIC KEY-----\r\n" + WideToUtf8(base64) + "-----END PUBLIC KEY-----\r\n";
}

// A big-endian unsigned integer as a DER INTEGER.
std::string DerInteger(std::string value)
{
    value.erase(0, std::min(value.find_first_not_of('\0'), value.size() - 1));
    if (static_cast<unsigned char>(value[0]) & 0x80)
        value.insert(value.begin(), '\0');
    return "\x02" + std::string(1, static_cast<char>(value.size())) + value;
}

std::string DigestOf(std::string_view message)
{
    Sha256 hash;
    hash.Update(message);
    const std::string hex = hash.HexDigest();
    std::string digest;
    for (std::size_t i = 0; i < hex.size(); i += 2)
        digest.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return digest;
}

}  // namespace

KeyPair NewKeyPair()
{
    const Algorithm algorithm;
    Key key;
    Check(BCryptGenerateKeyPair(algorithm.Get(), key.Out(), 256, 0) >= 0 && BCryptFinalizeKeyPair(key.Get(), 0) >= 0,
          "generate");
    return {Export(key.Get(), BCRYPT_ECCPRIVATE_BLOB), PublicPem(Export(key.Get(), BCRYPT_ECCPUBLIC_BLOB))};
}

std::string SignMessage(std::string_view privateKey, std::string_view message)
{
    const Algorithm algorithm;
    Key key;
    Check(BCryptImportKeyPair(algorithm.Get(), nullptr, BCRYPT_ECCPRIVATE_BLOB, key.Out(),
                              reinterpret_cast<PUCHAR>(const_cast<char*>(privateKey.data())),
                              static_cast<ULONG>(privateKey.size()), 0) >= 0,
          "import");
    std::string digest = DigestOf(message);
    std::string raw(2 * kCoordinateSize, '\0');
    ULONG size = 0;
    Check(BCryptSignHash(key.Get(), nullptr, reinterpret_cast<PUCHAR>(digest.data()), static_cast<ULONG>(digest.size()),
                         reinterpret_cast<PUCHAR>(raw.data()), static_cast<ULONG>(raw.size()), &size, 0) >= 0 &&
              size == raw.size(),
          "sign");
    const std::string body = DerInteger(raw.substr(0, kCoordinateSize)) + DerInteger(raw.substr(kCoordinateSize));
    return "\x30" + std::string(1, static_cast<char>(body.size())) + body;
}

}  // namespace installer
