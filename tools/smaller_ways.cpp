#include "tools/smaller_ways.h"

#include "engine/codepage.h"
#include "engine/manifest.h"
#include "engine/server_layout.h"
#include "engine/sha256.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <sys/mman.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <zdict.h>
#include <zstd.h>

namespace installer {
namespace fs = std::filesystem;

namespace {

constexpr int kLevel = 19;
// zstd's largest window on 64-bit machines (ZSTD_WINDOWLOG_MAX_64).
constexpr int kMaxWindowLog = 31;
// Inputs from this size on are compressed a few at a time: each takes
// hundreds of megabytes of zstd's tables at this level.
constexpr std::int64_t kLargeInput = std::int64_t{32} * 1024 * 1024;
constexpr int kLargeAtOnce = 2;
// zstd's own jobs for level 19 with long-distance matching are 64 MiB; jobs
// of 16 MiB make a copy of a 150 MB file twice as fast for 0.1 % more bytes
// (a patch's jobs stay zstd's: smaller ones made it slower and twice as
// large).
constexpr std::size_t kSmallestJob = std::size_t{16} * 1024 * 1024;
// The dictionary is trained on at most this much of the small files: about a
// hundred times its size, as zstd advises.
constexpr std::size_t kSampleBytes = 100 * kDictionaryBytes;
constexpr std::size_t kSmallestDictionary = std::size_t{4} * 1024;

unsigned Cores() { return std::max(1u, std::thread::hardware_concurrency()); }

// A file's bytes, mapped read-only for as long as it lives.
class MappedFile {
public:
    explicit MappedFile(const fs::path& path)
    {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            throw PublishError("cannot read \"" + path.string() + "\"");
        struct stat facts {};
        if (::fstat(fd, &facts) != 0) {
            ::close(fd);
            throw PublishError("cannot read \"" + path.string() + "\"");
        }
        size_ = static_cast<std::size_t>(facts.st_size);
        if (size_ > 0) {
            data_ = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
            if (data_ == MAP_FAILED) {
                data_ = nullptr;
                ::close(fd);
                throw PublishError("cannot read \"" + path.string() + "\"");
            }
            ::madvise(data_, size_, MADV_SEQUENTIAL);
        }
        ::close(fd);
    }
    ~MappedFile()
    {
        if (data_ != nullptr)
            ::munmap(data_, size_);
    }
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    std::string_view Bytes() const { return {static_cast<const char*>(data_), size_}; }

private:
    void* data_ = nullptr;
    std::size_t size_ = 0;
};

// A number of holders at most.
class Gate {
public:
    explicit Gate(int count) : free_(count) {}
    void Enter()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return free_ > 0; });
        --free_;
    }
    void Leave()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ++free_;
        }
        changed_.notify_one();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int free_;
};

// Tasks, each with the bytes it works on.
using Tasks = std::vector<std::pair<std::int64_t, std::function<void()>>>;

