#include "base/pack_commits.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <mutex>
#include <unordered_set>
#include <vector>

#include "base/cancel.h"
#include "base/files.h"
#include "base/pack_format.h"
#include "base/parallel.h"

namespace engine {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kHash = 20;
constexpr std::uint64_t kFanout = 256 * 4;
constexpr std::uint64_t kPackHeader = 12;
constexpr int kCommitType = 1;
// Commits larger than this are left to the object database: the size is the
// pack's claim, and nothing is allocated by it beyond this.
constexpr std::uint64_t kMaxCommitBytes = std::uint64_t{4} << 20;
// Entries handed to a worker at a time (on average), in pack order.
constexpr std::size_t kChunkEntries = 4096;
// This many buckets in a row without a commit end the scan of a pack: past
// the commits, git's packs hold trees and blobs only.
constexpr std::size_t kCommitFreeChunks = 8;
// Bytes read from the pack at a time.
constexpr std::size_t kReadBytes = std::size_t{1} << 20;
// Enough for any entry header: type, size and a delta's base.
constexpr std::size_t kHeaderBytes = 32;
constexpr int kOfsDelta = 6, kRefDelta = 7;

// A read-only mapping of a pack index (as libgit2 and the delta-chain guard
// map it: git writes index files once and renames them into place).
class MappedIndex {
 public:
  ~MappedIndex() {
    if (data_ != nullptr) ::munmap(const_cast<unsigned char*>(data_), size_);
  }
  bool open(const fs::path& file) {
    OpenedForReading opened = openForReading(file.c_str(), O_RDONLY | O_CLOEXEC, false);
    if (opened.fd < 0) return false;
    FileDescriptor fd(opened.fd);
    struct stat st;
    if (::fstat(fd.fd, &st) != 0 || st.st_size < static_cast<off_t>(8 + kFanout + 2 * kHash)) return false;
    // Populated at once: the scan reads ids all over the file, and a fault
    // per page touched costs more than mapping every page in one go.
    void* map = ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd.fd, 0);
    if (map == MAP_FAILED) return false;
    data_ = static_cast<const unsigned char*>(map);
    size_ = static_cast<std::uint64_t>(st.st_size);
    // Version 2 only (git has written nothing else since 2009); a version 1
    // index leaves its pack to the object database.
    if (std::memcmp(data_, "\xfftOc", 4) != 0 || be32(data_ + 4) != 2) return false;
    count_ = be32(data_ + 8 + 255 * 4);
    const std::uint64_t need = 8 + kFanout + std::uint64_t{count_} * (kHash + 8) + 2 * kHash;
    return size_ >= need;
  }
  std::uint32_t count() const { return count_; }
  const unsigned char* idAt(std::uint32_t i) const { return data_ + 8 + kFanout + std::uint64_t{i} * kHash; }
  std::optional<std::uint64_t> offsetAt(std::uint32_t i) const {
    const std::uint64_t small = 8 + kFanout + std::uint64_t{count_} * (kHash + 4);
    std::uint32_t v = be32(data_ + small + std::uint64_t{i} * 4);
    if ((v & 0x80000000u) == 0) return v;
    const std::uint64_t large = small + std::uint64_t{count_} * 4 + std::uint64_t{v & 0x7fffffffu} * 8;
    if (large + 8 > size_ - 2 * kHash) return std::nullopt;
    return std::uint64_t{be32(data_ + large)} << 32 | be32(data_ + large + 4);
  }
  const unsigned char* packChecksum() const { return data_ + size_ - 2 * kHash; }
  std::optional<std::uint32_t> positionOf(const git_oid& id) const {
    const unsigned char* fanout = data_ + 8;
    std::uint32_t lo = id.id[0] == 0 ? 0 : be32(fanout + 4 * (id.id[0] - 1)), hi = be32(fanout + 4 * id.id[0]);
    hi = std::min(hi, count_);
    // Ids are uniformly distributed: a first guess from the next bytes lands
    // within a few entries, and the search narrows around it before it
    // halves, touching a few cache lines instead of a dozen.
    if (hi - lo > 64) {
      const std::uint32_t guess = lo + static_cast<std::uint32_t>((std::uint64_t{hi - lo} * (std::uint32_t{id.id[1]} << 8 | id.id[2])) >> 16);
      for (std::uint64_t step = 16; step <= hi - lo; step *= 4) {
        const std::uint32_t a = guess > lo + step ? guess - step : lo;
        const auto b = static_cast<std::uint32_t>(std::min<std::uint64_t>(hi, std::uint64_t{guess} + step));
        if (a > lo && std::memcmp(idAt(a), id.id, kHash) > 0) continue;
        if (b < hi && std::memcmp(idAt(b - 1), id.id, kHash) < 0) continue;
        lo = a;
        hi = b;
        break;
      }
    }
    while (lo < hi) {
      std::uint32_t mid = lo + (hi - lo) / 2;
      int c = std::memcmp(idAt(mid), id.id, kHash);
      if (c == 0) return mid;
      if (c < 0) lo = mid + 1;
      else hi = mid;
    }
    return std::nullopt;
  }

