// The window shell with the real web engine in a real window (X display).
#include <gtk/gtk.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "webview/webview_shell.h"

namespace wrenfold::webview {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Upper bound for every wait on the page, the loop or GTK, so a stuck page fails the test instead
// of hanging it.
constexpr auto kTimeout = 20s;
constexpr const char* kTitle = "Wrenfold Shell Test";

// Skips the test, rather than failing it, where there is no X display to open the window on.
#define REQUIRE_DISPLAY()                                                           \
  do {                                                                              \
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display: DISPLAY is not set"; \
  } while (false)

// What pages and hooks reported, from any thread.
class Record {
 public:
  // put, add_call and add_decision all go through change, so each edit happens under the mutex and
  // wakes every waiter.
  void put(const std::string& key, json value) {
    change([&](State& state) { state.reports[key] = std::move(value); });
  }
  void add_call(const CommandCall& call) {
    change([&](State& state) { state.calls.push_back(call); });
  }
  void add_decision(const std::string& url, bool allowed) {
    change([&](State& state) { state.decisions.emplace_back(url, allowed); });
  }
  // The report under `key`, waiting for it up to the time limit.
  std::optional<json> wait_for(const std::string& key) {
    std::unique_lock lock(mutex_);
    // Returns nullopt if the key has not arrived within kTimeout; otherwise a copy of the report,
    // taken while the lock is held.
    if (!changed_.wait_for(lock, kTimeout, [&] { return state_.reports.contains(key); })) return std::nullopt;
    return state_.reports.at(key);
  }
  // True once may_listen has been asked about this URL and gave this answer; false after kTimeout.
  bool wait_decision(const std::string& url, bool allowed) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kTimeout, [&] {
      return std::ranges::find(state_.decisions, std::pair(url, allowed)) != state_.decisions.end();
    });
  }
  // Returns a copy so callers can iterate without holding the lock.
  std::vector<CommandCall> calls() const {
    std::lock_guard lock(mutex_);
    return state_.calls;
  }
  // Works on a snapshot from calls(), so a call recorded after the copy is not seen; nullopt if no
  // call has this command name.
  std::optional<CommandCall> first_call(const std::string& command) const {
    for (const auto& call : calls()) {
      if (call.command == command) return call;
    }
    return std::nullopt;
  }

 private:
  struct State {
    std::map<std::string, json> reports;
    std::vector<CommandCall> calls;
    std::vector<std::pair<std::string, bool>> decisions;
  };
  template <class F>
  void change(F&& edit) {
    {
      std::lock_guard lock(mutex_);
      edit(state_);
    }
    // Notifies after the lock is released, so woken waiters do not block on it at once.
    changed_.notify_all();
  }

  mutable std::mutex mutex_;  // guards `state_`
  std::condition_variable changed_;
  State state_;
};

