// Times the text helpers on the path of a manifest entry on lines of 10 KB,
// 100 KB and 1 MB and prints the time per byte: a helper that is linear in
// its input shows about the same figure in every column.
#include "engine/codepage.h"
#include "engine/manifest.h"
#include "engine/narrow_string.h"
#include "engine/string_list.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <malloc.h>
#include <string>
#include <vector>

using namespace installer;

namespace {

constexpr std::size_t kSizes[] = {10 * 1024, 100 * 1024, 1024 * 1024};

// Repeats a piece to exactly size bytes.
std::string Repeat(const std::string& piece, std::size_t size)
{
    std::string text;
    text.reserve(size + piece.size());
    while (text.size() < size)
        text += piece;
    text.resize(size);
    return text;
}

struct Case {
    const char* name;
    // Makes the input of a given size and returns the work to time on it,
    // which hands back a number that depends on the result.
    std::function<std::function<std::size_t()>(std::size_t)> prepare;
};

volatile std::size_t g_sink = 0;  // keeps the results alive

// Best time per byte, in nanoseconds, of runs that add up to a fifth of a
// second (at least three).
double NanosecondsPerByte(const std::function<std::size_t()>& work, std::size_t bytes)
{
    using Clock = std::chrono::steady_clock;
    double best = 0;
    Clock::duration total{};
    for (int run = 0; run < 3 || total < std::chrono::milliseconds(200); ++run) {
        const auto start = Clock::now();
        g_sink = g_sink + work();
        const auto elapsed = Clock::now() - start;
        total += elapsed;
        const double ns = std::chrono::duration<double, std::nano>(elapsed).count();
        best = run == 0 ? ns : std::min(best, ns);
    }
    return best / static_cast<double>(bytes);
}

std::vector<Case> Cases()
{
    const auto replace = [](std::string piece, std::string pattern, std::string replacement) {
        return [=](std::size_t size) {
            const NarrowString source(Repeat(piece, size));
            return std::function<std::size_t()>([=] {
                return static_cast<std::size_t>(
                    ReplaceAll(source, NarrowString(pattern), NarrowString(replacement)).Length());
            });
        };
    };
    const std::string cyrillic = Ansi("Справка\\Начало работы.txt ").Bytes();
    return {
        {"ReplaceAll \\ -> / (all backslashes)", replace("\\", "\\", "/")},
        {"ReplaceAll \\ -> / (a path)", replace("Sub\\Folder\\file.dat", "\\", "/")},
        {"ReplaceAll www. -> http://", replace("www.example.org ", "www.", "http://")},
        {"ReplaceAll near misses (aaaa..b)",
         replace("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", std::string(30, 'a') + "b", "x")},
        {"ToUtf16 (code page -> UTF-16)",
         [=](std::size_t size) {
             const NarrowString text(Repeat(cyrillic, size));
             return std::function<std::size_t()>([=] { return ToUtf16(text).size(); });
         }},
        {"FromUtf16 (UTF-16 -> code page)",
         [=](std::size_t size) {
             const std::u16string text = ToUtf16(NarrowString(Repeat(cyrillic, size)));
             return std::function<std::size_t()>([=] { return FromUtf16(text).Bytes().size(); });
         }},
        {"FromUtf8 (UTF-8 -> code page)",
         [=](std::size_t size) {
             const std::string text = ToUtf8(NarrowString(Repeat(cyrillic, size)));
             return std::function<std::size_t()>([=] { return FromUtf8(text).Bytes().size(); });
         }},
        {"LoadFromText (one long line)",
         [=](std::size_t size) {
             const std::string text = "[UpdateFiles]\r\n" + Repeat(cyrillic, size) + "\r\n";
             return std::function<std::size_t()>([=] {
                 StringList lines;
                 lines.LoadFromText(text);
                 return static_cast<std::size_t>(lines.Count());
             });
         }},
        {"LoadFromText + ReadIniSection (short lines)",
         [=](std::size_t size) {
             const std::string text = "[UpdateFiles]\r\n" + Repeat("Data\\file.dat\r\n", size);
             return std::function<std::size_t()>([=] {
                 StringList lines;
                 lines.LoadFromText(text);
                 StringList section;
                 return static_cast<std::size_t>(ReadIniSection(lines, section, NarrowString("UpdateFiles")));
             });
         }},
        {"EntryUrl + EntryLocalPath (one entry)",
         [=](std::size_t size) {
             const NarrowString entry(Repeat("Sub\\Folder\\", size));
             return std::function<std::size_t()>([=] {
                 return static_cast<std::size_t>(EntryUrl(NarrowString("http://h/Updates/KVT"), entry).Length() +
                                                 EntryLocalPath(NarrowString("/dest"), entry).Length());
             });
         }},
    };
}

}  // namespace

int main()
{
    // Large blocks stay in the heap between runs: fresh pages from the kernel
    // for every run would time the machine's page faults, not the helpers.
    mallopt(M_MMAP_THRESHOLD, 256 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 512 * 1024 * 1024);
    std::printf("Text helpers: nanoseconds per byte of input (best run); linear growth keeps a row even.\n");
    std::printf("%-45s %10s %10s %10s\n", "helper", "10 KB", "100 KB", "1 MB");
    for (const Case& c : Cases()) {
        std::printf("%-45s", c.name);
        for (const std::size_t size : kSizes)
            std::printf(" %10.2f", NanosecondsPerByte(c.prepare(size), size));
        std::printf("\n");
        std::fflush(stdout);
    }
    return 0;
}
