// Percent-encoding and UTF-8 repair shared by the URL parser and the
// form-urlencoded reader and writer.
#pragma once

#include <string>
#include <string_view>

namespace wrenfold::url::detail {

// The sets of bytes each URL component percent-encodes. Each set holds the
// one before it plus a few characters; every set holds the C0 controls and
// all bytes above 0x7E, so non-ASCII text is always encoded byte by byte.
enum class EncodeSet {
  c0_control,     // opaque paths and opaque hosts
  fragment,       // + space " < > `
  query,          // C0 + space " # < >
  special_query,  // query + '
  path,           // query + ? ` { }
  userinfo,       // path + / : ; = @ [ \ ] ^ |
  component,      // userinfo + $ % & + ,
  form,           // component + ! ' ( ) ~
};

bool needs_encoding(unsigned char byte, EncodeSet set);

// Appends "%XX" with upper-case hexadecimal digits.
void append_percent_byte(std::string& out, unsigned char byte);

// Appends `text`, percent-encoding every byte in `set`.
void append_encoded(std::string& out, std::string_view text, EncodeSet set);

bool is_ascii_hex_digit(char c);
int hex_value(char c);

}  // namespace wrenfold::url::detail
