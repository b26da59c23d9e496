// Semantic versions: up to three versions, one a line.
// Invariants: a parsed version's text parses to an exactly equal version;
// precedence is reflexive, antisymmetric and transitive, and 0 exactly for
// equal versions.
#include "lib/semver/semver.h"

#include "fuzz_support.h"

namespace {

using namespace wrenfold;
using fuzz::check;

int sign(int value) { return (value > 0) - (value < 0); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<semver::Version> versions;
  for (std::string_view line : fuzz::split(fuzz::as_text(data, size), '\n')) {
    if (versions.size() == 3) break;
    std::string stripped = semver::strip_leading_v(line);
    check(!stripped.starts_with('v'), "no leading v is left");
    auto parsed = semver::parse(line);
    if (!parsed) continue;
    auto again = semver::parse(parsed->to_string());
    check(again.has_value(), "the text of a parsed version parses");
    check(semver::equal_exact(*again, *parsed), "re-parsing the text gives the same version");
    fuzz::check_equal(again->to_string(), parsed->to_string(), "re-parsing keeps the text");
    check(semver::compare(*parsed, *parsed) == 0, "a version equals itself");
    versions.push_back(std::move(*parsed));
  }
  for (const auto& a : versions) {
    for (const auto& b : versions) {
      const int ab = sign(semver::compare(a, b));
      check(ab == -sign(semver::compare(b, a)), "precedence is antisymmetric");
      check((ab == 0) == semver::equal_exact(a, b), "precedence is 0 only for equal versions");
      for (const auto& c : versions) {
        if (ab <= 0 && sign(semver::compare(b, c)) <= 0)
          check(semver::compare(a, c) <= 0, "precedence is transitive");
      }
    }
  }
  return 0;
}