 private:
  const unsigned char* data_ = nullptr;
  std::uint64_t size_ = 0;
  std::uint32_t count_ = 0;
};

struct Entry {
  std::uint64_t offset;
  std::uint32_t position;  // in the index
};

// An entry stored as a delta (by its place among the sorted entries): a
// commit when its base is one. Kept for every delta of a pack, so small.
struct DeltaEntry {
  std::uint64_t baseOffset;
  std::uint32_t index;
};

// One pack ready for scanning: its index, its file, and its entries grouped
// by where they lie in the pack (buckets of equal byte ranges, each sorted
// when a thread takes it up), so that entries are read sequentially and each
// one's end is the next one's start.
struct OpenPack {
  MappedIndex index;
  std::unique_ptr<FileDescriptor> file;
  std::uint64_t dataEnd = 0;  // where the trailing checksum starts
  std::vector<Entry> entries;
  std::vector<std::size_t> bucketStart;  // entries of bucket b: [bucketStart[b], bucketStart[b + 1])
  std::vector<std::uint64_t> bucketEnd;  // where the last entry of bucket b ends
};

// Where the base of the delta entry at `at` lies: after its header
// (`length` of the n bytes) an offset back or the base's id, looked up in
// the pack's index. Nothing when it cannot be read or lies elsewhere.
std::optional<std::uint64_t> deltaBase(const OpenPack& pack, const unsigned char* bytes, std::size_t n,
                                       std::size_t length, int type, std::uint64_t at) {
  std::size_t i = length;
  if (type == kRefDelta) {
    if (i + kHash > n) return std::nullopt;
    git_oid id;
    std::memcpy(id.id, bytes + i, kHash);
    auto position = pack.index.positionOf(id);
    return position ? pack.index.offsetAt(*position) : std::nullopt;
  }
  return offsetDeltaBase(bytes, n, i, at);
}

// The index and the pack it describes: same object count, same checksum.
bool openFiles(const fs::path& idxFile, OpenPack& out) {
  if (!out.index.open(idxFile)) return false;
  fs::path packFile = idxFile;
  packFile.replace_extension(".pack");
  OpenedForReading opened = openForReading(packFile.c_str(), O_RDONLY | O_CLOEXEC, false);
  if (opened.fd < 0) return false;
  out.file = std::make_unique<FileDescriptor>(opened.fd);
  struct stat st;
  if (::fstat(out.file->fd, &st) != 0) return false;
  const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
  if (size < kPackHeader + kHash) return false;
  unsigned char header[kPackHeader], trailer[kHash];
  if (!readExactly(out.file->fd, header, sizeof header, 0) || !readExactly(out.file->fd, trailer, sizeof trailer, size - kHash))
    return false;
  const std::uint32_t version = be32(header + 4);
  if (std::memcmp(header, "PACK", 4) != 0 || (version != 2 && version != 3) || be32(header + 8) != out.index.count() ||
      std::memcmp(trailer, out.index.packChecksum(), kHash) != 0)
    return false;
  out.dataEnd = size - kHash;
  return true;
}

