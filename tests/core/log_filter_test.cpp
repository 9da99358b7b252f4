/*
 * Tests the level filter that decides, for each logger target and level, whether a line is
 * written. It covers the default, the parsing of comma-separated target=level directives, how a
 * directive reaches nested targets, how a bad environment value is reported, and the sink that
 * install_subscriber connects the filter to.
 */
#include <sstream>

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include "core/logging.h"

namespace ondrask::log {
namespace {

using spdlog::level::err;
using spdlog::level::info;
using spdlog::level::warn;
using spdlog::level::debug;

TEST(LogFilter, UnsetMeansInfoEverywhere) {
  auto f = Filter::info_default();
  EXPECT_TRUE(f.enabled(target::browser, info));
  EXPECT_TRUE(f.enabled(target::excel_importer, err));
  EXPECT_FALSE(f.enabled(target::browser, debug));
}

TEST(LogFilter, TargetDirectiveCoversTargetsBelowIt) {
  // The bare level sets the floor for targets that no directive covers. The browser directive
  // lowers the floor to debug for ondrask_lib::browser and for any target below it at a ::
  // boundary.
  auto f = Filter::parse("warn,ondrask_lib::browser=debug");
  ASSERT_TRUE(f);
  EXPECT_TRUE(f->enabled("ondrask_lib::browser", debug));
  EXPECT_TRUE(f->enabled("ondrask_lib::browser::proxy", debug));
  EXPECT_FALSE(f->enabled("ondrask_lib::browserx", info));  // a sibling, not a child
  EXPECT_FALSE(f->enabled(target::excel_importer, info));
  EXPECT_TRUE(f->enabled(target::excel_importer, warn));
}

TEST(LogFilter, MostSpecificDirectiveWins) {
  // A space after the comma is accepted. For target::proxy the longer matching prefix decides, so
  // error wins over the broader info.
  auto f = Filter::parse("ondrask_lib::browser::proxy=error, ondrask_lib=info");
  ASSERT_TRUE(f);
  EXPECT_FALSE(f->enabled(target::proxy, warn));
  EXPECT_TRUE(f->enabled(target::chrome, info));
  EXPECT_FALSE(f->enabled("other", err));  // no bare level: uncovered targets are off
}

TEST(LogFilter, UnparsableValuesAreRefused) {
  for (auto text : {"loud", "ondrask_lib=", "=info", "ondrask_lib::browser=verbose", "a b=info"})
    EXPECT_FALSE(Filter::parse(text)) << text;
}

TEST(LogFilter, TheVariableIsReportedWhenItCannotServe) {
  std::ostringstream errors;
  EXPECT_TRUE(filter_from_variable(nullptr, errors).enabled(target::browser, info));
  EXPECT_TRUE(filter_from_variable("error", errors).enabled(target::browser, err));
  EXPECT_EQ(errors.str(), "");

  // An unparsable value switches logging off and says so, while invalid UTF-8 falls back to the
  // info default even though its "error" part would parse.
  EXPECT_FALSE(filter_from_variable("loud", errors).enabled(target::browser, err));
  EXPECT_NE(errors.str().find("logging is switched off"), std::string::npos);

  errors.str("");
  auto not_unicode = filter_from_variable("error,\xff\xfe", errors);
  EXPECT_TRUE(not_unicode.enabled(target::browser, info));
  EXPECT_NE(errors.str().find("not valid UTF-8"), std::string::npos);
}

TEST(Logging, LinesCarryLevelTargetAndMessage) {
  std::ostringstream out;
  auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(out);
  sink->set_pattern("%l %n: %v");
  // Only lines at warn or above under ondrask_lib::browser pass. spdlog spells the warn level as
  // "warning".
  install_subscriber(*Filter::parse("ondrask_lib::browser=warn"), sink);

  logger(target::browser)->info("hidden");
  logger(target::proxy)->warn("端口 {}", 8080);
  logger(target::excel_importer)->error("not covered");
  EXPECT_EQ(out.str(), "warning ondrask_lib::browser::proxy: 端口 8080\n");

  install_subscriber(Filter::off(), sink);
  logger(target::proxy)->error("silent");
  EXPECT_EQ(out.str(), "warning ondrask_lib::browser::proxy: 端口 8080\n");
}

}  // namespace
}  // namespace ondrask::log
