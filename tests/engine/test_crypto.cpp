#include "engine/background_sha256.h"
#include "engine/sha256.h"
#include "engine/signature.h"

#include <gtest/gtest.h>
#include <string>

namespace installer {
namespace {

std::string FromHex(std::string_view hex)
{
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    return bytes;
}

std::string HashOf(std::string_view bytes)
{
    Sha256 hash;
    hash.Update(bytes);
    return hash.HexDigest();
}

TEST(Sha256, KnownDigests)
{
    EXPECT_EQ(HashOf(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(HashOf("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(HashOf(std::string(1'000'000, 'a')), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(Sha256, PiecesGiveTheDigestOfTheWholeAndResetStartsAgain)
{
    const std::string text = "The quick brown fox jumps over the lazy dog";
    Sha256 hash;
    for (std::size_t i = 0; i < text.size(); i += 5)
        hash.Update(std::string_view(text).substr(i, 5));
    EXPECT_EQ(hash.HexDigest(), HashOf(text));
    hash.Reset();
    hash.Update("abc");
    EXPECT_EQ(hash.HexDigest(), HashOf("abc"));
}

// Streams that end short of one chunk, on it, just past it and after
// several, fed in pieces that straddle the chunks; one hasher for all of
// them, as the downloader keeps one, each stream also cut off halfway by a
// Reset.
TEST(BackgroundSha256, GivesTheDigestOfTheWholeStreamEveryTime)
{
    constexpr std::size_t kChunk = BackgroundSha256::kChunk;
    BackgroundSha256 hash;
    for (const std::size_t size : {std::size_t{0}, std::size_t{3}, kChunk - 1, kChunk, kChunk + 1, 5 * kChunk + 7}) {
        std::string stream(size, '\0');
        for (std::size_t i = 0; i < size; ++i)
            stream[i] = static_cast<char>((i * 131 + i / 997) & 0xFF);
        for (const std::size_t piece : {std::size_t{1000}, std::size_t{100'003}, 3 * kChunk}) {
            if (piece == 1000 && size > kChunk + 1)
                continue;  // a thousand bytes at a time says nothing more on a long stream
            hash.Update(std::string_view(stream).substr(0, size / 2));
            hash.Reset();
            for (std::size_t at = 0; at < size; at += piece)
                hash.Update(std::string_view(stream).substr(at, piece));
            EXPECT_EQ(hash.HexDigest(), HashOf(stream)) << size << " bytes in pieces of " << piece;
            hash.Reset();
        }
    }
}

TEST(Sha256, HexForm)
{
    EXPECT_TRUE(IsSha256Hex(HashOf("x")));
    EXPECT_FALSE(IsSha256Hex(HashOf("x").substr(1)));
    EXPECT_FALSE(IsSha256Hex("BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD"));
    EXPECT_FALSE(IsSha256Hex(std::string(63, '0') + "g"));
}

// A throw-away key pair made for this test with `openssl ecparam -name
// prime256v1`, and the signature `openssl dgst -sha256 -sign` made of kMessage.
constexpr char kPublicKey[] =
    "-----BEGIN PUBLIC KEY-----\n"
    "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEOHE8kgI/rWLjRnRDODiK6N4cnvvK\n"
    "zY2V+UVQ8UzMzZb35Nz0OzKzHLRn5BMNSpSaFKgdOoODAfzOdjnFVuXPag==\n"
    "-----END PUBLIC KEY-----\n";
constexpr char kOtherPublicKey[] =
    "-----BEGIN PUBLIC KEY-----\n"
    "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEVv7fZsI9Q3bx7fkMlOnq1OqQExAn\n"
    "vkq0/OiRZGeXctPD0GHkU+6/Rldnh0QJqTh9jEyYZIor1w2Xdt8XgJ3R9A==\n"
    "-----END PUBLIC KEY-----\n";
constexpr char kMessage[] = "[UpdateFiles]\r\nResources\\KVT.ini\r\nKVT.exe\r\n";
const std::string kSignature = FromHex(
    "3045022067f2d6dd1364e989521f628b7316215b5455db47c95f39ba531144bbf77532ba0221009840624536d7cbc0296f0645692579d34a"
    "355e30a48f4262a8be0ae9a81bf408");

// A second throw-away pair whose signature of kMessage has an r of 31 bytes:
// shorter than the curve's 32, so it is padded on the way to the platform.
constexpr char kShortRPublicKey[] =
    "-----BEGIN PUBLIC KEY-----\n"
    "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAE59Dy72+PjbuHxFph0uMwEhc50PBc\n"
    "AytVmCKsOdkt5RJUkpNG6+8SRhde7YC5D8FQFXNhn/GOrMfDmySy3WBRuQ==\n"
    "-----END PUBLIC KEY-----\n";
constexpr char kShortRSignatureBody[] =
    "021f3f722363cb78704e3979552bc51f97fcf684796c72da142b2591d6be429ee7022100eb2dfaabb39ae015e7a850ea054887a3396b5d"
    "fb11c55bffd1c885e63aa282fd";
const std::string kShortRSignature = FromHex(std::string("3044") + kShortRSignatureBody);

// A P-384 pair and its valid signature of kMessage (SHA-256).
constexpr char kP384PublicKey[] =
    "-----BEGIN PUBLIC KEY-----\n"
    "MHYwEAYHKoZIzj0CAQYFK4EEACIDYgAEKvYiIEgU2xKCUsvwAEupAsyfRlrFMzil\n"
    "A58JWyy+iRVrBces/xGE/Nf1jtRcSVd+Td8nATcJuyB1+QSwAWPKt22HPAZyR5lM\n"
    "pEvFiy5jampqUTdXKK7oUxnD/cFaVbsW\n"
    "-----END PUBLIC KEY-----\n";
const std::string kP384Signature = FromHex(
    "30650230723c16e595abf0d652428e4ca80a04515235837dcc51d275eb9753af27adb5b37d408501c0c85e686fe14a1e29e2a74b023100"
    "a7009c6166c955b16314bcd3379cb459394b6bb2cf8e9f84a414e29d614cc493245db330903f1ed7ebd4ded2e3886c15");

TEST(Signature, VerifiesWhatTheKeySigned)
{
    EXPECT_TRUE(VerifySignature(kPublicKey, kMessage, kSignature));
    EXPECT_TRUE(VerifySignature(kShortRPublicKey, kMessage, kShortRSignature));
}

struct Tampered {
    const char* name;
    std::string key;
    std::string message;
    std::string signature;
};

class SignatureRefuses : public ::testing::TestWithParam<Tampered> {};

TEST_P(SignatureRefuses, Case)
{
    const Tampered& c = GetParam();
    EXPECT_FALSE(VerifySignature(c.key, c.message, c.signature));
}

std::string Changed(std::string text, std::size_t at)
{
    text[at] = static_cast<char>(text[at] ^ 0x01);
    return text;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SignatureRefuses,
    ::testing::Values(Tampered{"OtherKey", kOtherPublicKey, kMessage, kSignature},
                      Tampered{"MessageChangedByOneBit", kPublicKey, Changed(kMessage, 20), kSignature},
                      Tampered{"MessageLonger", kPublicKey, std::string(kMessage) + "x", kSignature},
                      Tampered{"SignatureChanged", kPublicKey, kMessage, Changed(kSignature, 40)},
                      Tampered{"SignatureTruncated", kPublicKey, kMessage, kSignature.substr(0, kSignature.size() - 1)},
                      Tampered{"SignatureEmpty", kPublicKey, kMessage, ""},
                      Tampered{"SignatureIsAnHtmlPage", kPublicKey, kMessage,
                               "<html><body>Log in to continue</body></html>"},
                      Tampered{"NoKey", "", kMessage, kSignature},
                      Tampered{"KeyNotPem", "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAE", kMessage, kSignature},
                      Tampered{"KeyOfAnotherCurve", kP384PublicKey, kMessage, kP384Signature},
                      // Only the DER form counts, on every platform.
                      Tampered{"SignatureWithTrailingByte", kShortRPublicKey, kMessage, kShortRSignature + '\0'},
                      Tampered{"SignatureIntegerNotMinimal", kShortRPublicKey, kMessage,
                               FromHex(std::string("3045022000") + (kShortRSignatureBody + 4))},
                      Tampered{"SignatureLengthInLongForm", kShortRPublicKey, kMessage,
                               FromHex(std::string("308144") + kShortRSignatureBody)}),
    [](const ::testing::TestParamInfo<Tampered>& info) { return info.param.name; });

// The fingerprint that `openssl pkey -pubin -outform DER | sha256sum` gives,
// whatever else the text holds around the key; none for anything but a P-256
// public key.
TEST(Signature, FingerprintOfAPublicKey)
{
    const std::string fingerprint = "615fdfee4bc5a32cbd3429561f4c84acb296794c74efd7bcaa9da13cc995c116";
    EXPECT_EQ(PublicKeyFingerprint(kPublicKey), fingerprint);
    EXPECT_EQ(PublicKeyFingerprint(std::string("a comment\n") + kPublicKey + "\n"), fingerprint);
    EXPECT_EQ(PublicKeyFingerprint(kOtherPublicKey), "973e7567224dbafe3ea3cc5e9165acaa4af13138dbc4a3fc74c488119dfca8d9");
    for (const std::string& notKey : {std::string(), std::string("MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAE"),
                                      std::string(kP384PublicKey), Changed(kPublicKey, 60)})
        EXPECT_EQ(PublicKeyFingerprint(notKey), "") << notKey;
}

}  // namespace
}  // namespace installer
