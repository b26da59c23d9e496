// Answers version questions line by line for the differential test against
// npm's semver package. Requests and answers are tab-separated:
//   p <text>      ->  p <parse(text)> <parse(strip_leading_v(text))>
//                     each "ok:<to_string()>" or "err:<error text>"
//   c <a> <b>     ->  c <-1|0|1> (compare(a, b)), or c err when either fails
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "lib/semver/semver.h"

namespace {

using namespace wrenfold::semver;

std::vector<std::string_view> split_tabs(std::string_view line) {
  std::vector<std::string_view> fields;
  while (true) {
    const size_t tab = line.find('\t');
    fields.push_back(line.substr(0, tab));
    if (tab == std::string_view::npos) return fields;
    line.remove_prefix(tab + 1);
  }
}

std::string describe(const wrenfold::Result<Version>& v) { return v ? "ok:" + v->to_string() : "err:" + v.error(); }

}  // namespace

int main() {
  std::ios::sync_with_stdio(false);
  std::string line;
  while (std::getline(std::cin, line)) {
    const auto fields = split_tabs(line);
    if (fields[0] == "p" && fields.size() == 2) {
      std::cout << "p\t" << describe(parse(fields[1])) << '\t' << describe(parse(strip_leading_v(fields[1]))) << '\n';
    } else if (fields[0] == "c" && fields.size() == 3) {
      const auto a = parse(fields[1]);
      const auto b = parse(fields[2]);
      if (!a || !b) {
        std::cout << "c\terr\n";
        continue;
      }
      const int c = compare(*a, *b);
      std::cout << "c\t" << (c > 0) - (c < 0) << '\n';
    } else {
      std::cerr << "bad request: " << line << '\n';
      return 2;
    }
  }
  return 0;
}
