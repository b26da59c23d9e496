#include "update/json_document.h"

#include <set>
#include <vector>

namespace wrenfold::update {
namespace {

// nlohmann's messages start with "[json.exception.parse_error.101] "; the
// bracketed tag is an internal id, not part of the description.
std::string without_exception_tag(std::string_view message) {
  if (message.starts_with("[json.exception.")) {
    if (auto close = message.find("] "); close != std::string_view::npos) message.remove_prefix(close + 2);
  }
  return std::string(message);
}

}  // namespace

Result<JsonDocument> parse_json_document(std::string_view text) {
  JsonDocument document;
  // The member names seen so far in each object being read, innermost last.
  // Arrays have no names, so a name always belongs to the innermost object.
  std::vector<std::set<std::string>> open_objects;
  auto watch = [&](int, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
    using Event = nlohmann::json::parse_event_t;
    switch (event) {
      case Event::object_start:
        open_objects.emplace_back();
        break;
      case Event::object_end:
        if (!open_objects.empty()) open_objects.pop_back();
        break;
      case Event::key:
        if (!open_objects.empty() && parsed.is_string()) {
          const auto& name = parsed.get_ref<const std::string&>();
          if (!open_objects.back().insert(name).second && !document.duplicate_member)
            document.duplicate_member = name;
        }
        break;
      default:
        break;
    }
    return true;
  };
  try {
    document.value = nlohmann::json::parse(text.begin(), text.end(), watch, /*allow_exceptions=*/true,
                                           /*ignore_comments=*/false);
  } catch (const nlohmann::json::exception& error) {
    return fail(without_exception_tag(error.what()));
  } catch (const std::bad_alloc&) {
    return fail("out of memory while parsing JSON");
  }
  return document;
}

}  // namespace wrenfold::update
