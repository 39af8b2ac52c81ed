// Object ids in JSON answers: their 40 lowercase hexadecimal digits, written
// straight from the binary id.
#pragma once

#include <git2.h>

#include <cstddef>

#include "base/json.h"

namespace engine::json {

template <>
struct WrittenAs<git_oid> {
  static void write(Writer& w, const git_oid& id) {
    static constexpr char kDigits[] = "0123456789abcdef";
    char hex[GIT_OID_HEXSZ];
    for (std::size_t i = 0; i < GIT_OID_RAWSZ; ++i) {
      hex[2 * i] = kDigits[id.id[i] >> 4];
      hex[2 * i + 1] = kDigits[id.id[i] & 0xf];
    }
    w.String(hex, GIT_OID_HEXSZ);
  }
};

}  // namespace engine::json
