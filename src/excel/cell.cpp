#include "excel/cell.h"

#include <charconv>
#include <cmath>

namespace ondrask::excel {

std::string format_number(double value) {
  // Fixed notation without a precision is the shortest round-trip form, written out in full.
  char buffer[400];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  if (ec != std::errc{}) return "NaN";
  return std::string(buffer, end);
}

std::optional<double> parse_number(std::string_view stored) {
  auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!stored.empty() && is_space(stored.front())) stored.remove_prefix(1);
  while (!stored.empty() && is_space(stored.back())) stored.remove_suffix(1);
  if (!stored.empty() && stored.front() == '+') stored.remove_prefix(1);
  double value = 0;
  auto [end, ec] = std::from_chars(stored.data(), stored.data() + stored.size(), value);
  if (ec != std::errc{} || end != stored.data() + stored.size() || stored.empty() || !std::isfinite(value))
    return std::nullopt;
  return value;
}

std::optional<CellPosition> parse_reference(std::string_view reference) {
  std::size_t i = 0;
  std::uint64_t column = 0;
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
  for (std::uint64_t n = std::uint64_t{column} + 1; n > 0; n = (n - 1) / 26)
    name.insert(name.begin(), static_cast<char>('A' + (n - 1) % 26));
  return name;
}

}  // namespace ondrask::excel
