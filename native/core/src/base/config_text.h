// Git's configuration file syntax, parsed into sections and keys as
// written. It lives in base because opening a repository already reads the
// configuration chain (to follow its includes, see repo_files.h) before any
// area is involved; the configuration area builds on it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.h"

namespace engine {

// One key line of a configuration file as written. The key is lower-cased
// like Git does; a key standing alone (a boolean written without "=") has no
// value. Bytes are kept as they are in the file.
struct ConfigFileEntry {
  std::string key;
  std::optional<std::string> value;
};

// One section header and the keys below it, in file order. The name is
// lower-cased; the subsection keeps its case, except in the legacy form
// [section.subsection], which Git lower-cases as a whole. Keys standing
// before any section header belong to a section with an empty name and no
// subsection.
struct ConfigFileSection {
  std::string name;
  std::optional<std::string> subsection;
  std::vector<ConfigFileEntry> entries;
};

using ConfigFileSections = std::vector<ConfigFileSection>;

// Parses text in Git's configuration syntax; include directives are not
// followed (they are ordinary sections here). Errors name the line.
Result<ConfigFileSections> parseConfigText(std::string_view text, std::string_view fileName);

}  // namespace engine
