#include "engine/codepage.h"
#include "engine/manifest.h"
#include "engine/path.h"
#include "engine/string_list.h"

#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

using namespace installer;
using namespace std::string_literals;

namespace {

const NarrowString kKey("KVT");

// '|' in a table stands for kPathSeparator; '/' and '\' are literal.
NarrowString Local(const char* text) { return ReplaceAll(Ansi(text), NarrowString("|"), PathSeparator()); }

struct LayoutCase {
    const char* site;
    const char* destination;  // '|' = separator
    const char* entry;        // UTF-8, as the manifest writes it
    const char* url;
    const char* localPath;  // '|' = separator
};

TEST(ManifestLayoutTest, EntryBecomesUrlAndLocalPath)
{
    const LayoutCase cases[] = {
        {"www.example.org", "|home|u|KVT", "KVT.exe", "http://example.org/Updates/KVT/KVT.exe", "|home|u|KVT|KVT.exe"},
        {"www.example.org", "|home|u|KVT", "Sub\\Folder\\file.dat",
         "http://example.org/Updates/KVT/Sub/Folder/file.dat", "|home|u|KVT|Sub|Folder|file.dat"},
        // The destination is used as typed: its trailing separator doubles.
        {"www.example.org", "|home|u|KVT|", "KVT.exe", "http://example.org/Updates/KVT/KVT.exe", "|home|u|KVT||KVT.exe"},
        // A trailing '/' of the site address stays.
        {"www.example.org/", "d", "KVT.exe", "http://example.org//Updates/KVT/KVT.exe", "d|KVT.exe"},
        // No "www.": no scheme is added.
        {"example.org", "d", "KVT.exe", "example.org/Updates/KVT/KVT.exe", "d|KVT.exe"},
        {"www.example.org:8080", "d", "a.txt", "http://example.org:8080/Updates/KVT/a.txt", "d|a.txt"},
        {"www.example.org/www.x", "d", "a.txt", "http://example.org/http://x/Updates/KVT/a.txt", "d|a.txt"},
        // Nothing is trimmed; the entry is percent-encoded as a path, so that
        // every name is fetched as the file of that name.
        {"www.example.org", "d", " My File %20.txt ", "http://example.org/Updates/KVT/%20My%20File%20%2520.txt%20",
         "d| My File %20.txt "},
        {"www.example.org", "d", "Документы\\Отчёт.doc",
         "http://example.org/Updates/KVT/%D0%94%D0%BE%D0%BA%D1%83%D0%BC%D0%B5%D0%BD%D1%82%D1%8B/"
         "%D0%9E%D1%82%D1%87%D1%91%D1%82.doc",
         "d|Документы|Отчёт.doc"},
        {"www.example.org", "d", "KVT.exe#frag", "http://example.org/Updates/KVT/KVT.exe%23frag", "d|KVT.exe#frag"},
        {"www.example.org", "d", "KVT.exe?x=1", "http://example.org/Updates/KVT/KVT.exe%3Fx%3D1", "d|KVT.exe?x=1"},
        {"www.example.org", "d", "%2e%2e\\evil.txt", "http://example.org/Updates/KVT/%252e%252e/evil.txt",
         "d|%2e%2e|evil.txt"},
        {"www.example.org", "d", "a-b_c.d~e+f;g", "http://example.org/Updates/KVT/a-b_c.d~e%2Bf%3Bg", "d|a-b_c.d~e+f;g"},
        // A character the code page lacks became '?' when the manifest was read.
        {"www.example.org", "d", "?.txt", "http://example.org/Updates/KVT/%3F.txt", "d|?.txt"},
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
    EXPECT_EQ(ManifestSignatureUrl(folder, NarrowString("ABC")),
              NarrowString("http://example.org/Updates/ABC/Resources/ABC.ini.sig"));
    EXPECT_EQ(ServerFolderUrl(NarrowString("www.example.org"), NarrowString("ABC"), true),
              NarrowString("https://example.org/Updates/ABC"));
}

struct SkipCase {
    const char* entry;
    bool skipped;
};

TEST(ManifestLayoutTest, OwnEntryIsAByteExactPrefix)
{
    const SkipCase cases[] = {
        {"Resources\\KVT.ini", true},
        {"Resources\\KVT.ini.bak", true},
        {"Resources\\KVT.ini.old", true},
        {"Resources/KVT.ini", false},
        {"resources\\KVT.ini", false},
        {"Resources\\kvt.ini", false},
        {" Resources\\KVT.ini", false},
        {"Resources\\KVT.in", false},
        {"Resources\\ABC.ini", false},
        {"KVT.exe", false},
        {"", false},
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
        {"outside the code page",
         "\xEF\xBB\xBF[UpdateFiles]\nStraße.txt\n日本.dat\n",
         {NarrowString("Stra?e.txt"), NarrowString("??.dat")}},
        {"NUL ends the text", "[UpdateFiles]\nResources\\KVT.ini\nKVT.exe\0more.dat\nlast.dat\n"s, {kOwn, kExe}},
        {"blank line, then another section",
         "[UpdateFiles]\nResources\\KVT.ini\nKVT.exe\n\n[Other]\nx.dat\n",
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
    EXPECT_EQ(EntryLocalPath(NarrowString("d"), section[0]).Bytes(), "d" + std::string(n + 1, kPathSeparator) + "x");
}

}  // namespace

namespace {

const std::string kHashA(64, 'a');
const std::string kHashB = std::string(63, '0') + "f";

struct ChecksCase {
    const char* what;
    std::string manifest;
    // One per entry of [UpdateFiles]: "<size> <hash>" or "-" for none; empty
    // for a manifest whose checks are refused.
    std::vector<std::string> checks;
};

std::vector<std::string> Describe(const std::vector<std::optional<FileCheck>>& checks)
{
    std::vector<std::string> described;
    for (const auto& check : checks)
        described.push_back(check ? std::to_string(check->size) + " " + check->sha256 : "-");
    return described;
}

// The installation's reader takes from a manifest what the list readers take
// from it: the same entries with the same checks, or nothing. Returns whether
// it was usable.
bool ExpectReaderAgrees(const std::string& manifest, bool checksRequired)
{
    StringList lines;
    lines.LoadFromText(manifest);
    StringList entries;
    ReadIniSection(lines, entries, NarrowString("UpdateFiles"));
    const auto checks = ReadFileChecks(lines, entries, kKey);
    bool usable = entries.Count() >= 2 && checks.has_value();
    for (int i = 0; usable && checksRequired && i < entries.Count(); ++i)
        usable = IsManifestOwnEntry(entries[i], kKey) || (*checks)[static_cast<std::size_t>(i)].has_value();

    ManifestReader reader(manifest, kKey, checksRequired);
    EXPECT_EQ(reader.Usable(), usable) << checksRequired;
    NarrowString entry;
    std::optional<FileCheck> check;
    int i = 0;
    for (; reader.Next(entry, check); ++i) {
        if (!usable || i >= entries.Count()) {
            ADD_FAILURE() << "an entry too many: " << entry.Bytes();
            break;
        }
        EXPECT_EQ(entry, entries[i]) << i;
        EXPECT_EQ(check, (*checks)[static_cast<std::size_t>(i)]) << i;
    }
    EXPECT_EQ(i, usable ? entries.Count() : 0);
    return reader.Usable();
}

}  // namespace

TEST(FileChecksTest, PairsEveryEntryWithItsLineOrRefusesTheManifest)
{
    const std::string head = "[UpdateFiles]\r\nResources\\KVT.ini\r\nKVT.exe\r\nData\\a b.txt\r\n[UpdateFileHashes]\r\n";
    const std::string exeLine = kHashA + " 2300 KVT.exe\r\n";
    const std::string dataLine = kHashB + " 0 Data\\a b.txt\r\n";
    const std::string a = "2300 " + kHashA;
    const std::string b = "0 " + kHashB;
    const ChecksCase cases[] = {
        {"no section", "[UpdateFiles]\r\nResources\\KVT.ini\r\nKVT.exe\r\n", {"-", "-"}},
        {"every entry but the own one", head + exeLine + dataLine, {"-", a, b}},
        {"lines in another order", head + dataLine + exeLine, {"-", a, b}},
        {"lower-case header",
         "[UpdateFiles]\r\nKVT.exe\r\nx\r\n[updatefilehashes]\r\n" + exeLine + kHashB + " 1 x\r\n",
         {a, "1 " + kHashB}},
        {"entry listed twice takes its lines in order",
         "[UpdateFiles]\r\nKVT.exe\r\nKVT.exe\r\n[UpdateFileHashes]\r\n" + exeLine + kHashB + " 7 KVT.exe\r\n",
         {a, "7 " + kHashB}},
        {"a space-led entry is its own",
         "[UpdateFiles]\r\n x\r\nx\r\n[UpdateFileHashes]\r\n" + kHashA + " 1  x\r\n" + kHashB + " 2 x\r\n",
         {"1 " + kHashA, "2 " + kHashB}},
        {"an entry without a line", head + exeLine, {}},
        {"a line without an entry", head + exeLine + dataLine + kHashA + " 5 other.txt\r\n", {}},
        {"a second line for an entry listed once", head + exeLine + dataLine + exeLine, {}},
        {"empty section", head, {}},
        {"upper-case hex", head + exeLine + "F" + kHashB.substr(1) + " 0 Data\\a b.txt\r\n", {}},
        {"63 digits", head + exeLine + kHashB.substr(1) + " 0 Data\\a b.txt\r\n", {}},
        {"negative size", head + exeLine + kHashB + " -1 Data\\a b.txt\r\n", {}},
        {"plus sign", head + exeLine + kHashB + " +1 Data\\a b.txt\r\n", {}},
        {"leading zero", head + exeLine + kHashB + " 01 Data\\a b.txt\r\n", {}},
        {"not a number", head + exeLine + kHashB + " ten Data\\a b.txt\r\n", {}},
        {"too large a number", head + exeLine + kHashB + " 99999999999999999999 Data\\a b.txt\r\n", {}},
        {"no entry after the size", head + exeLine + kHashB + " 0\r\n", {}},
        {"two spaces after the hash", head + exeLine + kHashB + "  0 Data\\a b.txt\r\n", {}},
        {"blank line", head + exeLine + dataLine + "\r\n", {}},
    };
    for (const ChecksCase& c : cases) {
        SCOPED_TRACE(c.what);
        StringList lines;
        lines.LoadFromText(c.manifest);
        StringList entries;
        ReadIniSection(lines, entries, NarrowString("UpdateFiles"));
        const auto checks = ReadFileChecks(lines, entries, kKey);
        if (c.checks.empty()) {
            EXPECT_FALSE(checks.has_value());
        } else {
            ASSERT_TRUE(checks.has_value());
            EXPECT_EQ(Describe(*checks), c.checks);
        }
        ExpectReaderAgrees(c.manifest, false);
        ExpectReaderAgrees(c.manifest, true);
    }
}

// The installation reads a fetched manifest without a list of its lines: the
// same lines, sections and checks from every form of text.
TEST(ManifestReaderTest, ReadsWhatTheListReadersRead)
{
    struct Case {
        const char* what;
        std::string manifest;
        bool usable;  // with no checks required
    };
    const std::string own = "Resources\\KVT.ini";
    const std::string checked = "[UpdateFiles]\r\n" + own + "\r\na\r\nb\r\n[UpdateFileHashes]\r\n" + kHashA +
                                " 1 a\r\n" + kHashB + " 2 b\r\n";
    const Case cases[] = {
        {"CR LF", "[UpdateFiles]\r\n" + own + "\r\nKVT.exe\r\n", true},
        {"lone CR", "[UpdateFiles]\r" + own + "\rKVT.exe", true},
        {"lone LF", "[UpdateFiles]\n" + own + "\nKVT.exe\n", true},
        {"LF then CR: a blank line between", "[UpdateFiles]\n" + own + "\n\rKVT.exe", true},
        {"blank entries", "[UpdateFiles]\r\n\r\n\r\n", true},
        {"line feeds", "[UpdateFiles]\r\n" + own + std::string(1000, '\n'), true},
        {"header in other case", "[updatefiles]\r\na\r\nb\r\n", true},
        {"header with a space", "[UpdateFiles] \r\na\r\nb\r\n", false},
        {"header last", "a\r\n[UpdateFiles]", false},
        {"header last, with a break", "a\r\n[UpdateFiles]\r\n", false},
        {"one entry", "[UpdateFiles]\r\na\r\n[Other]\r\nb\r\n", false},
        {"the first header counts", "[UpdateFiles]\r\na\r\n[UpdateFiles]\r\nb\r\nc\r\n", false},
        {"a bare bracket ends the section", "[UpdateFiles]\r\na\r\nb\r\n[\r\nc\r\n", true},
        {"NUL ends the text", std::string("[UpdateFiles]\r\na\r\nb\0\r\nc", 23), true},
        {"NUL in the second entry", std::string("[UpdateFiles]\r\na\0b\r\nc\r\n", 23), false},
        {"UTF-8 mark", "\xEF\xBB\xBF[UpdateFiles]\r\nДанные.txt\r\n日.txt\r\n", true},
        {"UTF-16LE mark", std::string("\xFF\xFE[\0U\0p\0d\0a\0t\0e\0F\0i\0l\0e\0s\0]\0\n\0a\0\n\0\x16\x04", 36), true},
        {"UTF-16BE mark, odd last byte",
         std::string("\xFE\xFF\0[\0U\0p\0d\0a\0t\0e\0F\0i\0l\0e\0s\0]\0\n\0a\0\n\0b\0", 37), true},
        {"checks", checked, true},
        {"checks in another order",
         "[UpdateFiles]\r\na\r\nb\r\n[UpdateFileHashes]\r\n" + kHashB + " 2 b\r\n" + kHashA + " 1 a\r\n", true},
        {"checks before the list",
         "[UpdateFileHashes]\r\n" + kHashA + " 1 a\r\n" + kHashB + " 2 b\r\n[UpdateFiles]\r\na\r\nb\r\n", true},
        {"an entry listed twice",
         "[UpdateFiles]\r\na\r\na\r\n[UpdateFileHashes]\r\n" + kHashA + " 1 a\r\n" + kHashB + " 2 a\r\n", true},
        {"a line for the own entry", checked + kHashA + " 3 " + own + "\r\n", false},
        {"a line too many", checked + kHashA + " 1 a\r\n", false},
        {"a line too few", "[UpdateFiles]\r\na\r\nb\r\n[UpdateFileHashes]\r\n" + kHashA + " 1 a\r\n", false},
        {"a malformed line", checked + "x\r\n", false},
        {"a second hash header ends the first section", checked + "[UpdateFileHashes]\r\nx\r\n", true},
        {"blank entries with checks",
         "[UpdateFiles]\r\n\r\n\r\n[UpdateFileHashes]\r\n" + kHashA + " 1 \r\n" + kHashB + " 2 \r\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ExpectReaderAgrees(c.manifest, false), c.usable);
        ExpectReaderAgrees(c.manifest, true);
    }
}

TEST(FileModesTest, MarksTheListedEntriesAsExecutable)
{
    struct Case {
        const char* what;
        std::string manifest;
        std::vector<bool> executable;
    };
    const std::string files = "[UpdateFiles]\r\nResources\\KVT.ini\r\nKVT.exe\r\nbin\\run.sh\r\nData\\a.txt\r\n";
    const std::string hashes = "[UpdateFileHashes]\r\n" + kHashA + " 1 KVT.exe\r\n" + kHashA + " 1 bin\\run.sh\r\n" +
                               kHashA + " 1 Data\\a.txt\r\n";
    const Case cases[] = {
        {"no section", files + hashes, {false, false, false, false}},
        {"two entries", files + hashes + "[UpdateFileModes]\r\nKVT.exe\r\nbin\\run.sh\r\n", {false, true, true, false}},
        {"lower-case header, other order",
         files + "[updatefilemodes]\r\nbin\\run.sh\r\n" + hashes,
         {false, false, true, false}},
        // Names that are not listed, blank lines and the manifest itself count for nothing.
        {"lines for no listed entry",
         files + hashes + "[UpdateFileModes]\r\nother.exe\r\n\r\nkvt.exe\r\n KVT.exe\r\n",
         {false, false, false, false}},
        {"the manifest's own entry",
         files + hashes + "[UpdateFileModes]\r\nResources\\KVT.ini\r\nKVT.exe\r\n",
         {false, true, false, false}},
        {"a later section ends it",
         files + hashes + "[UpdateFileModes]\r\nKVT.exe\r\n[Later]\r\nData\\a.txt\r\n",
         {false, true, false, false}},
        {"empty section", files + hashes + "[UpdateFileModes]\r\n", {false, false, false, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The hash section reads as before whatever follows it.
        ManifestReader reader(c.manifest, kKey, true);
        ASSERT_TRUE(reader.Usable());
        std::vector<bool> executable;
        NarrowString entry;
        std::optional<FileCheck> check;
        while (reader.Next(entry, check))
            executable.push_back(reader.IsExecutable(entry));
        EXPECT_EQ(executable, c.executable);
    }
}

TEST(FileChecksTest, LineKeepsTheEntryLastAndReadsBack)
{
    const NarrowString entry = Ansi("Данные\\ отчёт [1].txt ");
    const NarrowString line = FileCheckLine(entry, {12345, kHashA});
    EXPECT_EQ(line, NarrowString(kHashA + " 12345 ") + entry);

    StringList lines;
    lines.LoadFromText(Ansi("[UpdateFiles]\r\nKVT.exe\r\n").Bytes() + entry.Bytes() + "\r\n[UpdateFileHashes]\r\n" +
                       FileCheckLine(NarrowString("KVT.exe"), {1, kHashB}).Bytes() + "\r\n" + line.Bytes() + "\r\n");
    StringList entries;
    ReadIniSection(lines, entries, NarrowString("UpdateFiles"));
    // The section leaves what a reader of [UpdateFiles] alone sees as it was.
    ASSERT_EQ(entries.Count(), 2);
    EXPECT_EQ(entries[1], entry);
    const auto checks = ReadFileChecks(lines, entries, kKey);
    ASSERT_TRUE(checks.has_value());
    EXPECT_EQ((*checks)[1], (FileCheck{12345, kHashA}));
}

TEST(PublicationTest, ReadsTheNumberAndExpiryOrRefusesTheSection)
{
    const Publication none;
    const Publication numbered{20270102030405, std::nullopt};
    const Publication expiring{20270102030405, EncodeDateTime(2027, 2, 1, 23, 59, 58, 0)};
    const Publication retiring{20270102030405, std::nullopt, {kHashA}};
    const Publication retiringTwo{0, std::nullopt, {kHashA, kHashB}};
    struct Case {
        const char* name;
        std::string text;
        std::optional<Publication> read;  // none: refused
    };
    const std::string files = "[UpdateFiles]\r\nResources\\KVT.ini\r\nKVT.exe\r\n";
    const Case cases[] = {
        {"no section", files, none},
        {"a number", files + "[Publication]\r\nNumber=20270102030405\r\n", numbered},
        {"any case, LF only", files + "[PUBLICATION]\nnumber=20270102030405\n", numbered},
        {"with expiry and other lines",
         files + "[Publication]\r\n\r\nComment=x\r\nNumber=20270102030405\r\nExpires=2027-02-01 23:59:58\r\n", expiring},
        {"lines of other sections", files + "Number=1\r\n[Other]\r\nNumber=x\r\n", none},
        {"a UTF-8 manifest", "\xEF\xBB\xBF" + files + "[Publication]\r\nNumber=20270102030405\r\n", numbered},
        {"13 digits", files + "[Publication]\r\nNumber=2027010203040\r\n", std::nullopt},
        {"15 digits", files + "[Publication]\r\nNumber=202701020304050\r\n", std::nullopt},
        {"a sign", files + "[Publication]\r\nNumber=+2027010203040\r\n", std::nullopt},
        {"a space", files + "[Publication]\r\nNumber= 20270102030405\r\n", std::nullopt},
        {"30 February", files + "[Publication]\r\nNumber=20270230030405\r\n", std::nullopt},
        {"hour 24", files + "[Publication]\r\nNumber=20270102240000\r\n", std::nullopt},
        {"twice", files + "[Publication]\r\nNumber=20270102030405\r\nNumber=20270102030405\r\n", std::nullopt},
        {"twice, in two sections",
         files + "[Publication]\r\nNumber=20270102030405\r\n[Publication]\r\nNumber=20280102030405\r\n", std::nullopt},
        {"an expiry without time", files + "[Publication]\r\nExpires=2027-02-01\r\n", std::nullopt},
        {"an expiry with a T", files + "[Publication]\r\nExpires=2027-02-01T23:59:58\r\n", std::nullopt},
        {"an expiry of month 13", files + "[Publication]\r\nExpires=2027-13-01 00:00:00\r\n", std::nullopt},
        {"two expiries", files + "[Publication]\r\nExpires=2027-02-01 23:59:58\r\nExpires=2027-02-01 23:59:58\r\n",
         std::nullopt},
        {"a retired key", files + "[Publication]\r\nNumber=20270102030405\r\nretirekeys=" + kHashA + "\r\n", retiring},
        {"two retired keys", files + "[Publication]\r\nRetireKeys=" + kHashA + "," + kHashB + "\r\n", retiringTwo},
        {"no retired key", files + "[Publication]\r\nRetireKeys=\r\n", std::nullopt},
        {"a fingerprint too short", files + "[Publication]\r\nRetireKeys=" + kHashA.substr(1) + "\r\n", std::nullopt},
        {"an empty one among them", files + "[Publication]\r\nRetireKeys=" + kHashA + ",\r\n", std::nullopt},
        {"a space after the comma", files + "[Publication]\r\nRetireKeys=" + kHashA + ", " + kHashB + "\r\n",
         std::nullopt},
        {"upper-case hex", files + "[Publication]\r\nRetireKeys=" + std::string(64, 'A') + "\r\n", std::nullopt},
        {"retired keys twice", files + "[Publication]\r\nRetireKeys=" + kHashA + "\r\nRetireKeys=" + kHashB + "\r\n",
         std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ReadPublication(c.text), c.read) << c.name;
}

TEST(PublicationTest, NumberAndExpiryTextOfATime)
{
    const TDateTime time = EncodeDateTime(2027, 1, 2, 3, 4, 5, 600);
    EXPECT_EQ(PublicationNumber(time), 20270102030405U);
    EXPECT_EQ(ExpiryText(time), "2027-01-02 03:04:05");
    EXPECT_EQ(ExpiryText(EncodeDateTime(987, 11, 12, 13, 14, 15, 0)), "0987-11-12 13:14:15");
    EXPECT_EQ(PublicationTime(20270102030405U), EncodeDateTime(2027, 1, 2, 3, 4, 5, 0));
    EXPECT_EQ(PublicationTime(20270102030460U), std::nullopt);
    EXPECT_EQ(PublicationTime(0), std::nullopt);
}

// The store's sections: a folder of one name, copies and patches by content,
// one dictionary; anything malformed refuses the manifest.
TEST(StoreSectionsTest, ReadsTheStoreAndItsSmallerWaysOrRefusesThem)
{
    const std::string kHashC(64, 'c');
    const std::string files = "[UpdateFiles]\r\nResources\\KVT.ini\r\nKVT.exe\r\nData\\a.txt\r\n";
    const std::string store = "[UpdateStore]\r\nFolder=.store\r\n";
    const std::string publication = "[Publication]\r\nNumber=20270102030405\r\n";
    struct Case {
        const char* name;
        std::string sections;
        bool usable;
        std::string folder{};
        // The ways read: a dictionary size, copies, patches (0 for none).
        std::int64_t dictionary = 0;
        std::size_t copies = 0;
        std::size_t patches = 0;
    };
    const std::string copyLine = kHashA + " " + kHashB + " 12 1\r\n";
    const std::string patchLine = kHashA + " " + kHashB + " " + kHashC + " 7\r\n";
    const Case cases[] = {
        {"none", "", true, "", 0, 0, 0},
        {"a store", store, true, ".store", 0, 0, 0},
        {"any case, blank lines", "[updatestore]\r\n\r\nfolder=My_store-2\r\n", true, "My_store-2", 0, 0, 0},
        {"every section",
         store + "[UpdateDictionary]\r\n" + kHashC + " 100\r\n[UpdateCompressed]\r\n" + copyLine + kHashB + " " +
             kHashC + " 3 0\r\n[UpdatePatches]\r\n" + patchLine + kHashA + " " + kHashC + " " + kHashB + " 9\r\n",
         true, ".store", 100, 2, 2},
        // Ways without a store are of no use: read as none.
        {"ways without a store", "[UpdateCompressed]\r\n" + copyLine, true, "", 0, 0, 0},
        {"no folder line", "[UpdateStore]\r\n", false},
        {"an empty folder", "[UpdateStore]\r\nFolder=\r\n", false},
        {"a dot", "[UpdateStore]\r\nFolder=.\r\n", false},
        {"two dots", "[UpdateStore]\r\nFolder=..\r\n", false},
        {"a path", "[UpdateStore]\r\nFolder=a/b\r\n", false},
        {"a backslash", "[UpdateStore]\r\nFolder=a\\b\r\n", false},
        {"a space", "[UpdateStore]\r\nFolder=a b\r\n", false},
        {"not ASCII", "[UpdateStore]\r\nFolder=\xD0\x90\r\n", false},
        {"twice", store + "Folder=.store\r\n", false},
        {"twice, in two sections", store + "[UpdateStore]\r\nFolder=other\r\n", false},
        {"another line", store + "Other=1\r\n", false},
        {"a copy of a bad size", store + "[UpdateCompressed]\r\n" + kHashA + " " + kHashB + " 012 0\r\n", false},
        {"a copy of size 0", store + "[UpdateCompressed]\r\n" + kHashA + " " + kHashB + " 0 0\r\n", false},
        {"a copy's flag 2", store + "[UpdateCompressed]\r\n" + kHashA + " " + kHashB + " 12 2\r\n", false},
        {"a copy with a field more", store + "[UpdateCompressed]\r\n" + kHashA + " " + kHashB + " 12 1 x\r\n", false},
        {"a copy with two spaces", store + "[UpdateCompressed]\r\n" + kHashA + "  " + kHashB + " 12 1\r\n", false},
        {"a content's copy twice", store + "[UpdateCompressed]\r\n" + copyLine + copyLine, false},
        {"an upper-case hash", store + "[UpdateCompressed]\r\n" + std::string(64, 'A') + " " + kHashB + " 1 0\r\n",
         false},
        {"a patch of a short hash", store + "[UpdatePatches]\r\n" + kHashA + " " + kHashB + " abc 7\r\n", false},
        {"a patch without a size", store + "[UpdatePatches]\r\n" + kHashA + " " + kHashB + " " + kHashC + "\r\n", false},
        {"a patch listed twice", store + "[UpdatePatches]\r\n" + patchLine + patchLine, false},
        {"two dictionaries",
         store + "[UpdateDictionary]\r\n" + kHashC + " 100\r\n[UpdateDictionary]\r\n" + kHashB + " 9\r\n", false},
        {"a dictionary of a negative size", store + "[UpdateDictionary]\r\n" + kHashC + " -1\r\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string manifest = files + c.sections + publication;
        const std::optional<StoreSections> read = ReadStoreSections(manifest);
        ASSERT_EQ(read.has_value(), c.usable);
        ManifestReader reader(manifest, kKey, false);
        EXPECT_EQ(reader.Usable(), c.usable);
        if (!c.usable)
            continue;
        EXPECT_EQ(read->folder, c.folder);
        EXPECT_EQ(reader.StoreFolder(), NarrowString(c.folder));
        EXPECT_EQ(read->ways.dictionary ? read->ways.dictionary->size : 0, c.dictionary);
        EXPECT_EQ(read->ways.copies.size(), c.copies);
        EXPECT_EQ(read->ways.patches.size(), c.patches);
        EXPECT_EQ(reader.Ways().copies.size(), c.copies);
    }
}

TEST(StoreSectionsTest, FindsACopyAndAPatchByTheirContentAndBase)
{
    const std::string kHashC(64, 'c');
    const std::optional<StoreSections> read =
        ReadStoreSections("[UpdateStore]\r\nFolder=.store\r\n[UpdateCompressed]\r\n" + kHashA + " " + kHashB +
                          " 12 1\r\n" + "[UpdatePatches]\r\n" + kHashA + " " + kHashB + " " + kHashC + " 7\r\n");
    ASSERT_TRUE(read);
    const CompressedCopy* copy = read->ways.CopyOf(kHashA);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(*copy, (CompressedCopy{{kHashB, 12}, true}));
    EXPECT_EQ(read->ways.CopyOf(kHashB), nullptr);
    const StoreObject* patch = read->ways.PatchFor(kHashA, kHashB);
    ASSERT_NE(patch, nullptr);
    EXPECT_EQ(*patch, (StoreObject{kHashC, 7}));
    // The base counts: another base has no patch, nor the pair swapped.
    EXPECT_EQ(read->ways.PatchFor(kHashA, kHashC), nullptr);
    EXPECT_EQ(read->ways.PatchFor(kHashB, kHashA), nullptr);
}
