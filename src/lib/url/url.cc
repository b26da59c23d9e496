/*
 * Parses URL text into a Url and writes a Url back as text. parse() cleans the input and hands it
 * to Parser, a state machine that reads one byte per step at p_ and dispatches on state_. A
 * handler either consumes the byte, moves p_ back so the next state reads it again, or skips
 * ahead. Text that is only complete at a delimiter (scheme, userinfo, host, port, path segment,
 * query) gathers in buffer_ until then. A relative reference copies the parts of the base chosen
 * by the state it reaches. The Url members serialise the parsed fields, and origin() derives the
 * origin from scheme, host and port.
 */
#include "lib/strings/utf8.h"
#include "lib/url/url.h"

#include <array>

#include "lib/url/url_encoding.h"
#include "lib/url/url_host.h"

namespace wrenfold::url {
namespace {

using detail::EncodeSet;
using detail::append_encoded;

// at() returns this past the input, and run() makes one last step with it, so each state can flush
// buffer_ at the end.
constexpr int kEof = -1;

struct SpecialScheme {
  std::string_view name;
  std::optional<std::uint16_t> default_port;
};

// The schemes that have an authority, with their default ports. A port equal to the default is not
// kept, and file has no default port.
constexpr std::array<SpecialScheme, 6> kSpecialSchemes{{
    {"ftp", 21},
    {"file", std::nullopt},
    {"http", 80},
    {"https", 443},
    {"ws", 80},
    {"wss", 443},
}};

bool is_special_scheme(std::string_view scheme) {
  for (const auto& s : kSpecialSchemes) {
    if (s.name == scheme) return true;
  }
  return false;
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  for (const auto& s : kSpecialSchemes) {
    if (s.name == scheme) return s.default_port;
  }
  return std::nullopt;
}

bool is_ascii_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(int c) { return c >= '0' && c <= '9'; }
// Changes only A to Z; every other byte passes through.
char ascii_lower(int c) { return static_cast<char>((c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c); }

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(static_cast<unsigned char>(a[i])) != ascii_lower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// "C:" or "C|".
bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(s[0])) && (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) { return is_windows_drive_letter(s) && s[1] == ':'; }

// A drive letter followed by the end or by one of / \ ? #.
bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  char c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

// Percent-encoded dots count as dots in either case, so "%2E", ".%2e" and "%2e%2E" are dot
// segments.
bool is_single_dot_segment(std::string_view s) { return s == "." || iequals(s, "%2e"); }

bool is_double_dot_segment(std::string_view s) {
  return s == ".." || iequals(s, ".%2e") || iequals(s, "%2e.") || iequals(s, "%2e%2e");
}

// Drops the last path segment, except a lone drive letter of a file URL.
void shorten_path(Url& url) {
  // A file URL whose path is just ["C:"] keeps its drive letter, so ".." cannot climb above it.
  if (url.scheme == "file" && url.path.size() == 1 && is_normalized_windows_drive_letter(url.path[0])) return;
  if (!url.path.empty()) url.path.pop_back();
}

std::string remove_tabs_and_newlines(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  for (char c : input) {
    if (c != '\t' && c != '\n' && c != '\r') out += c;
  }
  return out;
}

// Removes leading and trailing C0 controls and spaces, and all tabs and
// newlines; repairs invalid UTF-8.
std::string clean_input(std::string_view input) {
  while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20) input.remove_prefix(1);
  while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20) input.remove_suffix(1);
  // The trim runs first, on the raw input. Tabs and newlines are then dropped everywhere, and only
  // then is the UTF-8 repaired.
  return strings::utf8_with_replacement(remove_tabs_and_newlines(input));
}

enum class State {
  scheme_start,
  scheme,
  no_scheme,
  special_relative_or_authority,
  path_or_authority,
  relative,
  relative_slash,
  special_authority_slashes,
  special_authority_ignore_slashes,
  authority,
  host,
  port,
  file,
  file_slash,
  file_host,
  path_start,
  path,
  opaque_path,
  query,
  fragment,
};

// The parser's state machine. Positions are byte offsets into the cleaned
// input; every character the machine branches on is ASCII, and the bytes of
// other characters are copied or percent-encoded one by one.
class Parser {
 public:
  Parser(std::string input, const Url* base) : in_(std::move(input)), base_(base) {}

  Result<Url> run() {
    // p_ advances after each step. A handler that decrements p_, or sets it to -1, makes the next
    // state reread a byte. The loop ends after a step at the end of the input that leaves p_
    // there. For "a:", steps run at 0, 1 and 2. For empty input, scheme_start sees kEof at 0 and
    // steps back to -1, and no_scheme then reads kEof at 0.
    for (;; ++p_) {
      int c = at(p_);
      Status step = dispatch(c);
      if (!step) return fail(step.error());
      if (p_ >= static_cast<std::ptrdiff_t>(in_.size())) break;
    }
    return std::move(url_);
  }

