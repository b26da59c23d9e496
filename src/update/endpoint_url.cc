/*
 * Builds the two URLs an update check fetches: the manifest URL and the URL of its signature. Each
 * input is parsed, changed and serialised with the URL library.
 */
#include "update/endpoint_url.h"

#include <array>
#include <utility>

#include "lib/url/url.h"

namespace wrenfold::update {
namespace {

// The search resumes after the inserted text, so a value that itself contains the placeholder is
// not replaced again and the loop always ends.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  std::size_t at = 0;
  while ((at = text.find(from, at)) != std::string::npos) {
    text.replace(at, from.size(), to);
    at += to.size();
  }
}

}  // namespace

std::string encode_version_for_url(std::string_view version) {
  constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : version) {
    auto byte = static_cast<unsigned char>(c);
    // Each byte that is escaped becomes three characters from its two nibbles: "+" is 0x2B, giving
    // kHex[2] and kHex[0xB], so "%2B".
    if (byte <= 0x1F || byte >= 0x7F || c == '+') {
      out.push_back('%');
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 0xF]);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

Result<std::string> endpoint_request_url(std::string_view endpoint, const EndpointValues& values) {
  auto parsed = url::parse(endpoint);
  if (!parsed) return fail(std::move(parsed.error()));
  // Serialising first brings the endpoint into the form whose path braces are percent-encoded,
  // which is why each placeholder is searched for in both spellings.
  std::string text = parsed->href();

  const std::string version = encode_version_for_url(values.current_version);
  const std::array<std::pair<std::string_view, std::string_view>, 8> placeholders = {{
      {"%7B%7Bcurrent_version%7D%7D", version},
      {"%7B%7Btarget%7D%7D", values.target},
      {"%7B%7Barch%7D%7D", values.arch},
      {"%7B%7Bbundle_type%7D%7D", values.bundle_type},
      {"{{current_version}}", version},
      {"{{target}}", values.target},
      {"{{arch}}", values.arch},
      {"{{bundle_type}}", values.bundle_type},
  }};
  for (const auto& [placeholder, value] : placeholders) replace_all(text, placeholder, value);

  // Parsing the filled text again checks that the substituted values still make a URL and puts the
  // result into serialised form.
  auto filled = url::parse(text);
  if (!filled) return fail(std::move(filled.error()));
  return filled->href();
}

Result<std::string> manifest_signature_url(std::string_view request_url) {
  auto parsed = url::parse(request_url);
  if (!parsed) return fail(std::move(parsed.error()));
  // An opaque path is a single string, so the suffix is appended to it; a path with no segments
  // gets ".minisig" as its only segment.
  if (parsed->opaque_path) {
    *parsed->opaque_path += ".minisig";
  } else if (parsed->path.empty()) {
    parsed->path.emplace_back(".minisig");
  } else {
    // Only the last segment grows: /updates/latest.json becomes /updates/latest.json.minisig.
    parsed->path.back() += ".minisig";
  }
  parsed->set_fragment(std::nullopt);
  return parsed->href();
}

}  // namespace wrenfold::update
