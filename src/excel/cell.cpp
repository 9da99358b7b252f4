/*
 * Converts between a worksheet cell's text as stored and the forms the program works with:
 * numbers, strings with "_xHHHH_" escapes, and letter-and-digit cell references. read_number trims
 * the stored text and accepts only a whole decimal number; parse_number and number_text build on
 * it, and number_text writes the value back through format_number in plain positional notation.
 * encode_escapes writes what decode_escapes reads back as the same text. parse_reference and
 * column_name map references to 0-based positions and back, and no function keeps state.
 */
#include "excel/cell.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace ondrask::excel {

std::string format_number(double value) {
  // The shortest digits that read back come from the scientific form; they are then written out
  // in full, since fixed notation would give the double's exact binary value (1e23 as
  // 99999999999999991611392).
  char buffer[32];
  // Scientific form without a precision gives the shortest digits that read back, e.g. 8080.5 as
  // "8.0805e+03".
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  if (ec != std::errc{}) return "NaN";
  std::string_view scientific(buffer, static_cast<std::size_t>(end - buffer));
  auto e = scientific.find('e');
  if (e == std::string_view::npos) return std::string(scientific);  // inf or nan
  int exponent = 0;
  // from_chars takes no leading '+', so it is stepped over; a '-' exponent is read as written.
  std::from_chars(scientific.data() + e + (scientific[e + 1] == '+' ? 2 : 1), scientific.data() + scientific.size(),
                  exponent);
  std::string out;
  std::string_view mantissa = scientific.substr(0, e);
  if (mantissa.front() == '-') {
    out += '-';
    mantissa.remove_prefix(1);
  }
  std::string digits;
  for (char c : mantissa)
    if (c != '.') digits += c;
  // The point stands after digit number exponent + 1.
  const int point = exponent + 1;
  // 0.001 comes as "1e-03": point -2, so "0." is followed by two zeros and "1".
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else if (static_cast<std::size_t>(point) >= digits.size()) {
    out += digits;
    out.append(static_cast<std::size_t>(point) - digits.size(), '0');
  } else {
    out.append(digits, 0, static_cast<std::size_t>(point));
    out += '.';
    out.append(digits, static_cast<std::size_t>(point));
  }
  return out;
}

