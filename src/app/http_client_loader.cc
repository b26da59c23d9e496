/*
 * Loads the HTTP client module lazily and once: get() runs load() under a once_flag, which opens
 * the shared library, checks its identity string against this build's and reads the get entry
 * point. On success entry_ is set and library_ keeps the module mapped; on any failure entry_
 * stays null and problem_ holds the reason, so that call and every later one fail with the same
 * text. function() wraps get() in a callable that captures this.
 */
#include "app/http_client_loader.h"

#include <cstring>
#include <utility>

#include "lib/bounded_quote.h"
#include "lib/path_text.h"

namespace wrenfold::app {
namespace {

// The start of every error text of a module that cannot be used.
constexpr std::string_view kUnavailable = "the HTTP client is not available: ";

}  // namespace

void HttpClientLoader::load() {
  auto library = platform::SharedLibrary::load(module_);
  if (!library) {
    problem_ = std::string(kUnavailable) + library.error();
    return;
  }
  auto identity = library->symbol(http::kModuleIdentitySymbol);
  if (!identity) {
    problem_ = std::string(kUnavailable) + path_text(module_) + " is not this program's HTTP client module (" +
               identity.error() + ")";
    return;
  }
  // Read no further than this build's identity and its end: a module of
  // another build may hold anything there.
  const char* theirs = static_cast<const char*>(*identity);
  // Comparing strnlen bounded at size+1 against size refuses both shorter and longer strings: for
  // identity "abc", "abcd" gives 4 and "ab" gives 2. Only an exact-length string reaches memcmp.
  if (::strnlen(theirs, identity_.size() + 1) != identity_.size() ||
      std::memcmp(theirs, identity_.data(), identity_.size()) != 0) {
    // The refused identity is read at most to kQuoteLimit plus one characters before it is quoted.
    const std::string_view shown(theirs, ::strnlen(theirs, kQuoteLimit + 1));
    problem_ = std::string(kUnavailable) + path_text(module_) + " belongs to another build of the program (\"" +
               bounded_quote(shown) + "\"; this one is \"" + identity_ + "\")";
    return;
  }
  auto entry = library->symbol(http::kModuleGetSymbol);
  if (!entry) {
    problem_ = std::string(kUnavailable) + path_text(module_) + ": " + entry.error();
    return;
  }
  // The symbol is the address of a variable holding the entry, so it is cast to a pointer to
  // GetEntry and dereferenced.
  entry_ = *static_cast<const http::GetEntry*>(*entry);
  library_.emplace(std::move(*library));
}

Outcome<http::HttpResponse> HttpClientLoader::get(const std::string& url, const http::HttpOptions& options,
                                                  const std::shared_ptr<threads::CancelSignal>& cancel,
                                                  std::function<http::Step(std::string_view chunk)> on_chunk,
                                                  std::function<http::Step(const http::HttpResponse& head)> on_headers,
                                                  std::uint64_t max_body) {
  std::call_once(loaded_, [this] { load(); });
  if (entry_ == nullptr) return fail(ErrorKind::failed, problem_);
  return entry_(url, options, cancel, std::move(on_chunk), std::move(on_headers), max_body);
}

http::GetFunction HttpClientLoader::function() {
  return [this](const std::string& url, const http::HttpOptions& options,
                const std::shared_ptr<threads::CancelSignal>& cancel,
                std::function<http::Step(std::string_view chunk)> on_chunk,
                std::function<http::Step(const http::HttpResponse& head)> on_headers, std::uint64_t max_body) {
    return get(url, options, cancel, std::move(on_chunk), std::move(on_headers), max_body);
  };
}

}  // namespace wrenfold::app
