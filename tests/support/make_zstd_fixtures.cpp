// Writes the fixtures of the zstd decoder's and the downloader's smaller
// ways' tests as C++ arrays: a content, two earlier contents, and the store
// objects the publishing tool makes of them with libzstd's compressor (level
// 19, long-distance matching, the content size pledged): a compressed copy,
// patches from either earlier content (one of them also with zstd's
// checksum), a dictionary and a small content's copy made with it. Runs on
// the build machine, so that the Windows tests, whose libzstd decodes only,
// have them too.
//
//   make_zstd_fixtures OUTPUT.inc
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>
#include <zdict.h>
#include <zstd.h>

namespace {

[[noreturn]] void Fail(const std::string& what)
{
    std::fprintf(stderr, "make_zstd_fixtures: %s\n", what.c_str());
    std::exit(1);
}

void Check(std::size_t code, const char* what)
{
    if (ZSTD_isError(code))
        Fail(std::string(what) + ": " + ZSTD_getErrorName(code));
}

// Lines of a settings file; seed changes every ninth value, so that the
// contents of two seeds differ here and there.
std::string Lines(int count, int seed)
{
    std::string text;
    for (int line = 0; line < count; ++line)
        text += "setting " + std::to_string(line) +
                " of the product = " + std::to_string((line * 7919 + (line % 9 == 0 ? seed * 13 : 0)) % 100003) + "\n";
    return text;
}

// A small file of the kind a dictionary helps: much shared wording, little
// of its own.
std::string Sample(int number)
{
    return "[Window]\nTitle=Panel " + std::to_string(number) + "\nWidth=" + std::to_string(300 + number % 97) +
           "\nHeight=" + std::to_string(200 + number % 53) + "\nFont=Sans Serif\nTheme=Plain\n[Buttons]\nOk=OK\n" +
           "Cancel=Cancel\nHelp=Help " + std::to_string(number * 31 % 101) + "\n";
}

int WindowLog(std::size_t size)
{
    int log = 10;
    while ((std::size_t{1} << log) < size)
        ++log;
    return log;
}

std::string Compress(const std::string& content, const std::string& dictionary, const std::string& base,
                     bool checksum = false)
{
    ZSTD_CCtx* context = ZSTD_createCCtx();
    Check(ZSTD_CCtx_setParameter(context, ZSTD_c_compressionLevel, 19), "level");
    Check(ZSTD_CCtx_setParameter(context, ZSTD_c_enableLongDistanceMatching, 1), "long distance");
    Check(ZSTD_CCtx_setParameter(context, ZSTD_c_checksumFlag, checksum ? 1 : 0), "checksum");
    Check(ZSTD_CCtx_setPledgedSrcSize(context, content.size()), "pledged size");
    if (!dictionary.empty())
        Check(ZSTD_CCtx_loadDictionary(context, dictionary.data(), dictionary.size()), "dictionary");
    if (!base.empty()) {
        Check(ZSTD_CCtx_setParameter(context, ZSTD_c_windowLog, WindowLog(base.size() + content.size())), "window");
        Check(ZSTD_CCtx_refPrefix(context, base.data(), base.size()), "prefix");
    }
    std::string frame(ZSTD_compressBound(content.size()), '\0');
    const std::size_t size = ZSTD_compress2(context, frame.data(), frame.size(), content.data(), content.size());
    Check(size, "compress");
    ZSTD_freeCCtx(context);
    frame.resize(size);
    return frame;
}

std::string Train(int samples)
{
    std::string all;
    std::vector<std::size_t> sizes;
    for (int number = 0; number < samples; ++number) {
        const std::string sample = Sample(number);
        all += sample;
        sizes.push_back(sample.size());
    }
    std::string dictionary(2048, '\0');
    const std::size_t size = ZDICT_trainFromBuffer(dictionary.data(), dictionary.size(), all.data(), sizes.data(),
                                                   static_cast<unsigned>(sizes.size()));
    if (ZDICT_isError(size))
        Fail(std::string("training: ") + ZDICT_getErrorName(size));
    dictionary.resize(size);
    return dictionary;
}

void Write(std::ofstream& out, const char* name, const std::string& bytes)
{
    out << "constexpr unsigned char k" << name << "[] = {";
    for (std::size_t at = 0; at < bytes.size(); ++at)
        out << (at % 24 == 0 ? "\n    " : "") << static_cast<unsigned>(static_cast<unsigned char>(bytes[at])) << ",";
    // An empty array is not C++: every fixture has a byte at least.
    out << "\n};\n";
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
        Fail("usage: make_zstd_fixtures OUTPUT.inc");
    const std::string content = Lines(3000, 1);
    const std::string base = Lines(2900, 2);
    const std::string otherBase = Lines(2950, 3);
    const std::string small = Sample(1000);
    const std::string dictionary = Train(400);

    std::ofstream out(argv[1], std::ios::binary);
    out << "// Made by make_zstd_fixtures at build time.\n";
    Write(out, "Content", content);
    Write(out, "Base", base);
    Write(out, "OtherBase", otherBase);
    Write(out, "Copy", Compress(content, "", ""));
    Write(out, "Patch", Compress(content, "", base));
    Write(out, "OtherPatch", Compress(content, "", otherBase));
    Write(out, "CheckedPatch", Compress(content, "", base, true));
    Write(out, "Small", small);
    Write(out, "Dictionary", dictionary);
    Write(out, "DictionaryCopy", Compress(small, dictionary, ""));
    if (!out.flush())
        Fail(std::string("cannot write ") + argv[1]);
    return 0;
}