// Runs the tasks on every core, the largest first, so that the last to end
// are small; rethrows the first failure once all have stopped.
void RunTasks(Tasks& weighed)
{
    std::stable_sort(weighed.begin(), weighed.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<std::function<void()>> tasks;
    for (auto& [bytes, task] : weighed)
        tasks.push_back(std::move(task));
    weighed.clear();
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    std::exception_ptr failure;
    std::mutex mutex;
    const auto work = [&] {
        for (std::size_t i = next++; i < tasks.size() && !failed; i = next++) {
            try {
                tasks[i]();
            } catch (...) {
                std::lock_guard<std::mutex> lock(mutex);
                if (!failure)
                    failure = std::current_exception();
                failed = true;
            }
        }
    };
    std::vector<std::thread> threads;
    const std::size_t count = std::min<std::size_t>(Cores(), tasks.size());
    for (std::size_t i = 1; i < count; ++i)
        threads.emplace_back(work);
    work();
    for (std::thread& thread : threads)
        thread.join();
    if (failure)
        std::rethrow_exception(failure);
}

void Check(std::size_t result, const char* what)
{
    if (ZSTD_isError(result))
        throw PublishError(std::string("zstd cannot ") + what + ": " + ZSTD_getErrorName(result));
}

// What a compression made: a scratch file of the store and its check.
struct Compressed {
    fs::path scratch;
    FileCheck check;
};

// How to compress one input.
struct Frame {
    std::string_view input;
    std::string_view dictionary;  // a trained dictionary
    std::string_view prefix;      // a base to refer to (a patch)
    int windowLog = 0;            // 0: zstd's own for the pledged size
    std::int64_t below = 0;       // kept only when smaller than this
};

// Compresses into a scratch file of the store, hashing on the way; none as
// soon as the output reaches frame.below.
std::optional<Compressed> Compress(const fs::path& store, const Frame& frame, Gate& large)
{
    const bool isLarge = static_cast<std::int64_t>(frame.input.size() + frame.prefix.size()) >= kLargeInput;
    if (isLarge)
        large.Enter();
    struct Leaving {
        Gate* gate;
        ~Leaving()
        {
            if (gate != nullptr)
                gate->Leave();
        }
    } leaving{isLarge ? &large : nullptr};

    const std::unique_ptr<ZSTD_CCtx, decltype(&ZSTD_freeCCtx)> context(ZSTD_createCCtx(), &ZSTD_freeCCtx);
    if (!context)
        throw PublishError("zstd cannot make a compression context: out of memory");
    ZSTD_CCtx* cctx = context.get();
    Check(ZSTD_CCtx_setParameter(cctx, ZSTD_c_compressionLevel, kLevel), "set the level");
    Check(ZSTD_CCtx_setParameter(cctx, ZSTD_c_enableLongDistanceMatching, 1), "match over long distances");
    // Without threads in the library, one worker: the frame is the same kind.
    ZSTD_CCtx_setParameter(cctx, ZSTD_c_nbWorkers, static_cast<int>(Cores()));
    if (frame.windowLog != 0)
        Check(ZSTD_CCtx_setParameter(cctx, ZSTD_c_windowLog, frame.windowLog), "set the window");
    // Jobs small enough for every core to take a part of a large copy:
    // long-distance matching still reaches over the whole window.
    const std::size_t jobSize = std::max(kSmallestJob, frame.input.size() / (std::size_t{2} * Cores()));
    if (frame.input.size() > kSmallestJob && frame.prefix.empty())
        ZSTD_CCtx_setParameter(cctx, ZSTD_c_jobSize, static_cast<int>(std::min<std::size_t>(jobSize, 1 << 30)));
    Check(ZSTD_CCtx_setPledgedSrcSize(cctx, frame.input.size()), "pledge the size");
    if (!frame.dictionary.empty())
        Check(ZSTD_CCtx_loadDictionary(cctx, frame.dictionary.data(), frame.dictionary.size()), "load the dictionary");
    if (!frame.prefix.empty())
        Check(ZSTD_CCtx_refPrefix(cctx, frame.prefix.data(), frame.prefix.size()), "refer to the base");

    Compressed made{StoreScratchFile(store), {}};
    std::ofstream out(made.scratch, std::ios::binary | std::ios::trunc);
    if (!out)
        throw PublishError("cannot write \"" + made.scratch.string() + "\"");
    Sha256 hash;
    std::string buffer(ZSTD_CStreamOutSize(), '\0');
    ZSTD_inBuffer in{frame.input.data(), frame.input.size(), 0};
    for (std::size_t left = 1; left != 0;) {
        ZSTD_outBuffer piece{buffer.data(), buffer.size(), 0};
        left = ZSTD_compressStream2(cctx, &piece, &in, ZSTD_e_end);
        Check(left, "compress");
        const std::string_view written(buffer.data(), piece.pos);
        hash.Update(written);
        out.write(written.data(), static_cast<std::streamsize>(written.size()));
        made.check.size += static_cast<std::int64_t>(written.size());
        if (made.check.size >= frame.below) {
            out.close();
            std::error_code ignored;
            fs::remove(made.scratch, ignored);
            return std::nullopt;
        }
    }
    out.close();
    if (!out)
        throw PublishError("cannot write \"" + made.scratch.string() + "\"");
    made.check.sha256 = hash.HexDigest();
    return made;
}

// The object is in the store with its size.
bool InStore(const fs::path& store, const std::string& sha256, const char* suffix, std::int64_t size)
{
    std::error_code error;
    return fs::file_size(StoreObjectFile(store, sha256, suffix), error) == static_cast<std::uintmax_t>(size) && !error;
}

void Discard(const std::optional<Compressed>& made)
{
    std::error_code ignored;
    if (made)
        fs::remove(made->scratch, ignored);
}

std::string ReadBytes(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.is_open() || in.bad())
        throw PublishError("cannot read \"" + file.string() + "\"");
    return bytes;
}

