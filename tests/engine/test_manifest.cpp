#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "codepage.h"
#include "manifest.h"
#include "paths.h"
#include "string_list.h"

using namespace installer;
using namespace std::string_literals;

namespace {

const NarrowString kKey("KVT");

// '|' in a table stands for kPathSeparator; '/' and '\' are literal.
NarrowString Local(const char* text)
{
    return ReplaceAll(Ansi(text), NarrowString("|"), PathSeparator());
}

struct LayoutCase {
    const char* site;
    const char* destination;  // '|' = separator
    const char* entry;        // UTF-8, as the manifest writes it
    const char* url;
    const char* localPath;    // '|' = separator
};

TEST(ManifestLayoutTest, EntryBecomesUrlAndLocalPath)
{
    const LayoutCase cases[] = {
        {"www.example.org", "|home|u|KVT", "KVT.exe", "http://example.org/Updates/KVT/KVT.exe", "|home|u|KVT|KVT.exe"},
        {"www.example.org", "|home|u|KVT", "Sub\\Folder\\file.dat", "http://example.org/Updates/KVT/Sub/Folder/file.dat",
         "|home|u|KVT|Sub|Folder|file.dat"},
        // The destination is used as typed: its trailing separator doubles.
        {"www.example.org", "|home|u|KVT|", "KVT.exe", "http://example.org/Updates/KVT/KVT.exe",
         "|home|u|KVT||KVT.exe"},
        // A trailing '/' of the site address stays.
        {"www.example.org/", "d", "KVT.exe", "http://example.org//Updates/KVT/KVT.exe", "d|KVT.exe"},
        // No "www.": no scheme is added.
        {"example.org", "d", "KVT.exe", "example.org/Updates/KVT/KVT.exe", "d|KVT.exe"},
        {"www.example.org:8080", "d", "a.txt", "http://example.org:8080/Updates/KVT/a.txt", "d|a.txt"},
        {"www.example.org/www.x", "d", "a.txt", "http://example.org/http://x/Updates/KVT/a.txt", "d|a.txt"},
        // Spaces and other characters are neither trimmed nor escaped.
        {"www.example.org", "d", " My File %20.txt ", "http://example.org/Updates/KVT/ My File %20.txt ",
         "d| My File %20.txt "},
        {"www.example.org", "d", "Документы\\Отчёт.doc", "http://example.org/Updates/KVT/Документы/Отчёт.doc",
         "d|Документы|Отчёт.doc"},
        // A '/' already in the entry stays '/' in both.
        {"www.example.org", "d", "Resources/KVT.ini", "http://example.org/Updates/KVT/Resources/KVT.ini",
         "d|Resources/KVT.ini"},
        {"www.example.org", "d", "", "http://example.org/Updates/KVT/", "d|"},
    };
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.site << " " << c.entry);
        const NarrowString entry = Ansi(c.entry);
        EXPECT_EQ(EntryUrl(ServerFolderUrl(Ansi(c.site), kKey), entry), Ansi(c.url));
        EXPECT_EQ(EntryLocalPath(Local(c.destination), entry), Local(c.localPath));
    }
}

TEST(ManifestLayoutTest, ManifestLiesUnderResourcesNamedByTheKey)
{
    EXPECT_EQ(ManifestEntry(kKey), NarrowString("Resources\\KVT.ini"));
    const NarrowString folder = ServerFolderUrl(NarrowString("www.example.org"), NarrowString("ABC"));
    EXPECT_EQ(folder, NarrowString("http://example.org/Updates/ABC"));
    EXPECT_EQ(ManifestUrl(folder, NarrowString("ABC")),
              NarrowString("http://example.org/Updates/ABC/Resources/ABC.ini"));
    EXPECT_EQ(ManifestLocalPath(Local("|opt|ABC|"), NarrowString("ABC")), Local("|opt|ABC||Resources|ABC.ini"));
}

struct SkipCase {
    const char* entry;
    bool skipped;
};

TEST(ManifestLayoutTest, OwnEntryIsAByteExactPrefix)
{
    const SkipCase cases[] = {
        {"Resources\\KVT.ini", true},   {"Resources\\KVT.ini.bak", true}, {"Resources\\KVT.ini.old", true},
        {"Resources/KVT.ini", false},   {"resources\\KVT.ini", false},    {"Resources\\kvt.ini", false},
        {" Resources\\KVT.ini", false}, {"Resources\\KVT.in", false},     {"Resources\\ABC.ini", false},
        {"KVT.exe", false},             {"", false},
    };
    for (const SkipCase& c : cases) {
        SCOPED_TRACE(c.entry);
        EXPECT_EQ(IsManifestOwnEntry(NarrowString(c.entry), kKey), c.skipped);
    }
}

std::string Utf16(std::u16string_view text, bool littleEndian)
{
    std::string bytes = littleEndian ? "\xFF\xFE" : "\xFE\xFF";
    for (const char16_t c : text) {
        const char low = static_cast<char>(c & 0xFF);
        const char high = static_cast<char>(c >> 8);
        bytes += littleEndian ? std::string{low, high} : std::string{high, low};
    }
    return bytes;
}

struct ReaderCase {
    const char* what;
    std::string bytes;
    std::vector<NarrowString> entries;
    const char* section = "UpdateFiles";
};

const NarrowString kOwn("Resources\\KVT.ini");
const NarrowString kExe("KVT.exe");

