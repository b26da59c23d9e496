#include "webview/reply_once.h"

#include <atomic>
#include <memory>

namespace wrenfold::webview {
namespace {

class Once {
 public:
  explicit Once(std::function<void(platform::CommandResult)> send) : send_(std::move(send)) {}
  Once(const Once&) = delete;
  Once& operator=(const Once&) = delete;
  ~Once() {
    if (!answered_.exchange(true)) send_(fail(kCommandDroppedText));
  }
  void answer(platform::CommandResult result) {
    if (!answered_.exchange(true)) send_(std::move(result));
  }

 private:
  std::atomic<bool> answered_{false};
  std::function<void(platform::CommandResult)> send_;
};

}  // namespace

platform::CommandReply reply_once(std::function<void(platform::CommandResult)> send) {
  auto once = std::make_shared<Once>(std::move(send));
  return [once](platform::CommandResult result) { once->answer(std::move(result)); };
}

}  // namespace wrenfold::webview
