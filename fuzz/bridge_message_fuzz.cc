// A page's bridge message, as both engines read it: the call number that
// an answer goes to, and the request itself.
// Invariants: a message that is accepted has a call number; what an
// accepted request keeps nests no deeper than the bound; nothing crashes
// or recurses with the depth of the text.
#include <algorithm>
#include <utility>
#include <vector>

#include "fuzz_support.h"
#include "webview/bridge_request.h"
#include "webview/web_message.h"

namespace {

using namespace wrenfold;
using fuzz::check;

std::size_t depth_of(const nlohmann::json& value) {
  std::size_t deepest = 0;
  std::vector<std::pair<const nlohmann::json*, std::size_t>> open{{&value, 1}};
  while (!open.empty()) {
    auto [at, depth] = open.back();
    open.pop_back();
    if (!at->is_structured()) continue;
    deepest = std::max(deepest, depth);
    for (const auto& member : *at) open.emplace_back(&member, depth + 1);
  }
  return deepest;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  auto id = webview::bridge_call_id(text);
  auto request = webview::parse_bridge_request(text);
  if (!request) return 0;
  check(id.has_value(), "an accepted request can be answered");
  check(!request->command.empty(), "an accepted request names a command");
  check(depth_of(request->arguments) <= webview::kMaxBridgeMessageDepth, "the arguments are bounded in depth");
  (void)webview::bridge_reply_text(request->arguments);
  return 0;
}
