#include "ui/logic/progress_text.h"

#include "engine/codepage.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace installer {
namespace {

constexpr int kGigabytes = 3;

// Bytes in one Б, КБ, МБ or ГБ.
std::uint64_t UnitBytes(int unit) { return std::uint64_t{1} << (10 * unit); }

NarrowString UnitName(int unit)
{
    static const char* const kNames[] = {"Б", "КБ", "МБ", "ГБ"};
    return Ansi(kNames[unit]);
}

// The value in a unit rounded half up to whole units.
std::uint64_t WholeUnits(std::uint64_t bytes, int unit)
{
    const std::uint64_t size = UnitBytes(unit);
    const std::uint64_t rest = bytes % size;
    return bytes / size + (rest >= size - rest ? 1 : 0);
}

// The largest unit the value reaches; a value that would round to 1024 of
// its unit reads as 1 of the next, so "1024 КБ" never shows.
int UnitFor(std::uint64_t bytes)
{
    int unit = 0;
    while (unit < kGigabytes && bytes >= UnitBytes(unit + 1))
        ++unit;
    if (unit > 0 && unit < kGigabytes && WholeUnits(bytes, unit) >= 1024)
        ++unit;
    return unit;
}

// The number part of a size in a given unit: one decimal while the value,
// rounded to tenths, is below 100; whole from there. Both roundings are half
// up, so a growing count never shows a smaller number.
NarrowString NumberIn(std::uint64_t bytes, int unit)
{
    if (unit == 0)
        return FormatCount(bytes);
    const std::uint64_t size = UnitBytes(unit);
    const std::uint64_t tenths = bytes / size * 10 + (bytes % size * 10 + size / 2) / size;
    if (tenths < 1000)
        return NarrowString(std::to_string(tenths / 10) + "," + std::to_string(tenths % 10));
    return FormatCount(WholeUnits(bytes, unit));
}

// The separator between the parts of the progress text.
NarrowString Dot() { return Ansi(" · "); }

}  // namespace

NarrowString FormatCount(std::uint64_t n)
{
    std::string digits = std::to_string(n);
    if (digits.size() < 5)
        return NarrowString(std::move(digits));
    const std::string space = Ansi("\u00A0").Bytes();
    for (std::size_t at = digits.size() - 3; at > 0; at = at > 3 ? at - 3 : 0)
        digits.insert(at, space);
    return NarrowString(std::move(digits));
}

NarrowString FormatFileCount(std::uint64_t n)
{
    const std::uint64_t lastTwo = n % 100;
    const std::uint64_t last = n % 10;
    const char* word = "файлов";
    if (lastTwo < 11 || lastTwo > 14) {
        if (last == 1)
            word = "файл";
        else if (last >= 2 && last <= 4)
            word = "файла";
    }
    return FormatCount(n) + NarrowString(" ") + Ansi(word);
}

NarrowString FormatSize(std::uint64_t bytes)
{
    const int unit = UnitFor(bytes);
    return NumberIn(bytes, unit) + NarrowString(" ") + UnitName(unit);
}

NarrowString FormatSizeOf(std::uint64_t part, std::uint64_t whole)
{
    const int unit = UnitFor(std::max(part, whole));
    return NumberIn(part, unit) + Ansi(" из ") + NumberIn(whole, unit) + NarrowString(" ") + UnitName(unit);
}

NarrowString FormatRate(double bytesPerSecond)
{
    // Beyond any real rate; keeps the conversion defined.
    const double bytes = std::clamp(bytesPerSecond, 0.0, 1e18);
    return FormatSize(static_cast<std::uint64_t>(std::llround(bytes))) + Ansi("/с");
}

