#include "base/pack_commits.h"

#include <dirent.h>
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
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "base/cancel.h"
#include "base/files.h"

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
// Entries handed to a worker at a time, in pack order.
constexpr std::size_t kChunkEntries = 4096;
// This many chunks in a row without a commit end the scan of a pack: past
// the commits, git's packs hold trees and blobs only.
constexpr std::size_t kCommitFreeChunks = 8;
// Bytes read from the pack at a time.
constexpr std::size_t kReadBytes = std::size_t{1} << 20;
// Enough for any entry header (type, size, and no more: commits are never deltas here).
constexpr std::size_t kHeaderBytes = 16;

std::uint32_t be32(const unsigned char* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | std::uint32_t{p[3]};
}

bool readAt(int fd, unsigned char* out, std::size_t n, std::uint64_t at) {
  std::size_t done = 0;
  while (done < n) {
    ssize_t r = ::pread(fd, out + done, n - done, static_cast<off_t>(at + done));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    done += static_cast<std::size_t>(r);
  }
  return true;
}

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

 private:
  const unsigned char* data_ = nullptr;
  std::uint64_t size_ = 0;
  std::uint32_t count_ = 0;
};

struct Entry {
  std::uint64_t offset;
  std::uint32_t position;  // in the index
};

// One pack ready for scanning: its index, its file, and its entries in the
// order they are stored, so that entries are read sequentially and each
// one's end is the next one's start.
struct OpenPack {
  MappedIndex index;
  std::unique_ptr<FileDescriptor> file;
  std::uint64_t dataEnd = 0;  // where the trailing checksum starts
  std::vector<Entry> entries;
};

// A radix sort on the offsets, 16 bits a pass: a pack holds millions of
// entries, and a comparison sort of them costs more than the scan.
void sortByOffset(std::vector<Entry>& entries) {
  std::uint64_t largest = 0;
  for (const Entry& e : entries) largest = std::max(largest, e.offset);
  std::vector<Entry> other(entries.size());
  std::vector<std::uint32_t> counts(std::size_t{1} << 16);
  for (unsigned shift = 0; shift < 64 && (largest >> shift) != 0; shift += 16) {
    std::fill(counts.begin(), counts.end(), 0);
    for (const Entry& e : entries) ++counts[(e.offset >> shift) & 0xffff];
    std::uint32_t total = 0;
    for (std::uint32_t& c : counts) total += std::exchange(c, total);
    for (const Entry& e : entries) other[counts[(e.offset >> shift) & 0xffff]++] = e;
    entries.swap(other);
  }
}

bool openPack(const fs::path& idxFile, OpenPack& out) {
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
  // The pack the index describes: same object count, same checksum.
  unsigned char header[kPackHeader], trailer[kHash];
  if (!readAt(out.file->fd, header, sizeof header, 0) || !readAt(out.file->fd, trailer, sizeof trailer, size - kHash))
    return false;
  const std::uint32_t version = be32(header + 4);
  if (std::memcmp(header, "PACK", 4) != 0 || (version != 2 && version != 3) || be32(header + 8) != out.index.count() ||
      std::memcmp(trailer, out.index.packChecksum(), kHash) != 0)
    return false;
  out.dataEnd = size - kHash;
  out.entries.resize(out.index.count());
  for (std::uint32_t i = 0; i < out.index.count(); ++i) {
    auto offset = out.index.offsetAt(i);
    if (!offset || *offset < kPackHeader || *offset >= out.dataEnd) return false;
    out.entries[i] = Entry{*offset, i};
  }
  sortByOffset(out.entries);
  for (std::size_t i = 1; i < out.entries.size(); ++i)
    if (out.entries[i].offset == out.entries[i - 1].offset) return false;
  return true;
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

  // Scans entries [begin, end) of pack; true when a commit was among them.
  bool scan(const OpenPack& pack, std::size_t begin, std::size_t end, unsigned worker, const PackedCommitVisitor& visit,
            std::uint64_t& objects, std::uint64_t& commits) {
    bool found = false;
    for (std::size_t i = begin; i < end && ready_; ++i) {
      if ((i & 255) == 0 && callCancelled()) break;
      const std::uint64_t at = pack.entries[i].offset;
      const std::uint64_t stop = i + 1 < pack.entries.size() ? pack.entries[i + 1].offset : pack.dataEnd;
      const unsigned char* bytes = window(pack, i, end, at, std::min<std::uint64_t>(stop - at, kHeaderBytes));
      if (bytes == nullptr) continue;
      ++objects;
      std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(stop - at, kHeaderBytes)), used = 1;
      const int type = (bytes[0] >> 4) & 7;
      if (type != kCommitType) continue;
      found = true;
      std::uint64_t size = bytes[0] & 15;
      for (unsigned shift = 4; (bytes[used - 1] & 0x80) != 0; shift += 7) {
        if (used >= n || shift > 57) {
          size = kMaxCommitBytes + 1;
          break;
        }
        size |= std::uint64_t{bytes[used++] & 0x7fu} << shift;
      }
      if (size > kMaxCommitBytes || stop - at > kMaxCommitBytes + kReadBytes) continue;
      const unsigned char* whole = window(pack, i, end, at, stop - at);
      if (whole == nullptr) continue;
      if (!inflateEntry(whole + used, static_cast<std::size_t>(stop - at - used), static_cast<std::size_t>(size)))
        continue;  // left to the object database, which says what is wrong
      git_oid id;
      std::memcpy(id.id, pack.index.idAt(pack.entries[i].position), kHash);
      visit(worker, id, std::string_view(out_.data(), out_.size()));
      ++commits;
    }
    return found;
  }

 private:
  // need bytes at pack offset `at`, read together with the entries after
  // entry i (up to entry `end`) that fit in one read.
  const unsigned char* window(const OpenPack& pack, std::size_t i, std::size_t end, std::uint64_t at,
                              std::uint64_t need) {
    if (at >= start_ && at + need <= start_ + length_) return buffer_.data() + (at - start_);
    std::uint64_t until = at + need;
    const std::uint64_t chunkEnd = end < pack.entries.size() ? pack.entries[end].offset : pack.dataEnd;
    // Whole entries that fit one read; a large entry alone is read only as far as needed.
    for (std::size_t j = i + 1; j <= end; ++j) {
      const std::uint64_t next = j < pack.entries.size() ? pack.entries[j].offset : pack.dataEnd;
      if (next - at > kReadBytes) break;
      until = std::max(until, next);
      if (next >= chunkEnd) break;
    }
    const std::size_t length = static_cast<std::size_t>(until - at);
    if (buffer_.size() < length) buffer_.resize(length);
    if (!readAt(pack.file->fd, buffer_.data(), length, at)) {
      length_ = 0;
      return nullptr;
    }
    start_ = at;
    length_ = length;
    return buffer_.data();
  }

  bool inflateEntry(const unsigned char* in, std::size_t inSize, std::size_t size) {
    out_.resize(size);
    if (inflateReset(&z_) != Z_OK) return false;
    // One byte more room than claimed: an entry that inflates to more is not the commit its header says.
    unsigned char spare;
    z_.next_in = const_cast<unsigned char*>(in);
    z_.avail_in = static_cast<uInt>(std::min<std::size_t>(inSize, UINT32_MAX));
    z_.next_out = reinterpret_cast<unsigned char*>(out_.data());
    z_.avail_out = static_cast<uInt>(size);
    int rc = inflate(&z_, Z_FINISH);
    if (rc == Z_BUF_ERROR && z_.avail_out == 0) {
      z_.next_out = &spare;
      z_.avail_out = 1;
      rc = inflate(&z_, Z_FINISH);
    }
    return rc == Z_STREAM_END && z_.total_out == size;
  }

  z_stream z_{};
  bool ready_ = false;
  std::vector<unsigned char> buffer_;
  std::uint64_t start_ = 0, length_ = 0;
  std::string out_;
};

