#include "crypto/user_key_store.h"

#include <algorithm>

namespace ondrask::crypto {
namespace {

// Whether a lookup's result answers a request: a protection needs a key; an unprotection takes
// what there is, an error or a key store out of reach included.
bool answers(const Result<UserKeys>& found, KeyUse use) {
  return use == KeyUse::unprotect || !found || !found->keys.empty() || !found->unreachable.empty();
}

}  // namespace

UserKeyStore::UserKeyStore(UserKeyPlaces places) : places_(std::move(places)) {}

UserKeyStore::~UserKeyStore() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  if (worker_.joinable()) worker_.join();
}

bool UserKeyStore::known_for(KeyUse use) const {
  return known_ && *known_ && (*known_)->unreachable.empty() && (use == KeyUse::unprotect || !(*known_)->keys.empty());
}

void UserKeyStore::prefetch() {
  std::lock_guard lock(mutex_);
  if (!known_for(KeyUse::unprotect)) want_lookup();
}

void UserKeyStore::want_lookup() {
  wanted_ = true;
  // The thread comes with the first need: a second start of the program, which only hands over
  // to the first, never makes it.
  if (!worker_.joinable()) worker_ = std::thread([this] { look_up(); });
  wake_.notify_one();
}

void UserKeyStore::with_keys(KeyUse use, Done done) {
  std::unique_lock lock(mutex_);
  if (known_for(use)) {
    auto keys = known_;  // shared, not copied: the list page asks once per record
    lock.unlock();
    return done(*keys);
  }
  waiting_.push_back({use, std::move(done)});
  want_lookup();
}

void UserKeyStore::look_up() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || wanted_; });
    if (stopping_) return;
    wanted_ = false;
    const bool protecting =
        std::any_of(waiting_.begin(), waiting_.end(), [](const Request& r) { return r.use == KeyUse::protect; });
    lock.unlock();
    auto found = find_user_keys(places_, protecting ? KeyUse::protect : KeyUse::unprotect);
    lock.lock();

    known_ = std::make_shared<const Result<UserKeys>>(found);
    std::vector<Request> ready, still;
    for (auto& request : waiting_) (answers(found, request.use) ? ready : still).push_back(std::move(request));
    // A protection that came in while keys were only being read: look again, making the key.
    waiting_ = std::move(still);
    wanted_ = !waiting_.empty();
    lock.unlock();
    for (auto& request : ready) request.done(found);
    ready.clear();  // the callbacks and what they hold go before the lock is taken again
    lock.lock();
  }
}

}  // namespace ondrask::crypto
