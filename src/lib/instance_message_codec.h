// The bytes a later start sends to the running instance.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "lib/result.h"

namespace wrenfold::platform {

// What a later start hands to the running instance.
struct InstanceMessage {
  std::vector<std::string> args;
  std::string working_folder;
};

// Encodes `message` as: argument count, then each argument as length and
// bytes, then the working folder as length and bytes; every count and length
// is 4 bytes, little endian. Texts are carried byte for byte, whatever their
// encoding. Error when a count or length does not fit in 32 bits.
Result<std::string> encode_instance_message(const InstanceMessage& message);

// The inverse of encode_instance_message. Error (a short English text) when
// the bytes are truncated, carry trailing bytes, or announce more than they
// hold.
Result<InstanceMessage> decode_instance_message(std::string_view bytes);

}  // namespace wrenfold::platform
