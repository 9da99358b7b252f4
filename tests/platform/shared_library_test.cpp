/*
 * Tests LibraryOnFirstUse, which loads a shared library on get and builds an API from it with a
 * binding function. take_answer is that function: it resolves answer into an AnswerApi, or fails
 * with a message that names the library.
 */
#include "platform/shared_library.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "../support/temp_dir.h"

namespace ondrask::platform {
namespace {

struct AnswerApi {
  int (*answer)();
};

Result<AnswerApi> take_answer(const SharedLibrary& library, const std::string& name) {
  AnswerApi api{};
  if (!library.resolve("answer", api.answer)) return Failure{name + " lacks answer"};
  return api;
}

// A library installed while the program runs is found at the next use, without a restart.
TEST(LibraryOnFirstUse, AFailureIsTriedAgainAndASuccessKept) {
  ondrask::testing::TempDir dir;
  const auto path = dir.path() / "libanswer.so";
  LibraryOnFirstUse<AnswerApi> library(path.string(), take_answer);

  auto missing = library.get();
  ASSERT_FALSE(missing);
  // rfind starting at 0 checks the error as a prefix: "cannot load", then the path, then the
  // loader's reason.
  EXPECT_EQ(missing.error().rfind("cannot load " + path.string() + ": ", 0), 0u) << missing.error();

  std::filesystem::copy_file(ANSWER_LIBRARY, path);
  auto installed = library.get();
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ((*installed)->answer(), 42);

  // With the file removed, get still succeeds and answers the same value, so a success is kept and
  // not loaded again.
  std::filesystem::remove(path);
  auto kept = library.get();
  ASSERT_TRUE(kept) << kept.error();
  EXPECT_EQ(*kept, *installed);
}

}  // namespace
}  // namespace ondrask::platform
