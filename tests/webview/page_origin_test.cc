/*
 * Checks same_origin on pairs of URLs, in both argument orders so the relation must be symmetric.
 * Scheme, host and port decide, with case folded and the default http port 80 equal to no port
 * written. Paths, queries and fragments play no part.
 */
#include "webview/page_origin.h"

#include <gtest/gtest.h>

namespace wrenfold::webview {
namespace {

TEST(PageOrigin, SchemeHostAndPortDecide) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  // Opaque or hostless URLs (about:, data:, file:), the empty string and unparsable text are never
  // the same origin, not even compared with themselves.
  const Case cases[] = {
      {"wrenfold://localhost/index.html?from=test", "wrenfold://localhost/?desktop_state=error#x", true},
      {"http://127.0.0.1:5173/a", "http://127.0.0.1:5173/b?c=d", true},
      {"HTTP://Example.COM/", "http://example.com/x", true},
      {"http://127.0.0.1:5173/", "http://127.0.0.1:5174/", false},
      {"http://example.com:80/", "http://example.com/", true},
      {"http://127.0.0.1:5173/", "https://127.0.0.1:5173/", false},
      {"http://127.0.0.1:5173/", "wrenfold://localhost/", false},
      {"http://localhost/", "http://127.0.0.1/", false},
      {"about:blank", "about:blank", false},
      {"data:text/html,x", "data:text/html,x", false},
      {"file:///tmp/a.html", "file:///tmp/a.html", false},
      {"", "", false},
      {"not a url", "not a url", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " | " + c.b);
    EXPECT_EQ(same_origin(c.a, c.b), c.same);
    EXPECT_EQ(same_origin(c.b, c.a), c.same);
  }
}

}  // namespace
}  // namespace wrenfold::webview