bool openPack(const fs::path& idxFile, OpenPack& out) {
  if (!openFiles(idxFile, out)) return false;
  const std::uint32_t count = out.index.count();
  std::vector<Entry> unsorted(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    auto offset = out.index.offsetAt(i);
    if (!offset || *offset < kPackHeader || *offset >= out.dataEnd) return false;
    unsorted[i] = Entry{*offset, i};
  }
  // About kChunkEntries entries a bucket; bucket b holds the offsets in
  // [b * span, (b + 1) * span).
  const std::size_t buckets = std::max<std::size_t>(1, count / kChunkEntries);
  const std::uint64_t span = out.dataEnd / buckets + 1;
  out.bucketStart.assign(buckets + 1, 0);
  for (const Entry& e : unsorted) ++out.bucketStart[e.offset / span + 1];
  for (std::size_t b = 1; b <= buckets; ++b) out.bucketStart[b] += out.bucketStart[b - 1];
  std::vector<std::size_t> fill(out.bucketStart.begin(), out.bucketStart.end() - 1);
  std::vector<std::uint64_t> first(buckets, out.dataEnd);
  out.entries.resize(count);
  for (const Entry& e : unsorted) {
    const std::size_t b = e.offset / span;
    out.entries[fill[b]++] = e;
    first[b] = std::min(first[b], e.offset);
  }
  // A bucket's last entry ends where the next bucket holding any begins.
  out.bucketEnd.assign(buckets, out.dataEnd);
  for (std::size_t b = buckets - 1; b > 0; --b)
    out.bucketEnd[b - 1] = out.bucketStart[b] < out.bucketStart[b + 1] ? first[b] : out.bucketEnd[b];
  return true;
}

// The type and size of the entry header at the start of bytes (n of them);
// the size is above kMaxCommitBytes when it cannot be read.
struct EntryHeader {
  int type = 0;
  std::uint64_t size = 0;
  std::size_t length = 0;  // bytes of the header
};

EntryHeader entryHeader(const unsigned char* bytes, std::size_t n) {
  EntryHeader h;
  h.type = (bytes[0] >> 4) & 7;
  h.size = bytes[0] & 15;
  std::size_t used = 1;
  for (unsigned shift = 4; (bytes[used - 1] & 0x80) != 0; shift += 7) {
    if (used >= n || shift > 57) {
      h.size = kMaxCommitBytes + 1;
      break;
    }
    h.size |= std::uint64_t{bytes[used++] & 0x7fu} << shift;
  }
  h.length = used;
  return h;
}

// Inflates one entry's zlib stream into out, which must come to exactly
// `size` bytes.
bool inflateInto(z_stream& z, const unsigned char* in, std::size_t inSize, std::size_t size, std::string& out) {
  out.resize(size);
  if (inflateReset(&z) != Z_OK) return false;
  // One byte more room than claimed: an entry that inflates to more is not
  // the commit its header says.
  unsigned char spare;
  z.next_in = const_cast<unsigned char*>(in);
  z.avail_in = static_cast<uInt>(std::min<std::size_t>(inSize, UINT32_MAX));
  z.next_out = reinterpret_cast<unsigned char*>(out.data());
  z.avail_out = static_cast<uInt>(size);
  int rc = inflate(&z, Z_FINISH);
  if (rc == Z_BUF_ERROR && z.avail_out == 0) {
    z.next_out = &spare;
    z.avail_out = 1;
    rc = inflate(&z, Z_FINISH);
  }
  return rc == Z_STREAM_END && z.total_out == size;
}