// Waits up to the time limit for `condition`, checking it now and then.
bool eventually(const std::function<bool()>& condition) {
  auto deadline = std::chrono::steady_clock::now() + kTimeout;
  // Polls every 20 ms. After the last sleep the condition is checked once more before the deadline
  // test, so it can still pass right at the limit.
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// Runs `work` on the GTK main thread through the running loop.
template <class T>
std::optional<T> on_main(std::function<T()> work) {
  struct Job {
    std::function<T()> work;
    std::promise<T> result;
  };
  // The job lives on the heap because g_idle_add runs the callback later on the main loop; the
  // callback takes ownership and frees it after setting the result.
  auto* job = new Job{std::move(work), {}};
  auto future = job->result.get_future();
  // Runs once on the GTK main thread and returns G_SOURCE_REMOVE, so the idle source is not
  // repeated.
  g_idle_add(
      [](gpointer data) -> gboolean {
        std::unique_ptr<Job> job(static_cast<Job*>(data));
        job->result.set_value(job->work());
        return G_SOURCE_REMOVE;
      },
      job);
  // If the loop does not run the job within kTimeout the caller gets nullopt; the job stays queued
  // and is still freed if it runs later.
  if (future.wait_for(kTimeout) != std::future_status::ready) return std::nullopt;
  return future.get();
}

// The test window among GTK's toplevels, or nullptr. Main thread.
GtkWindow* find_window() {
  GtkWindow* found = nullptr;
  GList* all = gtk_window_list_toplevels();
  // Scans to the end of the list, so if several toplevels have this title, the last one listed is
  // returned.
  for (GList* item = all; item; item = item->next) {
    if (g_strcmp0(gtk_window_get_title(GTK_WINDOW(item->data)), kTitle) == 0) found = GTK_WINDOW(item->data);
  }
  // g_list_free frees only the list cells; the windows themselves remain GTK's.
  g_list_free(all);
  return found;
}

// How many of this process's children are web engine processes.
int web_engine_children() {
  int count = 0;
  std::string me = std::to_string(getpid());
  // Reads /proc/<pid>/stat for every entry. Entries that are not processes, or that vanish
  // meanwhile, fail to open or read and are skipped.
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!stat || !std::getline(stat, line)) continue;
    // The name sits in parentheses and may itself contain spaces or parentheses, so the last ')'
    // ends it. For `12 (WebKitX) S 34 ...` the name is WebKitX, the state S and the parent 34,
    // read after skipping ") ".
    auto open = line.find('(');
    auto close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::string name = line.substr(open + 1, close - open - 1);
    std::istringstream rest(line.substr(close + 2));
    std::string state, parent;
    rest >> state >> parent;
    // Counts only this process's children whose name starts with WebKit; zombies (state Z) have
    // already exited and are left out.
    if (parent == me && name.starts_with("WebKit") && state != "Z") ++count;
  }
  return count;
}

