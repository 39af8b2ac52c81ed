// Decoding by the labels of the WHATWG Encoding Standard. The label table is
// ours; the conversions are ICU's, apart from a few single-byte encodings that
// ICU lacks or that are common enough in commit headers to deserve a direct
// table (windows-1252 is what "iso-8859-1" and "latin1" mean on the web).

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/ucnv_err.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "base/encoding.h"

namespace engine {

namespace {

// How one WHATWG encoding is decoded here.
enum class Decoder : std::uint8_t {
  // Handed straight to lossyUtf8, the same path an unknown label takes.
  Utf8,
  // Latin-1, except that 0x80..0x9F come from kWindows1252High; the ascii, us-ascii and iso-8859-1
  // labels also resolve here.
  Windows1252,
  // Decoded through kIso8859_16High; no ICU converter name is used for it.
  Iso8859_16,
  // Bytes 0x80..0xFF map by arithmetic onto U+F780..U+F7FF; see decodeWithLabel.
  UserDefined,
  // Any non-empty input becomes a single replacement character, and empty input stays empty.
  Replacement,
  // Converted by the ICU converter named in Encoding::icuName.
  Icu,
};

// What a label resolves to; icuName is null for every decoder except Icu.
struct Encoding {
  Decoder decoder;
  const char* icuName;  // for Decoder::Icu: a canonical ICU converter name
};

// One row of kLabels; many labels share one Encoding value.
struct Label {
  std::string_view label;  // lower case
  Encoding encoding;
};

// The encodings decoded without ICU carry no converter name.
constexpr Encoding kUtf8{Decoder::Utf8, nullptr};
constexpr Encoding kWindows1252{Decoder::Windows1252, nullptr};
constexpr Encoding kIso8859_16{Decoder::Iso8859_16, nullptr};
constexpr Encoding kUserDefined{Decoder::UserDefined, nullptr};
constexpr Encoding kReplacement{Decoder::Replacement, nullptr};
// Builds an Icu Encoding at compile time so the label table below can stay constexpr.
constexpr Encoding icu(const char* name) { return Encoding{Decoder::Icu, name}; }

// Each name is passed verbatim to ucnv_open; the pointer itself, not its text, keys the per-thread
// converter cache, so each constant opens at most one cached converter per thread.
constexpr Encoding kIbm866 = icu("ibm-866_P100-1995");
constexpr Encoding kIso8859_2 = icu("ibm-912_P100-1995");
constexpr Encoding kIso8859_3 = icu("ibm-913_P100-2000");
constexpr Encoding kIso8859_4 = icu("ibm-914_P100-1995");
constexpr Encoding kIso8859_5 = icu("ibm-915_P100-1995");
constexpr Encoding kIso8859_6 = icu("ibm-1089_P100-1995");
constexpr Encoding kIso8859_7 = icu("ibm-9005_X110-2007");
constexpr Encoding kIso8859_8 = icu("ibm-5012_P100-1999");
constexpr Encoding kIso8859_10 = icu("iso-8859_10-1998");
constexpr Encoding kIso8859_13 = icu("ibm-921_P100-1995");
constexpr Encoding kIso8859_14 = icu("iso-8859_14-1998");
constexpr Encoding kIso8859_15 = icu("ibm-923_P100-1998");
constexpr Encoding kKoi8R = icu("ibm-878_P100-1996");
constexpr Encoding kKoi8U = icu("ibm-1168_P100-2002");
constexpr Encoding kMacintosh = icu("macos-0_2-10.2");
constexpr Encoding kWindows874 = icu("windows-874-2000");
constexpr Encoding kWindows1250 = icu("ibm-5346_P100-1998");
constexpr Encoding kWindows1251 = icu("ibm-5347_P100-1998");
constexpr Encoding kWindows1253 = icu("ibm-5349_P100-1998");
constexpr Encoding kWindows1254 = icu("ibm-5350_P100-1998");
constexpr Encoding kWindows1255 = icu("ibm-9447_P100-2002");
constexpr Encoding kWindows1256 = icu("ibm-9448_X100-2005");
constexpr Encoding kWindows1257 = icu("ibm-9449_P100-2002");
constexpr Encoding kWindows1258 = icu("ibm-5354_P100-1998");
constexpr Encoding kMacCyrillic = icu("macos-7_3-10.2");
// The WHATWG GBK decoder is the gb18030 decoder.
constexpr Encoding kGb18030 = icu("gb18030");
// WHATWG Big5 includes the HKSCS extensions.
constexpr Encoding kBig5 = icu("ibm-1375_P100-2008");
constexpr Encoding kEucJp = icu("euc-jp-2007");
constexpr Encoding kIso2022Jp = icu("ISO_2022,locale=ja,version=0");
// WHATWG Shift_JIS is Microsoft's windows-31j.
constexpr Encoding kShiftJis = icu("ibm-943_P15A-2003");
// WHATWG EUC-KR is Microsoft's windows-949 (a superset of EUC-KR).
constexpr Encoding kEucKr = icu("windows-949-2000");
constexpr Encoding kUtf16Be = icu("UTF-16BE");
constexpr Encoding kUtf16Le = icu("UTF-16LE");

// Lower-case labels, sorted for binary search.
constexpr Label kLabels[] = {
    {"866", kIbm866},
    {"ansi_x3.4-1968", kWindows1252},
    {"arabic", kIso8859_6},
    {"ascii", kWindows1252},
    {"asmo-708", kIso8859_6},
    {"big5", kBig5},
    {"big5-hkscs", kBig5},
    {"chinese", kGb18030},
    {"cn-big5", kBig5},
    {"cp1250", kWindows1250},
    {"cp1251", kWindows1251},
    {"cp1252", kWindows1252},
    {"cp1253", kWindows1253},
    {"cp1254", kWindows1254},
    {"cp1255", kWindows1255},
    {"cp1256", kWindows1256},
    {"cp1257", kWindows1257},
    {"cp1258", kWindows1258},
    {"cp819", kWindows1252},
    {"cp866", kIbm866},
    {"csbig5", kBig5},
    {"cseuckr", kEucKr},
    {"cseucpkdfmtjapanese", kEucJp},
    {"csgb2312", kGb18030},
    {"csibm866", kIbm866},
    {"csiso2022jp", kIso2022Jp},
    {"csiso2022kr", kReplacement},
    {"csiso58gb231280", kGb18030},
    {"csiso88596e", kIso8859_6},
    {"csiso88596i", kIso8859_6},
    {"csiso88598e", kIso8859_8},
    {"csiso88598i", kIso8859_8},
    {"csisolatin1", kWindows1252},
    {"csisolatin2", kIso8859_2},
    {"csisolatin3", kIso8859_3},
    {"csisolatin4", kIso8859_4},
    {"csisolatin5", kWindows1254},
    {"csisolatin6", kIso8859_10},
    {"csisolatin9", kIso8859_15},
    {"csisolatinarabic", kIso8859_6},
    {"csisolatincyrillic", kIso8859_5},
    {"csisolatingreek", kIso8859_7},
    {"csisolatinhebrew", kIso8859_8},
    {"cskoi8r", kKoi8R},
    {"csksc56011987", kEucKr},
    {"csmacintosh", kMacintosh},
    {"csshiftjis", kShiftJis},
    {"csunicode", kUtf16Le},
    {"cyrillic", kIso8859_5},
    {"dos-874", kWindows874},
    {"ecma-114", kIso8859_6},
    {"ecma-118", kIso8859_7},
    {"elot_928", kIso8859_7},
    {"euc-jp", kEucJp},
    {"euc-kr", kEucKr},
    {"gb18030", kGb18030},
    {"gb2312", kGb18030},
    {"gb_2312", kGb18030},
    {"gb_2312-80", kGb18030},
    {"gbk", kGb18030},
    {"greek", kIso8859_7},
    {"greek8", kIso8859_7},
    {"hebrew", kIso8859_8},
    {"hz-gb-2312", kReplacement},
    {"ibm819", kWindows1252},
    {"ibm866", kIbm866},
    {"iso-10646-ucs-2", kUtf16Le},
    {"iso-2022-cn", kReplacement},
    {"iso-2022-cn-ext", kReplacement},
    {"iso-2022-jp", kIso2022Jp},
    {"iso-2022-kr", kReplacement},
    {"iso-8859-1", kWindows1252},
    {"iso-8859-10", kIso8859_10},
    {"iso-8859-11", kWindows874},
    {"iso-8859-13", kIso8859_13},
    {"iso-8859-14", kIso8859_14},
    {"iso-8859-15", kIso8859_15},
    {"iso-8859-16", kIso8859_16},
    {"iso-8859-2", kIso8859_2},
    {"iso-8859-3", kIso8859_3},
    {"iso-8859-4", kIso8859_4},
    {"iso-8859-5", kIso8859_5},
    {"iso-8859-6", kIso8859_6},
    {"iso-8859-6-e", kIso8859_6},
    {"iso-8859-6-i", kIso8859_6},
    {"iso-8859-7", kIso8859_7},
    {"iso-8859-8", kIso8859_8},
    {"iso-8859-8-e", kIso8859_8},
    {"iso-8859-8-i", kIso8859_8},
    {"iso-8859-9", kWindows1254},
    {"iso-ir-100", kWindows1252},
    {"iso-ir-101", kIso8859_2},
    {"iso-ir-109", kIso8859_3},
    {"iso-ir-110", kIso8859_4},
    {"iso-ir-126", kIso8859_7},
    {"iso-ir-127", kIso8859_6},
    {"iso-ir-138", kIso8859_8},
    {"iso-ir-144", kIso8859_5},
    {"iso-ir-148", kWindows1254},
    {"iso-ir-149", kEucKr},
    {"iso-ir-157", kIso8859_10},
    {"iso-ir-58", kGb18030},
    {"iso8859-1", kWindows1252},
    {"iso8859-10", kIso8859_10},
    {"iso8859-11", kWindows874},
    {"iso8859-13", kIso8859_13},
    {"iso8859-14", kIso8859_14},
    {"iso8859-15", kIso8859_15},
    {"iso8859-2", kIso8859_2},
    {"iso8859-3", kIso8859_3},
    {"iso8859-4", kIso8859_4},
    {"iso8859-5", kIso8859_5},
    {"iso8859-6", kIso8859_6},
    {"iso8859-7", kIso8859_7},
    {"iso8859-8", kIso8859_8},
    {"iso8859-9", kWindows1254},
    {"iso88591", kWindows1252},
    {"iso885910", kIso8859_10},
    {"iso885911", kWindows874},
    {"iso885913", kIso8859_13},
    {"iso885914", kIso8859_14},
    {"iso885915", kIso8859_15},
    {"iso88592", kIso8859_2},
    {"iso88593", kIso8859_3},
    {"iso88594", kIso8859_4},
    {"iso88595", kIso8859_5},
    {"iso88596", kIso8859_6},
    {"iso88597", kIso8859_7},
    {"iso88598", kIso8859_8},
    {"iso88599", kWindows1254},
    {"iso_8859-1", kWindows1252},
    {"iso_8859-15", kIso8859_15},
    {"iso_8859-1:1987", kWindows1252},
    {"iso_8859-2", kIso8859_2},
    {"iso_8859-2:1987", kIso8859_2},
    {"iso_8859-3", kIso8859_3},
    {"iso_8859-3:1988", kIso8859_3},
    {"iso_8859-4", kIso8859_4},
    {"iso_8859-4:1988", kIso8859_4},
    {"iso_8859-5", kIso8859_5},
    {"iso_8859-5:1988", kIso8859_5},
    {"iso_8859-6", kIso8859_6},
    {"iso_8859-6:1987", kIso8859_6},
    {"iso_8859-7", kIso8859_7},
    {"iso_8859-7:1987", kIso8859_7},
    {"iso_8859-8", kIso8859_8},
    {"iso_8859-8:1988", kIso8859_8},
    {"iso_8859-9", kWindows1254},
    {"iso_8859-9:1989", kWindows1254},
    {"koi", kKoi8R},
    {"koi8", kKoi8R},
    {"koi8-r", kKoi8R},
    {"koi8-ru", kKoi8U},
    {"koi8-u", kKoi8U},
    {"koi8_r", kKoi8R},
    {"korean", kEucKr},
    {"ks_c_5601-1987", kEucKr},
    {"ks_c_5601-1989", kEucKr},
    {"ksc5601", kEucKr},
    {"ksc_5601", kEucKr},
    {"l1", kWindows1252},
    {"l2", kIso8859_2},
    {"l3", kIso8859_3},
    {"l4", kIso8859_4},
    {"l5", kWindows1254},
    {"l6", kIso8859_10},
    {"l9", kIso8859_15},
    {"latin1", kWindows1252},
    {"latin2", kIso8859_2},
    {"latin3", kIso8859_3},
    {"latin4", kIso8859_4},
    {"latin5", kWindows1254},
    {"latin6", kIso8859_10},
    {"logical", kIso8859_8},
    {"mac", kMacintosh},
    {"macintosh", kMacintosh},
    {"ms932", kShiftJis},
    {"ms_kanji", kShiftJis},
    {"replacement", kReplacement},
    {"shift-jis", kShiftJis},
    {"shift_jis", kShiftJis},
    {"sjis", kShiftJis},
    {"sun_eu_greek", kIso8859_7},
    {"tis-620", kWindows874},
    {"ucs-2", kUtf16Le},
    {"unicode", kUtf16Le},
    {"unicode-1-1-utf-8", kUtf8},
    {"unicode11utf8", kUtf8},
    {"unicode20utf8", kUtf8},
    {"unicodefeff", kUtf16Le},
    {"unicodefffe", kUtf16Be},
    {"us-ascii", kWindows1252},
    {"utf-16", kUtf16Le},
    {"utf-16be", kUtf16Be},
    {"utf-16le", kUtf16Le},
    {"utf-8", kUtf8},
    {"utf8", kUtf8},
    {"visual", kIso8859_8},
    {"windows-1250", kWindows1250},
    {"windows-1251", kWindows1251},
    {"windows-1252", kWindows1252},
    {"windows-1253", kWindows1253},
    {"windows-1254", kWindows1254},
    {"windows-1255", kWindows1255},
    {"windows-1256", kWindows1256},
    {"windows-1257", kWindows1257},
    {"windows-1258", kWindows1258},
    {"windows-31j", kShiftJis},
    {"windows-874", kWindows874},
    {"windows-949", kEucKr},
    {"x-cp1250", kWindows1250},
    {"x-cp1251", kWindows1251},
    {"x-cp1252", kWindows1252},
    {"x-cp1253", kWindows1253},
    {"x-cp1254", kWindows1254},
    {"x-cp1255", kWindows1255},
    {"x-cp1256", kWindows1256},
    {"x-cp1257", kWindows1257},
    {"x-cp1258", kWindows1258},
    {"x-euc-jp", kEucJp},
    {"x-gbk", kGb18030},
    {"x-mac-cyrillic", kMacCyrillic},
    {"x-mac-roman", kMacintosh},
    {"x-mac-ukrainian", kMacCyrillic},
    {"x-sjis", kShiftJis},
    {"x-unicode20utf8", kUtf8},
    {"x-user-defined", kUserDefined},
    {"x-x-big5", kBig5},
};

// findLabel's lower_bound compares with the same operator<, so a row added out of order fails the
// build instead of becoming unfindable.
static_assert(std::is_sorted(std::begin(kLabels), std::end(kLabels),
                             [](const Label& a, const Label& b) { return a.label < b.label; }));

// 0x80..0x9F of windows-1252; the rest of the byte range is Latin-1.
constexpr std::array<std::uint16_t, 32> kWindows1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// 0xA0..0xFF of ISO-8859-16 (ICU ships no converter for it).
constexpr std::array<std::uint16_t, 96> kIso8859_16High = {
    0x00A0, 0x0104, 0x0105, 0x0141, 0x20AC, 0x201E, 0x0160, 0x00A7, 0x0161, 0x00A9, 0x0218, 0x00AB,
    0x0179, 0x00AD, 0x017A, 0x017B, 0x00B0, 0x00B1, 0x010C, 0x0142, 0x017D, 0x201D, 0x00B6, 0x00B7,
    0x017E, 0x010D, 0x0219, 0x00BB, 0x0152, 0x0153, 0x0178, 0x017C, 0x00C0, 0x00C1, 0x00C2, 0x0102,
    0x00C4, 0x0106, 0x00C6, 0x00C7, 0x00C8, 0x00C9, 0x00CA, 0x00CB, 0x00CC, 0x00CD, 0x00CE, 0x00CF,
    0x0110, 0x0143, 0x00D2, 0x00D3, 0x00D4, 0x0150, 0x00D6, 0x015A, 0x0170, 0x00D9, 0x00DA, 0x00DB,
    0x00DC, 0x0118, 0x021A, 0x00DF, 0x00E0, 0x00E1, 0x00E2, 0x0103, 0x00E4, 0x0107, 0x00E6, 0x00E7,
    0x00E8, 0x00E9, 0x00EA, 0x00EB, 0x00EC, 0x00ED, 0x00EE, 0x00EF, 0x0111, 0x0144, 0x00F2, 0x00F3,
    0x00F4, 0x0151, 0x00F6, 0x015B, 0x0171, 0x00F9, 0x00FA, 0x00FB, 0x00FC, 0x0119, 0x021B, 0x00FF,
};

// The UTF-8 form of U+FFFD, returned whole by the Replacement decoder.
constexpr std::string_view kReplacementChar = "\xEF\xBF\xBD";

// Writes one code point as UTF-8 in one to three bytes, so cp must be below 0x10000; every map in
// this file stays within that, with 0xF7FF for x-user-defined and 16-bit table entries otherwise.
// Example: 0xE9 gives 0xC0|3 = 0xC3, then 0x80|0x29 = 0xA9.
void appendUtf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Decodes an encoding in which each byte is one code point: map receives the byte as 0..255 and
// returns the code point that appendUtf8 writes.
template <class Map>
std::string decodeSingleByte(std::string_view bytes, Map map) {
  std::string out;
  // Leaves room for half the bytes to need two output bytes; a longer result just reallocates.
  out.reserve(bytes.size() + bytes.size() / 2);
  for (char c : bytes) appendUtf8(out, map(static_cast<unsigned char>(c)));
  return out;
}

// Space, tab, line feed, form feed and carriage return; vertical tab is not trimmed.
bool isAsciiWhitespace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// Trims those characters from both ends and lower-cases ASCII letters only, so bytes above 0x7F
// are compared as given. Example: " Latin1\n" becomes "latin1".
std::string normaliseLabel(std::string_view label) {
  // b and e close in from both ends; an all-whitespace label ends with b == e and yields an empty
  // key, which matches no row.
  std::size_t b = 0, e = label.size();
  while (b < e && isAsciiWhitespace(label[b])) ++b;
  while (e > b && isAsciiWhitespace(label[e - 1])) --e;
  std::string out(label.substr(b, e - b));
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Returns a pointer into the static kLabels table, valid for the program's life, or null when the
// normalised label is not listed.
const Encoding* findLabel(std::string_view label) {
  std::string key = normaliseLabel(label);
  // lower_bound finds the first row not less than the key; the lambda compares a row's label
  // against the std::string key.
  auto it = std::lower_bound(std::begin(kLabels), std::end(kLabels), key,
                             [](const Label& l, const std::string& k) { return l.label < k; });
  // lower_bound alone gives only the insertion point, so an exact match is checked: "utf" lands on
  // "utf-16" and is rejected.
  if (it == std::end(kLabels) || it->label != key) return nullptr;
  return &it->encoding;
}

// Every malformed sequence becomes U+FFFD. ICU's own substitute callback
// writes U+001A for some single-byte converters, so this one is ours.
void substituteReplacementChar(const void*, UConverterToUnicodeArgs* args, const char*, int32_t,
                               UConverterCallbackReason reason, UErrorCode* err) {
  // ICU also calls this for housekeeping (reset, close, clone), which follow UCNV_IRREGULAR in its
  // enumeration; those calls carry no bad input and must write nothing.
  if (reason > UCNV_IRREGULAR) return;
  static const UChar kFffd = 0xFFFD;
  *err = U_ZERO_ERROR;
  // Clearing err first lets the conversion continue past the bad sequence; each unassigned,
  // illegal or irregular callback writes one U+FFFD.
  ucnv_cbToUWriteUChars(args, &kFffd, 1, 0, err);
}

// Deleter that closes a converter when its unique_ptr dies: on a failed setup below, or when a
// thread exits and its cache is destroyed.
struct ConverterClose {
  void operator()(UConverter* c) const noexcept { ucnv_close(c); }
};
using Converter = std::unique_ptr<UConverter, ConverterClose>;

// ICU converters are not thread-safe; each thread keeps its own, opened on
// first use, so walks over many commits in one legacy encoding do not reopen
// one per string.
UConverter* threadConverter(const char* name) {
  // Linear cache keyed by name pointer; it grows by one for each distinct name a thread converts
  // successfully and lives until that thread ends.
  thread_local std::vector<std::pair<const char*, Converter>> cache;
  for (auto& [n, c] : cache)
    if (n == name) {
      // A converter kept from an earlier call may still hold shift state or a partial sequence;
      // resetting starts each string fresh.
      ucnv_reset(c.get());
      return c.get();
    }
  UErrorCode err = U_ZERO_ERROR;
  Converter conv(ucnv_open(name, &err));
  // A null result makes decodeIcu fall back to lossyUtf8; nothing is cached, so the next call
  // tries to open the converter again.
  if (U_FAILURE(err) || !conv) return nullptr;
  err = U_ZERO_ERROR;
  // Installs the U+FFFD substitution above in place of ICU's default to-Unicode callback.
  ucnv_setToUCallBack(conv.get(), substituteReplacementChar, nullptr, nullptr, nullptr, &err);
  // conv is closed by its deleter on this return, and again nothing is cached.
  if (U_FAILURE(err)) return nullptr;
  cache.emplace_back(name, std::move(conv));
  return cache.back().second.get();
}

// Converts bytes to UTF-16 with ICU, then UTF-16 to UTF-8; a failure at either stage returns
// lossyUtf8 of the whole input, never partial text.
std::string decodeIcu(const char* name, std::string_view bytes) {
  UConverter* conv = threadConverter(name);
  if (conv == nullptr) return lossyUtf8(bytes);
  std::u16string utf16;
  // Fixed output chunk; a long input fills it several times, and each pass appends what it
  // produced.
  std::array<UChar, 1024> chunk;
  const char* src = bytes.data();
  const char* srcEnd = bytes.data() + bytes.size();
  for (;;) {
    UChar* target = chunk.data();
    UErrorCode err = U_ZERO_ERROR;
    // flush is true because bytes is the whole input, so a truncated sequence at the end goes to
    // the callback instead of being held back for more. src advances across calls, so a rerun
    // after overflow resumes where it stopped.
    ucnv_toUnicode(conv, &target, chunk.data() + chunk.size(), &src, srcEnd, nullptr, true, &err);
    utf16.append(chunk.data(), static_cast<std::size_t>(target - chunk.data()));
    // Overflow only means the chunk is full; err is reset at the top of the loop, and the loop
    // runs again.
    if (err == U_BUFFER_OVERFLOW_ERROR) continue;
    if (U_FAILURE(err)) return lossyUtf8(bytes);
    break;
  }
  std::string out;
  // Three UTF-8 bytes per UTF-16 unit is always enough: a unit in the basic plane needs at most
  // three, and a surrogate pair needs four for its two units.
  out.resize(utf16.size() * 3);
  int32_t written = 0;
  UErrorCode err = U_ZERO_ERROR;
  // Unpaired surrogates become U+FFFD instead of failing the call; written receives the number of
  // bytes actually produced.
  u_strToUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &written, utf16.data(),
                     static_cast<int32_t>(utf16.size()), 0xFFFD, nullptr, &err);
  if (U_FAILURE(err)) return lossyUtf8(bytes);
  // Shrinks to the real length. Example: two UTF-16 units reserve 6 bytes; if both are ASCII,
  // written is 2.
  out.resize(static_cast<std::size_t>(written));
  return out;
}

}  // namespace

// Resolves the label once, then dispatches on its Decoder; UTF-8 and unknown labels share the
// lossyUtf8 path.
std::string decodeWithLabel(std::string_view label, std::string_view bytes) {
  const Encoding* encoding = findLabel(label);
  if (encoding == nullptr) return lossyUtf8(bytes);
  switch (encoding->decoder) {
    case Decoder::Utf8:
      return lossyUtf8(bytes);
    case Decoder::Windows1252:
      return decodeSingleByte(bytes, [](unsigned char b) -> std::uint32_t {
        // Only 0x80..0x9F differ from Latin-1. Example: byte 0x85 reads kWindows1252High[5], while
        // 0xE9 stays 0xE9.
        return b >= 0x80 && b < 0xA0 ? kWindows1252High[b - 0x80] : b;
      });
    case Decoder::Iso8859_16:
      return decodeSingleByte(bytes, [](unsigned char b) -> std::uint32_t {
        // Bytes below 0xA0 are their own code points; from 0xA0 the table is indexed from zero, so
        // 0xA4 reads entry 4.
        return b >= 0xA0 ? kIso8859_16High[b - 0xA0] : b;
      });
    case Decoder::UserDefined:
      return decodeSingleByte(bytes, [](unsigned char b) -> std::uint32_t {
        // ASCII passes through unchanged; the rest is offset, so 0x80 gives 0xF780 and 0xFF gives
        // 0xF7FF.
        return b < 0x80 ? b : 0xF780u + (b - 0x80u);
      });
    case Decoder::Replacement:
      // The replacement encoding stands for encodings that are unsafe to
      // decode: any input at all is one U+FFFD.
      return bytes.empty() ? std::string() : std::string(kReplacementChar);
    case Decoder::Icu:
      // Every Icu constant here is built by icu() from a literal name, so icuName is never null on
      // this path.
      return decodeIcu(encoding->icuName, bytes);
  }
  // Reached only if decoder holds a value outside the enumerators, since the switch covers each of
  // them.
  return lossyUtf8(bytes);
}

}  // namespace engine
