/*
 * Keeps one process-wide registry of named loggers behind a mutex; all of them share a single
 * sink, and each takes the level the filter gives its name. install_subscriber replaces the filter
 * and the sink and reconfigures every logger already made. logger() creates missing loggers
 * lazily, with a UTC stdout sink if none was installed. Each logger rewrites control characters
 * and a few invisible code points before its message reaches the sink; write_verbatim skips that
 * step.
 */
#include "core/logging.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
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
  // Each name is padded to five characters so the message column lines up.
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

// These are the bytes that can begin something escape_controls rewrites. A match only sends the
// payload through the full scan: 0xE2 alone changes nothing.
bool is_escaped_byte(unsigned char c) { return c < 0x20 || c == 0x7f || c == 0xc2 || c == 0xe2 || c == 0xef; }

// Escapes at the one place every event passes, whatever its sink.
class EscapingLogger final : public spdlog::logger {
 public:
  using spdlog::logger::logger;

  void write_verbatim(spdlog::level::level_enum level, std::string_view message) {
    // The level is checked here because this path skips log(); calling the base sink_it_ directly
    // sends the message on unescaped.
    if (!should_log(level)) return;
    spdlog::details::log_msg msg(name(), level, spdlog::string_view_t(message.data(), message.size()));
    spdlog::logger::sink_it_(msg);
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    std::string_view payload(msg.payload.data(), msg.payload.size());
    if (std::none_of(payload.begin(), payload.end(), [](char c) { return is_escaped_byte(c); }))
      return spdlog::logger::sink_it_(msg);
    std::string escaped = escape_controls(payload);
    // The copy's payload points into `escaped`, which must stay alive until the base sink_it_
    // returns.
    auto copy = msg;
    copy.payload = spdlog::string_view_t(escaped.data(), escaped.size());
    spdlog::logger::sink_it_(copy);
  }
};

struct Subscriber {
  std::mutex mutex;
  Filter filter = Filter::info_default();
  spdlog::sink_ptr sink;
  std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;

  // A logger's level is fixed when it is configured, so a later filter reaches existing loggers
  // only through install_subscriber.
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
  // A value that is not UTF-8 falls back to info, while valid UTF-8 that does not parse turns
  // logging off.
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
  // A logger asked for before any install gets a stdout sink and the default info filter; a later
  // install_subscriber replaces both.
  if (!s.sink) s.sink = make_stdout_sink();
  auto created = std::make_shared<EscapingLogger>(std::string(target));
  s.configure(*created);
  s.loggers.emplace(std::string(target), created);
  return created;
}

std::string escape_controls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  auto escape = [&out](unsigned code) {
    switch (code) {
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: {
        char escaped[12];
        std::snprintf(escaped, sizeof escaped, "\\u{%x}", code);
        out += escaped;
      }
    }
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    auto next = [&](std::size_t k) { return i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0u; };
    if (c < 0x20 || c == 0x7f) {
      escape(c);
    } else if (c == 0xc2 && next(1) >= 0x80 && next(1) <= 0x9f) {  // U+0080..U+009F
      escape(next(1));
      i += 1;
    } else if (c == 0xe2 && next(1) == 0x80 && (next(2) == 0xa8 || next(2) == 0xa9)) {  // U+2028, U+2029
      // E2 80 A8 gives 0x2000 + 0xA8 - 0x80 = 0x2028.
      escape(0x2000 + next(2) - 0x80);
      i += 2;
    } else if (c == 0xef && next(1) == 0xbf && (next(2) == 0xbe || next(2) == 0xbf)) {  // U+FFFE, U+FFFF
      escape(next(2) == 0xbe ? 0xfffe : 0xffff);
      i += 2;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

void write_verbatim(spdlog::logger& logger, spdlog::level::level_enum level, std::string_view message) {
  // A logger not made by logger() just logs the message through its own sink_it_.
  if (auto* escaping = dynamic_cast<EscapingLogger*>(&logger))
    escaping->write_verbatim(level, message);
  else
    logger.log(level, spdlog::string_view_t(message.data(), message.size()));
}

}  // namespace ondrask::log
