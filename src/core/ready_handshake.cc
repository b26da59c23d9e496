/*
 * Turns a core's READY line into the reader URL: the address is taken from the line, parsed, held
 * to one loopback shape and given the token as its only query.
 */
#include "core/ready_handshake.h"

#include "lib/url/url.h"
#include "lib/strings/utf8.h"

namespace wrenfold::core {

std::optional<std::string_view> ready_address(std::string_view stripped_line) {
  constexpr std::string_view kPrefix = "READY ";
  if (!stripped_line.starts_with(kPrefix)) return std::nullopt;
  return strings::trim_unicode_whitespace(stripped_line.substr(kPrefix.size()));
}

Result<ReaderUrl> build_reader_url(std::string_view address, std::string_view token) {
  auto parsed = url::parse(address);
  if (!parsed) return fail(kInvalidReadyAddress);
  url::Url& u = *parsed;
  const bool accepted = u.scheme == "http" && u.host_kind == url::Url::HostKind::ipv4 && u.host &&
                        *u.host == "127.0.0.1" && u.username.empty() && u.password.empty() &&
                        u.port.has_value() && u.pathname() == "/";
  if (!accepted) return fail(kUnexpectedReadyAddress);
  u.set_fragment(std::nullopt);
  u.set_query(url::form_urlencode_pairs({{"token", std::string(token)}}));
  return ReaderUrl{u.href(), u.origin()};
}

}  // namespace wrenfold::core
