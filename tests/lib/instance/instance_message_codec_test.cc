#include "lib/instance/instance_message_codec.h"

#include <gtest/gtest.h>

namespace wrenfold::instance {
namespace {

using namespace std::string_literals;

TEST(InstanceMessageCodec, RoundTripKeepsEveryByte) {
  const InstanceMessage messages[] = {
      {{}, ""},
      {{"--foo", "a b c", ""}, "/home/user/some folder"},
      {{"nul\0inside"s, "\xff\xfe not utf-8"s, std::string(70000, 'x')}, "/tmp/\xc3\x28"s},
      {{"--x"}, "/w", "wayland-token-1", ""},
      {{}, "/w", "", "launcher-42_TIME123456"},
      {{}, "", "t", "s"},
  };
  for (const InstanceMessage& message : messages) {
    auto bytes = encode_instance_message(message);
    ASSERT_TRUE(bytes) << bytes.error();
    auto back = decode_instance_message(*bytes);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back->args, message.args);
    EXPECT_EQ(back->working_folder, message.working_folder);
    EXPECT_EQ(back->activation_token, message.activation_token);
    EXPECT_EQ(back->startup_id, message.startup_id);
  }
}

TEST(InstanceMessageCodec, AMessageWithoutActivationKeepsItsEarlierForm) {
  // What a start that knows no activation sends, byte for byte.
  const std::string earlier = "\x01\x00\x00\x00\x02\x00\x00\x00"s + "ab" + "\x02\x00\x00\x00/w"s;
  EXPECT_EQ(*encode_instance_message({{"ab"}, "/w"}), earlier);
  auto decoded = decode_instance_message(earlier);
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(decoded->activation_token, "");
  EXPECT_EQ(decoded->startup_id, "");
}

TEST(InstanceMessageCodec, MalformedBytesAreRefused) {
  const std::string valid = *encode_instance_message({{"ab"}, "/w"});
  const std::string activated = *encode_instance_message({{"ab"}, "/w", "tok", "id"});
  struct Case {
    std::string bytes;
    const char* error;
  };
  const Case cases[] = {
      {"", "instance message is truncated"},
      {"\x01\x00\x00"s, "instance message is truncated"},
      {valid.substr(0, valid.size() - 1), "instance message is truncated"},
      // Bytes after the working folder begin the activation part, which
      // must then be complete.
      {valid + "x", "instance message is truncated"},
      {valid + "\x03\x00\x00\x00tok"s, "instance message is truncated"},
      {activated.substr(0, activated.size() - 1), "instance message is truncated"},
      {activated + "x", "instance message has trailing bytes"},
      // An activation part that carries nothing: a second form of the
      // message without one.
      {valid + std::string(8, '\0'), "instance message has an empty activation part"},
      // One argument announced, nothing after it.
      {"\x01\x00\x00\x00"s, "instance message announces more arguments than it holds"},
      // Four billion arguments announced in a few bytes.
      {"\xff\xff\xff\xff\x00\x00\x00\x00"s, "instance message announces more arguments than it holds"},
      // An argument longer than what follows.
      {"\x01\x00\x00\x00\xff\xff\xff\x7f"s + "abc" + "\x00\x00\x00\x00"s, "instance message is truncated"},
  };
  for (const Case& c : cases) {
    auto decoded = decode_instance_message(c.bytes);
    ASSERT_FALSE(decoded) << "bytes of size " << c.bytes.size();
    EXPECT_EQ(decoded.error(), c.error);
  }
}

}  // namespace
}  // namespace wrenfold::instance
