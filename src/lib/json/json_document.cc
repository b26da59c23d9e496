#include "lib/json/json_document.h"

#include <utility>
#include <vector>

#include "lib/strings/bounded_quote.h"

namespace wrenfold::json {
namespace {

using nlohmann::json;

// nlohmann's messages start with "[json.exception.parse_error.101] "; the
// bracketed tag is an internal id, not part of the description. What the
// parser last read is the sender's text and can be megabytes long: it is
// quoted bounded.
std::string describe_parse_error(std::string_view message) {
  if (message.starts_with("[json.exception.")) {
    if (auto close = message.find("] "); close != std::string_view::npos) message.remove_prefix(close + 2);
  }
  constexpr std::string_view kLastRead = "last read: '";
  auto at = message.find(kLastRead);
  if (at == std::string_view::npos) return std::string(message);
  std::string_view head = message.substr(0, at + kLastRead.size());
  std::string_view rest = message.substr(at + kLastRead.size());
  std::string_view tail;
  if (!rest.empty() && rest.back() == '\'') {
    rest.remove_suffix(1);
    tail = "'";
  }
  return std::string(head) + strings::bounded_quote(rest) + std::string(tail);
}

// Builds the document in one pass, noting the first member name given twice
// in one object. Each value is touched once, so the time is linear in the
// size of the text. Below the depth limit nothing is built: the values are
// only counted past.
class DocumentBuilder : public nlohmann::json_sax<json> {
 public:
  DocumentBuilder(JsonDocument& document, std::size_t max_depth) : document_(document), max_depth_(max_depth) {}

  bool null() override { return put(json(nullptr)); }
  bool boolean(bool value) override { return put(json(value)); }
  bool number_integer(number_integer_t value) override { return put(json(value)); }
  bool number_unsigned(number_unsigned_t value) override { return put(json(value)); }
  bool number_float(number_float_t value, const string_t&) override { return put(json(value)); }
  bool string(string_t& value) override { return put(json(std::move(value))); }
  bool binary(binary_t& value) override { return put(json::binary(std::move(value))); }

  bool start_object(std::size_t) override {
    if (skip_into()) return true;
    open_.push_back(place(json(json::value_t::object)));
    keys_.emplace_back();
    return true;
  }
  bool key(string_t& name) override {
    if (skipped_ > 0) return true;
    // The object built so far holds every name given before.
    const auto& members = open_.back()->get_ref<const json::object_t&>();
    if (!document_.duplicate_member && members.contains(name)) document_.duplicate_member = name;
    keys_.back() = std::move(name);
    return true;
  }
  bool end_object() override {
    if (skip_out()) return true;
    open_.pop_back();
    keys_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override {
    if (skip_into()) return true;
    open_.push_back(place(json(json::value_t::array)));
    return true;
  }
  bool end_array() override {
    if (skip_out()) return true;
    open_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) override {
    error_ = describe_parse_error(error.what());
    return false;
  }

  const std::string& error() const { return error_; }

 private:
  bool put(json value) {
    if (skipped_ == 0) place(std::move(value));
    return true;
  }

  // An array or object opens: true when it lies below the limit (or inside
  // one that does) and is read past; the first such one stands as null.
  bool skip_into() {
    if (skipped_ == 0 && open_.size() < max_depth_) return false;
    if (skipped_++ == 0) {
      document_.too_deep = true;
      place(json(nullptr));
    }
    return true;
  }
  // An array or object closes: true when it was one read past.
  bool skip_out() {
    if (skipped_ == 0) return false;
    --skipped_;
    return true;
  }

  // Stores `value` where the text puts it and returns where it now lives.
  json* place(json value) {
    if (open_.empty()) {
      document_.value = std::move(value);
      return &document_.value;
    }
    json& container = *open_.back();
    if (container.is_array()) {
      container.get_ref<json::array_t&>().push_back(std::move(value));
      return &container.get_ref<json::array_t&>().back();
    }
    // A later occurrence of a name replaces the earlier one.
    json& slot = container.get_ref<json::object_t&>()[keys_.back()];
    slot = std::move(value);
    return &slot;
  }

  JsonDocument& document_;
  const std::size_t max_depth_;
  // How many arrays and objects below the limit are open.
  std::size_t skipped_ = 0;
  // The arrays and objects being filled, innermost last.
  std::vector<json*> open_;
  // The member name being read in each open object, innermost last.
  std::vector<std::string> keys_;
  std::string error_;
};

}  // namespace

Result<JsonDocument> parse_json_document(std::string_view text, std::size_t max_depth) {
  JsonDocument document;
  DocumentBuilder builder(document, max_depth);
  try {
    const bool parsed = json::sax_parse(text.begin(), text.end(), &builder, json::input_format_t::json,
                                        /*strict=*/true, /*ignore_comments=*/false);
    if (!parsed) return fail(builder.error().empty() ? std::string("invalid JSON") : builder.error());
  } catch (const json::exception& error) {
    return fail(describe_parse_error(error.what()));
  } catch (const std::bad_alloc&) {
    return fail("out of memory while parsing JSON");
  }
  return document;
}

}  // namespace wrenfold::json
