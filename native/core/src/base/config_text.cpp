#include "base/config_text.h"

namespace engine {

// ---------------------------------------------------------------------------
// Parsing Git's configuration syntax
//
// Follows Git's own reader character for character (config.c): CRLF is a
// newline, whitespace is space, tab, CR and LF, a value collapses nothing but
// drops leading and trailing unquoted whitespace, and the only escapes are
// \n \t \b \" \\ and a backslash before the newline.

namespace {

class ConfigParser {
 public:
  ConfigParser(std::string_view text, std::string_view fileName) : text_(text), fileName_(fileName) {}

  Result<ConfigFileSections> parse() {
    if (text_.starts_with("\xEF\xBB\xBF")) pos_ = 3;
    bool comment = false;
    for (;;) {
      int c = next();
      if (c == '\n') {
        if (eof_) return std::move(sections_);
        comment = false;
        continue;
      }
      if (comment || isSpace(c)) continue;
      if (c == '#' || c == ';') {
        comment = true;
        continue;
      }
      if (c == '[') {
        if (!sectionHeader()) return bad();
        continue;
      }
      if (!isAlpha(c) || !keyLine(c)) return bad();
    }
  }

 private:
  static bool isSpace(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
  static bool isAlpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
  static bool isKeyChar(int c) { return isAlpha(c) || (c >= '0' && c <= '9') || c == '-'; }
  static char lower(int c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c); }

  // The next character; CRLF reads as LF, and the end reads as LF with eof_ set.
  int next() {
    line_ = nextLine_;
    if (pos_ >= text_.size()) {
      eof_ = true;
      return '\n';
    }
    int c = static_cast<unsigned char>(text_[pos_++]);
    if (c == '\r' && pos_ < text_.size() && text_[pos_] == '\n') {
      ++pos_;
      c = '\n';
    }
    if (c == '\n') ++nextLine_;
    return c;
  }

  std::unexpected<EngineError> bad() const {
    return fail(ErrorKind::Git, "bad config line " + std::to_string(line_) + " in file " + std::string(fileName_));
  }

  ConfigFileSection& current() {
    if (sections_.empty()) sections_.emplace_back();  // keys before any header
    return sections_.back();
  }

  // After '[': "[name]", "[name.sub]" (legacy, all lower-cased) or
  // "[name "sub"]". The rest of the line is parsed as usual afterwards.
  bool sectionHeader() {
    std::string name;
    std::optional<std::string> quoted;
    for (;;) {
      int c = next();
      if (eof_) return false;
      if (c == ']') break;
      if (isSpace(c)) {
        quoted = quotedSubsection(c);
        if (!quoted) return false;
        break;
      }
      if (!isKeyChar(c) && c != '.') return false;
      name += lower(c);
    }
    if (name.empty() && !quoted) return false;

    ConfigFileSection section;
    std::size_t dot = name.find('.');
    section.name = name.substr(0, dot);
    if (dot != std::string::npos) section.subsection = name.substr(dot + 1);
    if (quoted) section.subsection = section.subsection ? *section.subsection + "." + *quoted : *quoted;
    sections_.push_back(std::move(section));
    return true;
  }

  std::optional<std::string> quotedSubsection(int c) {
    do {
      if (c == '\n') return std::nullopt;
      c = next();
    } while (isSpace(c));
    if (c != '"') return std::nullopt;
    std::string sub;
    for (;;) {
      c = next();
      if (c == '\n') return std::nullopt;
      if (c == '"') break;
      if (c == '\\') {
        c = next();
        if (c == '\n') return std::nullopt;
      }
      sub += static_cast<char>(c);
    }
    if (next() != ']') return std::nullopt;
    return sub;
  }

  // A key line starting with the letter c, up to and including its newline.
  bool keyLine(int c) {
    ConfigFileEntry entry;
    entry.key += lower(c);
    for (;;) {
      c = next();
      if (eof_ || !isKeyChar(c)) break;
      entry.key += lower(c);
    }
    while (c == ' ' || c == '\t') c = next();
    if (c != '\n') {
      if (c != '=') return false;
      entry.value = value();
      if (!entry.value) return false;
    }
    current().entries.push_back(std::move(entry));
    return true;
  }

  std::optional<std::string> value() {
    std::string out;
    bool quote = false, comment = false;
    std::size_t spaces = 0;
    for (;;) {
      int c = next();
      if (c == '\n') {
        if (quote) return std::nullopt;
        return out;
      }
      if (comment) continue;
      if (isSpace(c) && !quote) {
        if (!out.empty()) ++spaces;
        continue;
      }
      if (!quote && (c == ';' || c == '#')) {
        comment = true;
        continue;
      }
      out.append(spaces, ' ');
      spaces = 0;
      if (c == '\\') {
        c = next();
        switch (c) {
          case '\n': continue;
          case 't': c = '\t'; break;
          case 'b': c = '\b'; break;
          case 'n': c = '\n'; break;
          case '\\':
          case '"': break;
          default: return std::nullopt;
        }
        out += static_cast<char>(c);
        continue;
      }
      if (c == '"') {
        quote = !quote;
        continue;
      }
      out += static_cast<char>(c);
    }
  }

  std::string_view text_;
  std::string_view fileName_;
  std::size_t pos_ = 0;
  bool eof_ = false;
  int line_ = 1;
  int nextLine_ = 1;
  ConfigFileSections sections_;
};

}  // namespace

Result<ConfigFileSections> parseConfigText(std::string_view text, std::string_view fileName) {
  return ConfigParser(text, fileName).parse();
}

}  // namespace engine