 private:
  int at(std::ptrdiff_t i) const {
    if (i < 0 || i >= static_cast<std::ptrdiff_t>(in_.size())) return kEof;
    return static_cast<unsigned char>(in_[static_cast<std::size_t>(i)]);
  }
  // The input after the current character.
  std::string_view remaining() const {
    auto next = static_cast<std::size_t>(p_ + 1);
    // Empty when the current character is the last one or is kEof.
    return next <= in_.size() ? std::string_view(in_).substr(next) : std::string_view();
  }
  // The input from the current character on.
  std::string_view from_here() const {
    auto here = static_cast<std::size_t>(p_);
    return here <= in_.size() ? std::string_view(in_).substr(here) : std::string_view();
  }
  // Follows url_.scheme, which stays empty, and so not special, until a scheme is read or taken
  // from the base.
  bool special() const { return url_.is_special(); }
  // In special URLs a backslash counts as a slash.
  bool is_slash(int c) const { return c == '/' || (special() && c == '\\'); }
  bool ends_authority(int c) const { return c == kEof || c == '?' || c == '#' || is_slash(c); }

  void copy_authority_from_base() {
    url_.username = base_->username;
    url_.password = base_->password;
    url_.host = base_->host;
    url_.host_kind = base_->host_kind;
    url_.port = base_->port;
  }

  void set_host(detail::Host host) {
    url_.host = std::move(host.serialised);
    url_.host_kind = host.kind;
  }

  void set_empty_host() {
    url_.host = std::string();
    url_.host_kind = Url::HostKind::empty;
  }

  Status dispatch(int c) {
    switch (state_) {
      case State::scheme_start: return scheme_start(c);
      case State::scheme: return scheme(c);
      case State::no_scheme: return no_scheme(c);
      case State::special_relative_or_authority: return special_relative_or_authority(c);
      case State::path_or_authority: return path_or_authority(c);
      case State::relative: return relative(c);
      case State::relative_slash: return relative_slash(c);
      case State::special_authority_slashes: return special_authority_slashes(c);
      case State::special_authority_ignore_slashes: return special_authority_ignore_slashes(c);
      case State::authority: return authority(c);
      case State::host: return host(c);
      case State::port: return port(c);
      case State::file: return file(c);
      case State::file_slash: return file_slash(c);
      case State::file_host: return file_host(c);
      case State::path_start: return path_start(c);
      case State::path: return path(c);
      case State::opaque_path: return opaque_path(c);
      case State::query: return query(c);
      case State::fragment: return fragment(c);
    }
    return {};
  }

  Status scheme_start(int c) {
    if (is_ascii_alpha(c)) {
      buffer_ += ascii_lower(c);
      state_ = State::scheme;
    } else {
      state_ = State::no_scheme;
      --p_;
    }
    return {};
  }

  Status scheme(int c) {
    if (is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.') {
      buffer_ += ascii_lower(c);
    } else if (c == ':') {
      url_.scheme = std::move(buffer_);
      buffer_.clear();
      if (url_.scheme == "file") {
        state_ = State::file;
      } else if (special() && base_ && base_->scheme == url_.scheme) {
        state_ = State::special_relative_or_authority;
      } else if (special()) {
        state_ = State::special_authority_slashes;
      } else if (remaining().starts_with('/')) {
        state_ = State::path_or_authority;
        ++p_;
      } else {
        // A non-special scheme without a following slash gives an opaque path, as in "mailto:x".
        url_.opaque_path = std::string();
        state_ = State::opaque_path;
      }
    } else {
      // Not a scheme after all: start over as a relative reference.
      buffer_.clear();
      state_ = State::no_scheme;
      // After ++p_, parsing restarts at the first byte, now read as a relative reference:
      // "foo/bar" reaches '/' and starts over.
      p_ = -1;
    }
    return {};
  }

  Status no_scheme(int c) {
    if (!base_) return fail("relative URL without a base");
    // An opaque base accepts only a fragment-only reference, which keeps the base's scheme, path
    // and query.
    if (base_->opaque_path && c != '#') return fail("relative URL with an opaque base");
    if (base_->opaque_path) {
      url_.scheme = base_->scheme;
      url_.opaque_path = base_->opaque_path;
      url_.query = base_->query;
      url_.fragment = std::string();
      state_ = State::fragment;
    } else if (base_->scheme != "file") {
      state_ = State::relative;
      --p_;
    } else {
      state_ = State::file;
      --p_;
    }
    return {};
  }

