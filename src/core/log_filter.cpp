/*
 * Parses a comma-separated directive string into an ordered list of target and level pairs. For
 * each target it answers the level of the longest directive that covers it. A blank string gives
 * the info default, one malformed item rejects the whole string, and empty items between commas
 * are skipped.
 */
#include "core/log_filter.h"

#include <algorithm>
#include <cctype>

namespace ondrask::log {
namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

std::optional<spdlog::level::level_enum> parse_level(std::string_view text) {
  std::string lower;
  // Levels match without regard to case; "error" maps to spdlog's err, and names outside these six
  // are refused.
  for (char c : text) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower == "trace") return spdlog::level::trace;
  if (lower == "debug") return spdlog::level::debug;
  if (lower == "info") return spdlog::level::info;
  if (lower == "warn") return spdlog::level::warn;
  if (lower == "error") return spdlog::level::err;
  if (lower == "off") return spdlog::level::off;
  return std::nullopt;
}

// Targets may hold only letters, digits, '_', ':' and '-', so an empty target before '=' is
// refused.
bool valid_target(std::string_view target) {
  if (target.empty()) return false;
  return std::all_of(target.begin(), target.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == ':' || c == '-';
  });
}

// "a::b" covers "a::b" and "a::b::c", not "a::bc".
bool covers(std::string_view directive, std::string_view target) {
  if (!target.starts_with(directive)) return false;
  return target.size() == directive.size() || target.substr(directive.size()).starts_with("::");
}

}  // namespace

Filter Filter::info_default() {
  Filter f;
  f.directives_.push_back({"", spdlog::level::info});
  return f;
}

Filter Filter::off() { return Filter{}; }

std::optional<Filter> Filter::parse(std::string_view text) {
  // Only a wholly blank string gets the info default; "," parses to a filter with no directives,
  // which turns everything off.
  if (trim(text).empty()) return info_default();
  Filter f;
  while (true) {
    auto comma = text.find(',');
    auto item = trim(text.substr(0, comma));
    if (!item.empty()) {
      auto eq = item.find('=');
      if (eq == std::string_view::npos) {
        auto level = parse_level(item);
        if (!level) return std::nullopt;
        f.directives_.push_back({"", *level});
      } else {
        auto target = trim(item.substr(0, eq));
        auto level = parse_level(trim(item.substr(eq + 1)));
        if (!level || !valid_target(target)) return std::nullopt;
        f.directives_.push_back({std::string(target), *level});
      }
    }
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return f;
}

spdlog::level::level_enum Filter::level_for(std::string_view target) const {
  const Directive* best = nullptr;
  for (const auto& d : directives_) {
    // With "info,a=debug,a::b=warn", the target "a::b::c" is matched by all three and takes warn,
    // the longest; "a::x" takes debug.
    bool matches = d.target.empty() || covers(d.target, target);
    // Later directives of equal specificity win, as when a variable is extended by appending.
    if (matches && (!best || d.target.size() >= best->target.size())) best = &d;
  }
  // With no matching directive, not even a bare level, the target is off.
  return best ? best->level : spdlog::level::off;
}

bool Filter::enabled(std::string_view target, spdlog::level::level_enum level) const {
  auto threshold = level_for(target);
  // A threshold of off disables the target even though spdlog's off ranks above every level.
  return threshold != spdlog::level::off && level >= threshold;
}

}  // namespace ondrask::log