class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "wrenfold-webview-XXXXXX").string();
    // mkdtemp replaces XXXXXX in place and creates the folder with mode 0700; pattern.data() gives
    // it a writable buffer.
    path_ = mkdtemp(pattern.data());
  }
  // Removes the folder together with all site data the shell wrote into it.
  ~TempFolder() { std::filesystem::remove_all(path_); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

class PageServer {
 public:
  explicit PageServer(Record& record) {
    // Routes: the cross-origin frame page, the remote plain page, and /report for pages that
    // report over their own origin instead of the bridge.
    server_.Get("/frame", [](const httplib::Request&, httplib::Response& response) {
      response.set_content(kFramePage, "text/html; charset=utf-8");
    });
    server_.Get("/plain", [](const httplib::Request&, httplib::Response& response) {
      response.set_content(kPlainPage, "text/html; charset=utf-8");
    });
    server_.Post("/report", [&record](const httplib::Request& request, httplib::Response& response) {
      // Parsed without exceptions; a body that is not an object holding key is ignored but still
      // answered ok.
      auto report = json::parse(request.body, nullptr, false);
      if (report.is_object() && report.contains("key")) record.put(report["key"], report["value"]);
      response.set_content("ok", "text/plain");
    });
    // Binds a free loopback port first, so origin() is known before the listening thread starts.
    port_ = server_.bind_to_any_port("127.0.0.1");
    // listen_after_bind blocks, so it runs on its own thread until stop in the destructor ends it.
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~PageServer() {
    server_.stop();
    thread_.join();
  }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  // A cross-origin frame inside the local page: tries every way it has to
  // reach the shell, then reports over its own origin.
  static constexpr const char* kFramePage = R"HTML(<!doctype html><meta charset="utf-8"><script>
(async () => {
  const out = {};
  out.shell = typeof window.wrenfoldShell;
  try { out.topShell = typeof top.wrenfoldShell; } catch (e) { out.topShell = 'blocked'; }
  try { top.document.dispatchEvent(new CustomEvent('x')); out.topDocument = 'reachable'; } catch (e) { out.topDocument = 'blocked'; }
  const forged = JSON.stringify({ page: 'wrenfold://localhost/index.html?from=test',
                                  call: { id: 1, kind: 'invoke', command: 'frame-attack' } });
  const attempts = [];
  for (const name of ['wrenfoldRelay', 'wrenfold', 'wrenfoldShell', 'external', 'ipc', 'invoke']) {
    try {
      const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers[name];
      if (handler) {
        attempts.push(name + ':present');
        await handler.postMessage(forged);
        attempts.push(name + ':replied');
      }
    } catch (e) { attempts.push(name + ':refused'); }
  }
  for (const message of [forged, JSON.parse(forged), JSON.parse(forged).call, { command: 'frame-attack' }]) {
    parent.postMessage(message, '*');
  }
  out.attempts = attempts;
  await fetch('/report', { method: 'POST', body: JSON.stringify({ key: 'frame', value: out }) });
  parent.postMessage('frame-done', '*');
})();
</script>)HTML";

  // A remote top-level page that listens to the test event.
  static constexpr const char* kPlainPage = R"HTML(<!doctype html><meta charset="utf-8"><script>
const report = (key, value) => wrenfoldShell.invoke('report:' + JSON.stringify({ key, value }));
const got = [];
wrenfoldShell.listen('test-event', (payload) => { got.push(payload); if (payload.final) report('plain-events', got); })
  .then(() => report('plain-listening', location.href));
</script>)HTML";

  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

// The local test page: runs the bridge through its paces and reports.
std::string local_page(const std::string& frame_url) {
  // Findings go out as report: commands, which the hooks turn into Record entries. The frame-done
  // message from the frame is forwarded the same way, so the test knows the frame's forged posts
  // have all been sent. frame_url is spliced into the iframe's src as given.
  return R"HTML(<!doctype html><html><head><meta charset="utf-8"><title>local</title><script>
const report = (key, value) => wrenfoldShell.invoke('report:' + JSON.stringify({ key, value }));
window.addEventListener('message', (event) => { if (event.data === 'frame-done') report('frame-done', true); });
(async () => {
  const r = {};
  r.search = location.search;
  r.frozen = Object.isFrozen(wrenfoldShell);
  try { window.wrenfoldShell = null; } catch (_) {}
  r.kept = typeof window.wrenfoldShell === 'object' && window.wrenfoldShell !== null;
  r.pageSeesHandler = !!(window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.wrenfoldRelay);
  r.answer = await wrenfoldShell.invoke('answer');
  try { await wrenfoldShell.invoke('fail'); r.fail = 'resolved'; } catch (e) { r.fail = e; }
  r.late = await wrenfoldShell.invoke('late');
  try { await wrenfoldShell.invoke('drop'); r.drop = 'resolved'; } catch (e) { r.drop = e; }
  try { await wrenfoldShell.listen('bad name', () => {}); r.badEvent = 'resolved'; } catch (e) { r.badEvent = e; }
  // Arguments nested 20,000 deep (as deep as the engine's JSON.stringify
  // goes comfortably): refused with the bridge's error, and the bridge goes on.
  let deep = [];
  for (let i = 0; i < 20000; i++) deep = [deep];
  try { await wrenfoldShell.invoke('answer', { deep }); r.deep = 'resolved'; } catch (e) { r.deep = e; }
  r.afterDeep = await wrenfoldShell.invoke('answer');
  localStorage.setItem('k', 'v');
  r.storage = localStorage.getItem('k');
  const other = await fetch('/other.js');
  r.otherStatus = other.status;
  const root = await fetch('/?x=1');
  r.rootStatus = root.status;
  r.rootType = root.headers.get('content-type');
  r.rootIsThisPage = (await root.text()).includes('<title>local</title>');
  const seen = [];
  let removedCalls = 0;
  r.listener = await wrenfoldShell.listen('test-event', (payload) => {
    seen.push(payload);
    if (seen.length === 2) setTimeout(() => report('events', { seen, removedCalls }), 0);
  });
  const removed = await wrenfoldShell.listen('test-event', () => { removedCalls++; });
  r.unlisten = await wrenfoldShell.unlisten('test-event', removed);
  await report('bridge', r);
  await wrenfoldShell.emit('test-event', { from: 'page' });
})().catch((e) => report('error', String(e)));
</script></head><body><iframe src=")HTML" +
         frame_url + R"HTML("></iframe></body></html>)HTML";
}

