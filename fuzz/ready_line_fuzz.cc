// The READY line a freshly started core prints, and the reader URL built
// from its address: "line" or "line\0token". The line goes the way the
// output pump takes it: a line that is not UTF-8 is refused by the line
// reader, and the standard output rule trims its end.
// Invariants: an accepted address gives http://127.0.0.1:PORT/?token=... with
// the token as its only query pair, an origin that starts the URL, and a
// URL that parses to itself.
#include "core/ready_handshake.h"
#include "fuzz_support.h"
#include "lib/url/url.h"
#include "lib/strings/utf8.h"

namespace {

using namespace wrenfold;
using fuzz::check;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text = fuzz::as_text(data, size);
  std::string_view token = "launch-token";
  if (std::size_t nul = text.find('\0'); nul != std::string_view::npos) {
    token = text.substr(nul + 1);
    text = text.substr(0, nul);
  }

  if (!strings::is_valid_utf8(text)) return 0;
  auto address = core::ready_address(strings::trim_unicode_whitespace_end(text));
  if (!address) return 0;
  check(text.starts_with("READY "), "only a READY line has an address");
  auto reader = core::build_reader_url(*address, token);
  if (!reader) return 0;

  check(reader->origin.starts_with("http://127.0.0.1:"), "the origin is the loopback address with a port");
  check(reader->url.starts_with(reader->origin + "/?token="), "the URL is the origin's root with the token");
  auto parsed = url::parse(reader->url);
  check(parsed.has_value(), "the reader URL parses");
  fuzz::check_equal(parsed->href(), reader->url, "the reader URL is serialised");
  check(!parsed->fragment.has_value(), "the reader URL has no fragment");
  auto pairs = url::form_urldecode(parsed->query.value_or(""));
  check(pairs.size() == 1 && pairs[0].first == "token", "the token is the only query pair");
  fuzz::check_equal(pairs[0].second, strings::utf8_with_replacement(token), "the query carries the token");
  return 0;
}
