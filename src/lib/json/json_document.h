// Reading a JSON text strictly: the syntax, every object member given at
// most once, and, where the text comes from someone who may be hostile, how
// deep its arrays and objects may nest.
#pragma once

#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "lib/result.h"

namespace wrenfold::json {

struct JsonDocument {
  nlohmann::json value;
  // The name of the first member found given twice in one object, at any
  // depth. The value then holds the last occurrence; a reader that finds
  // this set must refuse the document.
  std::optional<std::string> duplicate_member;
  // Whether an array or object lay deeper than the depth allowed. Each such
  // one stands as null in `value`, with nothing of its contents kept; a
  // reader that finds this set must refuse the document.
  bool too_deep = false;
};

inline constexpr std::size_t kAnyDepth = std::numeric_limits<std::size_t>::max();

// Parses `text` as one JSON value (UTF-8, nothing but blanks after it).
// Arrays and objects may nest `max_depth` deep (the outermost one is at
// depth 1); deeper ones are read past, not kept (see `too_deep`), so the
// memory the value takes and the depth any later walk of it recurses to
// are bounded by the limit, not by the text.
// Error: the parser's description of the first syntax error, such as
// "parse error at line 1, column 1: syntax error while parsing value -
// invalid literal; last read: '<'". Deep nesting is parsed without
// recursion, so a hostile body cannot exhaust the stack.
Result<JsonDocument> parse_json_document(std::string_view text, std::size_t max_depth = kAnyDepth);

}  // namespace wrenfold::json
