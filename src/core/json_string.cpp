/*
 * Writes JSON string literals by hand. Valid UTF-8 is scanned once: runs of plain bytes are copied
 * whole, and only quotes, backslashes and control bytes are escaped, plus DEL and every non-ASCII
 * character when ensure_ascii is set. Any other text falls back to nlohmann-json's dump, which
 * replaces the bad bytes.
 */
#include "core/json_string.h"

#include <nlohmann/json.hpp>

#include "core/utf8.h"

namespace ondrask::json {

namespace {

constexpr char kHex[] = "0123456789abcdef";

void append_unit(std::string& out, unsigned unit) {
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(unit >> shift) & 0xF];
}

// The character of the UTF-8 sequence that starts at `at`, which moves past it.
unsigned decode(std::string_view text, std::size_t& at) {
  auto lead = static_cast<unsigned char>(text[at]);
  // The lead byte sets the count of continuation bytes: E4 B8 AD gives extra 2, keeps 0x4, then
  // builds 0x138 and 0x4E2D. There is no bounds check; valid UTF-8 is the precondition.
  const int extra = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : 1;
  unsigned code = lead & (0x3F >> extra);
  for (int k = 1; k <= extra; ++k) code = (code << 6) | (static_cast<unsigned char>(text[at + k]) & 0x3F);
  at += extra;
  return code;
}

}  // namespace

void append_string(std::string& out, std::string_view text, bool ensure_ascii) {
  out += '"';
  std::size_t plain = 0;  // start of the run of characters that need no escape
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80 && ensure_ascii) {
      out.append(text.substr(plain, i - plain));
      const unsigned code = decode(text, i);
      if (code < 0x10000) {
        append_unit(out, code);
      } else {
        append_unit(out, 0xD800 + ((code - 0x10000) >> 10));
        append_unit(out, 0xDC00 + ((code - 0x10000) & 0x3FF));
      }
      plain = i + 1;
      continue;
    }
    const bool control = c < 0x20 || (ensure_ascii && c == 0x7F);
    if (!control && c != '"' && c != '\\') continue;
    out.append(text.substr(plain, i - plain));
    plain = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: out += "\\u00"; out += kHex[c >> 4]; out += kHex[c & 0xF];
    }
  }
  out.append(text.substr(plain));
  out += '"';
}

void append_any_string(std::string& out, std::string_view text, bool ensure_ascii) {
  if (valid_utf8(text)) return append_string(out, text, ensure_ascii);
  out += nlohmann::json(std::string(text)).dump(-1, ' ', ensure_ascii, nlohmann::json::error_handler_t::replace);
}

}  // namespace ondrask::json
