/*
 * Hosts the status page in a GTK window holding a WebKit view and drives it synchronously from
 * test code by spinning the GLib main loop. The constructor reads the page file and injects a
 * recorder script, plus a bridge script unless the kind is none, both at document start. It then
 * loads the HTML under kPageBase plus the query and spins until the load finishes or fails; only a
 * clean load sets loaded_. Every later call goes through eval, which returns the page's value as
 * JSON.stringify text parsed with nlohmann::json, and run, wait_for, view and unhandled_rejections
 * are all built on it. GTK is initialised once per process, and the Widgets block is shared with
 * the view's signal handlers until the destructor disconnects them.
 */
#include "status_page_harness.h"

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace wrenfold::test {
namespace {

// Pages loaded from a string get this URL, so location.search carries the
// query under test. Nothing listens there; the page loads nothing else.
constexpr const char* kPageBase = "http://127.0.0.1/";

// Reads the whole file as bytes; a missing file yields an empty string, which the constructor
// reports as a failure.
std::string read_page() {
  std::ifstream in(WRENFOLD_STATUS_PAGE_FILE, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// settle takes the first still-open call of a command, in the order the page made them, and marks
// it settled, so a second settle for the same command answers the next call; it returns false when
// no call is open. settleListen returns false until the page has called listen, because
// listenSettle is set only then. fire returns how many handlers ran.
std::string recorder_script() {
  return R"JS(
(() => {
  const bridge = {
    log: [], pending: [], listeners: [], listenSettle: null,
    unhandled: [], errors: [],
  };
  window.addEventListener('unhandledrejection', (event) => {
    const reason = event.reason;
    bridge.unhandled.push(reason instanceof Error ? reason.message : String(reason));
  });
  window.addEventListener('error', (event) => { bridge.errors.push(String(event.message)); });
  bridge.settle = (command, ok, value) => {
    const call = bridge.pending.find((c) => c.command === command && !c.settled);
    if (!call) return false;
    call.settled = true;
    (ok ? call.resolve : call.reject)(value);
    return true;
  };
  bridge.settleListen = (ok, value) => {
    if (!bridge.listenSettle) return false;
    bridge.listenSettle(ok, value);
    return true;
  };
  bridge.fire = (event, payload) => {
    let count = 0;
    for (const l of bridge.listeners) {
      if (l.event === event) { l.handler(payload); ++count; }
    }
    return count;
  };
  bridge.open = (command) => bridge.pending.filter((c) => c.command === command && !c.settled).length;
  window.__bridge = bridge;
})();
)JS";
}

// Reads window.__bridge, so it must be injected after the recorder script. An empty result tells
// the constructor to inject nothing, leaving window.wrenfoldShell undefined.
std::string bridge_script(BridgeKind kind) {
  if (kind == BridgeKind::none) return {};
  std::string script = R"JS(
(() => {
  const bridge = window.__bridge;
  const shell = {
    invoke(command, ...rest) {
      bridge.log.push('invoke:' + command + (rest.length ? ' with arguments' : ''));
      return new Promise((resolve, reject) => {
        bridge.pending.push({ command, resolve, reject, settled: false });
      });
    },
  };
)JS";
  // Only the full kind gets listen; with invoke_only the page sees a shell object without it. Each
  // listen call overwrites listenSettle, so settleListen answers the latest subscription.
  if (kind == BridgeKind::full) {
    script += R"JS(
  shell.listen = (event, handler) => {
    bridge.log.push('listen:' + event);
    bridge.listeners.push({ event, handler });
    return new Promise((resolve, reject) => {
      bridge.listenSettle = (ok, value) => (ok ? resolve : reject)(value);
    });
  };
)JS";
  }
  script += R"JS(
  window.wrenfoldShell = shell;
})();
)JS";
  return script;
}

// Iterates the default main context until `done()` or until `limit` passed.
template <class Done>
bool spin_until(Done done, std::chrono::milliseconds limit) {
  // The flag is owned jointly by this frame and the timeout's heap copy; the destroy notify
  // deletes that copy whenever GLib drops the source, whether it fired or was removed.
  auto expired = std::make_shared<bool>(false);
  auto* flag = new std::shared_ptr<bool>(expired);
  guint source = g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(limit.count()),
      [](gpointer data) -> gboolean {
        **static_cast<std::shared_ptr<bool>*>(data) = true;
        return G_SOURCE_REMOVE;
      },
      flag, [](gpointer data) { delete static_cast<std::shared_ptr<bool>*>(data); });
  while (!done() && !*expired) g_main_context_iteration(nullptr, TRUE);
  // A fired timeout returned G_SOURCE_REMOVE and is already gone, so the source is removed here
  // only while it is still pending.
  if (!*expired) g_source_remove(source);
  // Checked again so that a condition met in the last iteration, just as the time ran out, still
  // counts as success.
  return done();
}

