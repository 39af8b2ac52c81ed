// The mailmap as git reads and applies it (gitmailmap(5)): the work tree's
// .mailmap, then mailmap.blob (HEAD:.mailmap by default in a bare
// repository), then mailmap.file, all into one table; e-mail keys and names
// compared ignoring ASCII case; a commit's identity mapped once.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "base/repository.h"

namespace engine {

class Mailmap {
 public:
  // Lines of a file as git reads them: pieces of at most 1,023 bytes, each
  // ending at its first NUL.
  void addFileText(std::string_view text);
  // A blob's lines: split at line feeds without a limit; a NUL ends the text.
  void addBlobText(std::string_view text);

  // The mapped (name, e-mail) of a commit's identity; views into the table
  // or into the arguments, valid while both live.
  std::pair<std::string_view, std::string_view> map(std::string_view name, std::string_view email) const;

  bool empty() const { return byEmail_.empty(); }

 private:
  struct Replacement {
    std::optional<std::string> name, email;
  };
  struct Entry {
    Replacement plain;
    std::map<std::string, Replacement> byName;  // keyed by the ASCII-lowercased old name
  };

  void addLine(std::string_view line);
  void add(std::optional<std::string_view> newName, std::string_view newEmail,
           std::optional<std::string_view> oldName, std::optional<std::string_view> oldEmail);

  std::unordered_map<std::string, Entry> byEmail_;  // keyed by the ASCII-lowercased e-mail
};

// The repository's mailmap from all of git's sources. A source that cannot
// be read is left out, as git leaves it out after a warning.
Mailmap loadMailmap(RepositoryView& view);

}  // namespace engine
