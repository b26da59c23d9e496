// Reads the URL corpus and prints one JSON line per entry: the parsed URL's
// parts as a browser's URL object shows them, or the decoded pairs and their
// re-encoding for the form section. node_oracle.mjs prints the same from
// Node; differential.mjs compares the two.
//
// Corpus lines: "@@ url" and "@@ form" start a section, other "@@" lines are
// comments, empty lines are skipped. A url line is the input, optionally
// followed by a tab and a base. "\xHH" stands for the byte HH; every other
// backslash is literal.
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "lib/url/url.h"

namespace {

namespace url = wrenfold::url;

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

std::string unescape(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x' && is_hex(text[i + 2]) &&
        is_hex(text[i + 3])) {
      out += static_cast<char>(std::stoi(text.substr(i + 2, 2), nullptr, 16));
      i += 3;
    } else {
      out += text[i];
    }
  }
  return out;
}

nlohmann::json describe_url(const std::string& input, const std::optional<std::string>& base_text) {
  nlohmann::json line;
  line["input"] = input;
  line["base"] = base_text ? nlohmann::json(*base_text) : nlohmann::json(nullptr);
  std::optional<url::Url> base;
  if (base_text) {
    auto parsed_base = url::parse(*base_text);
    if (!parsed_base) {
      line["failure"] = true;
      return line;
    }
    base = std::move(*parsed_base);
  }
  auto parsed = url::parse(input, base ? &*base : nullptr);
  if (!parsed) {
    line["failure"] = true;
    return line;
  }
  const url::Url& u = *parsed;
  line["href"] = u.href();
  line["protocol"] = u.scheme + ":";
  line["username"] = u.username;
  line["password"] = u.password;
  line["host"] = u.host_port();
  line["hostname"] = u.hostname();
  line["port"] = u.port ? std::to_string(*u.port) : std::string();
  line["pathname"] = u.pathname();
  line["search"] = u.search();
  line["hash"] = u.hash();
  line["origin"] = u.origin();
  return line;
}

nlohmann::json describe_form(const std::string& input) {
  nlohmann::json line;
  line["input"] = input;
  auto pairs = url::form_urldecode(input);
  nlohmann::json list = nlohmann::json::array();
  for (const auto& [name, value] : pairs) list.push_back({name, value});
  line["pairs"] = list;
  line["serialized"] = url::form_urlencode_pairs(pairs);
  return line;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: url_probe CORPUS\n";
    return 2;
  }
  std::ifstream corpus(argv[1], std::ios::binary);
  if (!corpus) {
    std::cerr << "cannot open " << argv[1] << "\n";
    return 2;
  }
  std::string section = "url";
  std::string raw;
  while (std::getline(corpus, raw)) {
    if (raw.empty()) continue;
    if (raw.starts_with("@@")) {
      if (raw == "@@ url" || raw == "@@ form") section = raw.substr(3);
      continue;
    }
    nlohmann::json line;
    if (section == "form") {
      line = describe_form(unescape(raw));
    } else {
      std::size_t tab = raw.find('\t');
      std::optional<std::string> base;
      if (tab != std::string::npos) base = unescape(raw.substr(tab + 1));
      line = describe_url(unescape(raw.substr(0, tab)), base);
    }
    // Invalid UTF-8 in an input is shown as U+FFFD, as Node reads it.
    std::cout << line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
  }
  return 0;
}
