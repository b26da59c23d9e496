/*
 * Loads the updater module on the first use of either returned operation: loaded() runs load()
 * once under once_, which opens the library, checks its identity string against this build's and
 * resolves both the HTTP get and ZIP extract entry points. library_ is set only when every check
 * passes, so its presence is the success flag; otherwise problem_ holds the reason and each call
 * fails with it.
 */
#include "app/updater_module_loader.h"

#include <cstring>
#include <utility>

#include "lib/strings/bounded_quote.h"
#include "lib/strings/path_text.h"

namespace wrenfold::app {
namespace {

// The start of every error text of a module that cannot be used.
constexpr std::string_view kUnavailable = "the updater module is not available: ";

}  // namespace

void UpdaterModuleLoader::load() {
  auto library = platform::SharedLibrary::load(module_);
  if (!library) {
    problem_ = std::string(kUnavailable) + library.error();
    return;
  }
  auto identity = library->symbol(updater_module::kIdentitySymbol);
  if (!identity) {
    problem_ = std::string(kUnavailable) + strings::path_text(module_) + " is not this program's updater module (" +
               identity.error() + ")";
    return;
  }
  // Read no further than this build's identity and its end: a module of
  // another build may hold anything there.
  const char* theirs = static_cast<const char*>(*identity);
  // strnlen bounded at size+1 equals size only for a string of exactly that length, so a longer or
  // shorter identity is refused before memcmp compares the bytes.
  if (::strnlen(theirs, identity_.size() + 1) != identity_.size() ||
      std::memcmp(theirs, identity_.data(), identity_.size()) != 0) {
    const std::string_view shown(theirs, ::strnlen(theirs, strings::kQuoteLimit + 1));
    problem_ = std::string(kUnavailable) + strings::path_text(module_) +
               " belongs to another build of the program (\"" + strings::bounded_quote(shown) + "\"; this one is \"" +
               identity_ + "\")";
    return;
  }
  auto get = library->symbol(updater_module::kHttpGetSymbol);
  auto extract = library->symbol(updater_module::kZipExtractSymbol);
  // Both symbols are looked up first; the message carries the error of the first missing one, get
  // before extract.
  if (!get || !extract) {
    problem_ = std::string(kUnavailable) + strings::path_text(module_) + ": " + (get ? extract.error() : get.error());
    return;
  }
  http_get_ = *static_cast<const updater_module::HttpGetEntry*>(*get);
  zip_extract_ = *static_cast<const updater_module::ZipExtractEntry*>(*extract);
  library_.emplace(std::move(*library));
}

bool UpdaterModuleLoader::loaded() {
  std::call_once(once_, [this] { load(); });
  // library_ is emplaced last in load(), after both entries are read, so its presence means both
  // pointers are set.
  return library_.has_value();
}

http::GetFunction UpdaterModuleLoader::http_get() {
  return [this](const std::string& url, const http::HttpOptions& options,
                const std::shared_ptr<threads::CancelSignal>& cancel,
                std::function<http::Step(std::string_view chunk)> on_chunk,
                std::function<http::Step(const http::HttpResponse& head)> on_headers,
                std::uint64_t max_body) -> Outcome<http::HttpResponse> {
    if (!loaded()) return fail(ErrorKind::failed, problem_);
    return http_get_(url, options, cancel, std::move(on_chunk), std::move(on_headers), max_body);
  };
}

zip::ExtractFunction UpdaterModuleLoader::zip_extract() {
  return [this](std::FILE* archive, const std::filesystem::path& into, const zip::ExtractLimits& limits,
                const std::shared_ptr<threads::CancelSignal>& cancel) -> std::expected<void, Error> {
    if (!loaded()) {
      // On refusal the archive handle is closed here, since zip_extract_, which would otherwise
      // receive it, is not reached.
      if (archive != nullptr) std::fclose(archive);
      return fail(ErrorKind::failed, problem_);
    }
    return zip_extract_(archive, into, limits, cancel);
  };
}

}  // namespace wrenfold::app