  Status special_relative_or_authority(int c) {
    // Two slashes after a special scheme equal to the base's start an authority; anything else is
    // relative to the base.
    if (c == '/' && remaining().starts_with('/')) {
      state_ = State::special_authority_ignore_slashes;
      ++p_;
    } else {
      state_ = State::relative;
      --p_;
    }
    return {};
  }

  Status path_or_authority(int c) {
    if (c == '/') {
      state_ = State::authority;
    } else {
      state_ = State::path;
      --p_;
    }
    return {};
  }

  Status relative(int c) {
    // A relative reference always takes the base's scheme; the rest depends on what follows.
    url_.scheme = base_->scheme;
    if (is_slash(c)) {
      state_ = State::relative_slash;
      return {};
    }
    copy_authority_from_base();
    url_.path = base_->path;
    url_.query = base_->query;
    if (c == '?') {
      url_.query = std::string();
      state_ = State::query;
    } else if (c == '#') {
      url_.fragment = std::string();
      state_ = State::fragment;
    } else if (c != kEof) {
      // Anything else is a path relative to the base's directory: the query is dropped and the
      // last segment removed before the path is read.
      url_.query.reset();
      shorten_path(url_);
      state_ = State::path;
      --p_;
    }
    return {};
  }

  Status relative_slash(int c) {
    if (special() && (c == '/' || c == '\\')) {
      state_ = State::special_authority_ignore_slashes;
    } else if (c == '/') {
      state_ = State::authority;
    } else {
      copy_authority_from_base();
      state_ = State::path;
      --p_;
    }
    return {};
  }

  Status special_authority_slashes(int c) {
    state_ = State::special_authority_ignore_slashes;
    // Skips "//" when present. Otherwise the byte is read again, so "http:host" also parses as an
    // authority.
    if (c == '/' && remaining().starts_with('/')) {
      ++p_;
    } else {
      --p_;
    }
    return {};
  }

  Status special_authority_ignore_slashes(int c) {
    // Any number of further slashes and backslashes are ignored.
    if (c != '/' && c != '\\') {
      state_ = State::authority;
      --p_;
    }
    return {};
  }

  Status authority(int c) {
    if (c == '@') {
      // A second '@' means the earlier one was part of the userinfo, and "%40" stands for it at
      // the front of this piece.
      if (at_sign_seen_) buffer_.insert(0, "%40");
      at_sign_seen_ = true;
      for (char b : buffer_) {
        // Only the first ':' over all userinfo pieces splits the username from the password. Later
        // ones go into the password with the userinfo encoding.
        if (b == ':' && !password_token_seen_) {
          password_token_seen_ = true;
          continue;
        }
        std::string& target = password_token_seen_ ? url_.password : url_.username;
        append_encoded(target, std::string_view(&b, 1), EncodeSet::userinfo);
      }
      buffer_.clear();
    } else if (ends_authority(c)) {
      // "user@" followed directly by the end of the authority has no host and fails.
      if (at_sign_seen_ && buffer_.empty()) return fail("empty host");
      // Rewinds to just after the last '@', or to the start of the authority, so the host state
      // rereads the buffered text. For "h:80/" the buffer is "h:80" (4 bytes), so p_ moves back 5
      // to one before 'h', and the next step reads 'h'.
      p_ -= static_cast<std::ptrdiff_t>(buffer_.size()) + 1;
      buffer_.clear();
      state_ = State::host;
    } else {
      buffer_ += static_cast<char>(c);
    }
    return {};
  }

  Status host(int c) {
    // Inside brackets, a ':' belongs to an IPv6 address rather than starting the port.
    if (c == ':' && !inside_brackets_) {
      if (buffer_.empty()) return fail("empty host");
      auto parsed = detail::parse_host(buffer_, !special());
      if (!parsed) return fail(parsed.error());
      set_host(std::move(*parsed));
      buffer_.clear();
      state_ = State::port;
    } else if (ends_authority(c)) {
      --p_;
      // Here only special schemes reject an empty host.
      if (special() && buffer_.empty()) return fail("empty host");
      auto parsed = detail::parse_host(buffer_, !special());
      if (!parsed) return fail(parsed.error());
      set_host(std::move(*parsed));
      buffer_.clear();
      state_ = State::path_start;
    } else {
      if (c == '[') inside_brackets_ = true;
      if (c == ']') inside_brackets_ = false;
      buffer_ += static_cast<char>(c);
    }
    return {};
  }