// Filled by the evaluation callback; done is set last, after value or error, and is what eval
// spins on.
struct Evaluation {
  bool done = false;
  std::string value;
  std::string error;
};

}  // namespace

// Passed as the data pointer to the view's signal handlers, which write load_finished or
// load_error into it.
struct StatusPage::Widgets {
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  bool load_finished = false;
  std::string load_error;
};

// Only checks that DISPLAY is non-empty; whether the server accepts a connection is found out
// later by open_display.
std::string StatusPage::unavailable_reason() {
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') {
    return "DISPLAY is not set: the status page tests need an X server (for example Xvfb)";
  }
  return {};
}

namespace {

// An X server started without -noreset resets itself whenever its last
// client leaves, and drops connections that arrive meanwhile; tests that run
// one process after another hit that window now and then, so opening the
// display is tried again for a short while.
bool open_display() {
  // gtk_init_check is retried every 100 ms for up to 10 s; a server that refuses connections for
  // 300 ms is reached on about the fourth attempt.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!gtk_init_check(nullptr, nullptr)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    g_usleep(100 * 1000);
  }
  return true;
}

}  // namespace

StatusPage::StatusPage(BridgeKind bridge, const std::string& query) {
  // A function-local static: the display is opened by the first StatusPage in the process, and
  // every later one reuses that outcome without retrying.
  static const bool gtk_ready = open_display();
  if (!gtk_ready) {
    ADD_FAILURE() << "GTK could not open the display " << std::getenv("DISPLAY");
    return;
  }
  const std::string html = read_page();
  if (html.empty()) {
    ADD_FAILURE() << "cannot read " << WRENFOLD_STATUS_PAGE_FILE;
    return;
  }

  // Both scripts go into one content manager that is attached to the view when it is created. The
  // recorder is added first so window.__bridge exists when the bridge script runs, and both run at
  // document start, before the page's own script can look for window.wrenfoldShell.
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const std::string recorder = recorder_script();
  WebKitUserScript* script = webkit_user_script_new(
      recorder.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  if (const std::string shell = bridge_script(bridge); !shell.empty()) {
    script = webkit_user_script_new(shell.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  }

  widgets_ = new Widgets;
  // The manager is handed over as a construct property; the local reference is released right
  // after.
  widgets_->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, nullptr));
  g_object_unref(content);
  WebKitSettings* settings = webkit_web_view_get_settings(widgets_->view);
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

  widgets_->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(widgets_->window), 900, 700);
  gtk_container_add(GTK_CONTAINER(widgets_->window), GTK_WIDGET(widgets_->view));
  gtk_widget_show_all(widgets_->window);

  // All three handlers take widgets_ as data; the destructor disconnects them by that same pointer
  // before freeing it.
  g_signal_connect(widgets_->view, "load-changed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                     if (event == WEBKIT_LOAD_FINISHED) static_cast<Widgets*>(data)->load_finished = true;
                   }),
                   widgets_);
  g_signal_connect(widgets_->view, "load-failed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer data) {
                     auto* w = static_cast<Widgets*>(data);
                     w->load_error = std::string(uri) + ": " + error->message;
                     // FALSE lets other handlers and the default handler run as well.
                     return FALSE;
                   }),
                   widgets_);
  g_signal_connect(widgets_->view, "web-process-terminated",
                   G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
                     static_cast<Widgets*>(data)->load_error = "the web process ended";
                   }),
                   widgets_);

  // With an empty query the page's URL is kPageBase alone; with "?desktop_state=error" that text
  // follows the final slash, where location.search finds it.
  const std::string uri = std::string(kPageBase) + query;
  webkit_web_view_load_html(widgets_->view, html.c_str(), uri.c_str());
  Widgets* w = widgets_;
  // Spins for up to 30 s; either a finished load or a recorded error stops the loop, and the two
  // are told apart right after.
  if (!spin_until([w] { return w->load_finished || !w->load_error.empty(); }, std::chrono::seconds(30))) {
    ADD_FAILURE() << "the page did not finish loading in time";
    return;
  }
  if (!w->load_error.empty()) {
    ADD_FAILURE() << "loading the page failed: " << w->load_error;
    return;
  }
  // Set only on a successful load; every earlier return leaves it false, which eval and wait_for
  // check first.
  loaded_ = true;
}

