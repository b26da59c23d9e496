// The engine double's process-wide state: the UI thread it belongs to, its
// queue of work and callbacks (run from the UI thread's message loop
// through a message-only window of its own, never from inside the call
// that caused them), the checks of the threading model (engine calls on the
// UI thread only, one callback at a time, no modal loop inside a handler),
// the scripted variants, and the record.
#pragma once

#include <windows.h>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "record.h"

namespace wrenfold::webview2_double {

class WebView;

class Engine {
 public:
  static Engine& get();

  Record& record() { return record_; }

  // Called by the loader exports: takes the variants, the journal and the
  // control pipe from the environment (once).
  void start_once();

  // The first environment's thread becomes the UI thread; its message-only
  // window is made there.
  void bind_ui_thread();
  DWORD ui_thread() const { return ui_thread_; }
  // False (and a violation recorded) when not on the UI thread.
  bool on_ui_thread(const char* method);

  // Queues `step` for the UI thread's message loop (any thread).
  void post(std::function<void()> step);
  // Calls one of the program's handlers now, from a queued step: records a
  // violation when another handler is still on the stack, and notices a
  // modal loop run inside it.
  void dispatch(const char* callback, const std::function<void()>& call);
  bool in_callback() const { return depth_ > 0; }

  // The scripted variants (an object); any thread.
  nlohmann::json variant(const std::string& name, nlohmann::json fallback) const;
  void set_variants(const nlohmann::json& changes);

  // Web views, newest last (UI thread).
  void add_web_view(WebView* view) { views_.push_back(view); }
  WebView* current_web_view() const;
  const std::vector<WebView*>& web_views() const { return views_; }

  std::uint64_t next_id() { return ++ids_; }

  // Objects handed to the program and the program's handlers held now:
  // a report for the test (UI thread).
  nlohmann::json report() const;

 private:
  Engine() = default;
  static LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  // WH_CALLWNDPROCRET on the UI thread: records "message_returned" for
  // WM_ENDSESSION with the web views still open at that moment.
  static LRESULT CALLBACK message_returned(int code, WPARAM wparam, LPARAM lparam);
  void drain();

  Record record_;
  std::once_flag started_;
  DWORD ui_thread_ = 0;
  HWND window_ = nullptr;
  mutable std::mutex queue_mutex_;  // guards queue_
  std::deque<std::function<void()>> queue_;
  mutable std::mutex variants_mutex_;  // guards variants_
  nlohmann::json variants_ = nlohmann::json::object();
  int depth_ = 0;                     // UI thread: handlers on the stack
  std::string current_callback_;      // UI thread
  bool modal_seen_ = false;           // UI thread: reported for the current handler
  bool draining_ = false;             // UI thread
  std::vector<WebView*> views_;       // UI thread
  std::uint64_t ids_ = 0;
};

// The HRESULT that calls after Close or a browser-process exit give (or
// the one a failing call of the variant "fail_calls" was given: see
// fail_call).
HRESULT closed_error();

// Whether the variant "fail_calls" ({"ICoreWebView2::Navigate": HRESULT,
// ...}) makes `method` fail; if so the failure is recorded and the next
// closed_error() on this thread gives its HRESULT.
bool fail_call(const char* method);

// "0x80070002"
std::string hresult_hex(HRESULT result);

}  // namespace wrenfold::webview2_double
