// Helpers shared by the fuzz targets: a scratch directory per process and a
// way to split one input into parts.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace engine::fuzz {

inline std::string_view asText(const std::uint8_t* data, std::size_t size) {
  return std::string_view(reinterpret_cast<const char*>(data), size);
}

// The input cut at every occurrence of separator, at most `most` parts (the
// last one keeps the rest).
inline std::vector<std::string_view> split(std::string_view text, char separator, std::size_t most) {
  std::vector<std::string_view> parts;
  while (parts.size() + 1 < most) {
    std::size_t at = text.find(separator);
    if (at == std::string_view::npos) break;
    parts.push_back(text.substr(0, at));
    text.remove_prefix(at + 1);
  }
  parts.push_back(text);
  return parts;
}

// A fresh directory under /tmp, removed when the process exits normally.
inline const std::filesystem::path& scratch() {
  static const std::filesystem::path dir = [] {
    char pattern[] = "/tmp/engine-fuzz-XXXXXX";
    const char* made = ::mkdtemp(pattern);
    std::filesystem::path p = made != nullptr ? made : "/tmp/engine-fuzz";
    std::atexit([] { std::error_code ec; std::filesystem::remove_all(scratch(), ec); });
    return p;
  }();
  return dir;
}

inline void writeFile(const std::filesystem::path& p, std::string_view bytes) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A repository with one commit in the scratch directory, made once.
inline std::string scratchRepository() {
  static const std::string path = [] {
    std::string p = (scratch() / "repo").string();
    std::string command = "git init -q " + p + " && cd " + p +
                          " && GIT_CONFIG_NOSYSTEM=1 HOME=" + p + " git -c user.name=f -c user.email=f@x commit -q"
                          " --allow-empty -m fuzz";
    if (std::system(command.c_str()) != 0) std::abort();
    return p;
  }();
  return path;
}

}  // namespace engine::fuzz
