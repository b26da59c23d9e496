/*
 * Checks decide_navigation and is_asset_origin against tables of URLs. Each case gives a URL,
 * where it would open (main frame, subframe or new window), whether the shell started it itself,
 * and the verdict expected. Every case is judged against the asset root passed as the second
 * argument. The first table uses a custom-scheme root. The second test repeats the pattern with an
 * http root, where only that one http origin is reserved.
 */
#include "webview/navigation_policy.h"

#include <gtest/gtest.h>

namespace wrenfold::webview {
namespace {

// Asset root for the first and third tests; the cases compare a URL's scheme, host and port with
// it, so another host under the same scheme is not the asset origin.
constexpr const char* kAssets = "wrenfold://localhost/";

TEST(NavigationPolicy, DecidesEachDestinationByWhoStartedItAndWhere) {
  using enum NavigationTarget;
  using enum NavigationVerdict;
  // One row of the table. by_shell marks a navigation the shell began rather than the page; in
  // these rows it changes the verdict only for the asset origin's main frame.
  struct Case {
    const char* url;
    NavigationTarget target;
    bool by_shell;
    NavigationVerdict verdict;
  };
  // Reading the rows: a new_window request to the loopback reader becomes load_in_window, while
  // other web destinations go to open_in_browser. Subframes to web pages load as usual, but never
  // at the asset origin, even when by_shell is set.
  const Case cases[] = {
      // The asset origin: the shell's own main-frame loads only.
      {"wrenfold://localhost/?desktop_state=error&message=x", main_frame, true, allow},
      {"wrenfold://localhost/?desktop_state=error&message=x", main_frame, false, refuse},
      {"wrenfold://localhost/index.html", subframe, false, refuse},
      {"wrenfold://localhost/index.html", subframe, true, refuse},
      {"wrenfold://localhost/", new_window, false, refuse},
      {"WRENFOLD://LOCALHOST/", main_frame, false, refuse},
      {"wrenfold://other-host/", main_frame, false, refuse},
      {"wrenfold://other-host/", subframe, false, refuse},
      // The reader origin stays in the window, at any port and path.
      {"http://127.0.0.1:5173/", main_frame, true, allow},
      {"http://127.0.0.1:5173/?token=abc", main_frame, false, allow},
      {"http://127.0.0.1:9/other", main_frame, false, allow},
      {"http://127.0.0.1:5173/page", new_window, false, load_in_window},
      // Other web pages go to the browser.
      {"http://localhost:5173/", main_frame, false, open_in_browser},
      {"https://127.0.0.1:5173/", main_frame, false, open_in_browser},
      {"https://example.com/docs", main_frame, false, open_in_browser},
      {"https://example.com/docs", new_window, false, open_in_browser},
      {"mailto:someone@example.com", new_window, false, open_in_browser},
      // ... but load as usual inside a frame.
      {"https://example.com/embed", subframe, false, allow},
      {"about:srcdoc", subframe, false, allow},
      // Other schemes are not loaded in the window, nor handed out.
      {"file:///etc/passwd", main_frame, false, refuse},
      {"file:///etc/passwd", new_window, false, refuse},
      {"javascript:alert(1)", new_window, false, refuse},
      {"data:text/html,hi", main_frame, false, refuse},
      {"about:blank", main_frame, false, allow},
      {"not a url", main_frame, false, refuse},
  };
  for (const Case& c : cases) {
    // The streamed text names the failing row, since a failure inside the loop would not otherwise
    // say which URL; the target enum is printed as its integer.
    EXPECT_EQ(decide_navigation({c.url, c.target, c.by_shell}, kAssets), c.verdict)
        << c.url << " target " << static_cast<int>(c.target) << " by shell " << c.by_shell;
  }
}

// WebView2 serves the assets at an http origin: only that origin is
// reserved, the rest of http is the web and the reader.
TEST(NavigationPolicy, AnHttpAssetOriginReservesThatOriginOnly) {
  using enum NavigationTarget;
  using enum NavigationVerdict;
  constexpr const char* kHttpAssets = "http://wrenfold.invalid/";
  EXPECT_EQ(decide_navigation({"http://wrenfold.invalid/?desktop_state=error", main_frame, true}, kHttpAssets), allow);
  EXPECT_EQ(decide_navigation({"http://wrenfold.invalid/?desktop_state=error", main_frame, false}, kHttpAssets),
            refuse);
  // Upper-case scheme and host still match the http root: an ordinary http subframe is allowed, so
  // refuse here shows the case-folded match.
  EXPECT_EQ(decide_navigation({"HTTP://WRENFOLD.INVALID/index.html", subframe, false}, kHttpAssets), refuse);
  EXPECT_EQ(decide_navigation({"http://wrenfold.invalid/", new_window, false}, kHttpAssets), refuse);
  // The loopback reader keeps its in-window treatment whatever the asset root is.
  EXPECT_EQ(decide_navigation({"http://127.0.0.1:5173/?token=abc", main_frame, false}, kHttpAssets), allow);
  EXPECT_EQ(decide_navigation({"http://127.0.0.1:5173/page", new_window, false}, kHttpAssets), load_in_window);
  EXPECT_EQ(decide_navigation({"http://example.com/", main_frame, false}, kHttpAssets), open_in_browser);
  EXPECT_EQ(decide_navigation({"https://example.com/", new_window, false}, kHttpAssets), open_in_browser);
  EXPECT_EQ(decide_navigation({"http://example.com/embed", subframe, false}, kHttpAssets), allow);
  EXPECT_EQ(decide_navigation({"file:///C:/", main_frame, false}, kHttpAssets), refuse);
}

TEST(NavigationPolicy, TheAssetOriginIsSchemeHostAndPort) {
  // The path and query are ignored. A different scheme, any explicit port, an opaque URL without a
  // host, and the empty string all fail the match.
  EXPECT_TRUE(is_asset_origin("wrenfold://localhost/index.html?x=1", kAssets));
  EXPECT_FALSE(is_asset_origin("http://localhost/", kAssets));
  EXPECT_FALSE(is_asset_origin("http://localhost:8080/", kAssets));
  EXPECT_FALSE(is_asset_origin("wrenfold://localhost:1/", kAssets));
  EXPECT_FALSE(is_asset_origin("wrenfold:opaque", kAssets));
  EXPECT_FALSE(is_asset_origin("", kAssets));
}

}  // namespace
}  // namespace wrenfold::webview