StatusPage::~StatusPage() {
  // Null when the constructor returned before creating the widgets.
  if (widgets_ == nullptr) return;
  g_signal_handlers_disconnect_by_data(widgets_->view, widgets_);
  // Destroying the window also destroys the web view it contains.
  gtk_widget_destroy(widgets_->window);
  delete widgets_;
}

nlohmann::json StatusPage::eval(const std::string& expression) {
  if (!loaded_) {
    ADD_FAILURE() << "the page is not loaded";
    return nullptr;
  }
  // JSON.stringify(undefined) yields undefined rather than text, so undefined is mapped to the
  // string 'null', which parses to JSON null; "1 + 1" comes back as the text "2" and then as the
  // number 2.
  const std::string script =
      "(() => { const value = (" + expression + "); return value === undefined ? 'null' : JSON.stringify(value); })()";
  // The callback receives its own heap copy of the shared pointer and deletes it itself, so the
  // Evaluation stays alive even when the answer arrives after eval has given up and returned.
  auto outcome = std::make_shared<Evaluation>();
  webkit_web_view_evaluate_javascript(
      widgets_->view, script.c_str(), -1, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::shared_ptr<Evaluation>> holder(static_cast<std::shared_ptr<Evaluation>*>(data));
        Evaluation& out = **holder;
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (value == nullptr) {
          out.error = error != nullptr ? error->message : "no result";
          if (error != nullptr) g_error_free(error);
        } else {
          char* text = jsc_value_to_string(value);
          out.value = text != nullptr ? text : "";
          g_free(text);
          g_object_unref(value);
        }
        out.done = true;
      },
      new std::shared_ptr<Evaluation>(outcome));
  if (!spin_until([&] { return outcome->done; }, std::chrono::seconds(10))) {
    ADD_FAILURE() << "no answer from the page for: " << expression;
    return nullptr;
  }
  if (!outcome->error.empty()) {
    ADD_FAILURE() << "script failed: " << outcome->error << "\n  in: " << expression;
    return nullptr;
  }
  // The non-throwing overload returns a discarded value instead of throwing on text that is not
  // JSON.
  auto parsed = nlohmann::json::parse(outcome->value, nullptr, false);
  if (parsed.is_discarded()) {
    ADD_FAILURE() << "not JSON: " << outcome->value;
    return nullptr;
  }
  return parsed;
}

// The statements run inside a function that returns null, so their own value is never serialised;
// script errors are still recorded through eval.
void StatusPage::run(const std::string& statements) {
  eval("(() => { " + statements + "; return null; })()");
}

// Polls by calling eval again and again with no pause; each eval spins the main loop itself, so
// the page keeps running between checks. The condition is evaluated at least once even when limit
// is zero.
bool StatusPage::wait_for(const std::string& condition, std::chrono::milliseconds limit) {
  if (!loaded_) {
    ADD_FAILURE() << "the page is not loaded";
    return false;
  }
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    // Boolean() makes any truthy value count; the comparison is with the JSON value true, so a
    // null from a failed eval counts as not met.
    if (eval("Boolean(" + condition + ")") == true) return true;
    if (std::chrono::steady_clock::now() >= deadline) break;
  }
  ADD_FAILURE() << "condition not met in time: " << condition;
  return false;
}

// Each field reads one element by id; a missing id makes the script throw, which eval records as a
// failure and answers with null.
nlohmann::json StatusPage::view() {
  return eval(R"JS(((byId) => ({
    loading: !byId('loading').hidden,
    error: !byId('error').hidden,
    loadingMessage: byId('loading-message').textContent,
    errorMessage: byId('error-message').textContent,
    result: !byId('update-result').hidden,
    resultText: byId('update-result').textContent,
    cancel: !byId('update-cancel').hidden,
    checkDisabled: byId('update-check').disabled,
  }))((id) => document.getElementById(id)))JS");
}

nlohmann::json StatusPage::unhandled_rejections() {
  // Rejection reports are delivered in order, so once this marker is in,
  // every earlier unhandled rejection has been reported too.
  const std::string marker = "__marker__";
  run("Promise.reject(new Error('" + marker + "'))");
  wait_for("window.__bridge.unhandled.includes('" + marker + "')");
  // The marker itself is filtered out, and the list is emptied afterwards, so a later call reports
  // only rejections raised after this one.
  nlohmann::json reasons = nlohmann::json::array();
  for (const auto& reason : eval("window.__bridge.unhandled")) {
    if (reason != marker) reasons.push_back(reason);
  }
  run("window.__bridge.unhandled = []");
  return reasons;
}

}  // namespace wrenfold::test
