// Where the user's key lives across starts of the program: each start is its own process
// (secret_key_probe) on a private session bus, with a fake Secret Service that answers, hangs or
// is gone.
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <future>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "crypto/protected_secret.h"
#include "crypto/user_key_store.h"
#include "secret_service_fixture.h"

namespace ondrask::crypto {
namespace {

constexpr std::string_view kUnreachable = "无法连接保存密钥的密钥环服务";

struct Answer {
  bool ok = false;
  std::string text;
};

class KeyAcrossStarts : public ::testing::Test {
 protected:
  // One start of the program that protects or unprotects one text (texts here need no quoting
  // beyond single quotes).
  Answer start(const std::string& operation, const std::string& text) {
    const std::string command = "DBUS_SESSION_BUS_ADDRESS='" + bus.address() + "' " SECRET_KEY_PROBE " '" +
                                key_file.string() + "' 1500 " + operation + " '" + text + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return {};
    Answer answer;
    char buffer[512];
    while (std::size_t got = std::fread(buffer, 1, sizeof buffer, pipe)) answer.text.append(buffer, got);
    const int status = ::pclose(pipe);
    answer.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return answer;
  }

  void key_file_holds(const UserKey& key) {
    std::filesystem::create_directories(key_file.parent_path());
    std::ofstream(key_file, std::ios::binary).write(reinterpret_cast<const char*>(key.data()), key.size());
    std::filesystem::permissions(key_file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  }

  testing::TempDir dir;
  std::filesystem::path key_file = dir / "config" / "secret.key";
  testing::PrivateSessionBus bus;
  testing::FakeSecretService service{bus, dir / "keyring.json"};
};

TEST_F(KeyAcrossStarts, AKeyInTheSecretServiceIsWaitedForWhileTheServiceIsAwayNotReplaced) {
  service.start();
  auto sealed = start("protect", "代理密码 p@ss");
  ASSERT_TRUE(sealed.ok) << sealed.text;
  EXPECT_FALSE(std::filesystem::exists(key_file)) << "the key belongs in the Secret Service";

  service.stop();
  auto read = start("unprotect", sealed.text);
  EXPECT_FALSE(read.ok);
  EXPECT_EQ(read.text.rfind("解密密码失败: " + std::string(kUnreachable), 0), 0u) << read.text;
  auto write = start("protect", "another");
  EXPECT_FALSE(write.ok);
  EXPECT_EQ(write.text.rfind("加密密码失败: " + std::string(kUnreachable), 0), 0u) << write.text;
  EXPECT_FALSE(std::filesystem::exists(key_file)) << "no second key while the first may come back";

  service.start(testing::FakeSecretService::Mode::hangs);
  read = start("unprotect", sealed.text);
  EXPECT_FALSE(read.ok);
  EXPECT_EQ(read.text.rfind("解密密码失败: " + std::string(kUnreachable), 0), 0u) << read.text;
  EXPECT_FALSE(std::filesystem::exists(key_file));

  service.start();
  read = start("unprotect", sealed.text);
  EXPECT_TRUE(read.ok) << read.text;
  EXPECT_EQ(read.text, "代理密码 p@ss");
}

// A user of an earlier build may hold a key in the Secret Service and one in a key file (made at a
// start when the service did not answer): both keep working, and once the service has been seen
// with its key, an outage is reported as one.
TEST_F(KeyAcrossStarts, KeysThatEarlierBuildsLeftInEitherPlaceKeepWorking) {
  const UserKey in_service{1, 2, 3}, in_file{4, 5, 6};
  service.hold_key(in_service);
  key_file_holds(in_file);
  const auto service_text = *protect_secret("from the service's key", in_service);
  const auto file_text = *protect_secret("from the file's key", in_file);

  service.start();
  EXPECT_EQ(start("unprotect", service_text).text, "from the service's key");
  EXPECT_EQ(start("unprotect", file_text).text, "from the file's key");

  service.stop();
  EXPECT_EQ(start("unprotect", file_text).text, "from the file's key");
  auto read = start("unprotect", service_text);
  EXPECT_FALSE(read.ok);
  EXPECT_EQ(read.text.rfind("解密密码失败: " + std::string(kUnreachable), 0), 0u) << read.text;
}

// A desktop without any Secret Service (a remote session, a minimal desktop): the key file is the
// key, made on first use, and a text protected by someone else is reported as such.
TEST_F(KeyAcrossStarts, WithoutASecretServiceTheKeyFileIsTheKey) {
  auto sealed = start("protect", "secret");
  ASSERT_TRUE(sealed.ok) << sealed.text;
  struct stat info {};
  ASSERT_EQ(::stat(key_file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(start("unprotect", sealed.text).text, "secret");

  auto foreign = start("unprotect", *protect_secret("not ours", UserKey{9}));
  EXPECT_FALSE(foreign.ok);
  EXPECT_EQ(foreign.text, "解密密码失败: 数据已损坏，或不是当前用户在本机上加密的");
}

// Reading makes no key; the first protection does, and from then on the keys are at hand.
TEST(UserKeyStore, MakesTheKeyOnTheFirstProtectionAndKeepsIt) {
  testing::TempDir dir;
  UserKeyStore store({dir / "secret.key", std::chrono::milliseconds(0)});
  auto keys_for = [&](KeyUse use) {
    std::promise<Result<UserKeys>> found;
    store.with_keys(use, [&](const Result<UserKeys>& keys) { found.set_value(keys); });
    auto future = found.get_future();
    EXPECT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    return future.get();
  };
  store.prefetch();
  auto read = keys_for(KeyUse::unprotect);
  ASSERT_TRUE(read);
  EXPECT_TRUE(read->keys.empty());
  EXPECT_FALSE(std::filesystem::exists(dir / "secret.key"));

  auto made = keys_for(KeyUse::protect);
  ASSERT_TRUE(made) << made.error();
  ASSERT_EQ(made->keys.size(), 1u);
  EXPECT_EQ(*file_user_key(dir / "secret.key"), made->keys.front());
  bool at_once = false;
  store.with_keys(KeyUse::unprotect, [&](const Result<UserKeys>& keys) { at_once = keys && keys->keys == made->keys; });
  EXPECT_TRUE(at_once);
}

}  // namespace
}  // namespace ondrask::crypto
