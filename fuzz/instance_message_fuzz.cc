// The message a later start sends to the running instance.
// Invariants: bytes that decode are exactly the encoding of what they
// decode to (one encoding per message); a message made from the input
// (arguments and working folder separated by NUL) survives an encode and a
// decode.
#include "fuzz_support.h"
#include "lib/instance/instance_message_codec.h"

namespace {

using namespace wrenfold;
using fuzz::check;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes = fuzz::as_text(data, size);

  if (auto decoded = instance::decode_instance_message(bytes)) {
    auto encoded = instance::encode_instance_message(*decoded);
    check(encoded.has_value(), "a decoded message encodes");
    check(*encoded == bytes, "a decoded message encodes to the same bytes");
  }

  auto pieces = fuzz::split(bytes, '\0');
  instance::InstanceMessage message;
  message.working_folder = pieces.back();
  pieces.pop_back();
  message.args.assign(pieces.begin(), pieces.end());
  auto encoded = instance::encode_instance_message(message);
  check(encoded.has_value(), "a small message encodes");
  auto decoded = instance::decode_instance_message(*encoded);
  check(decoded.has_value(), "an encoded message decodes");
  check(decoded->args == message.args && decoded->working_folder == message.working_folder,
        "a message survives an encode and a decode");
  return 0;
}