// The window opens index.html?from=test under the asset root at 1440 by 1000, the default size the
// window test expects. The default icon is 16 by 16 at 4 bytes a pixel, 1024 bytes in all.
ShellSettings test_settings(const std::string& data_folder, std::string html) {
  ShellSettings settings;
  settings.app_id = "com.example.wrenfold.test";
  settings.window = WindowSettings{"main", kTitle, 1440, 1000, false, "index.html?from=test"};
  settings.asset_html = std::move(html);
  settings.default_icon = IconImage{16, 16, std::vector<std::uint8_t>(16 * 16 * 4, 0x80)};
  settings.data_folder = data_folder;
  return settings;
}

// One shell with the local test page (which runs the bridge through its
// paces and reports), the page server and hooks that answer the test
// commands; run() drives it from a thread of its own while the loop runs,
// then ends the loop and checks that it ended as asked.
class BridgeShell {
 public:
  // server is built from record, and members are initialised in declaration order. folder, record
  // and server must therefore stay declared before hooks and shell, which the constructor uses.
  BridgeShell() : server(record) {
    hooks.setup = [] { return Status{}; };
    hooks.exit_requested = [&] { ++exit_requests; };
    hooks.command = [&](const CommandCall& call, CommandReply reply) {
      record.add_call(call);
      const std::string& name = call.command;
      // A report: command carries a JSON object after the seven-character prefix. Its key and
      // value go into the record, and the call is answered with null.
      if (name.starts_with("report:")) {
        auto report = json::parse(name.substr(7), nullptr, false);
        if (report.is_object()) record.put(report["key"], report["value"]);
        reply(json(nullptr));
      } else if (name == "answer") {
        reply(json{{"n", 42}, {"text", "好"}});
      } else if (name == "fail") {
        reply(std::unexpected(std::string("出错了：测试失败")));
      } else if (name == "late") {
        // Answered 100 ms later from a thread of its own, so the page gets an answer that arrives
        // after the handler has returned; run joins these threads.
        std::lock_guard lock(late_mutex);
        late_replies.emplace_back([reply] {
          std::this_thread::sleep_for(100ms);
          reply(json{{"late", true}});
        });
      } else if (name == "drop") {
        // The reply is let go unanswered.
      } else if (name == "event:listen" || name == "event:unlisten") {
        reply(json(nullptr));
      } else if (name == "event:emit") {
        // Answers the page's call first, then emits through the shell from inside the command
        // hook.
        reply(json(nullptr));
        shell_for_hooks->emit(call.arguments.at("event").get<std::string>(), call.arguments.at("payload"));
      } else {
        // Any other command gets a not-found error text.
        reply(std::unexpected("command " + name + " not found"));
      }
    };
    hooks.may_listen = [&](const std::string& label, const std::string& url) {
      // Only the main window may listen, and only from the asset root unless remote_may_listen is
      // set. Every decision is recorded so a test can wait for a refusal.
      bool allowed = label == "main" && (url.starts_with("wrenfold://localhost/") || remote_may_listen.load());
      record.add_decision(url, allowed);
      return allowed;
    };
    // If the build fails, the failure is recorded and shell stays null, which run's ASSERT then
    // catches.
    auto built = build_webview_shell(test_settings(folder.path(), local_page(server.origin() + "/frame")), hooks);
    if (!built) {
      ADD_FAILURE() << built.error();
      return;
    }
    shell = std::move(*built);
    // The emit hook reaches the shell through this pointer, which stays null until the build has
    // succeeded.
    shell_for_hooks = shell.get();
  }

  // Runs `drive` on a thread of its own while the event loop runs.
  void run(const std::function<void(WebviewShell& shell, Window& window)>& drive) {
    // An ASSERT returns only from run, so a failed build skips the drive and all later checks.
    ASSERT_TRUE(shell);
    Window* window = shell->get_window("main");
    ASSERT_NE(window, nullptr);
    // drive runs on this thread while shell->run() holds the calling thread in the event loop.
    std::thread driver([&] {
      // Whatever happens, the loop ends.
      struct EndLoop {
        // SIGTERM goes out when drive returns or an ASSERT leaves it early. The expectations below
        // treat that as the exit request: run returns 0 and exit_requested is called once.
        ~EndLoop() { kill(getpid(), SIGTERM); }
      } end_loop;
      drive(*shell, *window);
    });
    int code = shell->run();
    driver.join();
    {
      std::lock_guard lock(late_mutex);
      // The late replies may still be sleeping, so they are joined before the checks and before
      // cleanup_before_exit.
      for (auto& thread : late_replies) thread.join();
    }
    EXPECT_EQ(code, 0);
    EXPECT_EQ(exit_requests, 1);
    shell->cleanup_before_exit();
  }

