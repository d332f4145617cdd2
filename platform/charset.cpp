#include "platform/charset.h"

#include <errno.h>
#include <iconv.h>
#include <langinfo.h>
#include <locale.h>

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "platform/cp437.h"
#include "platform/little_endian.h"

namespace platform {

namespace {

constexpr char ASCII_CODESET[] = "ANSI_X3.4-1968";
constexpr char UNICODE_FORM[] = "UTF-32LE";
constexpr size_t MAX_CHAR_BYTES = 8;

iconv_t descriptor_of(const IconvHandle& handle) {
  return static_cast<iconv_t>(handle.descriptor);
}

// "UTF-8", "utf8", "Utf_8" are all UTF-8.
bool names_utf8(std::string_view name) {
  std::string plain;
  for (char c : name) {
    if (c != '-' && c != '_')
      plain += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return plain == "utf8";
}

// The locale's name as the C library would pick it for LC_CTYPE.
std::string locale_name() {
  for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value != nullptr && *value != '\0') return value;
  }
  return "C";
}

// Converts `in` completely from the initial shift state; false on any
// failure (errno set).
bool convert(const IconvHandle& handle, std::string_view in, std::string* out) {
  iconv_t cd = descriptor_of(handle);
  if (cd == nullptr) {
    errno = EILSEQ;
    return false;
  }
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  char buffer[32];
  char* in_bytes = const_cast<char*>(in.data());
  size_t in_left = in.size();
  char* out_bytes = buffer;
  size_t out_left = sizeof buffer;
  if (iconv(cd, &in_bytes, &in_left, &out_bytes, &out_left) == static_cast<size_t>(-1)) {
    return false;
  }
  if (iconv(cd, nullptr, nullptr, &out_bytes, &out_left) == static_cast<size_t>(-1)) return false;
  out->assign(buffer, static_cast<size_t>(out_bytes - buffer));
  return true;
}

}  // namespace

IconvHandle::IconvHandle(const char* to, const char* from) {
  iconv_t cd = iconv_open(to, from);
  if (cd != reinterpret_cast<iconv_t>(-1)) descriptor = cd;
}

IconvHandle::~IconvHandle() {
  if (descriptor != nullptr) iconv_close(descriptor_of(*this));
}

IconvHandle::IconvHandle(IconvHandle&& other) noexcept : descriptor(other.descriptor) {
  other.descriptor = nullptr;
}

IconvHandle& IconvHandle::operator=(IconvHandle&& other) noexcept {
  if (this != &other) {
    if (descriptor != nullptr) iconv_close(descriptor_of(*this));
    descriptor = other.descriptor;
    other.descriptor = nullptr;
  }
  return *this;
}

std::string user_codeset() {
  // The codeset the locale's name gives ("de_DE.ISO-8859-1@euro": the part
  // between the dot and the modifier), empty when it names none.
  std::string name = locale_name();
  size_t dot = name.find('.');
  std::string named =
      dot == std::string::npos ? "" : name.substr(dot + 1, name.find('@', dot) - dot - 1);
  // A name that says UTF-8 is taken at its word: loading the locale (its
  // character table, the converters' cache, which stays mapped) only to be
  // told the same costs the start 0.1-0.2 ms and 50 KB.
  if (names_utf8(named)) return "UTF-8";
  locale_t user = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
  if (user != static_cast<locale_t>(0)) {
    const char* codeset = nl_langinfo_l(CODESET, user);
    std::string result = codeset != nullptr && *codeset != '\0' ? codeset : ASCII_CODESET;
    freelocale(user);
    return result;
  }
  // The locale is not installed: its name still says what the terminal
  // speaks.
  return named.empty() ? ASCII_CODESET : named;
}

Charset open_charset(const std::string& codeset) {
  Charset charset;
  charset.name = codeset;
  charset.utf8 = names_utf8(codeset);
  if (charset.utf8) return charset;
  charset.to_unicode = IconvHandle(UNICODE_FORM, codeset.c_str());
  charset.from_unicode = IconvHandle(codeset.c_str(), UNICODE_FORM);
  return charset;
}

int decode_char(const Charset& charset, std::string_view bytes, char32_t* c) {
  if (charset.utf8) return decode_utf8(bytes, c);
  if (bytes.empty()) return 0;
  if (static_cast<uint8_t>(bytes[0]) < 0x80 && descriptor_of(charset.to_unicode) == nullptr) {
    *c = static_cast<uint8_t>(bytes[0]);
    return 1;
  }
  // The shortest front that converts to exactly one character.
  for (size_t n = 1; n <= bytes.size() && n <= MAX_CHAR_BYTES; ++n) {
    std::string out;
    if (convert(charset.to_unicode, bytes.substr(0, n), &out)) {
      if (out.size() != 4) return -1;
      *c = static_cast<char32_t>(load_le32(reinterpret_cast<const uint8_t*>(out.data())));
      return static_cast<int>(n);
    }
    if (errno != EINVAL) return -1;
  }
  return bytes.size() < MAX_CHAR_BYTES ? 0 : -1;
}

std::string encode_char(const Charset& charset, char32_t c) {
  std::string out;
  if (charset.utf8) {
    append_utf8(out, c);
    return out;
  }
  if (descriptor_of(charset.from_unicode) == nullptr)
    return c < 0x80 ? std::string(1, char(c)) : "";
  uint8_t in[4];
  store_le32(in, static_cast<int32_t>(c));
  if (!convert(charset.from_unicode, std::string_view(reinterpret_cast<const char*>(in), 4), &out))
    return "";
  return out;
}

std::array<char, 256> single_byte_glyphs(const Charset& charset) {
  std::array<char, 256> glyphs{};
  for (int code = 0; code < 256; ++code) {
    std::string bytes = encode_char(charset, cp437_to_unicode(static_cast<uint8_t>(code)));
    if (bytes.size() != 1) continue;
    uint8_t b = static_cast<uint8_t>(bytes[0]);
    if ((b >= 0x20 && b < 0x7F) || b >= 0xA0) glyphs[code] = bytes[0];
  }
  return glyphs;
}

}  // namespace platform
