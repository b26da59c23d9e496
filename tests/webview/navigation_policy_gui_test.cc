// The navigation policy with the real web engine: pages cannot send the
// window to the built-in asset origin, and web pages of other origins go to
// the browser, not into the window; the window's own requests to another
// site never leave the web view, while its frames load as pages do.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "webview/webview_shell.h"
#include "support/recording_site.h"
#include "support/temp_folder.h"

namespace wrenfold::webview {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

constexpr auto kTimeout = 20s;
constexpr const char* kTitle = "Wrenfold Navigation Test";
constexpr const char* kAttack = "wrenfold://localhost/?desktop_state=error&message=attack";

// What the pages reported and what went to the browser, from any thread.
class Seen {
 public:
  void put(const std::string& key, json value) {
    {
      std::lock_guard lock(mutex_);
      reports_[key] = std::move(value);
    }
    changed_.notify_all();
  }
  void browser(const std::string& url) {
    {
      std::lock_guard lock(mutex_);
      browser_.push_back(url);
    }
    changed_.notify_all();
  }
  void log(const std::string& line) {
    {
      std::lock_guard lock(mutex_);
      log_.push_back(line);
    }
    changed_.notify_all();
  }
  bool wait_for_log(const std::string& part) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kTimeout, [&] {
      return std::ranges::any_of(log_, [&](const std::string& line) { return line.contains(part); });
    });
  }
  std::vector<std::string> log_lines() {
    std::lock_guard lock(mutex_);
    return log_;
  }
  std::optional<json> wait_for(const std::string& key) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, kTimeout, [&] { return reports_.contains(key); })) return std::nullopt;
    return reports_.at(key);
  }
  bool wait_for_browser(const std::string& url) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kTimeout, [&] { return std::ranges::find(browser_, url) != browser_.end(); });
  }
  std::vector<std::string> keys() {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& [key, value] : reports_) out.push_back(key);
    return out;
  }
  std::vector<std::string> browser_urls() {
    std::lock_guard lock(mutex_);
    return browser_;
  }

 private:
  std::mutex mutex_;  // guards everything below
  std::condition_variable changed_;
  std::map<std::string, json> reports_;
  std::vector<std::string> browser_;
  std::vector<std::string> log_;
};