  TempFolder folder;
  Record record;
  PageServer server;
  // Declared after server, so origin() already has the bound port.
  const std::string plain_url = server.origin() + "/plain";
  // Atomic because the driver thread sets it while the may_listen hook reads it.
  std::atomic<bool> remote_may_listen{false};
  std::atomic<int> exit_requests{0};
  std::mutex late_mutex;  // guards `late_replies`
  std::vector<std::thread> late_replies;
  WebviewShell* shell_for_hooks = nullptr;
  ShellHooks hooks;
  std::unique_ptr<WebviewShell> shell;
};

TEST(WebviewShell, TheLocalPageCallsCommandsAndGetsValuesAndErrors) {
  REQUIRE_DISPLAY();
  BridgeShell test;
  auto& record = test.record;
  // In this set-up the asset root is the wrenfold scheme at host localhost.
  EXPECT_EQ(test.shell->asset_host(), "localhost");
  EXPECT_EQ(test.shell->asset_root_url(), "wrenfold://localhost/");
  EXPECT_EQ(test.shell->get_window("other"), nullptr);
  test.run([&](WebviewShell&, Window&) {
    // The top page calls commands and gets values and error texts.
    auto bridge = record.wait_for("bridge");
    // If the page's script threw, it reported error instead of bridge, and that text is shown.
    ASSERT_TRUE(bridge) << "the local page did not report; error: " << record.wait_for("error").value_or("none");
    json r = *bridge;
    EXPECT_EQ(r["search"], "?from=test");
    EXPECT_EQ(r["frozen"], true);
    EXPECT_EQ(r["kept"], true);
    // The page cannot see the engine message handler named wrenfoldRelay, only the frozen
    // wrenfoldShell object.
    EXPECT_EQ(r["pageSeesHandler"], false);
    EXPECT_EQ(r["answer"], (json{{"n", 42}, {"text", "好"}}));
    EXPECT_EQ(r["fail"], "出错了：测试失败");
    EXPECT_EQ(r["late"], (json{{"late", true}}));
    // The reply to drop was let go, and the page got the dropped text. The deep call was refused,
    // yet the next call was still answered.
    EXPECT_EQ(r["drop"], "command dropped");
    EXPECT_EQ(r["badEvent"], "invalid event name");
    EXPECT_EQ(r["deep"], "bridge request nested too deeply");
    EXPECT_EQ(r["afterDeep"], (json{{"n", 42}, {"text", "好"}}));
    EXPECT_EQ(r["storage"], "v");
    EXPECT_EQ(r["otherStatus"], 404);
    EXPECT_EQ(r["rootStatus"], 200);
    EXPECT_EQ(r["rootType"], "text/html; charset=utf-8");
    EXPECT_EQ(r["rootIsThisPage"], true);
    EXPECT_TRUE(r["listener"].is_number_integer());
    EXPECT_TRUE(r["unlisten"].is_null());
    auto answer = record.first_call("answer");
    ASSERT_TRUE(answer);
    // The call's page_url is the URL the window opened, query included.
    EXPECT_EQ(answer->page_url, "wrenfold://localhost/index.html?from=test");
    EXPECT_EQ(answer->window_label, "main");
    // An invoke without arguments reaches the handler with null arguments.
    EXPECT_TRUE(answer->arguments.is_null());

  });
}

