#include "webview/webview2/webview2_window.h"

#include <dwmapi.h>
#include <shellscalingapi.h>

#include <cstring>
#include <vector>

#include "platform/system_error.h"
#include "lib/url/url.h"
#include "webview/webview2/co_string.h"
#include "webview/webview2/hresult_text.h"
#include "platform/windows/wide_text.h"

namespace wrenfold::webview::webview2 {

using platform::windows::to_wide;
using platform::system_error_text;
using platform::last_system_error_text;
namespace {

constexpr const wchar_t* kWindowClass = L"WrenfoldReaderWindow";
constexpr DWORD kStyle = WS_OVERLAPPEDWINDOW;
// The program icon in the resources.
constexpr int kIconResource = 1;
// DWMWA_CAPTION_COLOR and DWMWA_TEXT_COLOR; older SDK headers lack them.
constexpr DWORD kCaptionColor = 35;
constexpr DWORD kTextColor = 36;

HICON load_program_icon(int size) {
  return static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(kIconResource), IMAGE_ICON, size,
                                       size, LR_DEFAULTCOLOR));
}

Status register_class() {
  static bool registered = false;
  if (registered) return {};
  WNDCLASSEXW klass{};
  klass.cbSize = sizeof klass;
  klass.style = CS_HREDRAW | CS_VREDRAW;
  klass.lpfnWndProc = DefWindowProcW;  // replaced per window once it knows its object
  klass.hInstance = GetModuleHandleW(nullptr);
  klass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  klass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  klass.lpszClassName = kWindowClass;
  klass.hIcon = load_program_icon(GetSystemMetrics(SM_CXICON));
  klass.hIconSm = load_program_icon(GetSystemMetrics(SM_CXSMICON));
  if (!RegisterClassExW(&klass) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    return fail("cannot register the window class: " + last_system_error_text());
  }
  registered = true;
  return {};
}

// An icon from 8-bit RGBA rows, top to bottom.
Result<HICON> icon_from_rgba(const IconImage& image) {
  if (image.width == 0 || image.height == 0 || image.width > 1024 || image.height > 1024 ||
      image.rgba.size() != std::size_t{image.width} * image.height * 4) {
    return fail("the icon image must be 1 to 1024 pixels on each side, 4 bytes per pixel");
  }
  BITMAPV5HEADER header{};
  header.bV5Size = sizeof header;
  header.bV5Width = static_cast<LONG>(image.width);
  header.bV5Height = -static_cast<LONG>(image.height);  // top-down rows
  header.bV5Planes = 1;
  header.bV5BitCount = 32;
  header.bV5Compression = BI_BITFIELDS;
  header.bV5RedMask = 0x00FF0000;
  header.bV5GreenMask = 0x0000FF00;
  header.bV5BlueMask = 0x000000FF;
  header.bV5AlphaMask = 0xFF000000;
  void* bits = nullptr;
  HDC screen = GetDC(nullptr);
  HBITMAP color = CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS, &bits, nullptr, 0);
  ReleaseDC(nullptr, screen);
  if (!color) return fail("cannot make the icon's bitmap: " + last_system_error_text());
  auto* out = static_cast<std::uint8_t*>(bits);
  for (std::size_t i = 0; i < image.rgba.size(); i += 4) {
    out[i] = image.rgba[i + 2];      // blue
    out[i + 1] = image.rgba[i + 1];  // green
    out[i + 2] = image.rgba[i];      // red
    out[i + 3] = image.rgba[i + 3];  // alpha
  }
  HBITMAP mask = CreateBitmap(static_cast<int>(image.width), static_cast<int>(image.height), 1, 1, nullptr);
  ICONINFO info{TRUE, 0, 0, mask, color};
  HICON icon = mask ? CreateIconIndirect(&info) : nullptr;
  std::string why = icon ? "" : last_system_error_text();
  if (mask) DeleteObject(mask);
  DeleteObject(color);
  if (!icon) return fail("cannot make the window icon: " + why);
  return icon;
}

}  // namespace

