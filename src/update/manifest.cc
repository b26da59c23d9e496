/*
 * Turns a parsed JSON document into a Manifest and then picks the platform entry for this machine.
 * read_manifest reads the members in a fixed order: duplicates, version, notes, pub_date,
 * platforms, url, signature. It returns the first error it finds, so that order decides which
 * defect is reported. The helpers each return an error that names the member's path, built by the
 * caller, such as `platforms.<quoted key>.url`. choose_platform_entry then works only on a
 * Manifest that read_manifest produced.
 */
#include "update/manifest.h"

#include <utility>

#include "lib/strings/bounded_quote.h"
#include "lib/url/url.h"

namespace wrenfold::update {
namespace {

using nlohmann::json;

// Builds the type error from nlohmann's own type name, for example "invalid type for `notes`:
// expected a string, found number".
std::unexpected<std::string> invalid_type(std::string_view member, std::string_view expected, const json& found) {
  return fail("invalid type for `" + std::string(member) + "`: expected " + std::string(expected) + ", found " +
              found.type_name());
}

// The reason comes from another parser and is quoted and capped at twice the usual quote limit, so
// a long or odd message cannot swell the error text.
std::unexpected<std::string> invalid_value(std::string_view member, std::string_view why) {
  return fail("invalid value for `" + std::string(member) + "`: " +
              strings::bounded_quote(why, 2 * strings::kQuoteLimit));
}

// The member `name` of `object`, or nothing when it is absent or null.
const json* present(const json& object, const char* name) {
  auto it = object.find(name);
  // A null member counts as absent, so every optional member also accepts null.
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

// An optional string member.
Result<std::optional<std::string>> optional_string(const json& object, const char* name, std::string_view path) {
  const json* value = present(object, name);
  if (!value) return std::optional<std::string>();
  // Present but not a string is a type error under the dotted path the caller passed, not under
  // the bare member name.
  if (!value->is_string()) return invalid_type(path, "a string", *value);
  return std::optional<std::string>(value->get<std::string>());
}

// An absolute URL, serialised.
Result<std::string> read_url(const std::string& text, std::string_view path) {
  auto parsed = url::parse(text);
  // A parse failure, such as a relative URL, becomes an invalid-value error; on success the
  // serialised href is kept, not the text as written.
  if (!parsed) return invalid_value(path, parsed.error());
  return parsed->href();
}

Result<semver::Version> read_version(const json& root) {
  const json* version = present(root, "version");
  const json* name = present(root, "name");
  // `version` and `name` are alternatives, so giving both counts as a duplicate even though the
  // two names differ.
  if (version && name) return fail("duplicate field `version`");
  if (!version) version = name;
  if (!version) return fail("missing field `version`");
  if (!version->is_string()) return invalid_type("version", "a string", *version);
  // Leading "v"s are stripped before semantic-version parsing, so "v1.2.3" is parsed as "1.2.3".
  auto parsed = semver::parse(semver::strip_leading_v(version->get_ref<const std::string&>()));
  if (!parsed) return invalid_value("version", parsed.error());
  return std::move(*parsed);
}

Result<PlatformEntry> read_platform_entry(const std::string& key, const json& entry) {
  const std::string path = "platforms." + strings::bounded_quote(key);
  // Both members are type-checked before either is required to be present. A numeric `signature`
  // is therefore reported even when `url` is missing, and the URL's validity is checked last.
  if (!entry.is_object()) return invalid_type(path, "an object", entry);
  auto url = optional_string(entry, "url", path + ".url");
  if (!url) return fail(std::move(url.error()));
  auto signature = optional_string(entry, "signature", path + ".signature");
  if (!signature) return fail(std::move(signature.error()));
  if (!*url) return fail("missing field `url` in `" + path + "`");
  if (!*signature) return fail("missing field `signature` in `" + path + "`");
  auto absolute = read_url(**url, path + ".url");
  if (!absolute) return fail(std::move(absolute.error()));
  return PlatformEntry{std::move(*absolute), std::move(**signature)};
}

}  // namespace

Result<Manifest> read_manifest(const wrenfold::json::JsonDocument& document) {
  // Checked before anything else, so a document with a duplicated member reports that even when it
  // has other defects too.
  if (document.duplicate_member)
    return fail("duplicate field `" + strings::bounded_quote(*document.duplicate_member) + "`");
  const json& root = document.value;
  if (!root.is_object()) return invalid_type("update manifest", "an object", root);

  Manifest manifest;
  auto version = read_version(root);
  if (!version) return fail(std::move(version.error()));
  manifest.version = std::move(*version);

  auto notes = optional_string(root, "notes", "notes");
  if (!notes) return fail(std::move(notes.error()));
  manifest.notes = std::move(*notes);

  auto pub_date = optional_string(root, "pub_date", "pub_date");
  if (!pub_date) return fail(std::move(pub_date.error()));
  if (*pub_date) {
    // A date that fails to parse rejects the whole manifest; on success it is kept both as written
    // and as its parsed value.
    auto parsed = rfc3339::parse_rfc3339(**pub_date);
    if (!parsed) return fail("invalid value for `pub_date`: " + parsed.error());
    manifest.pub_date = std::move(*pub_date);
    manifest.pub_date_value = *parsed;
  }

  if (const json* platforms = present(root, "platforms")) {
    if (!platforms->is_object()) return invalid_type("platforms", "an object", *platforms);
    // Entries are gathered into a local map and assigned only after every entry has been read, so
    // one bad entry fails the manifest instead of leaving a partial map.
    std::map<std::string, PlatformEntry> entries;
    for (const auto& [key, entry] : platforms->items()) {
      auto read = read_platform_entry(key, entry);
      if (!read) return fail(std::move(read.error()));
      entries.emplace(key, std::move(*read));
    }
    manifest.platforms = std::move(entries);
  }

  auto url = optional_string(root, "url", "url");
  if (!url) return fail(std::move(url.error()));
  if (*url) {
    auto absolute = read_url(**url, "url");
    if (!absolute) return fail(std::move(absolute.error()));
    *url = std::move(*absolute);
  }
  auto signature = optional_string(root, "signature", "signature");
  if (!signature) return fail(std::move(signature.error()));

  // The single-platform form is built only when `platforms` is absent; with `platforms`, the
  // top-level url and signature are read and then dropped. A missing url is reported before a
  // missing signature.
  if (!manifest.platforms) {
    if (!*url) return fail(kUrlNotSetText);
    if (!*signature) return fail(kSignatureNotSetText);
    manifest.single = PlatformEntry{std::move(**url), std::move(**signature)};
  }
  return manifest;
}

Result<PlatformEntry> choose_platform_entry(const Manifest& manifest, const UpdateTarget& target,
                                            const std::optional<std::string>& configured_target) {
  if (!manifest.platforms) {
    // This covers a Manifest that has neither form, which read_manifest itself never returns.
    if (!manifest.single) return fail(kUrlNotSetText);
    return *manifest.single;
  }
  const auto& entries = *manifest.platforms;
  // A configured target is an exact key lookup, with no fallback to other keys.
  if (configured_target) {
    auto it = entries.find(*configured_target);
    if (it == entries.end())
      return fail("the platform `" + *configured_target + "` was not found in the response `platforms` object");
    return it->second;
  }
  const std::vector<std::string> keys = fallback_platform_keys(target);
  // The fallback keys are tried in the order they are given, and the first one present wins.
  for (const std::string& key : keys) {
    if (auto it = entries.find(key); it != entries.end()) return it->second;
  }
  return fail("None of the fallback platforms `" + format_key_list(keys) +
              "` were found in the response `platforms` object");
}

}  // namespace wrenfold::update
