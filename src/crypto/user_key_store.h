#pragma once
// The user's keys for the life of the application, looked up on a thread of their own: the
// Secret Service may take up to its deadline to answer, and the thread that asks (the window's)
// must not wait for it. A request is answered at once when the keys are known, else from the
// lookup's thread as soon as they are. Keys found for good are kept; a lookup that could not reach
// the Secret Service is answered and then repeated for the next request, so the key is found
// again once the service is back.

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/result.h"
#include "crypto/user_key.h"

namespace ondrask::crypto {

class UserKeyStore {
 public:
  using Done = std::function<void(const Result<UserKeys>&)>;

  explicit UserKeyStore(UserKeyPlaces places);
  // Waits for a lookup in flight (the Secret Service's deadline bounds it); requests still waiting
  // are dropped with their callbacks.
  ~UserKeyStore();
  UserKeyStore(const UserKeyStore&) = delete;
  UserKeyStore& operator=(const UserKeyStore&) = delete;

  // Starts finding the keys (without making one), so that the first request finds them ready.
  void prefetch();
  // Calls `done` with the keys for `use`: on this thread when they are known, else later on the
  // lookup's thread.
  void with_keys(KeyUse use, Done done);

 private:
  struct Request {
    KeyUse use;
    Done done;
  };
  bool known_for(KeyUse use) const;
  void want_lookup();  // with the lock held
  void look_up();

  const UserKeyPlaces places_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::shared_ptr<const Result<UserKeys>> known_;
  std::vector<Request> waiting_;
  bool wanted_ = false;
  bool stopping_ = false;
  std::thread worker_;
};

}  // namespace ondrask::crypto