TEST(WebviewShell, EventsReachOnlyPagesThatMayListenFromAnyThread) {
  REQUIRE_DISPLAY();
  BridgeShell test;
  auto& record = test.record;
  const std::string& plain_url = test.plain_url;
  auto& remote_may_listen = test.remote_may_listen;
  test.run([&](WebviewShell& shell, Window& shell_window) {
    Window* window = &shell_window;
    ASSERT_TRUE(record.wait_for("bridge")) << "the local page listens before it reports";
    // Events reach the listening local page, from any thread.
    shell.emit("test-event", json{{"n", 1}, {"text", "中文"}});
    auto events = record.wait_for("events");
    ASSERT_TRUE(events);
    auto seen = (*events)["seen"];
    EXPECT_EQ(seen.size(), 2u);
    EXPECT_NE(std::find(seen.begin(), seen.end(), json{{"n", 1}, {"text", "中文"}}), seen.end()) << seen;
    EXPECT_NE(std::find(seen.begin(), seen.end(), json{{"from", "page"}}), seen.end()) << seen;
    EXPECT_EQ((*events)["removedCalls"], 0);
    auto emitted = record.first_call("event:emit");
    ASSERT_TRUE(emitted);
    EXPECT_EQ(emitted->arguments, (json{{"event", "test-event"}, {"payload", {{"from", "page"}}}}));

    // Moves the window to the plain page on the server's origin. That page's listen call and
    // reports go through the bridge as well.
    ASSERT_TRUE(window->navigate(plain_url));
    EXPECT_TRUE(eventually([&] { return window->current_url().value_or("") == plain_url; }));
    auto listening = record.wait_for("plain-listening");
    ASSERT_TRUE(listening);
    EXPECT_EQ(*listening, plain_url);
    std::optional<CommandCall> remote_listen;
    for (const auto& call : record.calls()) {
      // Keeps the last matching call; its page_url must be the plain page's URL, not the earlier
      // asset page's.
      if (call.command == "event:listen" && call.page_url == plain_url) remote_listen = call;
    }
    EXPECT_TRUE(remote_listen) << "the remote page's listen call carried its own URL";

    // A page that may not listen gets nothing; once it may, it does.
    shell.emit("test-event", json{{"blocked", true}});
    // Waits until may_listen has refused the plain page, so the blocked payload was turned away
    // before listening is allowed. The page's list then holds only the final payload.
    ASSERT_TRUE(record.wait_decision(plain_url, false));
    remote_may_listen = true;
    shell.emit("test-event", json{{"final", true}});
    auto plain_events = record.wait_for("plain-events");
    ASSERT_TRUE(plain_events);
    EXPECT_EQ(*plain_events, json::array({json{{"final", true}}}));

  });
}

TEST(WebviewShell, ACrossOriginFrameCannotReachTheShell) {
  REQUIRE_DISPLAY();
  BridgeShell test;
  auto& record = test.record;
  test.run([&](WebviewShell&, Window&) {
    // The cross-origin frame cannot reach the shell.
    auto frame = record.wait_for("frame");
    ASSERT_TRUE(frame);
    ASSERT_TRUE(record.wait_for("frame-done"));
    // Inside the cross-origin frame the shell object is undefined, top's shell and document are
    // unreachable, and no engine message handler exists, so attempts stays empty.
    EXPECT_EQ((*frame)["shell"], "undefined");
    EXPECT_EQ((*frame)["topShell"], "blocked");
    EXPECT_EQ((*frame)["topDocument"], "blocked");
    EXPECT_EQ((*frame)["attempts"], json::array());
    // None of the forged texts the frame posted reached the command hook.
    for (const auto& call : record.calls()) EXPECT_EQ(call.command.find("frame-attack"), std::string::npos);

  });
}

