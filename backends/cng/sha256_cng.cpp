#include "backends/win32/windows_api.h"

#include "engine/sha256.h"

#include <bcrypt.h>
#include <new>
#include <stdexcept>

namespace installer {

namespace {

constexpr ULONG kDigestSize = 32;

bool Succeeded(NTSTATUS status) { return status >= 0; }

}  // namespace

struct Sha256::State {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;

    void DropHash()
    {
        if (hash != nullptr)
            BCryptDestroyHash(hash);
        hash = nullptr;
    }
    ~State()
    {
        DropHash();
        if (algorithm != nullptr)
            BCryptCloseAlgorithmProvider(algorithm, 0);
    }
};

Sha256::Sha256() : state_(std::make_unique<State>())
{
    if (!Succeeded(BCryptOpenAlgorithmProvider(&state_->algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0)))
        throw std::runtime_error("SHA-256 is not available");
    Reset();
}

Sha256::~Sha256() = default;

void Sha256::Reset()
{
    state_->DropHash();
    // CNG keeps the hash object itself when no buffer is given.
    if (!Succeeded(BCryptCreateHash(state_->algorithm, &state_->hash, nullptr, 0, nullptr, 0, 0)))
        throw std::bad_alloc();
}

void Sha256::Update(std::string_view bytes)
{
    // BCryptHashData takes at most a ULONG of bytes at a time.
    constexpr std::size_t kMaxPiece = 1u << 30;
    while (!bytes.empty()) {
        const std::string_view piece = bytes.substr(0, kMaxPiece);
        auto* data = reinterpret_cast<PUCHAR>(const_cast<char*>(piece.data()));
        BCryptHashData(state_->hash, data, static_cast<ULONG>(piece.size()), 0);
        bytes.remove_prefix(piece.size());
    }
}

std::string Sha256::HexDigest()
{
    static constexpr char kHex[] = "0123456789abcdef";
    UCHAR digest[kDigestSize] = {};
    BCryptFinishHash(state_->hash, digest, kDigestSize, 0);
    std::string hex;
    hex.reserve(2 * kDigestSize);
    for (const UCHAR byte : digest) {
        hex += kHex[byte >> 4];
        hex += kHex[byte & 0x0F];
    }
    return hex;
}

}  // namespace installer
