#pragma once
// A worksheet cell as read from a workbook, already in its text form.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ondrask::excel {

struct Cell {
  enum class Kind : std::uint8_t { empty, text, number, boolean, error, date_text };
  Kind kind = Kind::empty;
  // The cell's text: a string as stored, a number in its shortest decimal form (as written when
  // it is past a double's range), "true"/"false", an ISO 8601 text (type "d") unchanged, or the
  // error code (#N/A, ...) of an error value. A number or boolean that is none ("NaN", "yes")
  // is a text cell of what is stored.
  std::string text;

  bool operator==(const Cell&) const = default;
};

// A cell that holds something, at its 0-based position.
struct SheetCell {
  std::uint32_t row;
  std::uint32_t column;
  Cell cell;
};

// A number in the shortest decimal form that reads back as the same double, never with an
// exponent and without a point for whole numbers: 8080, 8080.5, 0.1, 1 followed by 21 zeros.
std::string format_number(double value);

// Reads a stored number ("8080", "1.5E+21", " 3 "); nullopt when it is not one.
std::optional<double> parse_number(std::string_view stored);

// The text of a number cell: its shortest decimal form, or, for a number past the range of a
// double (the largest double as most writers round it, 1.797693134862316E+308, reads as
// infinity), its text as written. nullopt when it is no number.
std::optional<std::string> number_text(std::string_view stored);

// A worksheet string as stored in the package, with its "_xHHHH_" escapes (a UTF-16 code unit
// each: control characters such as "_x000D_", "_x005F_" for a literal underscore) turned back
// into the characters they stand for. An escape that names no character stays as it is.
std::string decode_escapes(std::string_view stored);

// The counterpart for writing: every character that XML cannot carry (control characters other
// than tab and line feed, U+FFFE, U+FFFF) becomes its "_xHHHH_" escape, and a typed "_xHHHH_"
// gets its underscore escaped as "_x005F_", so that decoding gives back the text unchanged. The
// text is UTF-8.
std::string encode_escapes(std::string_view text);

// A cell position: the 0-based row and column of a reference such as "K12".
struct CellPosition {
  std::uint32_t row;
  std::uint32_t column;
};

inline constexpr std::uint32_t kMaxRows = 1'048'576;
inline constexpr std::uint32_t kMaxColumns = 16'384;

// Reads a reference ("A1" .. "XFD1048576"); nullopt when it is malformed or out of the sheet.
std::optional<CellPosition> parse_reference(std::string_view reference);

// The column letters of a 0-based column: 0 → A, 26 → AA.
std::string column_name(std::uint32_t column);

}  // namespace ondrask::excel