// One thread's reading state: a window of the pack and an inflater.
class Reader {
 public:
  Reader() { ready_ = inflateInit(&z_) == Z_OK; }
  ~Reader() {
    if (ready_) inflateEnd(&z_);
  }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // Scans entries [begin, end) of pack, sorted, the last ending at
  // rangeEnd; true when a commit was among them.
  bool scan(const OpenPack& pack, std::size_t begin, std::size_t end, std::uint64_t rangeEnd, unsigned worker,
            const PackedCommitVisitor& visit, std::uint64_t& objects, std::uint64_t& commits) {
    end_ = end;
    rangeEnd_ = rangeEnd;
    bool found = false;
    for (std::size_t i = begin; i < end && ready_; ++i) {
      if ((i & 255) == 0 && callCancelled()) break;
      const std::uint64_t at = pack.entries[i].offset;
      const std::uint64_t stop = endOf(pack, i + 1);
      if (stop <= at) continue;  // two entries at one offset: left to the object database
      const unsigned char* bytes = window(pack, i, at, std::min<std::uint64_t>(stop - at, kHeaderBytes));
      if (bytes == nullptr) continue;
      ++objects;
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(stop - at, kHeaderBytes));
      const EntryHeader h = entryHeader(bytes, n);
      if (h.type == kOfsDelta || h.type == kRefDelta) {
        if (auto base = deltaBase(pack, bytes, n, h.length, h.type, at))
          deltas.push_back(DeltaEntry{*base, static_cast<std::uint32_t>(i)});
        continue;
      }
      if (h.type != kCommitType) continue;
      commitOffsets.push_back(at);
      found = true;
      if (h.size > kMaxCommitBytes || stop - at > kMaxCommitBytes + kReadBytes) continue;
      const unsigned char* whole = window(pack, i, at, stop - at);
      if (whole == nullptr) continue;
      // The id lies somewhere in the index: fetched while the entry inflates.
      const unsigned char* idBytes = pack.index.idAt(pack.entries[i].position);
      __builtin_prefetch(idBytes);
      // A damaged entry is left to the object database, which says what is wrong.
      if (!inflateInto(z_, whole + h.length, static_cast<std::size_t>(stop - at - h.length),
                       static_cast<std::size_t>(h.size), out_))
        continue;
      git_oid id;
      std::memcpy(id.id, idBytes, kHash);
      visit(worker, id, std::string_view(out_.data(), out_.size()));
      ++commits;
    }
    return found;
  }

 private:
  // Where the entry before entry j ends: entry j's offset, or the range's end.
  std::uint64_t endOf(const OpenPack& pack, std::size_t j) const { return j < end_ ? pack.entries[j].offset : rangeEnd_; }

  // need bytes at pack offset `at`, read together with the entries after
  // entry i that fit in one read.
  const unsigned char* window(const OpenPack& pack, std::size_t i, std::uint64_t at, std::uint64_t need) {
    if (at >= start_ && at + need <= start_ + length_) return buffer_.data() + (at - start_);
    std::uint64_t until = at + need;
    // Whole entries that fit one read; a large entry alone is read only as far as needed.
    for (std::size_t j = i + 1; j <= end_; ++j) {
      const std::uint64_t next = endOf(pack, j);
      if (next <= at || next - at > kReadBytes) break;
      until = std::max(until, next);
    }
    const std::size_t length = static_cast<std::size_t>(until - at);
    if (buffer_.size() < length) buffer_.resize(length);
    if (!readExactly(pack.file->fd, buffer_.data(), length, at)) {
      length_ = 0;
      return nullptr;
    }
    start_ = at;
    length_ = length;
    return buffer_.data();
  }

  std::size_t end_ = 0;
  std::uint64_t rangeEnd_ = 0;

 public:
  std::vector<DeltaEntry> deltas;           // every delta entry scanned
  std::vector<std::uint64_t> commitOffsets;  // every commit stored whole

 private:
  z_stream z_{};
  bool ready_ = false;
  std::vector<unsigned char> buffer_;
  std::uint64_t start_ = 0, length_ = 0;
  std::string out_;
};

// The deltas whose chain ends at a commit stored whole. Once every bucket
// is sorted, so is the whole list of entries, and a base named by an
// offset lies before its delta: one pass in pack order settles every chain
// (a base named by id and stored later is not followed; the walk reads
// such a commit itself).
void resolveDeltaCommits(const OpenPack& pack, std::vector<DeltaEntry>& deltas, std::vector<std::uint64_t>& commitOffsets,
                         std::vector<git_oid>& out) {
  if (deltas.empty()) return;
  std::sort(deltas.begin(), deltas.end(), [](const DeltaEntry& a, const DeltaEntry& b) { return a.index < b.index; });
  std::unordered_set<std::uint64_t> commits(commitOffsets.begin(), commitOffsets.end());
  for (const DeltaEntry& d : deltas) {
    if (!commits.contains(d.baseOffset)) continue;
    const Entry& e = pack.entries[d.index];
    commits.insert(e.offset);
    git_oid id;
    std::memcpy(id.id, pack.index.idAt(e.position), kHash);
    out.push_back(id);
  }
}