// One HTTP server on 127.0.0.1 (the reader origin); `other` is the same
// server reached as http://localhost:PORT, an origin of its own.
class Server {
 public:
  explicit Server(Seen& seen) {
    server_.Get("/nav", [this](const httplib::Request& request, httplib::Response& response) {
      std::string script = scripts_.at(std::stoi(request.get_param_value("case")));
      response.set_content("<!doctype html><meta charset='utf-8'><body><script>\n"
                           "const report = (key, value) => fetch('/report', {method: 'POST', body: "
                           "JSON.stringify({key, value})});\n"
                           "const later = (key) => setTimeout(() => report(key, location.href), 700);\n"
                           "window.addEventListener('load', () => {\n" +
                               script + "\n});\n</script></body>",
                           "text/html; charset=utf-8");
    });
    server_.Get("/to-asset", [](const httplib::Request&, httplib::Response& response) {
      response.set_redirect(kAttack);
    });
    server_.Get("/redirect", [](const httplib::Request& request, httplib::Response& response) {
      response.set_redirect(request.get_param_value("to"));
    });
    server_.Get("/elsewhere", [](const httplib::Request&, httplib::Response& response) {
      response.set_content("<!doctype html><title>elsewhere</title>", "text/html");
    });
    server_.Post("/report", [&seen](const httplib::Request& request, httplib::Response& response) {
      auto report = json::parse(request.body, nullptr, false);
      if (report.is_object() && report.contains("key")) seen.put(report["key"], report["value"]);
      response.set_header("Access-Control-Allow-Origin", "*");
      response.set_content("ok", "text/plain");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~Server() {
    server_.stop();
    thread_.join();
  }
  // Registers the script of one case; its URL.
  std::string page(std::string script) {
    scripts_.push_back(std::move(script));
    return reader() + "/nav?case=" + std::to_string(scripts_.size() - 1);
  }
  std::string reader() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string other() const { return "http://localhost:" + std::to_string(port_); }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::vector<std::string> scripts_;  // filled before the pages ask
  std::thread thread_;
};

// The machine's first IPv4 address outside loopback, or empty.
std::string network_address() {
  std::string found;
  ifaddrs* all = nullptr;
  if (::getifaddrs(&all) != 0) return found;
  for (ifaddrs* entry = all; entry && found.empty(); entry = entry->ifa_next) {
    if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET || (entry->ifa_flags & IFF_LOOPBACK)) continue;
    char text[INET_ADDRSTRLEN] = {};
    const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
    if (::inet_ntop(AF_INET, &address->sin_addr, text, sizeof text)) found = text;
  }
  ::freeifaddrs(all);
  return found;
}

WebKitWebView* test_web_view() {
  WebKitWebView* view = nullptr;
  GList* all = gtk_window_list_toplevels();
  for (GList* item = all; item; item = item->next) {
    if (g_strcmp0(gtk_window_get_title(GTK_WINDOW(item->data)), kTitle) == 0) {
      view = WEBKIT_WEB_VIEW(gtk_bin_get_child(GTK_BIN(item->data)));
    }
  }
  g_list_free(all);
  return view;
}

// A window shell with the web process's guard, on the asset page
// `asset_html` at `first_path`; the browser hand-offs and the log lines go
// to `seen`, and the page's commands are answered with null.
Result<std::unique_ptr<WebviewShell>> build_navigation_shell(Seen& seen, const testing::TempFolder& folder,
                                                             const std::string& first_path, std::string asset_html) {
  ShellHooks hooks;
  hooks.setup = [] { return Status{}; };
  hooks.command = [](const CommandCall&, CommandReply reply) { reply(json(nullptr)); };
  hooks.may_listen = [](const std::string&, const std::string&) { return false; };
  hooks.open_in_browser = [&seen](const std::string& url) { seen.browser(url); };
  hooks.log = [&seen](const std::string& line) { seen.log(line); };
  ShellSettings settings;
  settings.app_id = "com.example.wrenfold.navigation";
  settings.window = WindowSettings{"main", kTitle, 800, 600, false, first_path};
  settings.asset_html = std::move(asset_html);
  settings.data_folder = folder.path().string();
  settings.web_process_folder = WEB_PROCESS_FOLDER;
  return build_webview_shell(settings, hooks);
}

TEST(NavigationPolicy, PagesCannotOpenTheAssetOriginAndOtherSitesGoToTheBrowser) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display: DISPLAY is not set";
  testing::TempFolder folder;
  Seen seen;
  Server server(seen);

  // The asset page tells the test server every time it is loaded, with its query.
  const std::string asset_page =
      "<!doctype html><meta charset='utf-8'><script>fetch('" + server.reader() +
      "/report', {method: 'POST', mode: 'no-cors', body: JSON.stringify({key: 'asset' + location.search, value: 1})});"
      "</script>";

  struct Case {
    const char* name;
    std::string script;
    std::string browser;  // expected URL handed to the browser, or empty
    std::string window;   // expected window URL afterwards, or empty: the page stays
  };
  const std::string attack = kAttack;
  const std::string elsewhere = server.other() + "/elsewhere";
  const std::string reader_elsewhere = server.reader() + "/elsewhere";
  std::vector<Case> cases = {
      {"link", "const a = document.createElement('a'); a.href = '" + attack +
                   "'; document.body.append(a); a.click(); later('link');", "", ""},
      {"script", "location.href = '" + attack + "'; later('script');", "", ""},
      {"form", "const f = document.createElement('form'); f.action = 'wrenfold://localhost/'; f.method = 'get';"
               "f.innerHTML = \"<input name='desktop_state' value='error'>\"; document.body.append(f); f.submit();"
               "later('form');", "", ""},
      {"redirect", "location.href = '/to-asset'; later('redirect');", "", ""},
      // Back through the session history to the shell's first page.
      {"history", "history.go(-(history.length - 1)); later('history');", "", ""},
      {"frame", "const i = document.createElement('iframe'); i.src = '" + attack +
                    "'; document.body.append(i); later('frame');", "", ""},
      {"open-asset", "window.open('" + attack + "'); later('open-asset');", "", ""},
      {"other-link", "location.href = '" + elsewhere + "'; later('other-link');", elsewhere, ""},
      {"other-open", "window.open('" + elsewhere + "', '_blank'); later('other-open');", elsewhere, ""},
      {"file", "location.href = 'file:///etc/hostname'; later('file');", "", ""},
      {"reader-open", "window.open('" + reader_elsewhere + "');", "", reader_elsewhere},
  };
  std::vector<std::string> urls;
  for (auto& c : cases) urls.push_back(server.page(c.script));

  auto built = build_navigation_shell(seen, folder, "index.html?from=shell", asset_page);
  ASSERT_TRUE(built) << built.error();
  auto& shell = **built;
  Window* window = shell.get_window("main");
  ASSERT_NE(window, nullptr);

  std::thread driver([&] {
    struct EndLoop {
      ~EndLoop() { kill(getpid(), SIGTERM); }
    } end_loop;
    ASSERT_TRUE(seen.wait_for("asset?from=shell")) << "the shell's own load of the asset page";
    // window.open without a click: let the engine open windows from script.
    g_idle_add(+[](gpointer) -> gboolean {
      if (WebKitWebView* view = test_web_view()) {
        webkit_settings_set_javascript_can_open_windows_automatically(webkit_web_view_get_settings(view), TRUE);
      }
      return G_SOURCE_REMOVE;
    }, nullptr);

    for (std::size_t i = 0; i < cases.size(); ++i) {
      const Case& c = cases[i];
      SCOPED_TRACE(c.name);
      ASSERT_TRUE(window->navigate(urls[i]));
      if (!c.window.empty()) {
        auto deadline = std::chrono::steady_clock::now() + kTimeout;
        while (window->current_url().value_or("") != c.window && std::chrono::steady_clock::now() < deadline) {
          std::this_thread::sleep_for(20ms);
        }
        EXPECT_EQ(window->current_url().value_or(""), c.window);
        continue;
      }
      // The page is still there a while after its attempt, on its own URL.
      auto stayed = seen.wait_for(c.name);
      EXPECT_TRUE(stayed) << "the page was replaced";
      if (stayed) {
        EXPECT_EQ(*stayed, urls[i]);
      }
      if (!c.browser.empty()) {
        EXPECT_TRUE(seen.wait_for_browser(c.browser));
      }
    }
    for (const auto& key : seen.keys()) {
      EXPECT_FALSE(key.starts_with("asset") && key != "asset?from=shell") << key << " was loaded by a page";
    }
    for (const auto& url : seen.browser_urls()) EXPECT_EQ(url, elsewhere);

    // The shell itself still goes there, also when its second load follows
    // the first in the same turn of the event loop, before the engine has
    // decided on the first (an error right after start-up): the second
    // arrives.
    struct Loads {
      Window* window;
      std::string first, second;
    } loads{window, "wrenfold://localhost/?desktop_state=loading&message=first", attack};
    g_idle_add(+[](gpointer data) -> gboolean {
      auto* l = static_cast<Loads*>(data);
      (void)l->window->navigate(l->first);
      (void)l->window->navigate(l->second);
      return G_SOURCE_REMOVE;
    }, &loads);
    EXPECT_TRUE(seen.wait_for("asset?desktop_state=error&message=attack"));
  });
  EXPECT_EQ(shell.run(), 0);
  driver.join();
  shell.cleanup_before_exit();
}


// The engine's navigation check does not tell the top document from a
// frame: the top document's requests to another site are stopped in the
// web process before they are sent. A link's page goes to the browser; a
// form's POST is refused and said so in the log, never handed on as a GET.
// Frames load other sites as before. Both for a site on loopback and for
// one on the machine's network address (plain http there is not a
// potentially trustworthy origin: the engine sends it no Fetch Metadata).
TEST(NavigationPolicy, TheWindowsRequestsToOtherSitesNeverLeaveTheWebViewWhileFramesLoadThem) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display: DISPLAY is not set";
  testing::TempFolder folder;
  Seen seen;
  Server server(seen);
  std::vector<std::unique_ptr<testing::RecordingSite>> sites;
  sites.push_back(std::make_unique<testing::RecordingSite>("127.0.0.2"));
  if (std::string address = network_address(); !address.empty()) {
    sites.push_back(std::make_unique<testing::RecordingSite>(address));
  } else {
    std::printf("no network address outside loopback: the other site is on 127.0.0.2 only\n");
  }
  for (const auto& site : sites) ASSERT_TRUE(site->up()) << "cannot listen for " << site->origin();

