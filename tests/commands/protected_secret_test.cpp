#include <gtest/gtest.h>
#include <gcrypt.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>

#include <future>

#include "commands/dispatcher.h"
#include "crypto/protected_secret.h"
#include "crypto/user_key.h"
#include "crypto/user_key_store.h"
#include "../crypto/secret_service_fixture.h"
#include "../support/scoped_env.h"
#include "../support/temp_dir.h"

namespace ondrask::crypto {
namespace {

TEST(ProtectedSecret, AnotherKeyOrAChangedByteIsRefused) {
  UserKey mine{7}, theirs{8};
  auto sealed = protect_secret("secret", mine);
  ASSERT_TRUE(sealed);
  EXPECT_NE(*sealed, *protect_secret("secret", mine)) << "a fresh nonce each time";
  EXPECT_FALSE(unprotect_secret(*sealed, theirs));

  std::string changed = *sealed;
  changed[8] = changed[8] == 'A' ? 'B' : 'A';
  EXPECT_FALSE(unprotect_secret(changed, mine));
  for (const char* bad : {"enc1:", "enc1:QUJD", "enc1:QUJD\n", "enc1:Q=JD", "enc1:QUJDRA"})
    EXPECT_FALSE(unprotect_secret(bad, mine)) << bad;

  auto not_utf8 = protect_secret(std::string("\xff\xfe", 2), mine);
  ASSERT_TRUE(not_utf8);
  EXPECT_FALSE(unprotect_secret(*not_utf8, mine));
}

// Texts stored by earlier builds stay readable: this one was sealed by another implementation of
// AES-256-GCM (Python's cryptography) with the key 00 01 … 1f.
TEST(ProtectedSecret, ReadsTheStandardLayoutOfNonceCipherTextAndTag) {
  UserKey key{};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<unsigned char>(i);
  EXPECT_EQ(*unprotect_secret("enc1:ZGVmZ2hpamtsbW5vrKB9gelvszG4hf9p+hUqjjFIEjxEYVRhvShM9ZRns6ON", key), "代理密码 p@ss");
}

TEST(ProtectedSecret, EveryKeyOfTheUserIsTriedWhenUnprotecting) {
  UserKey service{1}, file{2}, stranger{3};
  const std::vector<UserKey> keys{service, file};
  EXPECT_EQ(*unprotect_secret(*protect_secret("from the service's session", service), keys), "from the service's session");
  EXPECT_EQ(*unprotect_secret(*protect_secret("from the file's session", file), keys), "from the file's session");
  auto foreign = unprotect_secret(*protect_secret("not ours", stranger), keys);
  ASSERT_FALSE(foreign);
  EXPECT_EQ(foreign.error(), unprotect_secret(*protect_secret("not ours", stranger), service).error());
  // A refusal leaves nothing behind for the next text.
  EXPECT_EQ(*unprotect_secret(*protect_secret("after a refusal", file), keys), "after a refusal");
}

// The library's own words reach the user when the cipher cannot be had (here: AES disabled in a
// child process, so the rest of the suite keeps it).
TEST(ProtectedSecretDeathTest, ACipherThatCannotBeOpenedIsReportedWithTheLibrarysWords) {
  EXPECT_EXIT(
      {
        int aes = GCRY_CIPHER_AES256;
        gcry_cipher_ctl(nullptr, GCRYCTL_DISABLE_ALGO, &aes, sizeof aes);
        auto sealed = protect_secret("secret", UserKey{7});
        std::fprintf(stderr, "%s\n", sealed ? "protected" : sealed.error().c_str());
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "加密密码失败: Invalid cipher algorithm");
}

TEST(UserKeyFile, MadeOnceWithOwnerOnlyAccessAndReadBack) {
  testing::TempDir dir;
  auto file = dir.path() / "config" / "secret.key";
  auto made = file_user_key(file);
  ASSERT_TRUE(made) << made.error();
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(info.st_size, 32);
  auto again = file_user_key(file);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *made);

  // A key file that others can read is not trusted.
  ::chmod(file.c_str(), 0644);
  EXPECT_FALSE(file_user_key(file));
}

// The secret commands answer on the thread that delivers the page's requests, the window's: a
// Secret Service that does not answer must not hold it, and once it is back its key is found
// without a restart. The service here hangs until it is stopped, so the answer cannot have come
// before the command returned.
TEST(SecretCommands, AKeyStoreThatHangsNeverHoldsTheCallingThreadAndIsAskedAgainLater) {
  testing::TempDir dir;
  testing::PrivateSessionBus bus;
  testing::FakeSecretService service(bus, dir / "keyring.json");
  const UserKey key{4, 2};
  service.hold_key(key);
  service.start(testing::FakeSecretService::Mode::hangs);
  testing::ScopedEnv session_bus("DBUS_SESSION_BUS_ADDRESS", bus.address());

  commands::CommandEnvironment env;
  auto keys = std::make_shared<UserKeyStore>(UserKeyPlaces{dir / "secret.key", std::chrono::seconds(5)});
  env.user_keys = [keys](KeyUse use, auto done) { keys->with_keys(use, std::move(done)); };
  commands::CommandDispatcher dispatcher(std::move(env));
  const auto sealed = *protect_secret("secret", key);
  struct Call {
    std::promise<host::Answer> answered;
    std::future<host::Answer> answer = answered.get_future();
    bool answered_before_return = false;
  };
  auto dispatch = [&](Call& call) {
    host::Reply reply([&call](host::Answer a) { call.answered.set_value(std::move(a)); });
    EXPECT_TRUE(dispatcher.dispatch_command("unprotect_secret", {{"text", sealed}}, reply));
    call.answered_before_return = call.answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  };
  auto answer_of = [](Call& call) {
    EXPECT_EQ(call.answer.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    return call.answer.get();
  };

  Call first;
  dispatch(first);
  EXPECT_FALSE(first.answered_before_return) << "the command waited for the key store";
  service.stop();
  const auto refused = answer_of(first);
  ASSERT_TRUE(std::holds_alternative<host::Rejection>(refused));
  EXPECT_EQ(std::get<host::Rejection>(refused).message.rfind("解密密码失败: 无法连接保存密钥的密钥环服务", 0), 0u)
      << std::get<host::Rejection>(refused).message;

  service.start();
  Call again, known;
  for (Call* call : {&again, &known}) {
    dispatch(*call);
    const auto answer = answer_of(*call);
    ASSERT_TRUE(std::holds_alternative<host::Resolution>(answer)) << std::get<host::Rejection>(answer).message;
    EXPECT_EQ(std::get<host::Resolution>(answer).value(), "secret");
  }
  EXPECT_TRUE(known.answered_before_return) << "keys once found are kept";
}

}  // namespace
}  // namespace ondrask::crypto