// A dictionary trained on the small contents; empty when there are too few
// of them, or zstd cannot train on them.
std::string TrainDictionary(const fs::path& store, const std::vector<FileCheck>& contents)
{
    std::vector<const FileCheck*> small;
    for (const FileCheck& content : contents) {
        if (content.size < kSmallFileBytes)
            small.push_back(&content);
    }
    if (contents.size() < kDictionaryMinFiles || small.size() * 2 <= contents.size())
        return {};
    // Spread over the whole product when it holds more than the samples take.
    std::int64_t total = 0;
    for (const FileCheck* content : small)
        total += content->size;
    const std::size_t step = std::max<std::size_t>(1, static_cast<std::size_t>(total / kSampleBytes) + 1);
    std::string samples;
    std::vector<std::size_t> sizes;
    for (std::size_t i = 0; i < small.size(); i += step) {
        samples += ReadBytes(StoreObjectFile(store, small[i]->sha256));
        sizes.push_back(static_cast<std::size_t>(small[i]->size));
    }
    // About a tenth of what it learns from at most: a larger one would
    // mostly hold the samples themselves.
    std::string dictionary(std::clamp<std::size_t>(samples.size() / 10, kSmallestDictionary, kDictionaryBytes), '\0');
    const std::size_t size = ZDICT_trainFromBuffer(dictionary.data(), dictionary.size(), samples.data(), sizes.data(),
                                                   static_cast<unsigned>(sizes.size()));
    if (ZDICT_isError(size))
        return {};
    dictionary.resize(size);
    return dictionary;
}

}  // namespace

std::optional<int> WindowLogFor(std::int64_t bytes)
{
    int log = 10;
    while (log <= kMaxWindowLog && (std::int64_t{1} << log) < bytes)
        ++log;
    if (log > kMaxWindowLog)
        return std::nullopt;
    return log;
}

EarlierPublication ReadEarlierPublication(const fs::path& folder, const std::string& key)
{
    EarlierPublication earlier{folder, 0, {}};
    const fs::path manifest = folder / kResourcesFolder / ManifestFileName(key);
    std::string bytes;
    try {
        bytes = ReadBytes(manifest);
    } catch (const PublishError&) {
        throw PublishError("cannot read the earlier publication \"" + manifest.string() + "\" (--previous)");
    }
    const NarrowString productKey = FromUtf8(key);
    ManifestReader reader(bytes, productKey, true);
    const std::optional<Publication> publication = ReadPublication(bytes);
    if (!reader.Usable() || !publication)
        throw PublishError("cannot use the earlier publication \"" + manifest.string() +
                           "\" (--previous): no installer would install from it");
    earlier.number = publication->number;
    NarrowString entry;
    std::optional<FileCheck> check;
    std::string piece(kReadPiece, '\0');
    while (reader.Next(entry, check)) {
        if (!check)
            continue;
        const fs::path file = FileOfEntry(folder, entry.Bytes());
        std::ifstream in(file, std::ios::binary);
        Sha256 hash;
        std::int64_t size = 0;
        while (in) {
            in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
            hash.Update(std::string_view(piece.data(), static_cast<std::size_t>(in.gcount())));
            size += in.gcount();
        }
        const bool read = in.eof() && !in.bad();
        if (!read || size != check->size || hash.HexDigest() != check->sha256)
            throw PublishError("refusing the earlier publication \"" + folder.string() + "\" (--previous): \"" +
                               file.string() + "\" " + (read ? "is not" : "cannot be read as") +
                               " the file its manifest lists (size and SHA-256), so no user has what a patch "
                               "from it would start from");
        earlier.files.emplace(entry.Bytes(), *check);
    }
    return earlier;
}