NarrowString FormatDuration(std::chrono::seconds duration)
{
    const std::uint64_t seconds = static_cast<std::uint64_t>(std::max<std::int64_t>(duration.count(), 0));
    const NarrowString space(" ");
    if (seconds < 60)
        return FormatCount(seconds) + Ansi(" с");
    if (seconds < 3600) {
        NarrowString text = FormatCount(seconds / 60) + Ansi(" мин");
        if (seconds % 60 != 0)
            text += space + FormatCount(seconds % 60) + Ansi(" с");
        return text;
    }
    const std::uint64_t minutes = (seconds + 30) / 60;
    NarrowString text = FormatCount(minutes / 60) + Ansi(" ч");
    if (minutes % 60 != 0)
        text += space + FormatCount(minutes % 60) + Ansi(" мин");
    return text;
}

NarrowString AddressHost(const NarrowString& url)
{
    const std::string& text = url.Bytes();
    const std::size_t scheme = text.find("://");
    const std::size_t begin = scheme == std::string::npos ? 0 : scheme + 3;
    return NarrowString(text.substr(begin, text.find('/', begin) - begin));
}

void ProgressMeter::Start(TimePoint now, int filesListed, bool sizesListed, std::uint64_t bytesToReceive)
{
    started_ = true;
    finished_ = false;
    sizesListed_ = sizesListed;
    filesListed_ = std::max(filesListed, 0);
    filesDone_ = 0;
    bytesToReceive_ = bytesToReceive;
    listedToFetch_ = bytesToReceive;
    wireSaved_ = 0;
    mirrors_.clear();
    received_ = 0;
    currentFile_ = 0;
    currentFileBytes_ = 0;
    startedAt_ = now;
    samples_.assign(1, Sample{now, 0});
    shownThisRun_ = false;
}

void ProgressMeter::FilePlaced()
{
    if (started_ && !finished_)
        ++filesDone_;
}

void ProgressMeter::FileUnchanged(std::uint64_t listedSize)
{
    if (!started_ || finished_)
        return;
    ++filesDone_;
    bytesToReceive_ -= std::min(bytesToReceive_, listedSize);
    listedToFetch_ -= std::min(listedToFetch_, listedSize);
}

void ProgressMeter::PartKept(std::uint64_t keptBytes)
{
    if (started_ && !finished_)
        bytesToReceive_ -= std::min(bytesToReceive_, keptBytes);
}

void ProgressMeter::MoreToReceive(std::uint64_t bytes)
{
    if (started_ && !finished_)
        bytesToReceive_ += bytes;
}

void ProgressMeter::WireSizeChanged(std::uint64_t fromBytes, std::uint64_t toBytes)
{
    if (!started_ || finished_)
        return;
    bytesToReceive_ = bytesToReceive_ - std::min(bytesToReceive_, fromBytes) + toBytes;
    wireSaved_ += static_cast<std::int64_t>(fromBytes) - static_cast<std::int64_t>(toBytes);
}

void ProgressMeter::ServedByMirror(const NarrowString& host)
{
    if (!started_ || finished_)
        return;
    const auto known = std::find_if(mirrors_.begin(), mirrors_.end(),
                                    [&host](const MirrorCount& mirror) { return mirror.host == host; });
    if (known == mirrors_.end())
        mirrors_.push_back(MirrorCount{host, 1});
    else
        ++known->served;
}

NarrowString ProgressMeter::MirrorServed() const
{
    const MirrorCount* most = nullptr;
    for (const MirrorCount& mirror : mirrors_) {
        if (most == nullptr || mirror.served > most->served)
            most = &mirror;
    }
    return most == nullptr ? NarrowString() : most->host;
}

void ProgressMeter::Received(TimePoint now, std::uint64_t runBytes)
{
    if (!started_ || finished_)
        return;
    received_ = std::max(received_, runBytes);
    // A time before the newest sample would make the span shrink.
    now = std::max(now, samples_.back().at);
    if (now == samples_.back().at)
        samples_.back().bytes = received_;
    else
        samples_.push_back(Sample{now, received_});
    while (samples_.size() >= 2 && samples_[1].at <= now - kRateWindow)
        samples_.pop_front();
}

void ProgressMeter::CurrentFile(int number, std::uint64_t bytes)
{
    if (!started_ || finished_ || number < currentFile_)
        return;
    if (number > currentFile_) {
        currentFile_ = number;
        currentFileBytes_ = bytes;
    } else {
        currentFileBytes_ = std::max(currentFileBytes_, bytes);
    }
}