Webview2Window::Webview2Window(std::shared_ptr<UiThread> ui, std::string label, std::string first_url,
                               std::function<void(bool session_ends)> on_close, std::shared_ptr<NavigationGuard> guard)
    : Window(std::move(ui), std::move(label)),
      on_close_(std::move(on_close)),
      guard_(std::move(guard)),
      waiting_url_(first_url),
      last_shell_url_(std::move(first_url)) {}

Result<std::unique_ptr<Webview2Window>> Webview2Window::create(std::shared_ptr<UiThread> ui,
                                                               const WindowSettings& settings, std::string first_url,
                                                               std::function<void(bool session_ends)> on_close,
                                                               std::shared_ptr<NavigationGuard> guard) {
  if (auto registered = register_class(); !registered) return fail(registered.error());
  std::unique_ptr<Webview2Window> window(new Webview2Window(std::move(ui), settings.label, std::move(first_url),
                                                            std::move(on_close), std::move(guard)));

  // The inner size is in logical pixels: scale it to the screen's DPI.
  UINT dpi = GetDpiForSystem();
  RECT frame{0, 0, MulDiv(settings.width > 0 ? settings.width : 800, static_cast<int>(dpi), 96),
             MulDiv(settings.height > 0 ? settings.height : 600, static_cast<int>(dpi), 96)};
  AdjustWindowRectExForDpi(&frame, kStyle, FALSE, 0, dpi);
  std::wstring title = to_wide(settings.title);
  HWND handle = CreateWindowExW(0, kWindowClass, title.c_str(), kStyle, CW_USEDEFAULT, CW_USEDEFAULT,
                                frame.right - frame.left, frame.bottom - frame.top, nullptr, nullptr,
                                GetModuleHandleW(nullptr), nullptr);
  if (!handle) return fail("cannot create the window: " + last_system_error_text());
  window->window_ = handle;
  SetWindowLongPtrW(handle, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(window.get()));
  SetWindowLongPtrW(handle, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&Webview2Window::window_procedure));
  if (settings.visible) ShowWindow(handle, SW_SHOWNORMAL);
  return window;
}

Webview2Window::~Webview2Window() {
  // The window and the engine's objects belong to the UI thread.
  if (ui()->is_current()) {
    destroy_now();
  } else {
    abandon();
  }
}

Status Webview2Window::load(const std::string& url) {
  last_shell_url_ = url;
  if (!view_ || !loading_) {
    waiting_url_ = url;
    return {};
  }
  if (guard_) guard_->expect_shell_load(url);
  HRESULT result = view_->Navigate(to_wide(url).c_str());
  if (FAILED(result)) {
    if (guard_) guard_->forget_shell_load(url);
    return fail("the web view refused the navigation: " + hresult_text(result));
  }
  return {};
}

Status Webview2Window::navigate_impl(const std::string& url) { return load(url); }

Status Webview2Window::show_impl() {
  // SW_SHOW keeps the window's state: SW_SHOWNORMAL would restore a
  // maximised window at every status-page switch and every start.
  ShowWindow(window_, SW_SHOW);
  if (controller_) controller_->put_IsVisible(TRUE);
  return {};
}

Status Webview2Window::unminimize_impl() {
  if (IsIconic(window_)) ShowWindow(window_, SW_RESTORE);
  return {};
}

Status Webview2Window::set_focus_impl() {
  // Allowed when this process is in the foreground or a second start
  // handed it the right (AllowSetForegroundWindow).
  SetForegroundWindow(window_);
  if (controller_) controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
  else SetFocus(window_);
  return {};
}

Status Webview2Window::set_icon_impl(const IconImage& icon) {
  auto made = icon_from_rgba(icon);
  if (!made) return fail(made.error());
  SendMessageW(window_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(*made));
  if (big_icon_) DestroyIcon(big_icon_);
  big_icon_ = *made;
  return {};
}

Result<std::string> Webview2Window::current_url_impl() { return url_now(); }

