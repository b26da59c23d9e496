// A failure whose callers branch on what went wrong: its kind, beside the
// text for people.
#pragma once

#include <expected>
#include <string>
#include <utility>

namespace wrenfold {

enum class ErrorKind {
  failed,     // anything not listed below
  cancelled,  // ended by its cancel signal
  too_large,  // more bytes than allowed
  timed_out,  // no connection in time, or too slow for too long
  // Signed data refused: no signature, one that cannot be read, by an
  // untrusted key, or not over these bytes.
  bad_signature,
  expired,      // signed data past the time it holds until
  rolled_back,  // signed data older than what was already accepted
};

struct Error {
  ErrorKind kind = ErrorKind::failed;
  std::string text;
};

// A value, or an Error.
template <class T>
using Outcome = std::expected<T, Error>;

inline std::unexpected<Error> fail(ErrorKind kind, std::string text) {
  return std::unexpected<Error>(Error{kind, std::move(text)});
}

}  // namespace wrenfold
