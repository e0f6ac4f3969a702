// Gives a Windows executable the form that signing keeps: its length padded
// with zero bytes to a multiple of 8 (where a signature is appended) and the
// PE header's checksum set to the file's (the sum that Windows' image help
// computes). Then signing it and removing the signature again
// (osslsigncode remove-signature) gives back exactly this file, so that a
// signed executable can be compared with a rebuild. Runs on the build
// machine as the last step before signing.
//
//   pe_checksum EXECUTABLE
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

std::uint32_t Read32(const std::vector<unsigned char>& bytes, std::size_t at)
{
    return static_cast<std::uint32_t>(bytes[at]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8 |
           static_cast<std::uint32_t>(bytes[at + 2]) << 16 | static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

void Write32(std::vector<unsigned char>& bytes, std::size_t at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + static_cast<std::size_t>(i)] = static_cast<unsigned char>(value >> (8 * i));
}

// The 16-bit words of the file (the checksum field zero) added with their
// carries folded back in, plus the file's length.
std::uint32_t PeChecksum(const std::vector<unsigned char>& bytes)
{
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < bytes.size(); i += 2) {
        sum += bytes[i] | (i + 1 < bytes.size() ? static_cast<std::uint32_t>(bytes[i + 1]) << 8 : 0u);
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    sum = (sum & 0xFFFF) + (sum >> 16);
    return sum + static_cast<std::uint32_t>(bytes.size());
}

}  // namespace

int main(int argc, char* argv[])
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: pe_checksum EXECUTABLE\n");
        return 2;
    }
    const std::string path = argv[1];
    std::vector<unsigned char> bytes;
    {
        std::ifstream in(path, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (!in.eof() && !in) {
            std::fprintf(stderr, "pe_checksum: cannot read \"%s\"\n", path.c_str());
            return 1;
        }
    }
    // The DOS header's e_lfanew leads to "PE\0\0"; the optional header
    // follows the 20 bytes of the file header, its checksum at byte 64.
    const std::size_t peAt = bytes.size() >= 0x40 ? Read32(bytes, 0x3C) : 0;
    const std::size_t checksumAt = peAt + 4 + 20 + 64;
    if (bytes.size() < 2 || bytes[0] != 'M' || bytes[1] != 'Z' || peAt == 0 || checksumAt + 4 > bytes.size() ||
        Read32(bytes, peAt) != 0x00004550) {
        std::fprintf(stderr, "pe_checksum: \"%s\" is no Windows executable\n", path.c_str());
        return 1;
    }
    bytes.resize((bytes.size() + 7) / 8 * 8, 0);
    Write32(bytes, checksumAt, 0);
    Write32(bytes, checksumAt, PeChecksum(bytes));
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out.flush()) {
        std::fprintf(stderr, "pe_checksum: cannot write \"%s\"\n", path.c_str());
        return 1;
    }
    return 0;
}