TEST(WebviewShell, WindowOperationsWorkFromAnyThread) {
  REQUIRE_DISPLAY();
  BridgeShell test;
  auto& record = test.record;
  test.run([&](WebviewShell&, Window& shell_window) {
    Window* window = &shell_window;
    ASSERT_TRUE(record.wait_for("bridge")) << "the local page has loaded";
    // The window is still hidden, at its configured size.
    auto hidden = on_main<std::vector<int>>([] {
      GtkWindow* w = find_window();
      if (!w) return std::vector<int>{};
      int width = 0;
      int height = 0;
      gtk_window_get_default_size(w, &width, &height);
      return std::vector<int>{gtk_widget_get_mapped(GTK_WIDGET(w)), width, height, gtk_window_get_resizable(w)};
    });
    ASSERT_TRUE(hidden);
    EXPECT_EQ(*hidden, (std::vector<int>{0, 1440, 1000, 1}));

    // Window operations from this (non-main) thread.
    EXPECT_FALSE(window->navigate(""));
    EXPECT_FALSE(window->navigate("not a url"));
    EXPECT_TRUE(window->show());
    EXPECT_TRUE(window->unminimize());
    EXPECT_TRUE(window->set_focus());
    EXPECT_TRUE(window->set_icon(IconImage{2, 2, std::vector<std::uint8_t>(16, 0xff)}));
    // A 2 by 2 icon needs 2 × 2 × 4 = 16 bytes; 15 is refused with an error naming the expected
    // count.
    auto bad_icon = window->set_icon(IconImage{2, 2, std::vector<std::uint8_t>(15, 0xff)});
    ASSERT_FALSE(bad_icon);
    EXPECT_NE(bad_icon.error().find("expected 16"), std::string::npos) << bad_icon.error();
    // The window maps some time after show returns, so its mapped state is polled through on_main.
    EXPECT_TRUE(eventually([] {
      return on_main<bool>([] {
               GtkWindow* w = find_window();
               return w && gtk_widget_get_mapped(GTK_WIDGET(w));
             }).value_or(false);
    }));

    // The read-only queries and actions of the page's default command set.
    EXPECT_EQ(window->title().value_or(""), kTitle);
    // Each value_or fallback cannot equal the expected value, so a failed query also fails the
    // comparison.
    EXPECT_EQ(window->scale_factor().value_or(0), 1.0);
    EXPECT_EQ(window->inner_size().value_or(PixelSize{}), (PixelSize{1440, 1000}));
    auto outer = window->outer_size();
    ASSERT_TRUE(outer) << outer.error();
    // The outer size includes whatever the window frame adds, so only a lower bound is checked.
    EXPECT_GE(outer->width, 1440);
    EXPECT_TRUE(window->state().value_or(WindowState{}).visible);
    auto monitors = window->monitors();
    ASSERT_TRUE(monitors) << monitors.error();
    ASSERT_FALSE(monitors->empty());
    EXPECT_GT(monitors->front().size.width, 0);
    EXPECT_GT(monitors->front().work_size.height, 0);
    auto current = window->current_monitor();
    // current_monitor's result wraps an optional monitor, and both levels must hold a value.
    ASSERT_TRUE(current && *current);
    EXPECT_EQ((*current)->size, monitors->front().size);
    EXPECT_TRUE(window->set_devtools_open(true));
    EXPECT_EQ(window->devtools_open().value_or(false), true);
    EXPECT_TRUE(window->set_devtools_open(false));
    EXPECT_EQ(window->devtools_open().value_or(true), false);
    EXPECT_TRUE(window->toggle_maximize());
    EXPECT_TRUE(window->present(Activation{"", "test-start_TIME0"}));
  });
}

// The ways a run ends: either signal, the window's close button, or a setup hook that fails.
enum class ExitBy { sigterm, sighup, close_button, failed_setup };