void ProgressMeter::Finish(TimePoint now)
{
    if (!started_ || finished_)
        return;
    finished_ = true;
    finishedAt_ = now;
}

std::optional<double> ProgressMeter::Rate() const
{
    const std::chrono::duration<double> span = samples_.back().at - samples_.front().at;
    if (span < kSteadySpan)
        return std::nullopt;
    return static_cast<double>(samples_.back().bytes - samples_.front().bytes) / span.count();
}

NarrowString ProgressMeter::ProgressText() const
{
    const NarrowString of = Ansi(" из ");
    const NarrowString total = FormatCount(static_cast<std::uint64_t>(filesListed_));
    if (!sizesListed_) {
        const int number = std::min(std::max(currentFile_, 1), filesListed_);
        return Ansi("Файл ") + FormatCount(static_cast<std::uint64_t>(number)) + of + total + Dot() +
               FormatSize(currentFileBytes_);
    }
    const int number = std::min(filesDone_, filesListed_);
    NarrowString text = Ansi("Файл ") + FormatCount(static_cast<std::uint64_t>(number)) + of + total + Dot() +
                        FormatSizeOf(received_, bytesToReceive_);
    const std::optional<double> rate = Rate();
    if (!rate)
        return text;
    text += Dot() + FormatRate(*rate);
    if (*rate > 0) {
        const double remaining = static_cast<double>(bytesToReceive_ - std::min(bytesToReceive_, received_));
        // Rounded up, so bytes still to come never read as 0 s; the small
        // allowance keeps an exact quotient from going one second up.
        const double seconds = std::clamp(std::ceil(remaining / *rate - 1e-6), 0.0, 1e12);
        const std::chrono::seconds left(static_cast<std::int64_t>(seconds));
        text += Dot() + Ansi("осталось ") + FormatDuration(left);
    }
    return text;
}

NarrowString ProgressMeter::SummaryText() const
{
    const auto elapsed = std::chrono::round<std::chrono::seconds>(finishedAt_ - startedAt_);
    // "за 0 с" reads as if nothing took place.
    const NarrowString took = elapsed.count() < 1 ? Ansi(" быстрее чем за секунду")
                                                  : Ansi(" за ") + FormatDuration(elapsed);
    const NarrowString mirror = MirrorServed();
    NarrowString text = mirror.Bytes().empty() ? Ansi("Установлено: ")
                                               : Ansi("Установлено с зеркала ") + mirror + Ansi(": ");
    text += FormatFileCount(static_cast<std::uint64_t>(filesListed_)) + NarrowString(", ") + FormatSize(received_);
    // Only what the smaller ways saved reads as "instead of": a part kept
    // by an earlier run is no saving of the way.
    if (wireSaved_ > 0 && received_ < listedToFetch_)
        text += Ansi(" вместо ") + FormatSize(listedToFetch_);
    return text + took;
}

ProgressMeter::Amount ProgressMeter::Done() const
{
    const auto files = static_cast<std::uint64_t>(filesListed_);
    const auto filesDone = std::min(static_cast<std::uint64_t>(filesDone_), files);
    if (!started_)
        return {};
    if (finished_)
        return {files, files};
    if (sizesListed_ && bytesToReceive_ > 0)
        return {std::min(received_, bytesToReceive_), bytesToReceive_};
    return {filesDone, files};
}

NarrowString ProgressMeter::Text() const
{
    if (!started_)
        return {};
    return finished_ ? SummaryText() : ProgressText();
}

std::optional<NarrowString> ProgressMeter::TextToShow(TimePoint now)
{
    NarrowString text = Text();
    if (text == shown_)
        return std::nullopt;
    if (shownThisRun_ && !finished_ && now - shownAt_ < kStatusRefresh)
        return std::nullopt;
    shown_ = text;
    shownAt_ = now;
    shownThisRun_ = true;
    return text;
}

}  // namespace installer