  // A frame that holds another site's document: reading its location throws.
  const std::string when_other_site_in = "const holds_other = (i) => { try { i.contentWindow.location.href; "
                                         "return false; } catch (e) { return true; } };\n";
  struct Case {
    std::string name;
    std::string script;
    std::string browser;  // the URL handed to the browser, or empty
    std::string log;      // a part of the line logged, or empty
  };
  std::vector<Case> cases;
  std::vector<std::string> browser;  // every URL the browser should get, in order
  for (std::size_t n = 0; n < sites.size(); ++n) {
    const std::string other = sites[n]->origin();
    const std::string site = " " + std::to_string(n);
    const std::string post_refused = "refused a page's form sent with POST to " + other + " in the window";
    std::vector<Case> table = {
        {"post" + site, "const f = document.createElement('form'); f.method = 'post'; f.action = '" + other +
                            "/post'; f.innerHTML = \"<input name='once' value='1'>\"; document.body.append(f);"
                            "f.submit(); later('post" + site + "');", "", post_refused},
        {"link" + site, "const a = document.createElement('a'); a.href = '" + other +
                            "/link'; document.body.append(a); a.click(); later('link" + site + "');",
         other + "/link", ""},
        {"redirect" + site, "location.href = '/redirect?to=' + encodeURIComponent('" + other +
                                "/redirected'); later('redirect" + site + "');", other + "/redirected", ""},
        // A frame of the page sends the top document elsewhere.
        {"top-from-frame" + site, "const i = document.createElement('iframe'); i.srcdoc = \"<a target='_top' "
                                      "href='" + other + "/top'>top</a>\"; i.onload = () => { const a = "
                                      "i.contentDocument.querySelector('a'); if (a) { a.click(); later('top-from-"
                                      "frame" + site + "'); } }; document.body.append(i);", other + "/top", ""},
        {"frame" + site, when_other_site_in + "const i = document.createElement('iframe'); i.onload = () => { if "
                             "(holds_other(i)) report('frame" + site + "', location.href); }; i.src = '" + other +
                             "/frame'; document.body.append(i);", "", ""},
        {"frame-post" + site, when_other_site_in + "const i = document.createElement('iframe'); i.name = 'sub';"
                                  "i.onload = () => { if (holds_other(i)) report('frame-post" + site +
                                  "', location.href); }; document.body.append(i); const f = document."
                                  "createElement('form'); f.method = 'post'; f.target = 'sub'; f.action = '" +
                                  other + "/frame-post'; f.innerHTML = \"<input name='a' value='1'>\";"
                                  "document.body.append(f); f.submit();", "", ""},
    };
    for (auto& c : table) {
      if (!c.browser.empty()) browser.push_back(c.browser);
      cases.push_back(std::move(c));
    }
  }
  std::vector<std::string> urls;
  for (auto& c : cases) urls.push_back(server.page(c.script));

