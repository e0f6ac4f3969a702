#pragma once

#include "engine/narrow_string.h"

#include <cstdint>

namespace installer {

// What an install run tells of its progress as it goes, for a window to show.
// Each call is made at one named point of the run (the workflow plans it, the
// downloader receives and places files); every call comes from the thread
// that runs the installation. The defaults ignore them.
class InstallProgress {
public:
    virtual ~InstallProgress() = default;

    // The manifest was accepted: the files it lists to fetch (its own entry
    // left out), whether it gives every one's size, and the sum of the sizes
    // it gives.
    virtual void RunPlanned(int /*filesListed*/, bool /*sizesListed*/, std::uint64_t /*listedBytes*/) {}
    // Bytes of a file's body arrived and were written to its part file.
    virtual void BodyReceived(std::uint64_t /*bytes*/) {}
    // A file's transfer goes on from a part kept by an earlier run, or a
    // kept part that is the whole file is placed without a request (told
    // with its full size): those bytes need not be received.
    virtual void PartResumed(std::uint64_t /*keptBytes*/) {}
    // A file whose transfer went on from a kept part is asked for again from
    // its start: the bytes told of it so far (the kept part and what arrived)
    // have to be received once more.
    virtual void FileRestarted(std::uint64_t /*againBytes*/) {}
    // A file was received whole and put in its place.
    virtual void FilePlaced() {}
    // A file was found in its place with its listed size and hash: it is
    // done, and its listed size need not be received.
    virtual void FileUnchanged(std::uint64_t /*listedSize*/) {}
    // A file is fetched another way than its plain content, or falls back
    // to another way: the bytes to receive for it were planned as fromBytes
    // (its listed size at first) and are now toBytes (a patch's or a
    // compressed copy's size, or the listed size again).
    virtual void WireSizeChanged(std::uint64_t /*fromBytes*/, std::uint64_t /*toBytes*/) {}
    // The manifest, or a file placed, came from a mirror (not the site):
    // its server folder, "<base>/Updates/<key>".
    virtual void ServedByMirror(const NarrowString& /*serverFolder*/) {}
};

}  // namespace installer
