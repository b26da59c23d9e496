// Reading a JSON text strictly: the syntax, and every object member given at
// most once.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "lib/result.h"

namespace wrenfold::update {

struct JsonDocument {
  nlohmann::json value;
  // The name of the first member found given twice in one object, at any
  // depth. The value then holds the last occurrence; a reader that finds
  // this set must refuse the document.
  std::optional<std::string> duplicate_member;
};

// Parses `text` as one JSON value (UTF-8, nothing but blanks after it).
// Error: the parser's description of the first syntax error, such as
// "parse error at line 1, column 1: syntax error while parsing value -
// invalid literal; last read: '<'". Deep nesting is parsed without
// recursion, so a hostile body cannot exhaust the stack.
Result<JsonDocument> parse_json_document(std::string_view text);

}  // namespace wrenfold::update
