/*
 * Both generations and the last-long-page record sit under one mutex. find copies rows out, and a
 * row found only in the older generation is kept again in the newer one.
 */
#include "history/row_cache.h"

namespace engine {

std::vector<RowCache::Row> RowCache::find(std::span<const git_oid> ids) {
  std::vector<Row> out(ids.size());
  std::lock_guard guard(lock_);
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (const Row* row = newer_.find(ids[i])) {
      out[i] = *row;
    } else if (const Row* old = older_.find(ids[i]); old && *old) {
      out[i] = *old;
      keepLocked(out[i]);
    }
  }
  return out;
}

void RowCache::keep(std::span<const Row> rows) {
  std::lock_guard guard(lock_);
  for (const Row& row : rows)
    if (row) keepLocked(row);
}

bool RowCache::askedAgain(const git_oid& first, const git_oid& last, std::size_t count) {
  std::lock_guard guard(lock_);
  // The record is replaced whatever the answer, so only the immediately preceding call is
  // compared.
  const bool again =
      count == lastCount_ && git_oid_equal(&first, &lastFirst_) && git_oid_equal(&last, &lastLast_);
  lastFirst_ = first;
  lastLast_ = last;
  lastCount_ = count;
  return again;
}

void RowCache::keepLocked(const Row& row) {
  // Reaching kGenerationRows moves the newer map to older and drops the previous older one, so at
  // most two generations are held.
  if (newer_.size() >= kGenerationRows) {
    older_ = std::move(newer_);
    newer_ = FlatOidMap<Row>();
  }
  *newer_.tryEmplace(row->hash.id).first = row;
}

std::shared_ptr<RowCache> rowCacheOf(RepositoryEntry& entry) { return entry.state<RowCache>(EntrySlot::GraphRows); }

}  // namespace engine
