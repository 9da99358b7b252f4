#include "core/logging.h"

#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <map>
#include <mutex>
#include <string>

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/stdout_sinks.h>

#include "core/utf8.h"

namespace ondrask::log {
namespace {

// Upper-case level names ("INFO", "WARN", "ERROR") as the log readers expect.
class UpperLevelFlag final : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
    std::string_view name;
    switch (msg.level) {
      case spdlog::level::trace: name = "TRACE"; break;
      case spdlog::level::debug: name = "DEBUG"; break;
      case spdlog::level::info: name = " INFO"; break;
      case spdlog::level::warn: name = " WARN"; break;
      case spdlog::level::err: name = "ERROR"; break;
      default: name = "  OFF"; break;
    }
    dest.append(name.data(), name.data() + name.size());
  }
  std::unique_ptr<custom_flag_formatter> clone() const override {
    return std::make_unique<UpperLevelFlag>();
  }
};

struct Subscriber {
  std::mutex mutex;
  Filter filter = Filter::info_default();
  spdlog::sink_ptr sink;
  std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;

  void configure(spdlog::logger& logger) {
    logger.sinks().assign({sink});
    logger.set_level(filter.level_for(logger.name()));
  }
};

Subscriber& subscriber() {
  static Subscriber instance;
  return instance;
}

spdlog::sink_ptr make_stdout_sink() {
  auto sink = std::make_shared<spdlog::sinks::stdout_sink_mt>();
  auto formatter = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::utc);
  formatter->add_flag<UpperLevelFlag>('*').set_pattern("%Y-%m-%dT%H:%M:%S.%fZ %* %n: %v");
  sink->set_formatter(std::move(formatter));
  return sink;
}

}  // namespace

void install_subscriber(Filter filter, spdlog::sink_ptr sink) {
  auto& s = subscriber();
  std::lock_guard lock(s.mutex);
  s.filter = std::move(filter);
  s.sink = std::move(sink);
  for (auto& [name, logger] : s.loggers) s.configure(*logger);
}

Filter filter_from_variable(const char* value, std::ostream& errors) {
  if (!value) return Filter::info_default();
  if (!valid_utf8(value)) {
    errors << kFilterVariable << " is not valid UTF-8: the level is info\n";
    return Filter::info_default();
  }
  if (auto parsed = Filter::parse(value)) return std::move(*parsed);
  errors << "invalid " << kFilterVariable << " directives \"" << value << "\": logging is switched off\n";
  return Filter::off();
}

void install_subscriber() {
  auto filter = filter_from_variable(std::getenv(std::string(kFilterVariable).c_str()), std::cerr);
  install_subscriber(std::move(filter), make_stdout_sink());
}

std::shared_ptr<spdlog::logger> logger(std::string_view target) {
  auto& s = subscriber();
  std::lock_guard lock(s.mutex);
  if (auto it = s.loggers.find(target); it != s.loggers.end()) return it->second;
  if (!s.sink) s.sink = make_stdout_sink();
  auto created = std::make_shared<spdlog::logger>(std::string(target));
  s.configure(*created);
  s.loggers.emplace(std::string(target), created);
  return created;
}

}  // namespace ondrask::log
