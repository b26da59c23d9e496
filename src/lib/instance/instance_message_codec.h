// The bytes a later start sends to the running instance.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "lib/result.h"

namespace wrenfold::instance {

// What a later start hands to the running instance.
struct InstanceMessage {
  std::vector<std::string> args;
  std::string working_folder;
  // The desktop's permission for the running instance to take the focus,
  // as the later start was given it: Wayland's XDG_ACTIVATION_TOKEN and the
  // X11 startup notification id DESKTOP_STARTUP_ID (with the user's
  // interaction time after "_TIME"). Empty when the start had none.
  std::string activation_token;
  std::string startup_id;
};

// Encodes `message` as: argument count, then each argument as length and
// bytes, then the working folder as length and bytes, then - only when one
// of them is not empty - the activation token and the startup id as length
// and bytes each; every count and length is 4 bytes, little endian. Texts
// are carried byte for byte, whatever their encoding. Error when a count or
// length does not fit in 32 bits. A message without the activation part is
// the earlier form of the message and still decodes.
Result<std::string> encode_instance_message(const InstanceMessage& message);

// The inverse of encode_instance_message. Error (a short English text) when
// the bytes are truncated, carry trailing bytes, or announce more than they
// hold. The activation part is either absent or complete.
Result<InstanceMessage> decode_instance_message(std::string_view bytes);

}  // namespace wrenfold::instance
