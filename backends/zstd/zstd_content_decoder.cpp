#include "engine/content_decoder.h"

#include <algorithm>
#include <cstddef>
#include <memory>
#include <vector>
#include <zstd.h>
#include <zstd_errors.h>

namespace installer {

namespace {

struct ContextDeleter {
    void operator()(ZSTD_DCtx* context) const { ZSTD_freeDCtx(context); }
};
using Context = std::unique_ptr<ZSTD_DCtx, ContextDeleter>;

// A context for one frame: the window the listed sizes allow, and the base
// (as a prefix) or the dictionary it was made with.
Context Prepare(const DecodeInputs& inputs, int windowLog)
{
    Context context(ZSTD_createDCtx());
    if (!context || ZSTD_isError(ZSTD_DCtx_setParameter(context.get(), ZSTD_d_windowLogMax, windowLog)))
        return nullptr;
    std::size_t set = 0;
    if (!inputs.base.empty())
        set = ZSTD_DCtx_refPrefix(context.get(), inputs.base.data(), inputs.base.size());
    else if (!inputs.dictionary.empty())
        set = ZSTD_DCtx_loadDictionary(context.get(), inputs.dictionary.data(), inputs.dictionary.size());
    return ZSTD_isError(set) ? nullptr : std::move(context);
}

// Feeds a frame in pieces and hands on what it decodes, stopping at the
// first fault: an error of zstd, a byte past the listed size, a refused
// write, bytes after the frame's end.
class FrameDecoder {
public:
    FrameDecoder(ZSTD_DCtx* context, std::int64_t contentSize, const FileSystem::PieceSink& output)
        : context_(context), contentSize_(contentSize), output_(output), buffer_(ZSTD_DStreamOutSize())
    {
    }

    // False when decoding stopped (Outcome() tells why).
    bool Feed(std::string_view piece)
    {
        ZSTD_inBuffer in{piece.data(), piece.size(), 0};
        while (in.pos < in.size || pending_) {
            if (ended_)
                return Stop(DecodeOutcome::kCorrupt);
            // Room for one byte past the listed size at most: a frame that
            // would grow further is stopped there.
            const auto room = static_cast<std::size_t>(
                std::min<std::int64_t>(static_cast<std::int64_t>(buffer_.size()), contentSize_ + 1 - produced_));
            ZSTD_outBuffer out{buffer_.data(), room, 0};
            const std::size_t hint = ZSTD_decompressStream(context_, &out, &in);
            if (ZSTD_isError(hint))
                return Stop(ZSTD_getErrorCode(hint) == ZSTD_error_frameParameter_windowTooLarge
                                ? DecodeOutcome::kTooLarge
                                : DecodeOutcome::kCorrupt);
            produced_ += static_cast<std::int64_t>(out.pos);
            if (produced_ > contentSize_)
                return Stop(DecodeOutcome::kTooLarge);
            if (out.pos > 0 && !output_(std::string_view(buffer_.data(), out.pos)))
                return Stop(DecodeOutcome::kWriteFailed);
            ended_ = hint == 0;
            // A full buffer may leave decoded bytes inside zstd still.
            pending_ = !ended_ && out.pos == out.size;
        }
        return true;
    }

    // After the last piece: the frame whole and of the listed size.
    DecodeOutcome Finish()
    {
        if (outcome_ == DecodeOutcome::kDone && (!ended_ || produced_ != contentSize_))
            outcome_ = DecodeOutcome::kCorrupt;
        return outcome_;
    }

    bool Stopped() const { return outcome_ != DecodeOutcome::kDone; }

private:
    bool Stop(DecodeOutcome outcome)
    {
        outcome_ = outcome;
        return false;
    }

    ZSTD_DCtx* context_;
    std::int64_t contentSize_;
    const FileSystem::PieceSink& output_;
    std::vector<char> buffer_;
    std::int64_t produced_ = 0;
    bool ended_ = false;
    bool pending_ = false;
    DecodeOutcome outcome_ = DecodeOutcome::kDone;
};

}  // namespace

DecodeResult DecodeContent(const PieceSource& object, const DecodeInputs& inputs, const FileSystem::PieceSink& output)
{
    if (inputs.contentSize < 0)
        return {DecodeOutcome::kCorrupt, {}};
    const Context context =
        Prepare(inputs, DecodingWindowLog(inputs.contentSize, static_cast<std::int64_t>(inputs.base.size())));
    if (!context)
        return {DecodeOutcome::kCorrupt, {}};
    FrameDecoder frame(context.get(), inputs.contentSize, output);
    const bool read = object([&](std::string_view piece) { return frame.Feed(piece); });
    if (!read && !frame.Stopped())
        return {DecodeOutcome::kCorrupt, {}};  // the object could not be read
    return {frame.Finish(), {}};
}

}  // namespace installer
