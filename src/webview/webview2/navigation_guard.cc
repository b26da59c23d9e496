/*
 * Applies the navigation policy to a WebView2 view by registering four handlers: top-level and
 * frame NavigationStarting, NavigationCompleted, and NewWindowRequested. Each handler holds only a
 * weak pointer to the guard, so events that arrive after the guard is gone do nothing. ShellLoads
 * records the URLs the shell is about to Navigate to. A top-level start that matches one of them,
 * compared after URL normalisation, counts as the shell's own load. A page navigation that
 * completes while older notes are still waiting discards those notes. Refused navigations are
 * cancelled, and web links from the top document are passed to the browser on a later UI-thread
 * turn.
 */
#include "webview/webview2/navigation_guard.h"

#include <shellapi.h>

#include <algorithm>
#include <cstdio>
#include <string_view>

#include "lib/url/url.h"
#include "platform/windows/wide_text.h"
#include "webview/webview2/co_string.h"
#include "webview/webview2/hresult_text.h"

namespace wrenfold::webview::webview2 {

using platform::windows::to_wide;
namespace {

using NavigationHandler = Callback<ICoreWebView2NavigationStartingEventHandler, ICoreWebView2*,
                                   ICoreWebView2NavigationStartingEventArgs*>;
using CompletedHandler = Callback<ICoreWebView2NavigationCompletedEventHandler, ICoreWebView2*,
                                  ICoreWebView2NavigationCompletedEventArgs*>;
using NewWindowHandler = Callback<ICoreWebView2NewWindowRequestedEventHandler, ICoreWebView2*,
                                  ICoreWebView2NewWindowRequestedEventArgs*>;

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Expects a character that is_hex_digit accepted; OR-ing with 0x20 lower-cases A–F, so both 'B'
// and 'b' give 11.
int hex_value(char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; }

// Percent-encoding in one spelling of the equivalent ones (RFC 3986,
// 6.2.2.2): upper-case hexadecimal digits, and an encoded unreserved
// character (ALPHA, DIGIT, '-', '.', '_', '~') decoded, as a canonicalising
// engine reports it ("%7e" and "%7E" are "~").
std::string normalise_percent_encoding(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A '%' without two hex digits after it, such as "%4" at the end or "%zz", is copied
    // unchanged; `i + 2 >= size` means fewer than two characters follow.
    if (text[i] != '%' || i + 2 >= text.size() || !is_hex_digit(text[i + 1]) || !is_hex_digit(text[i + 2])) {
      out += text[i];
      continue;
    }
    // For example, "%7e" gives 0x7E, which is '~' and is unreserved, so "~" is written. "%2f"
    // gives '/', which is not unreserved, so "%2F" is written. Bytes above 0x7F become negative
    // chars and fail every range test, so they stay encoded.
    const char byte = static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
    const bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                            (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' || byte == '~';
    if (unreserved) {
      out += byte;
    } else {
      out += '%';
      // Subtracting 32 upper-cases the letters a–f only; digits are below 'a' and pass through
      // unchanged.
      out += static_cast<char>(text[i + 1] >= 'a' ? text[i + 1] - 32 : text[i + 1]);
      out += static_cast<char>(text[i + 2] >= 'a' ? text[i + 2] - 32 : text[i + 2]);
    }
    // Skips the two hex digits already consumed; the loop's ++i then moves past the whole triplet.
    i += 2;
  }
  return out;
}

// The URL as the WHATWG serialiser writes it, with its percent-encoding in
// one spelling (the engine normalises what it is given much the same way),
// or the text itself when it does not parse.
std::string normalised(const std::string& text) {
  auto parsed = url::parse(text);
  // Text that url::parse rejects is compared verbatim, without percent normalisation.
  return parsed ? normalise_percent_encoding(parsed->href()) : text;
}

bool same_load(const std::string& expected, const std::string& engine_uri) {
  // The exact comparison comes first, so the common case needs no parsing at all.
  return expected == engine_uri || normalised(expected) == normalised(engine_uri);
}

}  // namespace

void ShellLoads::expect(const std::string& url) {
  // Serials increase by one with each note, so a Mark taken earlier is always below the serial of
  // any later note.
  loads_.push_back(Load{url, next_++});
  // Loads that never start (the engine dropped them) are not kept forever.
  constexpr std::size_t kKept = 16;
  while (loads_.size() > kKept) loads_.pop_front();
}

void ShellLoads::drop_before(Mark mark) {
  while (!loads_.empty() && loads_.front().serial < mark) loads_.pop_front();
}

void ShellLoads::forget(const std::string& url) {
  // Searches from the newest note backwards, so of two identical URLs only the more recent is
  // removed. std::next(last).base() is the forward iterator to that same element.
  auto last = std::find_if(loads_.rbegin(), loads_.rend(), [&](const Load& load) { return load.url == url; });
  if (last != loads_.rend()) loads_.erase(std::next(last).base());
}

bool ShellLoads::take(const std::string& engine_uri) {
  // Looks for the oldest matching note. Erasing up to and including it also drops every older
  // note: a shell load starting means the loads noted before it were overtaken.
  auto load = std::find_if(loads_.begin(), loads_.end(),
                           [&](const Load& expected) { return same_load(expected.url, engine_uri); });
  if (load == loads_.end()) return false;
  loads_.erase(loads_.begin(), std::next(load));
  return true;
}

NavigationGuard::NavigationGuard(std::shared_ptr<UiThread> ui, std::string asset_root_url,
                                 std::function<void(const std::string&)> open_in_browser)
    : ui_(std::move(ui)), asset_root_url_(std::move(asset_root_url)), open_in_browser_(std::move(open_in_browser)) {}

// The handlers may only be removed through the view on its own thread. Elsewhere the view is let
// go without any engine call.
NavigationGuard::~NavigationGuard() {
  if (ui_->is_current()) {
    detach();
  } else {
    abandon();
  }
}

Status NavigationGuard::attach(ICoreWebView2* view) {
  // Removes any earlier registration, so calling attach again switches views cleanly.
  // weak_from_this below requires the guard to be owned by a shared_ptr.
  detach();
  view_ = ComPtr<ICoreWebView2>::retain(view);
  std::weak_ptr<NavigationGuard> weak = weak_from_this();
  // Builds one handler factory for both starting events; `frame` selects which judge on_navigation
  // applies.
  auto navigation = [weak](bool frame) {
    return [weak, frame](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) -> HRESULT {
      auto guard = weak.lock();
      // No view means the guard has been detached. Such an event lets the navigation go ahead,
      // because nothing is cancelled.
      if (!guard || !guard->view_ || !args) return S_OK;
      return guard->on_navigation(args, frame);
    };
  };
  auto* top = NavigationHandler::make(IID_ICoreWebView2NavigationStartingEventHandler, navigation(false));
  HRESULT result = view_->add_NavigationStarting(top, &navigation_token_);
  // The handler made here is released whether or not registration succeeded.
  top->Release();
  if (FAILED(result)) {
    // Each failure path detaches, and that removes only the handlers whose flags are already set.
    // A failure at frames, for example, removes the navigation and completion handlers registered
    // before it.
    detach();
    return fail("cannot watch the window's navigations: " + hresult_text(result));
  }
  navigation_registered_ = true;

  auto* completed = CompletedHandler::make(
      IID_ICoreWebView2NavigationCompletedEventHandler,
      [weak](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs* args) -> HRESULT {
        auto guard = weak.lock();
        if (!guard || !guard->view_ || !args) return S_OK;
        return guard->on_completed(args);
      });
  result = view_->add_NavigationCompleted(completed, &completed_token_);
  completed->Release();
  if (FAILED(result)) {
    detach();
    return fail("cannot watch the window's navigations end: " + hresult_text(result));
  }
  completed_registered_ = true;

  auto* frames = NavigationHandler::make(IID_ICoreWebView2NavigationStartingEventHandler, navigation(true));
  result = view_->add_FrameNavigationStarting(frames, &frame_token_);
  frames->Release();
  if (FAILED(result)) {
    detach();
    return fail("cannot watch the navigations of frames: " + hresult_text(result));
  }
  frame_registered_ = true;

  auto* windows = NewWindowHandler::make(
      IID_ICoreWebView2NewWindowRequestedEventHandler,
      [weak](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) -> HRESULT {
        auto guard = weak.lock();
        if (!guard || !guard->view_ || !args) return S_OK;
        return guard->on_new_window(args);
      });
  result = view_->add_NewWindowRequested(windows, &new_window_token_);
  windows->Release();
  if (FAILED(result)) {
    detach();
    return fail("cannot watch the page's new windows: " + hresult_text(result));
  }
  new_window_registered_ = true;
  return {};
}

// Passing remove_handlers = false skips the engine calls but still clears the flags, the followed
// page navigations and the view.
void NavigationGuard::detach(bool remove_handlers) {
  if (view_ && remove_handlers) {
    if (navigation_registered_) view_->remove_NavigationStarting(navigation_token_);
    if (completed_registered_) view_->remove_NavigationCompleted(completed_token_);
    if (frame_registered_) view_->remove_FrameNavigationStarting(frame_token_);
    if (new_window_registered_) view_->remove_NewWindowRequested(new_window_token_);
  }
  navigation_registered_ = completed_registered_ = frame_registered_ = new_window_registered_ = false;
  page_navigations_.clear();
  view_.reset();
}

// Drops the view without calling into it. The shell-load notes are left in place.
void NavigationGuard::abandon() {
  view_.leak();
  navigation_registered_ = completed_registered_ = frame_registered_ = new_window_registered_ = false;
  page_navigations_.clear();
}

NavigationVerdict NavigationGuard::judge_top(const std::string& uri, bool redirected) {
  // A redirect is the server's doing, never the shell's load.
  bool by_shell = !redirected && shell_loads_.take(uri);
  // by_shell is true only for the first non-redirected start that uses up a note, so a second
  // start to the same URL is judged as the page's.
  return webview::decide_navigation(NavigationRequest{uri, NavigationTarget::main_frame, by_shell}, asset_root_url_);
}

NavigationVerdict NavigationGuard::judge_frame(const std::string& uri) const {
  return webview::decide_navigation(NavigationRequest{uri, NavigationTarget::subframe, false}, asset_root_url_);
}

NavigationVerdict NavigationGuard::judge_new_window(const std::string& uri) const {
  return webview::decide_navigation(NavigationRequest{uri, NavigationTarget::new_window, false}, asset_root_url_);
}

HRESULT NavigationGuard::on_navigation(ICoreWebView2NavigationStartingEventArgs* args, bool frame) {
  LPWSTR raw = nullptr;
  // A failed or null URI turns into an empty string, which decide_navigation then judges like any
  // other.
  if (FAILED(args->get_Uri(&raw))) raw = nullptr;
  std::string uri = take_co_string(raw);
  BOOL redirected = FALSE;
  if (FAILED(args->get_IsRedirected(&redirected))) redirected = FALSE;
  // Noted before judging: a load of the shell's taken now is no older load.
  ShellLoads::Mark noted = shell_loads_.mark();
  // Comparing the size after judging shows whether judge_top used a note. If the size is
  // unchanged, this is a page navigation that started while shell loads were waiting.
  std::size_t waiting = shell_loads_.size();
  NavigationVerdict verdict = frame ? judge_frame(uri) : judge_top(uri, redirected != FALSE);
  if (verdict == NavigationVerdict::allow) {
    // A page's navigation (not the shell's: that took its note) while shell
    // loads wait to start.
    UINT64 id = 0;
    // For example, if the shell noted A (serial 0) and the page starts B, the mark is 1 and the
    // size stays 1. B's id is recorded with mark 1, and when B completes, A's note is dropped.
    if (!frame && !redirected && waiting > 0 && shell_loads_.size() == waiting &&
        SUCCEEDED(args->get_NavigationId(&id))) {
      // Only the newest 16 are kept. A dropped entry just means its completion removes no notes.
      page_navigations_.emplace_back(id, noted);
      constexpr std::size_t kFollowed = 16;
      while (page_navigations_.size() > kFollowed) page_navigations_.pop_front();
    }
    return S_OK;
  }
  // Cancelling comes before handing the URL on, so the page never loads the refused URL in the
  // view.
  args->put_Cancel(TRUE);
  // A frame's link to the web stays refused in the frame; the top
  // document's goes to the browser.
  if (!frame && verdict == NavigationVerdict::open_in_browser) hand_to_browser(uri);
  return S_OK;
}

HRESULT NavigationGuard::on_completed(ICoreWebView2NavigationCompletedEventArgs* args) {
  UINT64 id = 0;
  // Without an id the completion cannot be matched, so the notes stay as they are.
  if (FAILED(args->get_NavigationId(&id))) return S_OK;
  auto found = std::find_if(page_navigations_.begin(), page_navigations_.end(),
                            [&](const auto& started) { return started.first == id; });
  // Completions of the shell's loads, frames or redirects were never recorded and stop here.
  if (found == page_navigations_.end()) return S_OK;
  // The page's navigation ran its course while the shell's older loads
  // never started: the engine dropped them.
  shell_loads_.drop_before(found->second);
  page_navigations_.erase(found);
  return S_OK;
}

HRESULT NavigationGuard::on_new_window(ICoreWebView2NewWindowRequestedEventArgs* args) {
  // The shell has one window: the runtime never opens one of its own.
  args->put_Handled(TRUE);
  LPWSTR raw = nullptr;
  if (FAILED(args->get_Uri(&raw))) raw = nullptr;
  std::string uri = take_co_string(raw);
  // Any other verdict leaves the request handled and unopened.
  switch (judge_new_window(uri)) {
    case NavigationVerdict::open_in_browser:
      hand_to_browser(uri);
      break;
    case NavigationVerdict::load_in_window: {
      // A page's navigation like any other: NavigationStarting judges it.
      HRESULT result = view_->Navigate(to_wide(uri).c_str());
      if (FAILED(result)) std::fprintf(stderr, "cannot load a new window's page: %s\n", hresult_text(result).c_str());
      break;
    }
    default:
      break;
  }
  return S_OK;
}

void NavigationGuard::hand_to_browser(const std::string& url) {
  // After the engine's handler has returned: ShellExecuteW may run a
  // message loop of its own.
  ui_->defer([hook = open_in_browser_, url] {
    if (hook) {
      hook(url);
      return;
    }
    auto shown = reinterpret_cast<INT_PTR>(
        ShellExecuteW(nullptr, L"open", to_wide(url).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    // ShellExecuteW reports success with a value above 32; values of 32 or less are error codes.
    if (shown <= 32) std::fprintf(stderr, "cannot hand a page to the default browser (ShellExecuteW %d)\n",
                                  static_cast<int>(shown));
  });
}

}  // namespace wrenfold::webview::webview2