// The entries of one pack, bucket by bucket in pack order, on several
// threads; each thread sorts the bucket it takes.
void scanPack(OpenPack& pack, unsigned workers, const PackedCommitVisitor& visit, PackScanCounts& counts,
              std::vector<git_oid>& deltaCommits) {
  const std::size_t chunks = pack.bucketEnd.size();
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> lastWithCommit{0};  // bucket index + 1
  std::atomic<std::uint64_t> objects{0}, commits{0};
  std::mutex merging;
  std::vector<DeltaEntry> deltas;
  std::vector<std::uint64_t> commitOffsets;
  auto share = [&](unsigned worker) {
    Reader reader;
    std::uint64_t o = 0, c = 0;
    for (;;) {
      if (callCancelled()) break;
      std::size_t chunk = next.fetch_add(1, std::memory_order_relaxed);
      if (chunk >= chunks || chunk > lastWithCommit.load(std::memory_order_relaxed) + kCommitFreeChunks) break;
      const std::size_t begin = pack.bucketStart[chunk], end = pack.bucketStart[chunk + 1];
      std::sort(pack.entries.begin() + static_cast<std::ptrdiff_t>(begin),
                pack.entries.begin() + static_cast<std::ptrdiff_t>(end),
                [](const Entry& a, const Entry& b) { return a.offset < b.offset; });
      if (reader.scan(pack, begin, end, pack.bucketEnd[chunk], worker, visit, o, c)) {
        std::size_t seen = lastWithCommit.load(std::memory_order_relaxed);
        while (seen < chunk + 1 && !lastWithCommit.compare_exchange_weak(seen, chunk + 1, std::memory_order_relaxed)) {
        }
      }
    }
    objects += o;
    commits += c;
    std::lock_guard guard(merging);
    deltas.insert(deltas.end(), reader.deltas.begin(), reader.deltas.end());
    commitOffsets.insert(commitOffsets.end(), reader.commitOffsets.begin(), reader.commitOffsets.end());
  };
  runShares(static_cast<unsigned>(std::min<std::size_t>(workers, chunks)), share);
  counts.objects += objects;
  counts.commits += commits;
  ++counts.packs;
  if (!callCancelled()) resolveDeltaCommits(pack, deltas, commitOffsets, deltaCommits);
}

}  // namespace

PackScanCounts scanPackedCommits(std::span<const fs::path> objectsDirs, unsigned workers,
                                 const PackedCommitVisitor& visit, std::vector<git_oid>& deltaCommits) {
  PackScanCounts counts;
  for (const fs::path& objects : objectsDirs) {
    for (const fs::path& idx : packIndexFiles(objects)) {
      if (callCancelled()) return counts;
      OpenPack pack;
      if (openPack(idx, pack)) scanPack(pack, std::max(workers, 1u), visit, counts, deltaCommits);
    }
  }
  return counts;
}

namespace {

// Tells readers apart in the threads' windows below, also a reader made
// where an ended one was.
std::atomic<std::uint64_t> readersMade{0};

// The bytes of a pack that a thread read last. Rows of a graph page lie
// next to each other in the pack (git writes commits newest first), so one
// read serves a few hundred of them instead of a read each.
constexpr std::size_t kWindowBytes = std::size_t{64} << 10;
// Reads this close to the one before are taken as a run.
constexpr std::uint64_t kNearBytes = std::uint64_t{256} << 10;
struct Window {
  std::uint64_t reader = 0;
  const void* pack = nullptr;
  std::uint64_t last = 0;  // where the last read outside the window was
  std::uint64_t start = 0;
  std::size_t length = 0;
  std::vector<unsigned char> bytes;
};

// n bytes at `at` of the pack (n at most the window's size, and within the
// pack's data), from the thread's window when it holds them. A read outside
// the window fills it only when it follows a read close by (a run of rows);
// reads scattered over the pack (the tips of many references) read just
// their own bytes.
bool readThroughWindow(std::uint64_t reader, const OpenPack& pack, unsigned char* out, std::size_t n,
                       std::uint64_t at) {
  thread_local Window window;
  const bool samePack = window.reader == reader && window.pack == &pack;
  if (samePack && at >= window.start && at - window.start + n <= window.length) {
    std::memcpy(out, window.bytes.data() + (at - window.start), n);
    return true;
  }
  const bool near = samePack && (at > window.last ? at - window.last : window.last - at) <= kNearBytes;
  // Packs written oldest first are read backwards: the window then ends
  // where the wanted bytes end.
  const bool backwards = near && at < window.last;
  window.reader = reader;
  window.pack = &pack;
  window.last = at;
  window.length = 0;
  if (!near) return readExactly(pack.file->fd, out, n, at);
  const std::uint64_t start = backwards && at + n > kWindowBytes ? at + n - kWindowBytes : at;
  window.bytes.resize(kWindowBytes);
  const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(kWindowBytes, pack.dataEnd - start));
  if (at + n > start + length || !readExactly(pack.file->fd, window.bytes.data(), length, start)) return false;
  window.start = start;
  window.length = length;
  std::memcpy(out, window.bytes.data() + (at - start), n);
  return true;
}

}  // namespace

