#pragma once
// The schema of the interface's database: five forward-only migrations whose texts, once released,
// never change (their checksums are recorded in every database they were applied to).

#include <cstdint>
#include <string>
#include <vector>

namespace ondrask::host {

inline constexpr std::string_view kDatabaseUrl = "sqlite:data_1.0.3.db";

struct Migration {
  std::int64_t version;
  std::string description;
  std::string sql;
};

// The five migrations of "sqlite:data_1.0.3.db", in version order.
std::vector<Migration> migrations();

}  // namespace ondrask::host
