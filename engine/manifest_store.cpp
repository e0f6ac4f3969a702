/*
 * Parses the store sections of a manifest's text in one pass and looks up copies and patches in
 * the result. ReadStoreSections keeps the current section as state: a line that begins with '['
 * changes it through SectionOf, and other lines that aren't blank are read by that section's
 * rules. One bad line in a store section rejects the whole text. Whether a store was listed is
 * settled after the last line, so the sections may come in any order.
 */
#include "engine/manifest.h"
#include "engine/sha256.h"
#include "engine/string_list.h"

#include <algorithm>
#include <charconv>
#include <utility>

// The store's sections of a manifest: the store's folder and the smaller
// ways to its contents.

namespace installer {

namespace {

// Splits a line of fields separated by single spaces; false unless it has
// exactly count of them, none empty.
bool Fields(std::string_view line, std::string_view* fields, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t space = line.find(' ');
        fields[i] = line.substr(0, space);
        // A space must follow each field but the last, and none may follow that one. With count 2,
        // "ab 12" passes, "ab" fails at the first field and "ab 12 " at the second.
        if (fields[i].empty() || (i + 1 < count) == (space == std::string_view::npos))
            return false;
        line.remove_prefix(space == std::string_view::npos ? line.size() : space + 1);
    }
    return true;
}

// A decimal above 0, without sign or leading zeros.
bool Size(std::string_view text, std::int64_t& size)
{
    if (text.empty() || text.front() == '0')
        return false;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), size);
    // from_chars reports overflow as an error and stops at the first character it can't use, so
    // "12x" fails on end. It accepts a minus sign, which the test for a positive value refuses.
    return error == std::errc() && end == text.data() + text.size() && size > 0 &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// On failure object may already hold a size, so callers must discard it, as ReadStoreSections does
// by returning nothing.
bool Object(std::string_view sha256, std::string_view size, StoreObject& object)
{
    if (!IsSha256Hex(sha256) || !Size(size, object.size))
        return false;
    object.sha256 = std::string(sha256);
    return true;
}

// A single folder name of ASCII letters, digits, '.', '_' and '-', neither
// "." nor "..".
bool IsStoreFolderName(std::string_view name)
{
    return !name.empty() && name != "." && name != ".." && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
               c == '-';
    });
}

enum class Section { kOther, kStore, kDictionary, kCompressed, kPatches };

Section SectionOf(std::string_view header)
{
    const auto named = [&](const char* name) {
        // The caller has checked the leading '['. The length test runs first, so a header as short
        // as "[" doesn't reach size() - 2.
        return header.size() == std::string_view(name).size() + 2 && header.back() == ']' &&
               EqualIgnoringCase(header.substr(1, header.size() - 2), name);
    };
    if (named(kStoreSection))
        return Section::kStore;
    if (named(kDictionarySection))
        return Section::kDictionary;
    if (named(kCompressedSection))
        return Section::kCompressed;
    if (named(kPatchesSection))
        return Section::kPatches;
    return Section::kOther;
}

}  // namespace

const CompressedCopy* StoreWays::CopyOf(std::string_view content) const
{
    const auto found = copies.find(std::string(content));
    return found == copies.end() ? nullptr : &found->second;
}

const StoreObject* StoreWays::PatchFor(std::string_view content, std::string_view base) const
{
    // The hashes are joined without a separator, just as ReadStoreSections builds the key; both
    // have a fixed length there, so two different pairs can't collide.
    const auto found = patches.find(std::string(content) + std::string(base));
    return found == patches.end() ? nullptr : &found->second;
}

std::optional<StoreSections> ReadStoreSections(std::string_view text)
{
    StoreSections read;
    // Both flags outlive a section, so a Folder= line in a second [UpdateStore] is refused like a
    // repeated one in the first.
    bool storeListed = false;
    bool folderGiven = false;
    constexpr std::string_view kFolder = kStoreFolderKey;
    Section section = Section::kOther;
    LineReader lines(text);
    for (std::string_view line; lines.Next(line);) {
        if (!line.empty() && line.front() == '[') {
            section = SectionOf(line);
            storeListed = storeListed || section == Section::kStore;
            continue;
        }
        // Blank lines say nothing, in these sections as in the others.
        if (line.empty())
            continue;
        std::string_view fields[4];
        switch (section) {
        case Section::kOther:
            break;
        case Section::kStore:
            if (folderGiven || line.size() <= kFolder.size() ||
                !EqualIgnoringCase(line.substr(0, kFolder.size()), kFolder) ||
                !IsStoreFolderName(line.substr(kFolder.size())))
                return std::nullopt;
            read.folder = std::string(line.substr(kFolder.size()));
            folderGiven = true;
            break;
        case Section::kDictionary: {
            StoreObject dictionary;
            if (read.ways.dictionary || !Fields(line, fields, 2) || !Object(fields[0], fields[1], dictionary))
                return std::nullopt;
            read.ways.dictionary = std::move(dictionary);
            break;
        }
        case Section::kCompressed: {
            CompressedCopy copy;
            if (!Fields(line, fields, 4) || !IsSha256Hex(fields[0]) || !Object(fields[1], fields[2], copy.copy) ||
                (fields[3] != "0" && fields[3] != "1"))
                return std::nullopt;
            copy.withDictionary = fields[3] == "1";
            // try_emplace keeps an existing entry and returns false in second, which exposes a
            // content listed twice.
            if (!read.ways.copies.try_emplace(std::string(fields[0]), std::move(copy)).second)
                return std::nullopt;
            break;
        }
        case Section::kPatches: {
            StoreObject patch;
            if (!Fields(line, fields, 4) || !IsSha256Hex(fields[0]) || !IsSha256Hex(fields[1]) ||
                !Object(fields[2], fields[3], patch))
                return std::nullopt;
            std::string key = std::string(fields[0]) + std::string(fields[1]);
            if (!read.ways.patches.try_emplace(std::move(key), std::move(patch)).second)
                return std::nullopt;
            break;
        }
        }
    }
    // Catches a store section that is empty or holds only blank lines, which the loop lets
    // through.
    if (storeListed && !folderGiven)
        return std::nullopt;
    // The smaller ways are objects of the store: without one, none.
    if (!storeListed)
        read.ways = {};
    // Dropped ways were still parsed, so a malformed patch line rejects the text even without a
    // store.
    return read;
}

}  // namespace installer
