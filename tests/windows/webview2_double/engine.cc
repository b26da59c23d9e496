/*
 * Implements a process-wide engine for a web view test double that reads its settings from
 * environment variables once, writes events and violations to a journal, and runs queued work on
 * one UI thread. Work reaches that thread through post(), which queues a step and wakes a hidden
 * message-only window. The window procedure then drains the queue. dispatch() brackets each
 * callback and posts a probe message, so any message loop run inside the callback is caught and
 * recorded. Counted objects register in a global list, and report() combines them with
 * held-handler balances and view summaries. fail_call and closed_error inject configured failure
 * codes.
 */
#include "engine.h"

#include <cstdio>
#include <map>
#include <optional>
#include <utility>

#include "com_object.h"
#include "control_pipe.h"
#include "web_view.h"

namespace wrenfold::webview2_double {

using nlohmann::json;

namespace {

constexpr const wchar_t* kWindowClass = L"WrenfoldWebView2DoubleQueue";
constexpr UINT kWake = WM_APP + 1;   // run the queue
constexpr UINT kProbe = WM_APP + 2;  // posted while a handler runs; pumped only by a nested loop

// Returns empty when the variable is unset or empty, or when its value does not fit the buffer; in
// that case the call returns the size it needs, which is at least 32768.
std::wstring environment_text(const wchar_t* name) {
  wchar_t buffer[32768];
  DWORD length = GetEnvironmentVariableW(name, buffer, 32768);
  if (length == 0 || length >= 32768) return {};
  return std::wstring(buffer, length);
}

std::mutex tracked_mutex;  // guards tracked_objects and held_counts
std::vector<const Tracked*> tracked_objects;
std::map<std::string, long> held_counts;

}  // namespace

Tracked::Tracked(const char* kind_name) : kind(kind_name), id(Engine::get().next_id()) {
  std::lock_guard lock(tracked_mutex);
  tracked_objects.push_back(this);
}

// Visits a snapshot so the mutex is not held while visit runs, and visit can construct new Tracked
// objects without deadlocking on the constructor's lock.
void each_tracked(const std::function<void(const Tracked&)>& visit) {
  std::vector<const Tracked*> copy;
  {
    std::lock_guard lock(tracked_mutex);
    copy = tracked_objects;
  }
  for (const Tracked* object : copy) visit(*object);
}

void note_held(const char* kind, int change) {
  std::lock_guard lock(tracked_mutex);
  held_counts[kind] += change;
}

// Only kinds with a nonzero balance appear; for example, a kind noted +1 twice and -1 twice is
// left out.
json held_handlers() {
  std::lock_guard lock(tracked_mutex);
  json out = json::object();
  for (auto& [kind, count] : held_counts) {
    if (count != 0) out[kind] = count;
  }
  return out;
}

Engine& Engine::get() {
  static Engine* engine = new Engine();  // lives as long as the process
  return *engine;
}

// Variants are applied before the "loaded" entry so that entry records them. Malformed JSON parses
// to a discarded value, which is not an object and is ignored.
void Engine::start_once() {
  std::call_once(started_, [this] {
    std::wstring variants = environment_text(L"WRENFOLD_WEBVIEW2_DOUBLE_VARIANTS");
    if (!variants.empty()) {
      json parsed = json::parse(narrow(variants), nullptr, false);
      if (parsed.is_object()) set_variants(parsed);
    }
    record_.open_journal(environment_text(L"WRENFOLD_WEBVIEW2_DOUBLE_JOURNAL"));
    record_.add("loaded", {{"process", GetCurrentProcessId()}, {"variants", variant("", json::object())}});
    std::wstring pipe = environment_text(L"WRENFOLD_WEBVIEW2_DOUBLE_PIPE");
    if (!pipe.empty()) start_control_pipe(pipe);
  });
}

void Engine::bind_ui_thread() {
  // The first caller's thread becomes the UI thread; later calls return at once.
  if (ui_thread_) return;
  ui_thread_ = GetCurrentThreadId();
  WNDCLASSEXW klass{};
  klass.cbSize = sizeof klass;
  klass.lpfnWndProc = &Engine::window_procedure;
  klass.hInstance = GetModuleHandleW(nullptr);
  klass.lpszClassName = kWindowClass;
  RegisterClassExW(&klass);
  window_ = CreateWindowExW(0, kWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, GetModuleHandleW(nullptr),
                            nullptr);
  // The moment the program's window procedure returns from a message the
  // system sends (the session's end), as it was then.
  SetWindowsHookExW(WH_CALLWNDPROCRET, &Engine::message_returned, nullptr, ui_thread_);
  // Work queued before the window existed.
  std::lock_guard lock(queue_mutex_);
  // This follows post(), which wakes only when the queue goes from empty to non-empty, so earlier
  // steps would otherwise never run.
  if (!queue_.empty()) PostMessageW(window_, kWake, 0, 0);
}

LRESULT CALLBACK Engine::message_returned(int code, WPARAM wparam, LPARAM lparam) {
  const auto* sent = reinterpret_cast<const CWPRETSTRUCT*>(lparam);
  if (code == HC_ACTION && sent && sent->message == WM_ENDSESSION) {
    // The process may end right after this message: which web views the
    // program left open when its handler returned.
    json open = json::array();
    for (const WebView* view : get().web_views()) {
      if (!view->closed()) open.push_back(view->id);
    }
    get().record().add("message_returned", {{"message", "WM_ENDSESSION"},
                                            {"window", static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(sent->hwnd))},
                                            {"open_web_views", open}});
  }
  return CallNextHookEx(nullptr, code, wparam, lparam);
}

