#pragma once
// The log filter: comma-separated directives, each a level ("warn") or a target and a level
// ("ondrask_lib::browser=debug"). A target directive covers that target and the targets below it;
// the most specific directive wins; targets that no directive covers use the bare level, or are
// off when there is none.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <spdlog/common.h>

namespace ondrask::log {

class Filter {
 public:
  // Everything at info and above: the filter when the variable is unset.
  static Filter info_default();
  // Nothing at all: the filter after an unparsable value.
  static Filter off();
  // Parses directives; nullopt when any directive does not parse.
  static std::optional<Filter> parse(std::string_view directives);

  spdlog::level::level_enum level_for(std::string_view target) const;
  bool enabled(std::string_view target, spdlog::level::level_enum level) const;

 private:
  struct Directive {
    std::string target;  // empty for a bare level
    spdlog::level::level_enum level;
  };
  std::vector<Directive> directives_;
};

}  // namespace ondrask::log