TEST(WebviewShell, ExitRequestsEndTheLoopAndSiteDataSurvives) {
  REQUIRE_DISPLAY();
  TempFolder folder;
  const std::string page = R"HTML(<!doctype html><meta charset="utf-8"><script>
const before = localStorage.getItem('visits');
localStorage.setItem('visits', String(Number(before || 0) + 1));
wrenfoldShell.invoke('report:' + JSON.stringify({ key: 'visits', value: before }));
</script>)HTML";
  std::vector<json> visits;

  // All four runs share one data folder, so localStorage carries over. The page reports the count
  // it found before adding one: null, then "1", then "2" for the first three runs. The failed
  // set-up adds none.
  for (ExitBy exit_by : {ExitBy::sigterm, ExitBy::close_button, ExitBy::sighup, ExitBy::failed_setup}) {
    SCOPED_TRACE(static_cast<int>(exit_by));
    Record record;
    std::atomic<int> setups{0};
    std::atomic<int> exit_requests{0};
    std::atomic<bool> hidden_and_alive_at_exit{false};
    ShellHooks hooks;
    // Called once per shell. Failing it makes run return non-zero without an exit request.
    hooks.setup = [&]() -> Status {
      ++setups;
      if (exit_by == ExitBy::failed_setup) return fail("set-up refused");
      return {};
    };
    hooks.exit_requested = [&] {
      ++exit_requests;
      GtkWindow* w = find_window();
      // At the exit request the window must still exist but already be hidden.
      hidden_and_alive_at_exit = w && !gtk_widget_get_visible(GTK_WIDGET(w));
    };
    hooks.command = [&](const CommandCall& call, CommandReply reply) {
      // Takes everything after the first colon, which for the page's report: command is the JSON
      // object.
      auto report = json::parse(call.command.substr(call.command.find(':') + 1), nullptr, false);
      if (report.is_object()) record.put(report["key"], report["value"]);
      reply(json(nullptr));
    };
    hooks.may_listen = [](const std::string&, const std::string&) { return true; };

    auto built = build_webview_shell(test_settings(folder.path(), page), hooks);
    ASSERT_TRUE(built) << built.error();
    auto shell = std::move(*built);
    Window* window = shell->get_window("main");
    ASSERT_NE(window, nullptr);

    std::thread driver([&] {
      // With a failing set-up no page is waited for; the loop must end by itself.
      if (exit_by == ExitBy::failed_setup) return;
      // Ends the loop unless the window's close button did.
      struct EndLoop {
        int signal;
        ~EndLoop() {
          // A signal of 0 sends nothing; the close-button case clears it once it has closed the
          // window itself.
          if (signal) kill(getpid(), signal);
        }
      } end_loop{exit_by == ExitBy::sighup ? SIGHUP : SIGTERM};
      auto seen = record.wait_for("visits");
      ASSERT_TRUE(seen);
      visits.push_back(*seen);
      if (exit_by == ExitBy::close_button) {
        ASSERT_TRUE(window->show());
        // gtk_window_close asks the window to close as its close button would, so the shell must
        // treat it as the exit request.
        ASSERT_TRUE(on_main<bool>([] {
          GtkWindow* w = find_window();
          if (w) gtk_window_close(w);
          return w != nullptr;
        }).value_or(false));
        end_loop.signal = 0;
      }
    });
    int code = shell->run();
    driver.join();

    if (exit_by == ExitBy::failed_setup) {
      EXPECT_NE(code, 0);
      EXPECT_EQ(exit_requests, 0);
    } else {
      EXPECT_EQ(code, 0);
      EXPECT_EQ(exit_requests, 1);
      EXPECT_TRUE(hidden_and_alive_at_exit);
    }
    EXPECT_EQ(setups, 1);

    // After the loop every operation fails at once, on any thread.
    auto late = std::async(std::launch::async, [window] { return window->navigate("wrenfold://localhost/"); });
    ASSERT_EQ(late.wait_for(kTimeout), std::future_status::ready);
    EXPECT_FALSE(late.get());
    EXPECT_FALSE(window->show());
    EXPECT_FALSE(window->current_url());

    shell->cleanup_before_exit();
    // Called twice: the second call is allowed, and afterwards the test window is gone.
    shell->cleanup_before_exit();
    EXPECT_EQ(find_window(), nullptr);
    // The engine's processes end with the window. (When the set-up failed at
    // once, their launch may still be under way; they end with the process.)
    if (exit_by != ExitBy::failed_setup) {
      // The engine's child processes exit some time after cleanup, so their count is polled until
      // it reaches zero.
      EXPECT_TRUE(eventually([] { return web_engine_children() == 0; }));
    }
    // Releases this shell before the next run builds a new one on the same data folder.
    shell.reset();
  }

  EXPECT_EQ(visits, (std::vector<json>{nullptr, "1", "2"}));
  struct stat info{};
  ASSERT_EQ(stat((folder.path() + "/webview").c_str(), &info), 0);
  // The shell's webview folder under the data folder is readable and writable only by its owner:
  // mode 0700.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

}  // namespace
}  // namespace wrenfold::webview