MadeWays MakeSmallerWays(const fs::path& store, const std::vector<FileCheck>& contents,
                         const std::vector<PatchWanted>& patches, const WrittenWays& reusable)
{
    Gate large(kLargeAtOnce);
    std::map<std::string, const CopyLine*> earlierCopies;
    for (const CopyLine& line : reusable.copies)
        earlierCopies.emplace(line.content, &line);

    // Copies without the dictionary, and the dictionary beside them.
    std::vector<std::optional<FileCheck>> copies(contents.size());
    std::vector<std::optional<Compressed>> copyScratch(contents.size());  // placed once chosen
    std::string dictionary;
    Tasks tasks;
    // Training goes through the small files once: started first.
    tasks.emplace_back(std::numeric_limits<std::int64_t>::max(), [&] { dictionary = TrainDictionary(store, contents); });
    for (std::size_t i = 0; i < contents.size(); ++i) {
        tasks.emplace_back(contents[i].size, [&, i] {
            const FileCheck& content = contents[i];
            const auto earlier = earlierCopies.find(content.sha256);
            if (earlier != earlierCopies.end() && !earlier->second->dictionary &&
                InStore(store, earlier->second->copy, kStoreCopySuffix, earlier->second->size)) {
                copies[i] = FileCheck{earlier->second->size, earlier->second->copy};
                return;
            }
            const MappedFile file(StoreObjectFile(store, content.sha256));
            const std::optional<Compressed> made = Compress(store, {file.Bytes(), {}, {}, 0, content.size}, large);
            if (made)
                copies[i] = made->check;
            copyScratch[i] = made;
        });
    }
    // Patches beside them, their bases as large as the files.
    std::map<std::pair<std::string, std::string>, const PatchLine*> earlierPatches;
    for (const PatchLine& line : reusable.patches)
        earlierPatches.emplace(std::pair(line.content, line.base), &line);
    std::vector<std::optional<FileCheck>> patchMade(patches.size());
    std::vector<std::optional<Compressed>> patchScratch(patches.size());  // placed once kept
    for (std::size_t p = 0; p < patches.size(); ++p) {
        const PatchWanted& wanted = patches[p];
        const std::optional<int> windowLog = WindowLogFor(wanted.base.size + wanted.content.size);
        if (!windowLog)
            continue;
        tasks.emplace_back(wanted.base.size + wanted.content.size, [&, p, windowLog] {
            const PatchWanted& wanted = patches[p];
            const std::int64_t below = wanted.content.size;  // the copy is weighed once made
            const auto earlier = earlierPatches.find(std::pair(wanted.content.sha256, wanted.base.sha256));
            if (earlier != earlierPatches.end() &&
                InStore(store, earlier->second->patch, kStorePatchSuffix, earlier->second->size)) {
                if (earlier->second->size < below)
                    patchMade[p] = FileCheck{earlier->second->size, earlier->second->patch};
                return;
            }
            const MappedFile base(wanted.baseFile);
            const MappedFile file(StoreObjectFile(store, wanted.content.sha256));
            // The base as checked: it may have changed since.
            if (static_cast<std::int64_t>(base.Bytes().size()) != wanted.base.size)
                throw PublishError("\"" + wanted.baseFile.string() + "\" changed while it was being published");
            const std::optional<Compressed> made = Compress(store, {file.Bytes(), {}, base.Bytes(), *windowLog, below},
                                                            large);
            if (made)
                patchMade[p] = made->check;
            patchScratch[p] = made;
        });
    }
    RunTasks(tasks);

    // What a file costs without the dictionary or a patch.
    std::map<std::string, std::int64_t> costs;
    for (std::size_t i = 0; i < contents.size(); ++i)
        costs[contents[i].sha256] = copies[i] ? copies[i]->size : contents[i].size;

    // Copies with the dictionary, for the small files.
    const std::string dictionarySha = dictionary.empty() ? std::string() : [&] {
        Sha256 hash;
        hash.Update(dictionary);
        return hash.HexDigest();
    }();
    const bool sameDictionary = reusable.dictionary && reusable.dictionary->sha256 == dictionarySha;
    std::vector<std::optional<Compressed>> withDictionary(contents.size());
    std::vector<std::optional<FileCheck>> reusedWithDictionary(contents.size());
    if (!dictionary.empty()) {
        for (std::size_t i = 0; i < contents.size(); ++i) {
            if (contents[i].size >= kSmallFileBytes)
                continue;
            tasks.emplace_back(contents[i].size, [&, i] {
                const FileCheck& content = contents[i];
                const auto earlier = earlierCopies.find(content.sha256);
                if (sameDictionary && earlier != earlierCopies.end() && earlier->second->dictionary &&
                    InStore(store, earlier->second->copy, kStoreCopySuffix, earlier->second->size)) {
                    if (earlier->second->size < costs.at(content.sha256))
                        reusedWithDictionary[i] = FileCheck{earlier->second->size, earlier->second->copy};
                    return;
                }
                const MappedFile file(StoreObjectFile(store, content.sha256));
                withDictionary[i] = Compress(store, {file.Bytes(), dictionary, {}, 0, costs.at(content.sha256)}, large);
            });
        }
    }
    RunTasks(tasks);

    MadeWays made;
    // The dictionary only when it saves more than its own size.
    std::int64_t saved = 0;
    for (std::size_t i = 0; i < contents.size(); ++i) {
        if (withDictionary[i])
            saved += costs.at(contents[i].sha256) - withDictionary[i]->check.size;
        if (reusedWithDictionary[i])
            saved += costs.at(contents[i].sha256) - reusedWithDictionary[i]->size;
    }
    const bool useDictionary = !dictionary.empty() && saved > static_cast<std::int64_t>(dictionary.size());
    if (useDictionary) {
        const fs::path scratch = StoreScratchFile(store);
        {
            std::ofstream out(scratch, std::ios::binary | std::ios::trunc);
            out << dictionary;
            out.close();
            if (!out)
                throw PublishError("cannot write \"" + scratch.string() + "\"");
        }
        PlaceStoreObject(store, scratch, dictionarySha, kStoreDictionarySuffix);
        made.ways.dictionary = DictionaryLine{dictionarySha, static_cast<std::int64_t>(dictionary.size())};
    }
    for (std::size_t i = 0; i < contents.size(); ++i) {
        if (useDictionary && withDictionary[i]) {
            Discard(copyScratch[i]);
            PlaceStoreObject(store, withDictionary[i]->scratch, withDictionary[i]->check.sha256, kStoreCopySuffix);
            made.ways.copies.push_back(
                {contents[i].sha256, withDictionary[i]->check.sha256, withDictionary[i]->check.size, true});
            continue;
        }
        Discard(withDictionary[i]);
        if (useDictionary && reusedWithDictionary[i]) {
            Discard(copyScratch[i]);
            made.ways.copies.push_back(
                {contents[i].sha256, reusedWithDictionary[i]->sha256, reusedWithDictionary[i]->size, true});
        } else if (copies[i]) {
            if (copyScratch[i])
                PlaceStoreObject(store, copyScratch[i]->scratch, copies[i]->sha256, kStoreCopySuffix);
            made.ways.copies.push_back({contents[i].sha256, copies[i]->sha256, copies[i]->size, false});
        }
    }
    // A patch is kept when smaller than what the file costs otherwise.
    std::map<std::string, std::int64_t> finalCosts;
    for (const CopyLine& line : made.ways.copies)
        finalCosts[line.content] = line.size;
    for (std::size_t p = 0; p < patches.size(); ++p) {
        const std::string& content = patches[p].content.sha256;
        const auto copy = finalCosts.find(content);
        const std::int64_t cost = copy == finalCosts.end() ? patches[p].content.size : copy->second;
        if (!patchMade[p] || patchMade[p]->size >= cost) {
            Discard(patchScratch[p]);
            continue;
        }
        if (patchScratch[p])
            PlaceStoreObject(store, patchScratch[p]->scratch, patchMade[p]->sha256, kStorePatchSuffix);
        made.ways.patches.push_back({content, patches[p].base.sha256, patchMade[p]->sha256, patchMade[p]->size});
        made.patchEarlier.push_back(patches[p].earlier);
    }
    return made;
}

}  // namespace installer
