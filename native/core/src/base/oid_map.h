// A hash map keyed by object id, for walks that touch every commit once or
// twice: open addressing in one flat array, so an insert allocates nothing
// but the occasional doubling, and a lookup reads one cache line.
#pragma once

#include <git2.h>

#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

namespace engine {

template <class V>
class FlatOidMap {
 public:
  explicit FlatOidMap(std::size_t expected = 0) { rehash(capacityFor(expected)); }

  // The value of id, default-constructed when new; second is true then.
  std::pair<V*, bool> tryEmplace(const git_oid& id) {
    if ((size_ + 1) * 2 > slots_.size()) rehash(slots_.size() * 2);
    std::size_t i = probe(id);
    Slot& s = slots_[i];
    if (s.used) return {&s.value, false};
    s.used = true;
    s.key = id;
    s.value = V{};
    ++size_;
    return {&s.value, true};
  }

  V* find(const git_oid& id) {
    Slot& s = slots_[probe(id)];
    return s.used ? &s.value : nullptr;
  }
  const V* find(const git_oid& id) const { return const_cast<FlatOidMap*>(this)->find(id); }
  bool contains(const git_oid& id) const { return find(id) != nullptr; }
  // Inserts id; false when it was present.
  bool insert(const git_oid& id) { return tryEmplace(id).second; }
  std::size_t size() const { return size_; }

 private:
  struct Slot {
    git_oid key;
    bool used = false;
    V value{};
  };

  static std::size_t capacityFor(std::size_t expected) {
    std::size_t c = 16;
    while (c < expected * 2) c *= 2;
    return c;
  }

  static std::size_t hashOf(const git_oid& id) {
    std::uint64_t h;
    std::memcpy(&h, id.id, sizeof h);  // ids are uniformly distributed
    return static_cast<std::size_t>(h);
  }

  // The slot holding id, or the empty slot where it belongs.
  std::size_t probe(const git_oid& id) const {
    std::size_t mask = slots_.size() - 1;
    std::size_t i = hashOf(id) & mask;
    while (slots_[i].used && std::memcmp(slots_[i].key.id, id.id, GIT_OID_RAWSZ) != 0) i = (i + 1) & mask;
    return i;
  }

  void rehash(std::size_t capacity) {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(capacity, Slot{});
    size_ = 0;
    for (Slot& s : old) {
      if (!s.used) continue;
      Slot& d = slots_[probe(s.key)];
      d.used = true;
      d.key = s.key;
      d.value = std::move(s.value);
      ++size_;
    }
  }

  std::vector<Slot> slots_;
  std::size_t size_ = 0;
};

struct NoValue {};
using FlatOidSet = FlatOidMap<NoValue>;

}  // namespace engine
