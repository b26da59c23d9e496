// The trusted comment of the manifest's signature.
// Invariants: an accepted comment starts with the manifest tag, fits the
// size bound and expires no earlier than it was issued; an unknown field
// added to it changes nothing (while the whole stays within the bound).
#include "update/manifest_signature.h"

#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace wrenfold;
  using fuzz::check;
  const std::string_view text = fuzz::as_text(data, size);
  auto parsed = update::parse_manifest_comment(text);
  if (!parsed) return 0;
  check(text.size() <= update::kMaxManifestCommentBytes, "accepted within the size bound");
  check(text.substr(0, update::kManifestCommentTag.size()) == update::kManifestCommentTag, "accepted with the tag");
  check(!parsed->expires || *parsed->expires >= parsed->issued, "expires no earlier than issued");
  const std::string longer = std::string(text) + " later=1";
  if (longer.size() <= update::kMaxManifestCommentBytes) {
    auto again = update::parse_manifest_comment(longer);
    check(again.has_value() && *again == *parsed, "an unknown field changes nothing");
  }
  return 0;
}
