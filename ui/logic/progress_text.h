#pragma once

#include "engine/narrow_string.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

namespace installer {

// Russian forms of numbers, sizes and durations for the status bar, as
// code-page text.

// A whole number; from five digits on, groups of three are set apart by
// no-break spaces: "2000", "20 000".
NarrowString FormatCount(std::uint64_t n);
// The number with the matching form of the word: "1 файл", "3 файла", "11 файлов".
NarrowString FormatFileCount(std::uint64_t n);
// Bytes in the largest of Б, КБ, МБ, ГБ (steps of 1024) that the value
// reaches, one decimal below 100 of the unit and none from 100 on (so three
// figures at most); bytes are always whole. "1023 Б", "1,5 КБ", "11,2 МБ", "954 МБ".
NarrowString FormatSize(std::uint64_t bytes);
// "312 из 954 МБ": both numbers in the unit that the larger one takes.
NarrowString FormatSizeOf(std::uint64_t part, std::uint64_t whole);
// "11,2 МБ/с"; a rate below zero is 0.
NarrowString FormatRate(double bytesPerSecond);
// "57 с", "1 мин 25 с", "1 ч 3 мин"; a zero part after the first is left
// out, from an hour on the seconds are rounded into the minutes.
NarrowString FormatDuration(std::chrono::seconds duration);

// The host an address names, with its port when it gives one:
// "https://m1.example.net:8443/pub/Updates/KVT" -> "m1.example.net:8443".
NarrowString AddressHost(const NarrowString& url);

// The rate is measured over the samples of this last stretch of time.
inline constexpr std::chrono::seconds kRateWindow{5};
// Rate and time left are shown once the samples cover this much time, so the
// first moments of a transfer do not give a wild estimate.
inline constexpr std::chrono::seconds kSteadySpan{2};
// TextToShow offers a new progress text at most this often.
inline constexpr std::chrono::milliseconds kStatusRefresh{250};

// The status bar's text during an install run, made from the run's events
// and the times the caller gives with them (it reads no clock):
//
//   with sizes:    "Файл 37 из 2000 · 312 из 954 МБ · 11,2 МБ/с · осталось 57 с"
//                  (files placed or found unchanged of files listed)
//   without sizes: "Файл 3 из 10 · 1,5 МБ" (the file being received)
//   at the end:    "Установлено: 2000 файлов, 954 МБ за 1 мин 25 с"
//                  "Установлено с зеркала m1.example.net: 5 файлов, 293 КБ за 1 с"
//                  (when a mirror served: the one that served the most,
//                  the earliest of those that served as many)
//                  "Установлено: 3 файла, 7,1 МБ вместо 72,9 МБ за 4 с"
//                  (when smaller ways than the files' own content, patches
//                  or compressed copies, brought the files fetched in fewer
//                  bytes than their listed sizes)
//
// Received reports the run's byte count in both modes; CurrentFile matters
// only without sizes. Nothing shown goes back: the byte count and the file
// number keep their highest values, and the time left, once shown, goes away
// only while nothing at all arrived for a whole rate window.
class ProgressMeter {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    // A new run: the files the manifest lists, whether it gives their sizes,
    // and the listed sizes of those not already in place.
    void Start(TimePoint now, int filesListed, bool sizesListed, std::uint64_t bytesToReceive);
    // A file was received and put in its place.
    void FilePlaced();
    // A file was found in place unchanged: it counts as done and its size no
    // longer has to be received.
    void FileUnchanged(std::uint64_t listedSize);
    // A file's transfer goes on from a part an earlier run kept: those bytes
    // no longer have to be received.
    void PartKept(std::uint64_t keptBytes);
    // Bytes that have to be received once more (a file asked for again from
    // its start): the total grows, what was received stays.
    void MoreToReceive(std::uint64_t bytes);
    // A file is fetched another way (a patch, a compressed copy), or falls
    // back: its bytes to receive were fromBytes and are now toBytes.
    void WireSizeChanged(std::uint64_t fromBytes, std::uint64_t toBytes);
    // A mirror served the manifest or a file: its host as its address names
    // it (with the port when the address gives one).
    void ServedByMirror(const NarrowString& host);
    // The bytes received so far in this run; a count lower than one already
    // given (a transfer begun again) changes nothing. Meant to be called on
    // every pulse, also when nothing new came, so the rate can fall.
    void Received(TimePoint now, std::uint64_t runBytes);
    // Without sizes: the file being received (1-based) and its bytes so far.
    // An earlier file number is ignored.
    void CurrentFile(int number, std::uint64_t bytes);
    // The run ended well: the text becomes the summary (files listed, bytes
    // received, time since Start to the nearest second) and stays so.
    void Finish(TimePoint now);

    // The text as things stand; empty before the first run.
    NarrowString Text() const;
    // How far the run is, for a progress bar: bytes received of those to
    // receive with sizes (or, when nothing is left to receive, files done of
    // files listed), files done of files listed without; all of it once
    // finished. Done never exceeds total.
    struct Amount {
        std::uint64_t done = 0;
        std::uint64_t total = 0;
    };
    Amount Done() const;
    // The text when it differs from the one last returned here and the
    // previous one was returned at least kStatusRefresh ago; the first text of
    // a run and the summary come at once. Otherwise nothing: no repaint needed.
    std::optional<NarrowString> TextToShow(TimePoint now);

private:
    struct Sample {
        TimePoint at;
        std::uint64_t bytes;
    };

    NarrowString ProgressText() const;
    NarrowString SummaryText() const;
    // The mirror the summary names; empty when none served.
    NarrowString MirrorServed() const;
    // Bytes per second over the kept samples; nothing until they span kSteadySpan.
    std::optional<double> Rate() const;

    bool started_ = false;
    bool finished_ = false;
    bool sizesListed_ = false;
    int filesListed_ = 0;
    int filesDone_ = 0;
    std::uint64_t bytesToReceive_ = 0;
    // The listed sizes of the files to fetch (those found unchanged left
    // out), and how many bytes fewer the smaller ways made of them.
    std::uint64_t listedToFetch_ = 0;
    std::int64_t wireSaved_ = 0;
    std::uint64_t received_ = 0;
    // The mirrors that served, in the order they first did, with how much.
    struct MirrorCount {
        NarrowString host;
        int served = 0;
    };
    std::vector<MirrorCount> mirrors_;
    int currentFile_ = 0;
    std::uint64_t currentFileBytes_ = 0;
    TimePoint startedAt_{};
    TimePoint finishedAt_{};
    // The last kRateWindow of counts, plus the newest one at or before the
    // window's start, so the measure always covers the whole window.
    std::deque<Sample> samples_;

    NarrowString shown_;
    TimePoint shownAt_{};
    bool shownThisRun_ = false;
};

}  // namespace installer
