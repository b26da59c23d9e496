// The URL parser on any input, alone or relative to a base ("base\0input").
// Invariants: a parsed URL's serialisation parses to the same serialisation;
// the serialisation ends with the path, the query and the fragment as the
// accessors give them; setting the query or fragment it already has changes
// nothing; form-urlencoded pairs read from the query survive a write and a
// second read.
#include "lib/url/url.h"

#include "fuzz_support.h"

namespace {

using namespace wrenfold;
using fuzz::check;
using fuzz::check_equal;

void check_url(const url::Url& parsed) {
  const std::string href = parsed.href();

  auto again = url::parse(href);
  check(again.has_value(), "the serialisation of a parsed URL parses");
  check_equal(again->href(), href, "re-parsing the serialisation gives the same URL");
  check_equal(again->origin(), parsed.origin(), "re-parsing keeps the origin");

  std::string tail = parsed.pathname();
  if (parsed.query) tail += "?" + *parsed.query;
  if (parsed.fragment) tail += "#" + *parsed.fragment;
  check(href.ends_with(tail), "the serialisation ends with path, query and fragment");
  check(href.starts_with(parsed.scheme + ":"), "the serialisation starts with the scheme");

  url::Url copy = parsed;
  copy.set_query(parsed.query);
  copy.set_fragment(parsed.fragment);
  check_equal(copy.href(), href, "setting the same query and fragment changes nothing");

  if (parsed.query) {
    auto pairs = url::form_urldecode(*parsed.query);
    auto written = url::form_urlencode_pairs(pairs);
    check(url::form_urldecode(written) == pairs, "form pairs survive a write and a second read");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text = fuzz::as_text(data, size);
  std::size_t nul = text.find('\0');
  if (nul == std::string_view::npos) {
    if (auto parsed = url::parse(text)) check_url(*parsed);
    return 0;
  }
  auto base = url::parse(text.substr(0, nul));
  if (!base) return 0;
  check_url(*base);
  if (auto parsed = url::parse(text.substr(nul + 1), &*base)) check_url(*parsed);
  return 0;
}
