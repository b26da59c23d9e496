// Semantic versions (major.minor.patch[-pre][+build]): strict parsing,
// the leading-"v" removal used for release versions, and the product's
// precedence order.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lib/result.h"

namespace wrenfold::semver {

struct Version {
  uint64_t major = 0;
  uint64_t minor = 0;
  uint64_t patch = 0;
  std::vector<std::string> pre;    // pre-release identifiers, in order
  std::vector<std::string> build;  // build metadata identifiers, in order

  // major.minor.patch, then "-" and the pre-release identifiers joined with
  // ".", then "+" and the build identifiers joined with "." (each part only
  // when present).
  std::string to_string() const;
};

// Parses exactly one semantic version and nothing else: numbers without
// leading zeros that fit 64 bits, non-empty identifiers of [0-9A-Za-z-],
// numeric pre-release identifiers without leading zeros. No leading "v", no
// blanks. Error: an English description of the first defect.
Result<Version> parse(std::string_view text);

// `text` without its leading lowercase "v" characters (any number of them;
// an upper-case "V" is kept).
std::string strip_leading_v(std::string_view text);

// Precedence: negative when a < b, 0 when equal, positive when a > b.
// Major, minor and patch numerically; then the pre-release part (none ranks
// above any; identifiers in turn, numeric ones numerically and below
// alphanumeric ones, alphanumeric ones in ASCII order, a prefix list below
// the longer list); then, when all that is equal, the build part (none ranks
// below any; identifiers in turn, numeric ones by value and below
// alphanumeric ones, alphanumeric ones in ASCII order, a prefix list below
// the longer list). Build identifiers of equal value but different spelling
// ("1", "01") order by length, so the result is 0 only for equal versions.
int compare(const Version& a, const Version& b);

// Same major, minor, patch, pre-release and build identifiers.
bool equal_exact(const Version& a, const Version& b);

}  // namespace wrenfold::semver
