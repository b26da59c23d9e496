/*
 * Every copy of the returned reply shares one Once object. Whichever copy answers first sends, and
 * when the last copy is destroyed unanswered, Once sends the dropped-command failure.
 */
#include "webview/reply_once.h"

#include <atomic>
#include <memory>

namespace wrenfold::webview {
namespace {

class Once {
 public:
  explicit Once(std::function<void(webview::CommandResult)> send) : send_(std::move(send)) {}
  Once(const Once&) = delete;
  Once& operator=(const Once&) = delete;
  ~Once() {
    // The atomic exchange lets only the one call that flips false to true send, even when the
    // destructor and an answer run on different threads.
    if (!answered_.exchange(true)) send_(fail(kCommandDroppedText));
  }
  void answer(webview::CommandResult result) {
    if (!answered_.exchange(true)) send_(std::move(result));
  }

 private:
  std::atomic<bool> answered_{false};
  std::function<void(webview::CommandResult)> send_;
};

}  // namespace

webview::CommandReply reply_once(std::function<void(webview::CommandResult)> send) {
  auto once = std::make_shared<Once>(std::move(send));
  return [once](webview::CommandResult result) { once->answer(std::move(result)); };
}

}  // namespace wrenfold::webview