namespace {

std::string_view trimmed(std::string_view text) {
  auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

struct StoredNumber {
  double value = 0;
  std::errc error = std::errc::invalid_argument;  // result_out_of_range past a double's range
};

StoredNumber read_number(std::string_view stored) {
  stored = trimmed(stored);
  // from_chars rejects a leading '+', so " +3 " reads as 3.
  if (!stored.empty() && stored.front() == '+') stored.remove_prefix(1);
  double value = 0;
  auto [end, ec] = std::from_chars(stored.data(), stored.data() + stored.size(), value);
  // The whole trimmed text must be consumed: "3 px" or an empty text keeps the default
  // invalid_argument.
  if (stored.empty() || end != stored.data() + stored.size()) return {};
  if (ec == std::errc{} && !std::isfinite(value)) return {};  // "inf", "nan"
  // On overflow from_chars still consumes the match, so such a number arrives here with
  // result_out_of_range, which number_text keeps as text.
  return {value, ec};
}

}  // namespace

std::optional<double> parse_number(std::string_view stored) {
  auto number = read_number(stored);
  if (number.error != std::errc{}) return std::nullopt;
  return number.value;
}

std::optional<std::string> number_text(std::string_view stored) {
  auto number = read_number(stored);
  if (number.error == std::errc{}) return format_number(number.value);
  // The trimmed text as stored, a leading '+' included.
  if (number.error == std::errc::result_out_of_range) return std::string(trimmed(stored));
  return std::nullopt;
}

namespace {

// The code unit of an escape "_xHHHH_" at text[i], or nullopt when none starts there.
std::optional<std::uint16_t> escape_at(std::string_view text, std::size_t i) {
  // All seven characters are needed: "_x", four hex digits of either case, then "_".
  if (i + 7 > text.size() || text[i] != '_' || text[i + 1] != 'x' || text[i + 6] != '_') return std::nullopt;
  std::uint16_t unit = 0;
  for (std::size_t k = i + 2; k < i + 6; ++k) {
    char c = text[k];
    int digit = c >= '0' && c <= '9'   ? c - '0'
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                       : -1;
    if (digit < 0) return std::nullopt;
    unit = static_cast<std::uint16_t>(unit * 16 + digit);
  }
  return unit;
}

void append_utf8(std::string& out, std::uint32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

}  // namespace

std::string decode_escapes(std::string_view stored) {
  // Without "_x" no escape can start, so the text is copied as it is.
  if (stored.find("_x") == std::string_view::npos) return std::string(stored);
  std::string out;
  out.reserve(stored.size());
  for (std::size_t i = 0; i < stored.size();) {
    auto unit = escape_at(stored, i);
    if (!unit) {
      out += stored[i++];
      continue;
    }
    if (*unit >= 0xD800 && *unit < 0xDC00) {
      // A character beyond the basic plane: a high and a low surrogate, each escaped.
      auto low = escape_at(stored, i + 7);
      if (low && *low >= 0xDC00 && *low < 0xE000) {
        // "_xD83D__xDE00_" gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, and both escapes, 14
        // characters, are consumed.
        append_utf8(out, 0x10000 + ((std::uint32_t{*unit} - 0xD800) << 10) + (*low - 0xDC00));
        i += 14;
        continue;
      }
    }
    if (*unit >= 0xD800 && *unit < 0xE000) {
      // A lone surrogate is no character: the text is kept as stored.
      out.append(stored, i, 7);
    } else {
      append_utf8(out, *unit);
    }
    i += 7;
  }
  return out;
}

std::string encode_escapes(std::string_view text) {
  std::string out;
  std::size_t run = 0;  // start of the plain run not yet copied
  // Copies the plain run before `at`, appends the escape, and resumes the run after the `length`
  // escaped bytes.
  auto escape = [&](std::size_t at, std::size_t length, unsigned unit) {
    out.append(text, run, at - run);
    char escaped[8];
    std::snprintf(escaped, sizeof escaped, "_x%04X_", unit);
    out += escaped;
    run = at + length;
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    // A carriage return, for one, is written as "_x000D_".
    if (c < 0x20 && c != '\t' && c != '\n') {
      // XML cannot carry these, and a carriage return would come back as a line feed.
      escape(i, 1, c);
    } else if (c == 0xEF && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xBF &&
               (static_cast<unsigned char>(text[i + 2]) & 0xFE) == 0xBE) {
      // U+FFFE and U+FFFF: no XML characters either.
      escape(i, 3, 0xFFFE | (static_cast<unsigned char>(text[i + 2]) & 1));
      // Skips the two continuation bytes; the loop's increment passes the third.
      i += 2;
    } else if (c == '_' && escape_at(text, i)) {
      // A typed "_xHHHH_" keeps its underscore through the decoding.
      out.append(text, run, i - run);
      // The typed underscore stays in the run from i and closes the added escape: "_x0041_"
      // becomes "_x005F_x0041_", which decodes to "_" followed by "x0041_".
      out += "_x005F";
      run = i;
    }
  }
  // Nothing was escaped: the text is returned in one copy.
  if (out.empty() && run == 0) return std::string(text);
  out.append(text, run, text.size() - run);
  return out;
}

std::optional<CellPosition> parse_reference(std::string_view reference) {
  std::size_t i = 0;
  std::uint64_t column = 0;
  // At most four letters are read; any four-letter name is at least AAAA = 18279, past XFD =
  // 16384, and is rejected below.
  while (i < reference.size() && i < 4) {
    char c = reference[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c < 'A' || c > 'Z') break;
    column = column * 26 + static_cast<std::uint64_t>(c - 'A' + 1);
    ++i;
  }
  if (i == 0 || column > kMaxColumns) return std::nullopt;
  std::size_t digits_start = i;
  std::uint64_t row = 0;
  // Eight digits keep the row far inside 64 bits before the kMaxRows check, and any character
  // after the digits rejects the reference: "K12" gives column 11 and row 12, so {11, 10}.
  while (i < reference.size() && i - digits_start < 8) {
    char c = reference[i];
    if (c < '0' || c > '9') break;
    row = row * 10 + static_cast<std::uint64_t>(c - '0');
    ++i;
  }
  if (i == digits_start || i != reference.size() || row == 0 || row > kMaxRows) return std::nullopt;
  return CellPosition{static_cast<std::uint32_t>(row - 1), static_cast<std::uint32_t>(column - 1)};
}

std::string column_name(std::uint32_t column) {
  std::string name;
  // Letters count from 1, with no zero digit: column 27 gives n = 28 and 'B', then n = 1 and 'A',
  // so "AB".
  for (std::uint64_t n = std::uint64_t{column} + 1; n > 0; n = (n - 1) / 26)
    name.insert(name.begin(), static_cast<char>('A' + (n - 1) % 26));
  return name;
}

}  // namespace ondrask::excel