  auto built = build_navigation_shell(seen, folder, "index.html", "<!doctype html><title>asset</title>");
  ASSERT_TRUE(built) << built.error();
  auto& shell = **built;
  Window* window = shell.get_window("main");
  ASSERT_NE(window, nullptr);

  std::thread driver([&] {
    struct EndLoop {
      ~EndLoop() { kill(getpid(), SIGTERM); }
    } end_loop;
    for (std::size_t i = 0; i < cases.size(); ++i) {
      const Case& c = cases[i];
      SCOPED_TRACE(c.name);
      ASSERT_TRUE(window->navigate(urls[i]));
      // The page is still there after its attempt (or its frame loaded).
      auto stayed = seen.wait_for(c.name);
      EXPECT_TRUE(stayed) << "the page was replaced, or its frame did not load";
      if (stayed) {
        EXPECT_EQ(*stayed, urls[i]);
      }
      if (!c.browser.empty()) {
        EXPECT_TRUE(seen.wait_for_browser(c.browser));
      }
      if (!c.log.empty()) {
        EXPECT_TRUE(seen.wait_for_log(c.log));
      }
    }
    // Every request the other sites got came from a frame.
    for (const auto& site : sites) {
      EXPECT_EQ(site->requests(), (std::vector<std::string>{"GET /frame", "POST /frame-post"})) << site->origin();
    }
    EXPECT_EQ(seen.browser_urls(), browser);
    auto lines = seen.log_lines();
    EXPECT_EQ(lines.size(), sites.size()) << ::testing::PrintToString(lines);
  });
  EXPECT_EQ(shell.run(), 0);
  driver.join();
  shell.cleanup_before_exit();
}
}  // namespace
}  // namespace wrenfold::webview
