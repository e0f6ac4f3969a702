#pragma once

#include "engine/failure_reason.h"
#include "engine/file_system.h"
#include "engine/narrow_string.h"

#include <cstdint>
#include <functional>
#include <string_view>

namespace installer {

// How decoding a store's compressed copy or patch ended.
enum class DecodeOutcome {
    kDone,  // the content, exactly of the listed size, went to the output
    // Not one whole frame that decodes: truncated, followed by other bytes,
    // corrupt, made against another base or dictionary, shorter than the
    // listed size; or the object could not be read.
    kCorrupt,
    // Longer than the listed size, or a frame that asks for a larger window
    // than the listed sizes allow: stopped before it could grow.
    kTooLarge,
    kBaseUnreadable,  // a patch's base could not be opened or mapped
    kWriteFailed,     // the output refused bytes
};

struct DecodeResult {
    DecodeOutcome outcome = DecodeOutcome::kCorrupt;
    // For kWriteFailed into an OutputFile: the system's reason it gave.
    PlatformDetail detail;
};

// What decoding an object needs beside the object's own bytes. A copy may
// have a dictionary, a patch has a base: never both.
struct DecodeInputs {
    std::int64_t contentSize = 0;  // the listed size of the decoded content
    std::string_view dictionary;   // the dictionary's bytes, for a copy made with it
    std::string_view base;         // a patch's base content
};

// Hands an object's bytes, from its start, in pieces to sink; false when
// they could not all be read or sink returned false.
using PieceSource = std::function<bool(const FileSystem::PieceSink& sink)>;

// The window that decoding may use, as a power of two: the smallest log of
// at least 10 whose power holds the content and the base together, and at
// most 31, the most a frame may ask for (a larger file's copy asks for less).
int DecodingWindowLog(std::int64_t contentSize, std::int64_t baseSize);

// Decodes one complete, already checked store object, a single zstd frame,
// into output in pieces, never more than the listed size: memory stays
// bounded by the window whatever the frame claims. Defined by the back end
// (backends/zstd/).
DecodeResult DecodeContent(const PieceSource& object, const DecodeInputs& inputs, const FileSystem::PieceSink& output);

// The same into an output file: a refused write gives its reason.
DecodeResult DecodeInto(const PieceSource& object, const DecodeInputs& inputs, OutputFile& output);

// A store object received whole in a file (its part file).
struct StoredObject {
    NarrowString path;
    std::int64_t contentSize = 0;  // the listed size of the decoded content
    std::string_view dictionary;   // a copy made with the dictionary: its bytes
    NarrowString basePath;         // a patch: its base's file; empty for a copy
};

// Decodes the object from its file into output, a patch against its base
// mapped through files (unmapped again when this returns, so that the base
// may then be replaced). The object's file is read through ReadInPieces: a
// part still open for writing is closed first (on Windows a part being
// written is not shared).
DecodeResult DecodeStoredObject(const FileSystem& files, const StoredObject& object, OutputFile& output);

}  // namespace installer