bool Engine::on_ui_thread(const char* method) {
  // ui_thread_ is zero before bind_ui_thread, so every call made before then counts as a
  // violation.
  if (ui_thread_ && GetCurrentThreadId() == ui_thread_) return true;
  record_.violation("engine call from another thread", {{"method", method}, {"ui_thread", ui_thread_}});
  return false;
}

void Engine::post(std::function<void()> step) {
  bool wake;
  {
    std::lock_guard lock(queue_mutex_);
    // Only the step that finds the queue empty posts kWake, because drain() empties the whole
    // queue; three quick posts need one message.
    wake = queue_.empty();
    queue_.push_back(std::move(step));
  }
  if (wake && window_) PostMessageW(window_, kWake, 0, 0);
}

void Engine::drain() {
  if (draining_) return;  // the outer loop goes on with the queue
  draining_ = true;
  for (;;) {
    std::function<void()> step;
    {
      std::lock_guard lock(queue_mutex_);
      if (queue_.empty()) break;
      step = std::move(queue_.front());
      queue_.pop_front();
    }
    // The lock is released first so a step can post more work, which this same loop then runs.
    step();
  }
  draining_ = false;
}

void Engine::dispatch(const char* callback, const std::function<void()>& call) {
  if (depth_ > 0) {
    record_.violation("callback dispatched while another runs", {{"callback", callback}, {"running", current_callback_}});
  }
  // The outer callback's state is saved so a nested dispatch restores it when it returns.
  std::string outer = current_callback_;
  bool outer_modal = modal_seen_;
  ++depth_;
  current_callback_ = callback;
  modal_seen_ = false;
  // The probe stays queued unless the callback runs a message loop, in which case window_procedure
  // sees depth_ above zero and records the violation.
  PostMessageW(window_, kProbe, 0, 0);
  call();
  MSG left;
  // Removes the unpumped probe so the outer loop does not deliver it after the callback.
  while (PeekMessageW(&left, window_, kProbe, kProbe, PM_REMOVE)) {
  }
  --depth_;
  current_callback_ = outer;
  modal_seen_ = outer_modal;
}

LRESULT CALLBACK Engine::window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  Engine& engine = get();
  if (message == kWake || message == kProbe) {
    if (engine.depth_ > 0) {
      // Only a message loop inside the running handler pumps these now.
      if (!engine.modal_seen_) {
        engine.modal_seen_ = true;
        engine.record_.violation("message loop run inside a handler", {{"callback", engine.current_callback_}});
      }
      return 0;
    }
    if (message == kWake) engine.drain();
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

json Engine::variant(const std::string& name, json fallback) const {
  std::lock_guard lock(variants_mutex_);
  // An empty name returns the whole variant map, as logged at load.
  if (name.empty()) return variants_;
  auto found = variants_.find(name);
  return found == variants_.end() ? fallback : *found;
}

void Engine::set_variants(const json& changes) {
  std::lock_guard lock(variants_mutex_);
  for (auto& [key, value] : changes.items()) {
    // A null value removes a key; for example, {"a":1,"b":null} sets a and deletes b.
    if (value.is_null()) variants_.erase(key);
    else variants_[key] = value;
  }
}

WebView* Engine::current_web_view() const {
  // Scans from the back so the most recently added view that is still open wins.
  for (auto it = views_.rbegin(); it != views_.rend(); ++it) {
    if (!(*it)->closed()) return *it;
  }
  return nullptr;
}

json Engine::report() const {
  json objects = json::array();
  each_tracked([&](const Tracked& object) {
    objects.push_back({{"kind", object.kind},
                       {"id", object.id},
                       {"owned", object.owned.load()},
                       {"over_released", object.over_released.load()}});
  });
  json views = json::array();
  for (const WebView* view : views_) views.push_back(view->summary());
  return {{"objects", objects}, {"held", held_handlers()}, {"web_views", views}};
}

namespace {
// Set by fail_call and consumed by closed_error on the same thread, so failures on different
// threads do not mix.
thread_local std::optional<HRESULT> failing_call;
}  // namespace

bool fail_call(const char* method) {
  json failing = Engine::get().variant("fail_calls", nullptr);
  if (!failing.is_object()) return false;
  auto found = failing.find(method);
  // Methods without an entry, or with a non-integer entry, proceed normally.
  if (found == failing.end() || !found->is_number_integer()) return false;
  failing_call = static_cast<HRESULT>(found->get<std::int64_t>());
  Engine::get().record().add("call_failed", {{"method", method}, {"result", hresult_hex(*failing_call)}});
  return true;
}

HRESULT closed_error() {
  // The stored failure is cleared as it is returned, so it is used once and later calls fall back
  // to the configured or default error.
  if (failing_call) return *std::exchange(failing_call, std::nullopt);
  json value = Engine::get().variant("closed_error", nullptr);
  if (value.is_number_integer()) return static_cast<HRESULT>(value.get<std::int64_t>());
  return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
}

std::string hresult_hex(HRESULT result) {
  char text[16];
  // Converting to unsigned long keeps the HRESULT's bits, so a failure code such as a negative
  // value prints as eight uppercase hex digits.
  std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(result));
  return text;
}

}  // namespace wrenfold::webview2_double