  Status port(int c) {
    if (is_ascii_digit(c)) {
      buffer_ += static_cast<char>(c);
    } else if (ends_authority(c)) {
      if (!buffer_.empty()) {
        unsigned long value = 0;
        for (char d : buffer_) {
          value = value * 10 + static_cast<unsigned long>(d - '0');
          // Checked after each digit, so the value stays small: "65536" fails on its last digit,
          // while leading zeros, as in "0080", are accepted.
          if (value > 65535) return fail("invalid port number");
        }
        auto number = static_cast<std::uint16_t>(value);
        if (default_port(url_.scheme) == number) {
          url_.port.reset();
        } else {
          url_.port = number;
        }
        buffer_.clear();
      }
      state_ = State::path_start;
      --p_;
    } else {
      // Any other byte, as in "h:8a", fails.
      return fail("invalid port number");
    }
    return {};
  }

  Status file(int c) {
    url_.scheme = "file";
    // A file URL always has a host, empty until one is read or copied from the base.
    set_empty_host();
    if (c == '/' || c == '\\') {
      state_ = State::file_slash;
    } else if (base_ && base_->scheme == "file") {
      url_.host = base_->host;
      url_.host_kind = base_->host_kind;
      url_.path = base_->path;
      url_.query = base_->query;
      if (c == '?') {
        url_.query = std::string();
        state_ = State::query;
      } else if (c == '#') {
        url_.fragment = std::string();
        state_ = State::fragment;
      } else if (c != kEof) {
        url_.query.reset();
        if (!starts_with_windows_drive_letter(from_here())) {
          shorten_path(url_);
        } else {
          url_.path.clear();
        }
        state_ = State::path;
        --p_;
      }
    } else {
      state_ = State::path;
      --p_;
    }
    return {};
  }

  Status file_slash(int c) {
    if (c == '/' || c == '\\') {
      state_ = State::file_host;
      return {};
    }
    if (base_ && base_->scheme == "file") {
      url_.host = base_->host;
      url_.host_kind = base_->host_kind;
      if (!starts_with_windows_drive_letter(from_here()) && !base_->path.empty() &&
          is_normalized_windows_drive_letter(base_->path[0])) {
        url_.path.push_back(base_->path[0]);
      }
    }
    state_ = State::path;
    --p_;
    return {};
  }

  Status file_host(int c) {
    if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
      --p_;
      if (is_windows_drive_letter(buffer_)) {
        // "file://C:/x": the drive letter is the first path segment, not a
        // host; the buffer carries over into the path.
        state_ = State::path;
      } else if (buffer_.empty()) {
        set_empty_host();
        state_ = State::path_start;
      } else {
        auto parsed = detail::parse_host(buffer_, false);
        if (!parsed) return fail(parsed.error());
        if (parsed->serialised == "localhost") {
          set_empty_host();
        } else {
          set_host(std::move(*parsed));
        }
        buffer_.clear();
        state_ = State::path_start;
      }
    } else {
      buffer_ += static_cast<char>(c);
    }
    return {};
  }

  Status path_start(int c) {
    // Special URLs always have a path. A leading slash or backslash is consumed here, since path()
    // adds segments without one.
    if (special()) {
      state_ = State::path;
      if (c != '/' && c != '\\') --p_;
    } else if (c == '?') {
      url_.query = std::string();
      state_ = State::query;
    } else if (c == '#') {
      url_.fragment = std::string();
      state_ = State::fragment;
    } else if (c != kEof) {
      state_ = State::path;
      if (c != '/') --p_;
    }
    return {};
  }

  Status path(int c) {
    if (c == kEof || is_slash(c) || c == '?' || c == '#') {
      bool slash = is_slash(c);
      // ".." removes the last segment. When no slash follows it, an empty segment keeps a trailing
      // slash: "/a/b/.." gives ["a", ""], which is "/a/".
      if (is_double_dot_segment(buffer_)) {
        shorten_path(url_);
        if (!slash) url_.path.emplace_back();
      } else if (is_single_dot_segment(buffer_) && !slash) {
        url_.path.emplace_back();
      } else if (!is_single_dot_segment(buffer_)) {
        // A drive letter written "C|" as the first segment of a file path becomes "C:".
        if (url_.scheme == "file" && url_.path.empty() && is_windows_drive_letter(buffer_)) buffer_[1] = ':';
        // Empty segments, as from "//", are kept.
        url_.path.push_back(buffer_);
      }
      buffer_.clear();
      if (c == '?') {
        url_.query = std::string();
        state_ = State::query;
      } else if (c == '#') {
        url_.fragment = std::string();
        state_ = State::fragment;
      }
    } else {
      char b = static_cast<char>(c);
      // Path bytes are encoded one at a time, as they arrive, with the path set.
      append_encoded(buffer_, std::string_view(&b, 1), EncodeSet::path);
    }
    return {};
  }

  Status opaque_path(int c) {
    if (c == '?') {
      url_.query = std::string();
      state_ = State::query;
    } else if (c == '#') {
      url_.fragment = std::string();
      state_ = State::fragment;
    } else if (c != kEof) {
      char b = static_cast<char>(c);
      // An opaque path encodes only the bytes in the c0_control set.
      append_encoded(*url_.opaque_path, std::string_view(&b, 1), EncodeSet::c0_control);
    }
    return {};
  }

  Status query(int c) {
    if (c == '#' || c == kEof) {
      // The query is encoded all at once when it ends; special schemes use their own set.
      append_encoded(*url_.query, buffer_, special() ? EncodeSet::special_query : EncodeSet::query);
      buffer_.clear();
      if (c == '#') {
        url_.fragment = std::string();
        state_ = State::fragment;
      }
    } else {
      buffer_ += static_cast<char>(c);
    }
    return {};
  }

  Status fragment(int c) {
    if (c != kEof) {
      char b = static_cast<char>(c);
      append_encoded(*url_.fragment, std::string_view(&b, 1), EncodeSet::fragment);
    }
    return {};
  }

  // The cleaned input; every position indexes into it.
  std::string in_;
  // Borrowed for the parse; null means there is no base.
  const Url* base_;
  Url url_;
  State state_ = State::scheme_start;
  std::string buffer_;
  // Signed, because handlers set it to -1 to restart before the first byte.
  std::ptrdiff_t p_ = 0;
  bool at_sign_seen_ = false;
  // Set between '[' and ']' of the host.
  bool inside_brackets_ = false;
  bool password_token_seen_ = false;
};

}  // namespace

