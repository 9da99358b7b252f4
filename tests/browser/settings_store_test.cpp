/*
 * Tests a settings store kept as one JSON object in a file: load, set, get, remove and save with
 * no temporary file left behind, invalid UTF-8 saved with replacement characters, refusal of
 * unreadable or invalid files with the path in the error, complete files under concurrent saves,
 * and removal of a killed save's temporary. StoreCollection shares one store per file, accepts
 * only plain names and retries a file whose load failed.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "store/settings_store.h"
#include "test_app.h"

namespace ondrask::store {
namespace {

using testing::TempDir;

// Reads the whole file into a string; a missing file gives an empty one.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(SettingsStore, AMissingFileIsAnEmptyStoreAndASaveCreatesIt) {
  TempDir dir;
  // The folder "nested" does not exist: load still succeeds and the save creates it.
  auto path = dir.path() / "nested" / "store.settings";
  auto store = SettingsStore::load(path);
  ASSERT_TRUE(store.ok()) << store.error();
  EXPECT_EQ((*store)->length(), 0u);

  (*store)->set("browser_cache_path", "/data/roots");
  (*store)->set("count", 5);
  (*store)->set("gone", true);
  EXPECT_TRUE((*store)->remove("gone"));
  EXPECT_FALSE((*store)->remove("gone"));
  ASSERT_TRUE((*store)->save().ok());

  auto again = SettingsStore::load(path);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ((*again)->keys(), (std::vector<std::string>{"browser_cache_path", "count"}));
  EXPECT_EQ(*(*again)->get("browser_cache_path"), "/data/roots");
  EXPECT_EQ(*(*again)->get("count"), 5);
  EXPECT_FALSE((*again)->has("gone"));
  EXPECT_EQ((*again)->entries().size(), 2u);
  (*again)->clear();
  EXPECT_TRUE((*again)->values().empty());
  // Only the store itself is in the folder: no temporary file is left behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(path.parent_path()), {}), 1);
}

TEST(SettingsStore, ATextThatIsNotUtf8IsSavedWithReplacementCharacters) {
  TempDir dir;
  auto path = dir.path() / "store.settings";
  auto store = SettingsStore::load(path);
  ASSERT_TRUE(store.ok()) << store.error();
  (*store)->set("browser_cache_path", std::string("/data/r\xFFot"));
  ASSERT_TRUE((*store)->save().ok());
  auto reread = SettingsStore::load(path);
  ASSERT_TRUE(reread.ok()) << reread.error();
  // The invalid byte comes back as the UTF-8 replacement character; the other bytes are kept.
  EXPECT_EQ((*reread)->get("browser_cache_path"), nlohmann::json("/data/r\xEF\xBF\xBDot"));
}

TEST(SettingsStore, AnUnreadableOrInvalidFileIsAnErrorText) {
  TempDir dir;
  // A value nested past any real setting would overflow the stack of whoever reads it later.
  const std::string nested = "{\"deep\":" + std::string(100000, '[') + std::string(100000, ']') + "}";
  // Invalid text, an array and a string are all refused: only an object is a store.
  for (const std::string content : {std::string("{not json"), std::string("[1,2]"), std::string("\"text\""), nested}) {
    auto path = dir.path() / "bad.settings";
    std::ofstream(path) << content;
    auto store = SettingsStore::load(path);
    ASSERT_FALSE(store.ok()) << content.substr(0, 20);
    EXPECT_NE(store.error().find(path.string()), std::string::npos) << store.error();
  }
  auto folder = SettingsStore::load(dir.path());  // a folder, not a file
  EXPECT_FALSE(folder.ok());
}

TEST(SettingsStore, ConcurrentWritersAndSavesAlwaysLeaveACompleteFile) {
  TempDir dir;
  auto path = dir.path() / "store.settings";
  auto store = *SettingsStore::load(path);
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t)
    writers.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        store->set("key" + std::to_string(t), i);
        ASSERT_TRUE(store->save().ok());
      }
    });
  for (auto& w : writers) w.join();
  // Parsing throws on a partial file, so a successful parse shows every save left a complete one;
  // each key holds its thread's last value, 49.
  auto saved = nlohmann::json::parse(read_file(path));
  for (int t = 0; t < 4; ++t) EXPECT_EQ(saved["key" + std::to_string(t)], 49);
}

TEST(SettingsStore, TheTemporaryOfAKilledSaveIsRemovedAtTheNextLoad) {
  TempDir dir;
  auto path = dir.path() / "store.settings";
  std::ofstream(path) << R"({"a":1})";
  // What a save killed before its rename leaves; beside it, files that are not the store's.
  std::ofstream(dir.path() / "store.settings.x7Qp2Z") << R"({"a":)";
  // Only the exact name of the store plus the six-character suffix above is removed; a .bak,
  // another store's temporary and a seven-character suffix are kept.
  const std::vector<std::string> others{"store.settings.bak", "other.settings.x7Qp2Z", "store.settings.x7Qp2Z1"};
  for (const auto& name : others) std::ofstream(dir.path() / name) << "kept";

  auto store = SettingsStore::load(path);
  ASSERT_TRUE(store.ok()) << store.error();
  EXPECT_EQ(*(*store)->get("a"), 1);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "store.settings.x7Qp2Z"));
  for (const auto& name : others) EXPECT_EQ(read_file(dir.path() / name), "kept") << name;
}

TEST(StoreCollection, OneSharedStorePerFileAndOnlyPlainNames) {
  TempDir dir;
  StoreCollection stores;
  auto first = stores.open_named(dir.path(), "store.settings");
  // A path with "." names the same file, so both opens yield the same shared store.
  auto second = stores.open(dir.path() / "." / "store.settings");
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_EQ(first->get(), second->get());
  // Empty names, dot names and names with a separator are refused, each with the name in the
  // error.
  for (const char* name : {"", ".", "..", "../escape", "a/b"}) {
    auto refused = stores.open_named(dir.path(), name);
    ASSERT_FALSE(refused.ok()) << name;
    EXPECT_EQ(refused.error(), std::string("无效的存储名称: ") + name);
  }
}

TEST(StoreCollection, AStoreThatFailedToLoadIsTriedAgain) {
  TempDir dir;
  StoreCollection stores;
  std::ofstream(dir.path() / "s.settings") << "{broken";
  EXPECT_FALSE(stores.open_named(dir.path(), "s.settings").ok());
  // The first failure is not kept: after the file is fixed the same name loads.
  std::ofstream(dir.path() / "s.settings") << R"({"a":1})";
  auto loaded = stores.open_named(dir.path(), "s.settings");
  ASSERT_TRUE(loaded.ok());
  EXPECT_EQ(*(*loaded)->get("a"), 1);
}

}  // namespace
}  // namespace ondrask::store
