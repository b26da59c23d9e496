// Writes a release's update manifest (latest.json) and checks it the way
// the shell will read it.
//
//   wrenfold-release-manifest --version V --notes-file F --pubkey-file K [--pubkey-file K2 ...]
//                             [--trusted-by K ...] --out FILE
//                             --platform KEY URL PACKAGE [--platform ...]
//
// For each platform the package's signature is PACKAGE.minisig. Before
// anything is written, every signature is checked with the shell's own
// verifier and the version against the keys the release lists
// (--pubkey-file) and, when given, against the keys the installed copies
// trust (--trusted-by), so a package signed with another key, or for another
// version, or one the installed copies would refuse, never reaches a
// manifest. The manifest is then read back through the shell's manifest
// reader and must give the same version, notes, date and entries.
#include <sodium.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/minisign/minisign.h"
#include "lib/json/json_document.h"
#include "update/manifest.h"

namespace {

struct Platform {
  std::string key;
  std::string url;
  std::string package;
};

struct Options {
  std::string version;
  std::string notes_file;
  std::vector<std::string> pubkey_files;
  std::vector<std::string> trusted_by_files;
  std::string out;
  std::vector<Platform> platforms;
};

std::optional<std::string> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Now, in UTC, as RFC 3339 with whole seconds: 2026-12-01T10:00:00Z.
std::string rfc3339_now() {
  using namespace std::chrono;
  const auto now = floor<seconds>(system_clock::now());
  const auto day = floor<days>(now);
  const year_month_day date{day};
  const hh_mm_ss time{now - day};
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()));
  return text;
}

std::optional<Options> parse_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&](std::string& into) {
      if (i + 1 >= argc) return false;
      into = argv[++i];
      return true;
    };
    bool ok = true;
    if (arg == "--version") ok = value(options.version);
    else if (arg == "--notes-file") ok = value(options.notes_file);
    else if (arg == "--pubkey-file") ok = value(options.pubkey_files.emplace_back());
    else if (arg == "--trusted-by") ok = value(options.trusted_by_files.emplace_back());
    else if (arg == "--out") ok = value(options.out);
    else if (arg == "--platform" && i + 3 < argc) {
      options.platforms.push_back({argv[i + 1], argv[i + 2], argv[i + 3]});
      i += 3;
    } else ok = false;
    if (!ok) {
      std::cerr << "release manifest: unknown or incomplete option " << arg << "\n";
      return std::nullopt;
    }
  }
  if (options.version.empty() || options.notes_file.empty() || options.pubkey_files.empty() || options.out.empty() ||
      options.platforms.empty()) {
    std::cerr << "usage: wrenfold-release-manifest --version V --notes-file F --pubkey-file K [--pubkey-file K2 ...] "
                 "[--trusted-by K ...] --out FILE --platform KEY URL PACKAGE [--platform ...]\n";
    return std::nullopt;
  }
  return options;
}

int fail(const std::string& text) {
  std::cerr << "release manifest: " << text << "\n";
  return 1;
}

// The base64 of each key file, as a build of the shell carries its keys.
std::optional<std::vector<std::string>> read_keys(const std::vector<std::string>& files) {
  std::vector<std::string> keys;
  for (const std::string& file : files) {
    auto key = read_file(file);
    if (!key) {
      std::cerr << "release manifest: cannot read the public key file " << file << "\n";
      return std::nullopt;
    }
    keys.push_back(wrenfold::minisign::encode_base64(*key));
  }
  return keys;
}

}  // namespace

int main(int argc, char** argv) {
  if (sodium_init() < 0) return fail("libsodium could not be initialised");
  auto options = parse_options(argc, argv);
  if (!options) return 2;

  auto notes = read_file(options->notes_file);
  if (!notes) return fail("cannot read the notes file " + options->notes_file);
  while (!notes->empty() && (notes->back() == '\n' || notes->back() == '\r')) notes->pop_back();
  const auto release_keys = read_keys(options->pubkey_files);
  const auto installed_keys = read_keys(options->trusted_by_files);
  if (!release_keys || !installed_keys) return 1;

  nlohmann::ordered_json platforms = nlohmann::ordered_json::object();
  std::map<std::string, wrenfold::update::PlatformEntry> expected;
  for (const Platform& platform : options->platforms) {
    auto package = read_file(platform.package);
    if (!package) return fail("cannot read the package " + platform.package);
    auto signature = read_file(platform.package + ".minisig");
    if (!signature) return fail("cannot read the signature " + platform.package + ".minisig");
    const std::string signature_b64 = wrenfold::minisign::encode_base64(*signature);
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(package->data()), package->size());
    using wrenfold::minisign::verify_update_signature;
    if (auto verified = verify_update_signature(*release_keys, signature_b64, bytes, options->version); !verified)
      return fail(platform.key + ", with the keys this release lists: " + verified.error());
    if (!installed_keys->empty()) {
      if (auto verified = verify_update_signature(*installed_keys, signature_b64, bytes, options->version); !verified)
        return fail(platform.key + ", with the keys the installed copies trust: " + verified.error());
    }
    if (platforms.contains(platform.key)) return fail("platform " + platform.key + " given twice");
    platforms[platform.key] = {{"url", platform.url}, {"signature", signature_b64}};
    expected[platform.key] = {platform.url, signature_b64};
  }

  const std::string pub_date = rfc3339_now();
  const nlohmann::ordered_json manifest = {
      {"version", options->version}, {"notes", *notes}, {"pub_date", pub_date}, {"platforms", platforms}};
  const std::string text = manifest.dump(2) + "\n";

  // Read back as the shell reads it.
  auto document = wrenfold::json::parse_json_document(text);
  if (!document) return fail("the written manifest is not JSON: " + document.error());
  auto read = wrenfold::update::read_manifest(*document);
  if (!read) return fail("the shell would refuse the manifest: " + read.error());
  if (read->version.to_string() != options->version)
    return fail("the shell reads the version as " + read->version.to_string());
  if (read->notes != *notes || read->pub_date != pub_date || !read->platforms)
    return fail("the shell reads other notes, date or platforms");
  for (const auto& [key, entry] : expected) {
    auto found = read->platforms->find(key);
    if (found == read->platforms->end()) return fail("the shell does not find the platform " + key);
    if (found->second.signature != entry.signature) return fail("the shell reads another signature for " + key);
    if (found->second.url != entry.url)
      return fail("the shell reads the URL of " + key + " as " + found->second.url + ", not " + entry.url);
  }

  const std::string partial = options->out + ".partial";
  {
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) return fail("cannot write " + partial);
  }
  if (std::rename(partial.c_str(), options->out.c_str()) != 0) return fail("cannot write " + options->out);
  std::cout << "wrote " << options->out << " (" << options->platforms.size() << " platforms, " << pub_date << ")\n";
  return 0;
}