bool Url::is_special() const { return is_special_scheme(scheme); }

std::string Url::pathname() const {
  // An opaque path is returned as stored. Otherwise each segment is preceded by '/', so an empty
  // path gives "".
  if (opaque_path) return *opaque_path;
  std::string out;
  for (const auto& segment : path) {
    out += '/';
    out += segment;
  }
  return out;
}

std::string Url::hostname() const { return host.value_or(std::string()); }

std::string Url::host_port() const {
  if (!host) return {};
  // A port is stored only when it differs from the scheme's default.
  if (!port) return *host;
  return *host + ":" + std::to_string(*port);
}

// Empty for an absent or an empty query, while href() still writes "?" for an empty one.
std::string Url::search() const { return query && !query->empty() ? "?" + *query : std::string(); }

std::string Url::hash() const { return fragment && !fragment->empty() ? "#" + *fragment : std::string(); }

std::string Url::href() const {
  std::string out = scheme + ":";
  if (host) {
    out += "//";
    // Userinfo is written only when one of its parts is non-empty; a password adds ":" before it.
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) out += ":" + password;
      out += '@';
    }
    out += host_port();
  } else if (!opaque_path && path.size() > 1 && path[0].empty()) {
    // Keeps "web+demo:/.//not-a-host/" from reading back with a host.
    out += "/.";
  }
  out += pathname();
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

std::string Url::origin() const {
  if (scheme == "blob") {
    // A blob URL takes the origin of the http or https URL in its path. Any other inner URL, or
    // text that does not parse, gives "null".
    auto inner = parse(pathname());
    if (inner && (inner->scheme == "http" || inner->scheme == "https")) return inner->origin();
    return "null";
  }
  // file and every scheme not listed give "null".
  if (scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp") {
    return scheme + "://" + host_port();
  }
  return "null";
}

void Url::set_query(std::optional<std::string> q) {
  if (!q) {
    query.reset();
    return;
  }
  std::string encoded;
  // Tabs and newlines are dropped before encoding, as in parsing. nullopt removes the query, while
  // "" leaves an empty one.
  append_encoded(encoded, remove_tabs_and_newlines(*q), is_special() ? EncodeSet::special_query : EncodeSet::query);
  query = std::move(encoded);
}

void Url::set_fragment(std::optional<std::string> f) {
  if (!f) {
    fragment.reset();
    return;
  }
  std::string encoded;
  append_encoded(encoded, remove_tabs_and_newlines(*f), EncodeSet::fragment);
  fragment = std::move(encoded);
}

Result<Url> parse(std::string_view input, const Url* base) {
  // The base is read only during this call.
  return Parser(clean_input(input), base).run();
}

}  // namespace wrenfold::url
