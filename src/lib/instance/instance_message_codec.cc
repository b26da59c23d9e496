/*
 * Encodes an InstanceMessage into length-prefixed bytes and decodes those bytes back. The encoder
 * writes a 4-byte little-endian count, then each text as a 4-byte length followed by its bytes;
 * the activation pair is appended only when either of its fields is non-empty. The decoder walks
 * the same layout through Reader, which consumes its view from the front, so fields are read
 * strictly in order; a shortfall, leftover bytes or an activation pair the encoder would not write
 * all make it fail.
 */
#include "lib/instance/instance_message_codec.h"

#include <cstdint>
#include <limits>

namespace wrenfold::instance {

namespace {

constexpr std::size_t kLengthBytes = 4;

bool append_length(std::string& out, std::size_t value) {
  // Values above 2^32−1 cannot be written in four bytes; callers turn false into an error instead
  // of writing a truncated length.
  if (value > std::numeric_limits<std::uint32_t>::max()) return false;
  // Least significant byte first: 300 (0x12C) is written as 2C 01 00 00.
  for (std::size_t i = 0; i < kLengthBytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
  return true;
}

bool append_text(std::string& out, std::string_view text) {
  if (!append_length(out, text.size())) return false;
  out.append(text);
  return true;
}

// Callers stop at the first false, so the position left after a failed read never matters.
class Reader {
 public:
  explicit Reader(std::string_view bytes) : rest_(bytes) {}

  bool length(std::uint32_t& value) {
    if (rest_.size() < kLengthBytes) return false;
    value = 0;
    for (std::size_t i = 0; i < kLengthBytes; ++i)
      value |= static_cast<std::uint32_t>(static_cast<unsigned char>(rest_[i])) << (8 * i);
    rest_.remove_prefix(kLengthBytes);
    return true;
  }

  bool text(std::string& value) {
    std::uint32_t size = 0;
    // The size is compared with what is left before substr, so a length reaching past the end
    // fails instead of being silently clipped.
    if (!length(size) || rest_.size() < size) return false;
    value.assign(rest_.substr(0, size));
    rest_.remove_prefix(size);
    return true;
  }

  std::size_t remaining() const { return rest_.size(); }

 private:
  std::string_view rest_;
};

}  // namespace

Result<std::string> encode_instance_message(const InstanceMessage& message) {
  std::string out;
  // Failure is carried forward with &&, so after the first oversized field the later appends are
  // skipped and one error is returned.
  bool fits = append_length(out, message.args.size());
  for (const std::string& arg : message.args) fits = fits && append_text(out, arg);
  fits = fits && append_text(out, message.working_folder);
  // Leaving the pair out when both fields are empty gives each message a single encoding, which
  // the decoder enforces at its last check.
  if (!message.activation_token.empty() || !message.startup_id.empty()) {
    fits = fits && append_text(out, message.activation_token) && append_text(out, message.startup_id);
  }
  if (!fits) return fail("instance message is too large");
  return out;
}

Result<InstanceMessage> decode_instance_message(std::string_view bytes) {
  Reader reader(bytes);
  std::uint32_t count = 0;
  if (!reader.length(count)) return fail("instance message is truncated");
  // Every argument takes at least its length field.
  if (count > reader.remaining() / kLengthBytes) return fail("instance message announces more arguments than it holds");
  InstanceMessage message;
  message.args.resize(count);
  for (std::string& arg : message.args) {
    if (!reader.text(arg)) return fail("instance message is truncated");
  }
  if (!reader.text(message.working_folder)) return fail("instance message is truncated");
  // The earlier form ends after the working folder, so any bytes left at this point can only be
  // the activation pair.
  const bool has_activation = reader.remaining() != 0;
  if (has_activation && (!reader.text(message.activation_token) || !reader.text(message.startup_id))) {
    return fail("instance message is truncated");
  }
  if (reader.remaining() != 0) return fail("instance message has trailing bytes");
  // The activation part is written only when it carries something, so each
  // message has one form.
  if (has_activation && message.activation_token.empty() && message.startup_id.empty()) {
    return fail("instance message has an empty activation part");
  }
  return message;
}

}  // namespace wrenfold::instance