TEST(ReadIniSectionTest, ReadsTheSectionOfALoadedManifest)
{
    const std::u16string cyrillic = u"[UpdateFiles]\r\nДанные\\файл.dat\r\nKVT.exe\r\n";
    const std::vector<NarrowString> cyrillicEntries{Ansi("Данные\\файл.dat"), kExe};
    const ReaderCase cases[] = {
        {"LF", "[UpdateFiles]\nResources\\KVT.ini\nKVT.exe\n", {kOwn, kExe}},
        {"CR LF", "[UpdateFiles]\r\nResources\\KVT.ini\r\nKVT.exe\r\n", {kOwn, kExe}},
        {"lone CR", "[UpdateFiles]\rResources\\KVT.ini\rKVT.exe\r", {kOwn, kExe}},
        {"no final break", "[UpdateFiles]\nResources\\KVT.ini\nKVT.exe", {kOwn, kExe}},
        {"two final breaks", "[UpdateFiles]\nResources\\KVT.ini\nKVT.exe\n\n", {kOwn, kExe, NarrowString()}},
        {"UTF-8 mark", "\xEF\xBB\xBF[UpdateFiles]\nResources\\KVT.ini\nKVT.exe\n", {kOwn, kExe}},
        {"UTF-8 mark, Cyrillic", "\xEF\xBB\xBF[UpdateFiles]\nДанные\\файл.dat\nKVT.exe\n", cyrillicEntries},
        // Without a mark the bytes are code-page text, taken as they are.
        {"no mark, UTF-8 bytes", "[UpdateFiles]\nДанные.dat\n", {NarrowString("Данные.dat")}},
        {"no mark, code page", Ansi("[UpdateFiles]\nДанные.dat\n").Bytes(), {Ansi("Данные.dat")}},
        {"UTF-16LE", Utf16(cyrillic, true), cyrillicEntries},
        {"UTF-16BE", Utf16(cyrillic, false), cyrillicEntries},
        {"outside the code page", "\xEF\xBB\xBF[UpdateFiles]\nStraße.txt\n日本.dat\n",
         {NarrowString("Stra?e.txt"), NarrowString("??.dat")}},
        {"NUL ends the text", "[UpdateFiles]\nResources\\KVT.ini\nKVT.exe\0more.dat\nlast.dat\n"s, {kOwn, kExe}},
        {"blank line, then another section", "[UpdateFiles]\nResources\\KVT.ini\nKVT.exe\n\n[Other]\nx.dat\n",
         {kOwn, kExe, NarrowString()}},
        {"indented bracket", "[UpdateFiles]\nKVT.exe\n [Other]\n", {kExe, NarrowString(" [Other]")}},
        {"entries unchanged", "[UpdateFiles]\n  KVT.exe \n;a=b\n", {NarrowString("  KVT.exe "), NarrowString(";a=b")}},
        {"lower-case header", "[updatefiles]\nResources\\KVT.ini\nKVT.exe\n", {kOwn, kExe}},
        {"earlier sections ignored", "[Main]\nx.dat\n[UpdateFiles]\nKVT.exe\n", {kExe}},
        {"second header ends it", "[UpdateFiles]\nKVT.exe\n[UPDATEFILES]\nb.dat\n", {kExe}},
        {"header with a leading space", " [UpdateFiles]\nKVT.exe\n", {}},
        {"header with a trailing space", "[UpdateFiles] \nKVT.exe\n", {}},
        {"header as last line", "x.dat\n[UpdateFiles]\n", {}},
        {"header as last line, no break", "x.dat\n[UpdateFiles]", {}},
        {"empty section", "[UpdateFiles]\n[Other]\nx.dat\n", {}},
        {"no header", "KVT.exe\nx.dat\n", {}},
        {"empty text", "", {}},
        {"another section by name", "[UpdateFiles]\nKVT.exe\n[other]\nx.dat\n", {NarrowString("x.dat")}, "Other"},
    };
    for (const ReaderCase& c : cases) {
        SCOPED_TRACE(c.what);
        StringList source;
        source.LoadFromText(c.bytes);
        StringList section;
        section.Add(NarrowString("stale"));
        const int count = ReadIniSection(source, section, NarrowString(c.section));
        std::vector<NarrowString> entries;
        for (int i = 0; i < section.Count(); ++i)
            entries.push_back(section[i]);
        EXPECT_EQ(entries, c.entries);
        EXPECT_EQ(count, section.Count());
    }
}

// A megabyte-long entry goes whole through every step of the entry's path:
// the reader, the URL and the local path.
TEST(ReadIniSectionTest, LongEntryIsReadAndMappedWhole)
{
    const std::size_t n = 1'000'000;
    const std::string entry = std::string(n, '\\') + "x";
    StringList source;
    source.LoadFromText("\xEF\xBB\xBF[UpdateFiles]\r\n" + entry + "\r\n" + Ansi("Файл.dat").Bytes());
    StringList section;
    ASSERT_EQ(ReadIniSection(source, section, NarrowString("UpdateFiles")), 2);
    EXPECT_EQ(section[0].Bytes(), entry);
    EXPECT_EQ(EntryUrl(NarrowString("http://h/Updates/KVT"), section[0]).Bytes(),
              "http://h/Updates/KVT/" + std::string(n, '/') + "x");
    EXPECT_EQ(EntryLocalPath(NarrowString("d"), section[0]).Bytes(),
              "d" + std::string(n + 1, kPathSeparator) + "x");
}

}  // namespace
