#include "engine/content_decoder.h"

#include <algorithm>
#include <memory>

namespace installer {

int DecodingWindowLog(std::int64_t contentSize, std::int64_t baseSize)
{
    constexpr int kSmallest = 10;
    constexpr int kLargest = 31;
    const std::int64_t needed = std::max<std::int64_t>(contentSize, 0) + std::max<std::int64_t>(baseSize, 0);
    int log = kSmallest;
    while (log < kLargest && (std::int64_t{1} << log) < needed)
        ++log;
    return log;
}

DecodeResult DecodeInto(const PieceSource& object, const DecodeInputs& inputs, OutputFile& output)
{
    DecodeResult result =
        DecodeContent(object, inputs, [&](std::string_view piece) { return output.Write(piece.data(), piece.size()); });
    if (result.outcome == DecodeOutcome::kWriteFailed)
        result.detail = output.LastError();
    return result;
}

DecodeResult DecodeStoredObject(const FileSystem& files, const StoredObject& object, OutputFile& output)
{
    DecodeInputs inputs{object.contentSize, object.dictionary, {}};
    std::unique_ptr<MappedFile> base;
    if (!object.basePath.IsEmpty()) {
        base = files.MapFile(object.basePath);
        if (!base)
            return {DecodeOutcome::kBaseUnreadable, {}};
        inputs.base = base->Bytes();
    }
    return DecodeInto([&](const FileSystem::PieceSink& sink) { return files.ReadInPieces(object.path, sink); }, inputs,
                      output);
}

}  // namespace installer
