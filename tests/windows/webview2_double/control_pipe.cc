/*
 * This file implements the control pipe's server. start_control_pipe starts a detached thread that
 * creates one pipe instance at a time, serves its single client until the client disconnects, and
 * then makes the next instance. serve_client splits the byte stream into lines, parses each line
 * as JSON and writes back one reply line from answer. answer handles record, wait and variants on
 * the pipe thread. A report is built on the UI thread while the pipe thread waits for it. Page
 * actions are queued to the UI thread with Engine::post and answered at once; the answer carries
 * the record sequence number from which their effects will appear.
 */
#include "control_pipe.h"

#include <windows.h>

#include <chrono>
#include <thread>

#include "com_object.h"
#include "engine.h"
#include "web_view.h"

namespace wrenfold::webview2_double {

using nlohmann::json;

namespace {

// Any name not listed, including a missing or empty one, maps to the GPU process failure.
COREWEBVIEW2_PROCESS_FAILED_KIND failure_kind(const std::string& name) {
  if (name == "browser") return COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED;
  if (name == "renderer") return COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED;
  if (name == "renderer_unresponsive") return COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE;
  if (name == "frame_renderer") return COREWEBVIEW2_PROCESS_FAILED_KIND_FRAME_RENDER_PROCESS_EXITED;
  return COREWEBVIEW2_PROCESS_FAILED_KIND_GPU_PROCESS_EXITED;
}

// An unknown or missing frame name means the main frame.
RequestFrame request_frame(const std::string& name) {
  if (name == "same_origin_frame") return RequestFrame::same_origin_frame;
  if (name == "cross_origin_frame") return RequestFrame::cross_origin_frame;
  return RequestFrame::main;
}

// An unknown or missing context name means fetch.
COREWEBVIEW2_WEB_RESOURCE_CONTEXT resource_context(const std::string& name) {
  if (name == "document") return COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT;
  if (name == "script") return COREWEBVIEW2_WEB_RESOURCE_CONTEXT_SCRIPT;
  if (name == "image") return COREWEBVIEW2_WEB_RESOURCE_CONTEXT_IMAGE;
  if (name == "stylesheet") return COREWEBVIEW2_WEB_RESOURCE_CONTEXT_STYLESHEET;
  return COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FETCH;
}

// The web message as the page posted it: its JSON text, and the string
// when it is one.
void queue_message(WebView* view, const json& command) {
  std::wstring source = wide(command.value("source", ""));
  // A message posted from an iframe is only recorded as not delivered, and the web view is never
  // called.
  if (command.value("frame", "main") == "iframe") {
    // Frames post to their own ICoreWebView2Frame, never to the web view.
    Engine::get().record().add("message_not_delivered", {{"why", "posted by an iframe"}, {"source", narrow(source)}});
    return;
  }
  std::optional<std::wstring> text;
  std::string json_text;
  // For example, {"string": "hi"} gives the JSON text "\"hi\"" and the string hi. {"json": {"a":
  // 1}} gives "{\"a\":1}" and no string. When neither key is present, the JSON text is "null".
  if (command.contains("string") && command["string"].is_string()) {
    text = wide(command["string"].get<std::string>());
    json_text = command["string"].dump();
  } else {
    json_text = command.value("json", json(nullptr)).dump();
  }
  view->page_message(source, wide(json_text), text);
}

// Runs a page action on the UI thread, through the queue.
json page_action(const json& command) {
  Engine& engine = Engine::get();
  const std::string name = command.value("cmd", "");
  // The sequence number is taken before posting, so every entry the action writes later has a seq
  // at or above `since`. The client waits from that point.
  std::uint64_t since = engine.record().next_seq();
  // The command is captured by value because the lambda runs later on the UI thread, after this
  // function has already replied.
  engine.post([command, name] {
    if (name == "release_controllers") {
      // Creations under way have no web view yet.
      Controller::release_held();
      Engine::get().record().add("control_done", {{"cmd", name}});
      return;
    }
    WebView* view = Engine::get().current_web_view();
    // The action fails, with a "control_failed" entry and no "control_done", when no live web view
    // exists at the moment the queued action runs.
    if (!view) {
      Engine::get().record().add("control_failed", {{"cmd", name}, {"why", "no live web view"}});
      return;
    }
    if (name == "message") {
      queue_message(view, command);
    } else if (name == "navigate") {
      std::wstring uri = wide(command.value("uri", ""));
      bool user = command.value("user_initiated", false);
      if (command.value("frame", "main") == "iframe") {
        view->frame_navigation(uri, user);
      } else {
        WebView::PageNavigation navigation{uri, user, false, false, wide(command.value("redirect_to", "")), {}};
        // first_message is set only when the key is present, so a missing key and an empty string
        // stay distinct.
        if (command.contains("first_message")) navigation.first_message = wide(command.value("first_message", ""));
        view->start_navigation(std::move(navigation));
      }
    } else if (name == "release_navigations") {
      view->release_navigations();
    } else if (name == "same_document") {
      view->same_document_navigation(wide(command.value("uri", "")));
    } else if (name == "message_then_navigate") {
      // The message is queued first, then the navigation starts, both within the same queued task.
      queue_message(view, command);
      if (command.value("same_document", false)) {
        view->same_document_navigation(wide(command.value("uri", "")));
      } else {
        view->start_navigation(WebView::PageNavigation{wide(command.value("uri", "")), true, false, false, {}, {}});
      }
    } else if (name == "new_window") {
      view->new_window_request(wide(command.value("uri", "")), command.value("user_initiated", true));
    } else if (name == "resource") {
      view->request_resource(wide(command.value("uri", "")), request_frame(command.value("frame", "main")),
                             resource_context(command.value("context", "fetch")));
    } else if (name == "process_failed") {
      view->process_failed(failure_kind(command.value("failure", "")));
    } else if (name == "window_close") {
      view->page_window_close();
    } else if (name == "user_devtools") {
      view->user_opens_devtools();
    }
    // page_action is only called for the names in kActions, and each of them has a branch here.
    // Every action that reaches a live web view therefore ends with this entry.
    Engine::get().record().add("control_done", {{"cmd", name}});
  });
  return {{"ok", true}, {"since", since}};
}

// The report is made on the UI thread (the web views live there).
json report_from_ui_thread() {
  // The state lives in a shared_ptr. If the wait below times out, the posted task can still write
  // into it safely once it finally runs.
  struct Shared {
    std::mutex mutex;  // guards result and done
    std::condition_variable ready;
    json result;
    bool done = false;
  };
  auto shared = std::make_shared<Shared>();
  Engine::get().post([shared] {
    json made = Engine::get().report();
    std::lock_guard lock(shared->mutex);
    shared->result = std::move(made);
    shared->done = true;
    shared->ready.notify_all();
  });
  std::unique_lock lock(shared->mutex);
  // The predicate form of the wait ignores spurious wakeups. After 30 s without the report, an
  // error is returned while the task stays queued.
  if (!shared->ready.wait_for(lock, std::chrono::seconds(30), [&] { return shared->done; })) {
    return {{"ok", false}, {"error", "the UI thread did not run the report within 30 s"}};
  }
  // The result is copied while the lock is held, and "ok" is added to the copy.
  json answer = shared->result;
  answer["ok"] = true;
  return answer;
}

json answer(const json& command) {
  Engine& engine = Engine::get();
  const std::string name = command.value("cmd", "");
  if (name == "record") {
    // Without "since", the query starts from seq 0, which means every entry.
    return {{"ok", true}, {"entries", engine.record().entries(command.value("since", std::uint64_t{0}))}};
  }
  if (name == "wait") {
    // The default wait limit is 60000 ms. A null result from wait_for means nothing matched in
    // time.
    auto limit = std::chrono::milliseconds(command.value("timeout_ms", 60000));
    json found = engine.record().wait_for(command.value("match", json::object()),
                                          command.value("since", std::uint64_t{0}), limit);
    if (found.is_null()) return {{"ok", false}, {"error", "not recorded in time"}, {"entry", nullptr}};
    return {{"ok", true}, {"entry", found}};
  }
  if (name == "report") return report_from_ui_thread();
  if (name == "variants") {
    // New variants are applied first. The answer then reports the variants now in force, as read
    // through variant("") with an empty object as the fallback.
    if (command.contains("set")) engine.set_variants(command["set"]);
    return {{"ok", true}, {"variants", engine.variant("", json::object())}};
  }
  // These names are dispatched to page_action. Any other name gets the "unknown command" error.
  static const char* kActions[] = {"message",        "navigate",     "message_then_navigate", "new_window",
                                   "resource",       "process_failed", "window_close",        "user_devtools",
                                   "release_navigations", "same_document", "release_controllers"};
  for (const char* action : kActions) {
    if (name == action) return page_action(command);
  }
  return {{"ok", false}, {"error", "unknown command " + name}};
}

void serve_client(HANDLE pipe) {
  std::string pending;
  // Incoming bytes accumulate in `pending`, because a single read may end in the middle of a line
  // or contain several lines.
  char chunk[4096];
  for (;;) {
    DWORD got = 0;
    // A failed read, or a read of zero bytes (the client has gone), ends the service for this
    // client.
    if (!ReadFile(pipe, chunk, sizeof chunk, &got, nullptr) || got == 0) return;
    pending.append(chunk, got);
    for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
      std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      // The parse is non-throwing, so invalid JSON becomes a discarded value. That value is not an
      // object and is answered with the "not a JSON object" error.
      json command = json::parse(line, nullptr, false);
      json reply = command.is_object() ? answer(command) : json{{"ok", false}, {"error", "not a JSON object"}};
      // Invalid UTF-8 in the reply is replaced instead of throwing, and a newline ends every
      // reply.
      std::string text = reply.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
      DWORD written = 0;
      if (!WriteFile(pipe, text.data(), static_cast<DWORD>(text.size()), &written, nullptr)) return;
    }
  }
}

}  // namespace

// The serving thread is detached and runs for the rest of the process.
void start_control_pipe(const std::wstring& name) {
  std::thread([name] {
    for (;;) {
      // Only one instance exists at any moment, because the loop serves each client completely
      // before it makes the next instance.
      HANDLE pipe = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT,
                                     PIPE_UNLIMITED_INSTANCES, 65536, 65536, 0, nullptr);
      if (pipe == INVALID_HANDLE_VALUE) {
        // If an instance cannot be created, the failure is recorded and the thread ends, so the
        // pipe is no longer served.
        Engine::get().record().add("control_pipe_failed", {{"error", GetLastError()}});
        return;
      }
      // ERROR_PIPE_CONNECTED means the client connected between CreateNamedPipeW and
      // ConnectNamedPipe, and it is served like any other client.
      if (ConnectNamedPipe(pipe, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED) serve_client(pipe);
      DisconnectNamedPipe(pipe);
      CloseHandle(pipe);
    }
  }).detach();
}

}  // namespace wrenfold::webview2_double