void Webview2Window::set_title_bar_colors_impl(std::uint32_t caption, std::uint32_t text) {
  // Windows before 11 refuses these; that is fine.
  DWORD caption_color = caption;
  DWORD text_color = text;
  (void)DwmSetWindowAttribute(window_, kCaptionColor, &caption_color, sizeof caption_color);
  (void)DwmSetWindowAttribute(window_, kTextColor, &text_color, sizeof text_color);
}

Status Webview2Window::present_impl(const Activation&) {
  if (IsIconic(window_)) {
    // Back to the state before minimising, maximised included.
    ShowWindow(window_, SW_RESTORE);
  } else if (!IsWindowVisible(window_)) {
    ShowWindow(window_, SW_SHOW);
  }
  if (controller_) controller_->put_IsVisible(TRUE);
  SetForegroundWindow(window_);
  BringWindowToTop(window_);
  if (controller_) {
    controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
  } else {
    SetFocus(window_);
  }
  return {};
}

Status Webview2Window::toggle_maximize_impl() {
  ShowWindow(window_, IsZoomed(window_) ? SW_RESTORE : SW_MAXIMIZE);
  return {};
}

Status Webview2Window::set_devtools_open_impl(bool open) {
  if (!view_) return fail("the web view is not ready");
  ComPtr<ICoreWebView2Settings> settings;
  HRESULT result = view_->get_Settings(settings.put());
  if (FAILED(result) || !settings) return fail("cannot reach the web view's settings: " + hresult_text(result));
  return open ? open_devtools_now(settings.get()) : close_devtools_now(settings.get());
}

Status Webview2Window::open_devtools_now(ICoreWebView2Settings* settings) {
  // The engine's keyboard shortcut and context menu follow the setting; the
  // window opens with the call.
  const bool was_on = devtools_setting_;
  HRESULT result = settings->put_AreDevToolsEnabled(TRUE);
  if (FAILED(result)) return fail("the web view refused to turn its developer tools on: " + hresult_text(result));
  devtools_setting_ = true;
  result = view_->OpenDevToolsWindow();
  if (SUCCEEDED(result)) {
    devtools_window_opened_ = true;
    return {};
  }
  std::string why = "the web view cannot open its developer tools: " + hresult_text(result);
  if (was_on) return fail(why);
  // A failed opening leaves nothing on that was off.
  HRESULT back = settings->put_AreDevToolsEnabled(FALSE);
  if (FAILED(back)) {
    return fail(why + "; they stay turned on for the keyboard and the context menu from the next page load on "
                      "(the web view refused to turn them off again: " + hresult_text(back) + ")");
  }
  devtools_setting_ = false;
  return fail(why);
}

Status Webview2Window::close_devtools_now(ICoreWebView2Settings* settings) {
  HRESULT result = settings->put_AreDevToolsEnabled(FALSE);
  if (FAILED(result)) return fail("the web view refused to turn its developer tools off: " + hresult_text(result));
  devtools_setting_ = false;
  if (!devtools_window_opened_) return {};
  // The engine applies a setting from the next top-level navigation on: the
  // page shown now keeps what it was loaded with.
  return fail("WebView2 cannot close the developer tools' window: if it is still open, close it with its own close "
              "button. The developer tools are turned off for the keyboard and the context menu from the next page "
              "load on; until then this page may still open them");
}

Result<bool> Webview2Window::devtools_open_impl() { return devtools_window_opened_; }

Status Webview2Window::adopt(ComPtr<ICoreWebView2Controller> controller, ComPtr<ICoreWebView2> view) {
  release_engine();
  controller_ = std::move(controller);
  view_ = std::move(view);
  loading_ = false;
  // Developer tools off until the command opens them (the engine's default
  // is on; this applies from the first page on). A new web view starts
  // without them.
  devtools_setting_ = false;
  devtools_window_opened_ = false;
  ComPtr<ICoreWebView2Settings> settings;
  HRESULT result = view_ ? view_->get_Settings(settings.put()) : E_POINTER;
  if (FAILED(result) || !settings) return fail("cannot reach the web view's settings: " + hresult_text(FAILED(result) ? result : E_POINTER));
  result = settings->put_AreDevToolsEnabled(FALSE);
  if (FAILED(result)) return fail("cannot turn the developer tools off: " + hresult_text(result));
  // A web view left without its size or hidden is a blank window.
  result = fit_web_view();
  if (FAILED(result)) return fail("cannot fit the web view to the window: " + hresult_text(result));
  result = controller_->put_IsVisible(TRUE);
  if (FAILED(result)) return fail("cannot show the web view: " + hresult_text(result));
  return {};
}