struct PackedCommitReader::Packs {
  std::vector<std::unique_ptr<OpenPack>> packs;
  std::uint64_t id = ++readersMade;
};

PackedCommitReader::PackedCommitReader(std::span<const fs::path> objectsDirs) : packs_(std::make_unique<Packs>()) {
  for (const fs::path& objects : objectsDirs)
    for (const fs::path& idx : packIndexFiles(objects)) {
      auto pack = std::make_unique<OpenPack>();
      if (openFiles(idx, *pack)) packs_->packs.push_back(std::move(pack));
    }
}

PackedCommitReader::~PackedCommitReader() = default;

namespace {

// An inflater per thread, made once: setting one up costs as much as
// inflating a small commit.
struct ThreadInflater {
  z_stream z{};
  bool ready = inflateInit(&z) == Z_OK;
  ~ThreadInflater() {
    if (ready) inflateEnd(&z);
  }
};

}  // namespace

const unsigned char* PackedCommitReader::entry(const git_oid& id, unsigned char* buffer, std::size_t& n,
                                               std::uint64_t& at, const void*& where) const {
  for (const auto& pack : packs_->packs) {
    auto position = pack->index.positionOf(id);
    if (!position) continue;
    auto offset = pack->index.offsetAt(*position);
    if (!offset || *offset < kPackHeader || *offset >= pack->dataEnd) return nullptr;
    n = static_cast<std::size_t>(std::min<std::uint64_t>(n, pack->dataEnd - *offset));
    if (!readThroughWindow(packs_->id, *pack, buffer, n, *offset)) return nullptr;
    at = *offset;
    where = pack.get();
    return buffer;
  }
  return nullptr;
}

bool PackedCommitReader::isCommit(const git_oid& id) const {
  unsigned char first[kHeaderBytes];
  std::size_t n = sizeof first;
  std::uint64_t at = 0;
  const void* where = nullptr;
  return entry(id, first, n, at, where) != nullptr && entryHeader(first, n).type == kCommitType;
}

bool PackedCommitReader::read(const git_oid& id, std::string& out) const {
  // Most commits fit the first read; a larger one is read again whole.
  unsigned char first[512];
  std::size_t n = sizeof first;
  std::uint64_t at = 0;
  const void* where = nullptr;
  if (entry(id, first, n, at, where) == nullptr) return false;
  const EntryHeader h = entryHeader(first, std::min(n, kHeaderBytes));
  if (h.type != kCommitType || h.size > kMaxCommitBytes) return false;
  thread_local ThreadInflater inflater;
  if (!inflater.ready) return false;
  if (inflateInto(inflater.z, first + h.length, n - h.length, static_cast<std::size_t>(h.size), out)) return true;
  if (n < sizeof first) return false;
  // Deflate grows incompressible bytes by a few per 16 KiB block at most.
  const OpenPack& pack = *static_cast<const OpenPack*>(where);
  const std::uint64_t bound = std::min<std::uint64_t>(h.length + h.size + h.size / 1024 + 64, pack.dataEnd - at);
  std::vector<unsigned char> whole(static_cast<std::size_t>(bound));
  return readExactly(pack.file->fd, whole.data(), whole.size(), at) &&
         inflateInto(inflater.z, whole.data() + h.length, whole.size() - h.length, static_cast<std::size_t>(h.size), out);
}

}  // namespace engine
