// The URL asked for an update: an endpoint with its placeholders filled in.
#pragma once

#include <string>
#include <string_view>

#include "lib/result.h"

namespace wrenfold::update {

struct EndpointValues {
  std::string current_version;  // semantic-version form
  std::string target;           // the configured target, else the OS name
  std::string arch;
  std::string bundle_type;      // bundle-type name, "unknown" when none
};

// `version` with control characters (0x00-0x1F, 0x7F), "+" and every byte
// above 0x7F written as "%XX" (upper-case hexadecimal): 0.4.9+7 becomes
// 0.4.9%2B7.
std::string encode_version_for_url(std::string_view version);

// Reads `endpoint` as a URL and takes its serialised form, in which braces
// in the path are percent-encoded and braces in the query are as typed. In
// it every "%7B%7Bcurrent_version%7D%7D", "%7B%7Btarget%7D%7D",
// "%7B%7Barch%7D%7D", "%7B%7Bbundle_type%7D%7D", "{{current_version}}",
// "{{target}}", "{{arch}}", "{{bundle_type}}" is replaced, in that order,
// by its value (the version through encode_version_for_url). The result
// is read as a URL again and returned serialised.
// Error: the URL parser's text, for the endpoint or for the result.
Result<std::string> endpoint_request_url(std::string_view endpoint, const EndpointValues& values);

// Where the signature of the manifest asked for at `request_url` is: the
// same URL with ".minisig" added to its path (a static server's
// latest.json.minisig beside latest.json), its query kept for a server
// that answers both itself, its fragment dropped.
// Error: the URL parser's text.
Result<std::string> manifest_signature_url(std::string_view request_url);

}  // namespace wrenfold::update