// The entries of one pack, chunk by chunk, on several threads.
void scanPack(const OpenPack& pack, unsigned workers, const PackedCommitVisitor& visit, PackScanCounts& counts) {
  const std::size_t chunks = (pack.entries.size() + kChunkEntries - 1) / kChunkEntries;
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> lastWithCommit{0};  // chunk index + 1
  std::atomic<std::uint64_t> objects{0}, commits{0};
  auto share = [&](unsigned worker) {
    Reader reader;
    std::uint64_t o = 0, c = 0;
    for (;;) {
      if (callCancelled()) break;
      std::size_t chunk = next.fetch_add(1, std::memory_order_relaxed);
      if (chunk >= chunks || chunk > lastWithCommit.load(std::memory_order_relaxed) + kCommitFreeChunks) break;
      std::size_t begin = chunk * kChunkEntries, end = std::min(begin + kChunkEntries, pack.entries.size());
      if (reader.scan(pack, begin, end, worker, visit, o, c)) {
        std::size_t seen = lastWithCommit.load(std::memory_order_relaxed);
        while (seen < chunk + 1 && !lastWithCommit.compare_exchange_weak(seen, chunk + 1, std::memory_order_relaxed)) {
        }
      }
    }
    objects += o;
    commits += c;
  };
  std::vector<std::thread> threads;
  for (unsigned w = 1; w < workers && w < chunks; ++w) {
    try {
      threads.emplace_back([&, w, token = currentCancelToken()] {
        CancelScope scope(token);
        share(w);
      });
    } catch (const std::system_error&) {
      break;  // the threads already made share the work
    }
  }
  share(0);
  for (std::thread& t : threads) t.join();
  counts.objects += objects;
  counts.commits += commits;
  ++counts.packs;
}

}  // namespace

PackScanCounts scanPackedCommits(std::span<const fs::path> objectsDirs, unsigned workers,
                                 const PackedCommitVisitor& visit) {
  PackScanCounts counts;
  for (const fs::path& objects : objectsDirs) {
    const fs::path packDir = objects / "pack";
    std::vector<fs::path> indexes;
    if (DIR* dir = ::opendir(packDir.c_str())) {
      while (dirent* e = ::readdir(dir)) {
        std::string_view name = e->d_name;
        if (name.ends_with(".idx") && name.front() != '.') indexes.push_back(packDir / name);
      }
      ::closedir(dir);
    }
    std::sort(indexes.begin(), indexes.end());
    for (const fs::path& idx : indexes) {
      if (callCancelled()) return counts;
      OpenPack pack;
      if (openPack(idx, pack)) scanPack(pack, std::max(workers, 1u), visit, counts);
    }
  }
  return counts;
}

}  // namespace engine
