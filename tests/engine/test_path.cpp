#include "engine/codepage.h"
#include "engine/path.h"

#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

namespace installer {
namespace {

constexpr PathStyle kPosix = PathStyle::kPosix;
constexpr PathStyle kWindows = PathStyle::kWindows;

std::string StyleName(PathStyle style) { return style == kWindows ? "windows" : "posix"; }

TEST(PathTest, NativeStyleIsThisPlatformsAndItsSeparatorWithIt)
{
#if defined(_WIN32)
    EXPECT_EQ(kNativePaths, kWindows);
    EXPECT_EQ(PathSeparator(), NarrowString("\\"));
#else
    EXPECT_EQ(kNativePaths, kPosix);
    EXPECT_EQ(PathSeparator(), NarrowString("/"));
#endif
}

TEST(PathTest, SeparatorsAndTheDriveColon)
{
    struct Case {
        char c;
        PathStyle style;
        bool separator;
        bool drive;
    };
    const Case cases[] = {
        {'/', kPosix, true, false},   {'\\', kPosix, false, false},  {':', kPosix, false, false},
        {'a', kPosix, false, false},  {'/', kWindows, true, false},  {'\\', kWindows, true, false},
        {':', kWindows, false, true}, {'a', kWindows, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(1, c.c) + " " + StyleName(c.style));
        EXPECT_EQ(IsPathSeparator(c.c, c.style), c.separator);
        EXPECT_EQ(IsDriveColon(c.c, c.style), c.drive);
        EXPECT_EQ(EndsFolderName(c.c, c.style), c.separator || c.drive);
        // The same rule for the window's UTF-16 text.
        const char16_t wide = static_cast<char16_t>(c.c);
        EXPECT_EQ(IsPathSeparator(wide, c.style), c.separator);
        EXPECT_EQ(EndsFolderName(wide, c.style), c.separator || c.drive);
    }
    // Only one separator is written, each platform's own.
    EXPECT_EQ(SeparatorOf(kPosix), '/');
    EXPECT_EQ(SeparatorOf(kWindows), '\\');
    // Entries take either, on every platform.
    EXPECT_TRUE(IsEntrySeparator('\\'));
    EXPECT_TRUE(IsEntrySeparator('/'));
    EXPECT_FALSE(IsEntrySeparator(':'));
}

struct PathCase {
    PathStyle style;
    const char* path;
    const char* expected;
};

TEST(PathTest, IsAbsolutePath)
{
    struct Case {
        PathStyle style;
        const char* path;
        bool absolute;
    };
    const Case cases[] = {
        {kPosix, "/opt/KVT", true},
        {kPosix, "/", true},
        {kPosix, "//server/share", true},
        {kPosix, "opt/KVT", false},
        {kPosix, "~/KVT", false},
        {kPosix, "C:\\KVT", false},
        {kPosix, "", false},
        {kWindows, "C:\\Programs\\KVT", true},
        {kWindows, "c:", true},
        {kWindows, "C:\\", true},
        {kWindows, "\\\\server\\share", true},
        // Relative to the current folder of the drive, or to the current drive.
        {kWindows, "C:Programs", false},
        {kWindows, "\\Programs", false},
        {kWindows, "\\\\", false},
        {kWindows, "C:/Programs", false},
        {kWindows, "1:\\Programs", false},
        {kWindows, "/opt/KVT", false},
        {kWindows, "Programs\\KVT", false},
        {kWindows, "", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsAbsolutePath(NarrowString(c.path), c.style), c.absolute) << c.path << " " << StyleName(c.style);
}

TEST(PathTest, ExtractFileFolderTakesTheFolderPart)
{
    const PathCase cases[] = {
        {kPosix, "/opt/KVT/Resources/KVT.ini", "/opt/KVT/Resources"},
        {kPosix, "/opt/KVT/KVT.exe", "/opt/KVT"},
        {kPosix, "/KVT.exe", "/"},
        {kPosix, "KVT.exe", ""},
        {kPosix, "Resources/KVT.ini", "Resources"},
        {kPosix, "/opt/KVT/", "/opt/KVT"},
        {kPosix, "/opt//KVT.exe", "/opt//"},
        {kPosix, "//KVT.exe", "//"},
        // No drives here: a colon is an ordinary character.
        {kPosix, "D:KVT.exe", ""},
        {kPosix, "", ""},
        {kWindows, "C:\\Programs\\KVT\\Resources\\KVT.ini", "C:\\Programs\\KVT\\Resources"},
        {kWindows, "C:\\Programs\\KVT\\KVT.exe", "C:\\Programs\\KVT"},
        // A drive root stands without its backslash.
        {kWindows, "C:\\KVT.exe", "C:"},
        {kWindows, "D:KVT.exe", "D:"},
        {kWindows, "\\KVT.exe", "\\"},
        {kWindows, "KVT.exe", ""},
        {kWindows, "C:\\Programs\\KVT\\", "C:\\Programs\\KVT"},
        {kWindows, "\\\\server\\share\\KVT.exe", "\\\\server\\share"},
        // A '/' that an entry brought is part of the name.
        {kWindows, "C:\\KVT\\Resources/KVT.ini", "C:\\KVT"},
        {kWindows, "", ""},
    };
    for (const PathCase& c : cases) {
        EXPECT_EQ(ExtractFileFolder(NarrowString(c.path), c.style), NarrowString(c.expected))
            << c.path << " " << StyleName(c.style);
    }
}

TEST(PathTest, FolderLengthsWalkUpAsExtractFileFolderDoes)
{
    const std::pair<PathStyle, const char*> paths[] = {
        {kPosix, "/opt/KVT/Resources/KVT.ini"},
        {kPosix, "Resources/Data/KVT.ini"},
        {kPosix, "/opt//KVT/a.txt"},
        {kPosix, "/opt/./././a.txt"},
        {kPosix, "KVT.exe"},
        {kPosix, ""},
        {kWindows, "C:\\Programs\\KVT\\Resources\\KVT.ini"},
        {kWindows, "D:KVT\\a.txt"},
        {kWindows, "\\\\server\\share\\KVT\\a.txt"},
        {kWindows, "C:\\KVT\\Resources/KVT.ini"},
    };
    for (const auto& [style, path] : paths) {
        // Each folder of ExtractFileFolder's walk, up to where it stops.
        std::vector<std::size_t> walked;
        for (NarrowString folder = ExtractFileFolder(NarrowString(path), style); !folder.IsEmpty();) {
            walked.push_back(folder.Bytes().size());
            const NarrowString parent = ExtractFileFolder(folder, style);
            if (parent == folder)
                break;
            folder = parent;
        }
        EXPECT_EQ(FolderLengths(path, style), walked) << path << " " << StyleName(style);
    }
    EXPECT_EQ(FolderLengths("/opt/KVT/Resources/KVT.ini", kPosix), (std::vector<std::size_t>{18, 8, 4, 1}));

    // Half a million folders deep: one for each, the deepest first.
    std::string deep;
    for (int i = 0; i < 500'000; ++i)
        deep += "x/";
    const std::vector<std::size_t> lengths = FolderLengths(deep + "x.txt", kPosix);
    ASSERT_EQ(lengths.size(), 500'000U);
    EXPECT_EQ(lengths.front(), deep.size() - 1);
    EXPECT_EQ(lengths.back(), 1U);
}

TEST(PathTest, EntryTargetSpellsOneFileOneWay)
{
    const std::pair<const char*, const char*> cases[] = {
        {"KVT.exe", "KVT.exe"},
        {"sub\\a.txt", "sub\\a.txt"},
        {"sub/a.txt", "sub\\a.txt"},
        {"sub\\\\a.txt", "sub\\a.txt"},
        {"sub//a.txt", "sub\\a.txt"},
        {".\\sub\\.\\a.txt", "sub\\a.txt"},
        {"sub\\", "sub"},
        {"..\\a", "..\\a"},
        {".hidden\\..x", ".hidden\\..x"},
        {"", ""},
    };
    for (const auto& [entry, target] : cases)
        EXPECT_EQ(EntryTarget(NarrowString(entry)).Bytes(), target) << entry;
}

TEST(PathTest, EntryLeavesDestination)
{
    struct Case {
        const char* entry;
        bool leavesOnPosix;
        bool leavesOnWindows;
    };
    const Case cases[] = {
        {"KVT.exe", false, false},
        {"Sub\\Folder\\file.dat", false, false},
        {"a..b\\c", false, false},
        {"..hidden", false, false},
        {"...", false, false},
        {"", false, false},
        {"..", true, true},
        {"..\\x", true, true},
        {"a\\..\\..\\x", true, true},
        {"a/../x", true, true},
        {"a\\..", true, true},
        {"\\etc\\passwd", true, true},
        {"/etc/passwd", true, true},
        // A drive names a place of its own on Windows only.
        {"C:x", false, true},
        {"C:\\x", false, true},
        {"a:b", false, true},
        {"ab:c", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(EntryLeavesDestination(NarrowString(c.entry), kPosix), c.leavesOnPosix) << c.entry;
        EXPECT_EQ(EntryLeavesDestination(NarrowString(c.entry), kWindows), c.leavesOnWindows) << c.entry;
    }
}

TEST(PathTest, PartNamesLieBesideTheTargetUnderItsOwnName)
{
    const PathCase cases[] = {
        {kPosix, "/opt/KVT/Справка.txt", "/opt/KVT/.Справка.txt"},
        {kPosix, "KVT.exe", ".KVT.exe"},
        // Neither a backslash nor a colon separates here.
        {kPosix, "/KVT/Resources\\KVT.ini", "/KVT/.Resources\\KVT.ini"},
        {kPosix, "D:KVT.exe", ".D:KVT.exe"},
        {kWindows, "C:\\KVT\\Справка.txt", "C:\\KVT\\.Справка.txt"},
        // The part lies beside the file, whatever separates its folders.
        {kWindows, "C:\\KVT\\Resources/KVT.ini", "C:\\KVT\\Resources/.KVT.ini"},
        {kWindows, "D:KVT.exe", "D:.KVT.exe"},
    };
    for (const PathCase& c : cases) {
        const PartNames names = PartNamesFor(Ansi(c.path), c.style);
        EXPECT_EQ(names.part, Ansi(c.expected) + NarrowString(".part")) << c.path << " " << StyleName(c.style);
        EXPECT_EQ(names.label, Ansi(c.expected) + NarrowString(".resume")) << c.path << " " << StyleName(c.style);
    }
}

TEST(PathTest, PartNameOfALongNameIsShortAndTellsNamesApart)
{
    const NarrowString longName(std::string(250, 'n'));
    const NarrowString otherLongName(std::string(249, 'n') + "m");
    for (const PathStyle style : {kPosix, kWindows}) {
        const NarrowString folder = NarrowString(std::string(1, SeparatorOf(style))) + NarrowString("d") +
                                    NarrowString(std::string(1, SeparatorOf(style)));
        const NarrowString part = PartNamesFor(folder + longName, style).part;
        EXPECT_LE(ToUtf8(part).size() - 3, 255u);
        EXPECT_NE(part, PartNamesFor(folder + otherLongName, style).part);
        EXPECT_EQ(part, PartNamesFor(folder + longName, style).part);
    }
}

TEST(PathTest, IsPartFileName)
{
    struct Case {
        const char* name;
        bool part;
    };
    for (const Case& c :
         {Case{".KVT.exe.part", true}, Case{".a.txt.resume", true}, Case{".part", true}, Case{"KVT.part", false},
          Case{".KVT.parts", false}, Case{".KVT.exe.PART", false}, Case{".KVT.exe.part.", false}, Case{"", false}}) {
        EXPECT_EQ(IsPartFileName(c.name), c.part) << c.name;
    }
    // The names PartNamesFor gives a file in the current folder.
    const PartNames names = PartNamesFor(NarrowString("KVT.exe"));
    EXPECT_TRUE(IsPartFileName(names.part.Bytes()));
    EXPECT_TRUE(IsPartFileName(names.label.Bytes()));
}

}  // namespace
}  // namespace installer
