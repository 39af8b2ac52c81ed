#include "history/date_queue.h"

#include <algorithm>
#include <string_view>

#include "history/commit_graph.h"

namespace engine {

namespace {

// Committer times in the commit-graph file are 34 bits wide.
constexpr std::int64_t kGraphTimeCeiling = (std::int64_t{1} << 34) - 1;

// The committer header as parseCommitBytes finds it (the first one), without
// parsing the rest: the walk needs only the time of most commits it queues.
std::optional<std::string_view> committerHeader(std::string_view bytes) {
  constexpr std::string_view key = "committer";
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    std::size_t eol = bytes.find('\n', pos);
    std::size_t end = eol == std::string_view::npos ? bytes.size() : eol;
    std::string_view line = bytes.substr(pos, end - pos);
    if (line.empty()) break;
    if (line.starts_with(key) && (line.size() == key.size() || line[key.size()] == ' '))
      return line.size() == key.size() ? std::string_view() : line.substr(key.size() + 1);
    pos = eol == std::string_view::npos ? bytes.size() : eol + 1;
  }
  return std::nullopt;
}

std::string_view objectBytes(const git::OdbObject& o) {
  return std::string_view(static_cast<const char*>(git_odb_object_data(o.get())), git_odb_object_size(o.get()));
}

}  // namespace

std::int64_t graphQueueTime(const CommitGraph& graph, std::uint32_t pos) {
  std::int64_t time = graph.commitTimeAt(pos);
  return time <= 0 || time >= kGraphTimeCeiling ? -1 : time;
}

void DateQueue::push(const git_oid& id, git::OdbObject raw) {
  if (!queued_.insert(id)) return;
  if (!raw && queueFromGraph(id)) return;
  // A missing commit, or another object, is left out; the walk goes on
  // around it.
  if (!raw && !(raw = readObject(id))) return;
  if (git_odb_object_type(raw.get()) != GIT_OBJECT_COMMIT) return;
  std::int64_t time;
  if (keepTrees_) {
    CommitObject c;
    if (!parseCommitBytes(objectBytes(raw), c)) return;
    *trees_.tryEmplace(id).first = c.tree;
    time = committerTimeOf(c);
  } else {
    time = lenientSignature(committerHeader(objectBytes(raw))).time;
  }
  place(id, std::move(raw), time);
}

std::optional<DateQueue::Taken> DateQueue::take() {
  if (heap_.empty()) return std::nullopt;
  std::pop_heap(heap_.begin(), heap_.end(), lower);
  std::uint32_t slot = heap_.back().slot;
  heap_.pop_back();
  freeSlots_.push_back(slot);
  return Taken{slots_[slot].id, std::move(slots_[slot].raw)};
}

std::optional<CommitObject> DateQueue::pop() {
  while (auto taken = take()) {
    auto c = commitOfObject(taken->id, taken->raw ? std::move(taken->raw) : readObject(taken->id));
    if (c) return c;
  }
  return std::nullopt;
}

// With the graph file, a queued commit waits unread: most of the frontier
// is never taken. Its time is the file's where the file holds it.
bool DateQueue::queueFromGraph(const git_oid& id) {
  if (graph_ == nullptr) return false;
  auto pos = graph_->find(id);
  if (!pos) return false;
  std::int64_t time = graphQueueTime(*graph_, *pos);
  if (time < 0) return false;
  if (keepTrees_) *trees_.tryEmplace(id).first = graph_->treeAt(*pos);
  place(id, nullptr, time);
  return true;
}

git::OdbObject DateQueue::readObject(const git_oid& id) {
  git_odb_object* read = nullptr;
  if (git_odb_read(&read, odb_, &id) < 0) {
    git_error_clear();
    return nullptr;
  }
  return git::OdbObject(read);
}

void DateQueue::place(const git_oid& id, git::OdbObject raw, std::int64_t time) {
  std::uint32_t slot;
  if (!freeSlots_.empty()) {
    slot = freeSlots_.back();
    freeSlots_.pop_back();
    slots_[slot] = Waiting{id, std::move(raw)};
  } else {
    slot = static_cast<std::uint32_t>(slots_.size());
    slots_.push_back(Waiting{id, std::move(raw)});
  }
  heap_.push_back(Queued{time, seq_++, slot});
  std::push_heap(heap_.begin(), heap_.end(), lower);
}

}  // namespace engine
