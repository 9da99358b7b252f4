#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include "core/logging.h"

namespace ondrask::log {
namespace {

// Every line the loggers write while it lives, as "target: message\n".
class CapturedOutput {
 public:
  CapturedOutput() : sink_(std::make_shared<spdlog::sinks::ostream_sink_mt>(out_)) {
    sink_->set_pattern("%n: %v");
    install_subscriber(Filter::info_default(), sink_);
  }
  std::string text() const { return out_.str(); }

 private:
  std::ostringstream out_;
  std::shared_ptr<spdlog::sinks::ostream_sink_mt> sink_;
};

TEST(Logging, OutsideTextsCannotBreakOrForgeALine) {
  struct Case {
    std::string outside;
    std::string written;
  };
  const std::vector<Case> cases{
      {"id\n2026-01-01T00:00:00.000000Z  INFO ondrask_lib: forged",
       "id\\n2026-01-01T00:00:00.000000Z  INFO ondrask_lib: forged"},
      {"a\rb\tc", "a\\rb\\tc"},
      {"\x1b[2J\x1b[31mred", "\\u{1b}[2J\\u{1b}[31mred"},
      {std::string("nul\0end", 7), "nul\\u{0}end"},
      {"del\x7f", "del\\u{7f}"},
      {"next\xc2\x85line \xc2\x9b" "31m", "next\\u{85}line \\u{9b}31m"},
      {"sep\xe2\x80\xa8par\xe2\x80\xa9", "sep\\u{2028}par\\u{2029}"},
      // The two noncharacters no XML or text tool takes (U+FFFE reads as a reversed byte order mark).
      {"non\xef\xbf\xbe" "char\xef\xbf\xbf", "non\\u{fffe}char\\u{ffff}"},
      // Ordinary text, other characters that share a lead byte, and broken UTF-8 stay as they are.
      {"浏览器 \xc2\xa9 \xe2\x80\x94 \xef\xbf\xbd \\n \xff\xc2",
       "浏览器 \xc2\xa9 \xe2\x80\x94 \xef\xbf\xbd \\n \xff\xc2"},
  };
  for (const auto& c : cases) {
    CapturedOutput out;
    logger(target::browser)->warn("未找到ID为{}的浏览器实例", c.outside);
    EXPECT_EQ(out.text(), "ondrask_lib::browser: 未找到ID为" + c.written + "的浏览器实例\n") << c.written;
  }
}

TEST(Logging, AVerbatimMessageKeepsItsLineFeedsAndItsLevel) {
  CapturedOutput out;
  auto importer = logger(target::excel_importer);
  write_verbatim(*importer, spdlog::level::info, "heading:\n[rows]");
  write_verbatim(*importer, spdlog::level::debug, "not written");
  EXPECT_EQ(out.text(), "ondrask_lib::excel::importer: heading:\n[rows]\n");
}

}  // namespace
}  // namespace ondrask::log