Status Webview2Window::start_loading() {
  if (!view_) return fail("the web view is not ready");
  loading_ = true;
  std::string url = std::exchange(waiting_url_, {});
  if (url.empty()) url = last_shell_url_;
  if (url.empty()) return {};
  return load(url);
}

void Webview2Window::release_engine(bool close) {
  loading_ = false;
  if (guard_) guard_->forget_shell_loads();
  // What the window showed is asked for again once a new web view is ready.
  if (waiting_url_.empty()) waiting_url_ = last_shell_url_;
  // Closing drops every handler the web view holds and ends its processes
  // when no other web view uses them.
  if (controller_ && close) controller_->Close();
  controller_.reset();
  view_.reset();
  devtools_setting_ = false;
  devtools_window_opened_ = false;
}

Status Webview2Window::reload_now() {
  if (!view_ || !loading_) return {};
  // The reload of the status page is the shell's load of it, not a page's.
  std::string url = url_now();
  if (guard_ && !url.empty()) guard_->expect_shell_load(url);
  HRESULT result = view_->Reload();
  if (FAILED(result)) {
    if (guard_ && !url.empty()) guard_->forget_shell_load(url);
    return fail("the web view refused to reload: " + hresult_text(result));
  }
  return {};
}

std::string Webview2Window::url_now() const {
  if (!view_ || !loading_) return waiting_url_;
  LPWSTR source = nullptr;
  if (FAILED(view_->get_Source(&source))) return {};
  return take_co_string(source);
}

void Webview2Window::hide_now() {
  if (window_) ShowWindow(window_, SW_HIDE);
}

void Webview2Window::destroy_now() {
  release_engine();
  if (HWND handle = std::exchange(window_, nullptr)) {
    SetWindowLongPtrW(handle, GWLP_USERDATA, 0);
    DestroyWindow(handle);
  }
  if (big_icon_) DestroyIcon(std::exchange(big_icon_, nullptr));
}

void Webview2Window::abandon() {
  controller_.leak();
  view_.leak();
  if (HWND handle = std::exchange(window_, nullptr)) {
    // The window procedure must not reach this object any more; only the
    // thread that made the window may destroy it.
    SetWindowLongPtrW(handle, GWLP_USERDATA, 0);
  }
  big_icon_ = nullptr;
}

HRESULT Webview2Window::fit_web_view() {
  if (!controller_ || !window_) return S_OK;
  RECT bounds{};
  GetClientRect(window_, &bounds);
  return controller_->put_Bounds(bounds);
}

LRESULT CALLBACK Webview2Window::window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* self = reinterpret_cast<Webview2Window*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (!self) return DefWindowProcW(window, message, wparam, lparam);
  return self->handle_message(message, wparam, lparam);
}

LRESULT Webview2Window::handle_message(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_CLOSE:
      if (on_close_) on_close_(false);
      return 0;  // the shell destroys the window when it is done
    case WM_SIZE:
      fit_web_view();
      break;
    case WM_MOVE:
    case WM_MOVING:
      if (controller_) controller_->NotifyParentWindowPositionChanged();
      break;
    case WM_DPICHANGED: {
      const auto* suggested = reinterpret_cast<const RECT*>(lparam);
      SetWindowPos(window_, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                   suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_ENDSESSION:
      // The session ends: the process will not live past this message.
      if (wparam && on_close_) on_close_(true);
      return 0;
    case WM_SETFOCUS:
      if (controller_) controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
      break;
    default:
      break;
  }
  return DefWindowProcW(window_, message, wparam, lparam);
}

}  // namespace wrenfold::webview::webview2
