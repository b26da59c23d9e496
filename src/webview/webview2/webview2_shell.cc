// The webview window shell on Windows: a Win32 window with Microsoft
// WebView2, loaded through WebView2Loader.dll from the program's folder.
#include <windows.h>
#include <objbase.h>
#include <shlwapi.h>

#include <cstdio>
#include <filesystem>
#include <memory>

#include "WebView2.h"
#include "platform/system_error.h"
#include "webview/webview_shell.h"
#include "webview/webview2/bridge_script.h"
#include "webview/webview2/com_callback.h"
#include "webview/webview2/runtime_message.h"
#include "webview/webview2/script_bridge.h"
#include "webview/webview2/ui_wake.h"
#include "webview/webview2/webview2_loader.h"
#include "webview/webview2/webview2_window.h"
#include "webview/webview2/co_string.h"
#include "platform/windows/wide_text.h"
#include "webview/asset_request.h"

namespace wrenfold::webview {
namespace webview2 {

using platform::win::to_wide;
using platform::win::to_utf8;
using platform::system_error_text;
namespace {

// The built-in asset origin. Every request to it is answered from memory by
// the shell; the reserved top-level domain never reaches a network.
constexpr const char* kAssetHost = "wrenfold.invalid";
constexpr const char* kAssetRootUrl = "http://wrenfold.invalid/";
constexpr const wchar_t* kAssetFilter = L"http://wrenfold.invalid/*";

using EnvironmentDone = Callback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT,
                                 ICoreWebView2Environment*>;
using ControllerDone = Callback<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT,
                                ICoreWebView2Controller*>;
using ScriptAdded = Callback<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, HRESULT, LPCWSTR>;
using ResourceRequested = Callback<ICoreWebView2WebResourceRequestedEventHandler, ICoreWebView2*,
                                   ICoreWebView2WebResourceRequestedEventArgs*>;

std::string hresult_text(HRESULT result) { return system_error_text(static_cast<int>(result)); }

class Webview2Shell final : public WebviewShell {
 public:
  static Result<std::unique_ptr<Webview2Shell>> build(const ShellSettings& settings, ShellHooks hooks);
  ~Webview2Shell() override;

  std::string asset_host() const override { return kAssetHost; }
  std::string asset_root_url() const override { return kAssetRootUrl; }
  Window* get_window(const std::string& label) override {
    return window_ && label == window_->label() ? window_.get() : nullptr;
  }
  void emit(const std::string& event, const nlohmann::json& payload) override;
  int run() override;
  void cleanup_before_exit() override;

 private:
  Webview2Shell(const ShellSettings& settings, ShellHooks hooks)
      : hooks_(std::move(hooks)), title_(settings.window.title), page_html_(settings.asset_html) {}

  Status start_web_view(const WebView2Loader& loader, const std::wstring& user_data);
  HRESULT on_environment(HRESULT result, ICoreWebView2Environment* environment);
  HRESULT on_controller(HRESULT result, ICoreWebView2Controller* controller);
  void serve_asset(ICoreWebView2WebResourceRequestedEventArgs* args);
  void web_view_failed(HRESULT result, const char* step);
  void request_exit(int code);
  void tear_down();

  const ShellHooks hooks_;
  const std::string title_;
  const std::string page_html_;
  std::shared_ptr<UiThread> ui_;
  std::unique_ptr<Webview2Window> window_;  // UI thread only, like all below
  std::shared_ptr<ScriptBridge> bridge_;
  ComPtr<ICoreWebView2Environment> environment_;
  EventRegistrationToken resource_token_{};
  bool torn_down_ = false;
  bool ran_ = false;
  bool exiting_ = false;
  int exit_code_ = 0;
};

Result<std::unique_ptr<Webview2Shell>> Webview2Shell::build(const ShellSettings& settings, ShellHooks hooks) {
  // WebView2 lives in a single-threaded apartment on the window's thread.
  HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  if (FAILED(com)) return fail("cannot prepare COM on the window's thread: " + hresult_text(com));

  auto loader = load_webview2_loader();
  if (!loader) {
    tell_installation_broken(settings.window.title, loader.error());
    return fail(loader.error());
  }
  if (!runtime_available(*loader)) {
    tell_runtime_missing(settings.window.title);
    return fail("the WebView2 Runtime could not be found");
  }

  if (settings.data_folder.empty()) return fail("no data folder for the web view's data");
  std::filesystem::path user_data = std::filesystem::path(to_wide(settings.data_folder)) / L"webview";
  std::error_code made;
  std::filesystem::create_directories(user_data, made);
  if (made) return fail("cannot create " + to_utf8(user_data.wstring()) + ": " + made.message());

  std::unique_ptr<Webview2Shell> shell(new Webview2Shell(settings, std::move(hooks)));
  auto ui = ui_thread_for_current_thread();
  if (!ui) return fail(ui.error());
  shell->ui_ = std::move(*ui);
  auto window = Webview2Window::create(shell->ui_, settings.window, kAssetRootUrl + settings.window.first_path,
                                       [raw = shell.get()] { raw->request_exit(0); });
  if (!window) return fail(window.error());
  shell->window_ = std::move(*window);
  shell->bridge_ = std::make_shared<ScriptBridge>(shell->ui_, settings.window.label, shell->hooks_.command);
  if (auto started = shell->start_web_view(*loader, user_data.wstring()); !started) return fail(started.error());
  return shell;
}

Webview2Shell::~Webview2Shell() {
  if (ui_ && ui_->is_current()) {
    ui_->end();
    tear_down();
  }
}

Status Webview2Shell::start_web_view(const WebView2Loader& loader, const std::wstring& user_data) {
  auto* done = EnvironmentDone::make(IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                                     [this](HRESULT result, ICoreWebView2Environment* environment) {
                                       return on_environment(result, environment);
                                     });
  HRESULT result = loader.create_environment(nullptr, user_data.c_str(), nullptr, done);
  done->Release();
  if (FAILED(result)) {
    if (is_runtime_missing(result)) {
      tell_runtime_missing(title_);
      return fail("the WebView2 Runtime could not be found");
    }
    return fail("cannot start the web view: " + hresult_text(result));
  }
  return {};
}

HRESULT Webview2Shell::on_environment(HRESULT result, ICoreWebView2Environment* environment) {
  if (torn_down_) return S_OK;
  if (FAILED(result) || !environment) {
    web_view_failed(FAILED(result) ? result : E_FAIL, "environment");
    return S_OK;
  }
  environment_ = ComPtr<ICoreWebView2Environment>::retain(environment);
  auto* done = ControllerDone::make(IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                                    [this](HRESULT made, ICoreWebView2Controller* controller) {
                                      return on_controller(made, controller);
                                    });
  HRESULT asked = environment->CreateCoreWebView2Controller(window_->handle(), done);
  done->Release();
  if (FAILED(asked)) web_view_failed(asked, "controller");
  return S_OK;
}

HRESULT Webview2Shell::on_controller(HRESULT result, ICoreWebView2Controller* controller_pointer) {
  if (torn_down_) return S_OK;
  if (FAILED(result) || !controller_pointer) {
    web_view_failed(FAILED(result) ? result : E_FAIL, "controller");
    return S_OK;
  }
  auto controller = ComPtr<ICoreWebView2Controller>::retain(controller_pointer);
  ComPtr<ICoreWebView2> view;
  if (HRESULT got = controller->get_CoreWebView2(view.put()); FAILED(got) || !view) {
    web_view_failed(FAILED(got) ? got : E_FAIL, "web view");
    return S_OK;
  }

  // The status page comes from memory, for this origin only.
  view->AddWebResourceRequestedFilter(kAssetFilter, COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
  auto* serve = ResourceRequested::make(
      IID_ICoreWebView2WebResourceRequestedEventHandler,
      [this](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) -> HRESULT {
        serve_asset(args);
        return S_OK;
      });
  view->add_WebResourceRequested(serve, &resource_token_);
  serve->Release();

  if (auto attached = bridge_->attach(view.get()); !attached) {
    web_view_failed(E_FAIL, "script bridge");
    return S_OK;
  }
  // The first page loads once the bridge script is in place for it.
  auto* added = ScriptAdded::make(IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
                                  [this, controller, view](HRESULT done, LPCWSTR) -> HRESULT {
                                    if (torn_down_) return S_OK;
                                    if (FAILED(done)) {
                                      web_view_failed(done, "script bridge");
                                      return S_OK;
                                    }
                                    window_->attach(controller, view);
                                    return S_OK;
                                  });
  std::wstring script = page_bridge_script();
  HRESULT asked = view->AddScriptToExecuteOnDocumentCreated(script.c_str(), added);
  added->Release();
  if (FAILED(asked)) web_view_failed(asked, "script bridge");
  return S_OK;
}

void Webview2Shell::serve_asset(ICoreWebView2WebResourceRequestedEventArgs* args) {
  if (!environment_) return;
  ComPtr<ICoreWebView2WebResourceRequest> request;
  if (FAILED(args->get_Request(request.put())) || !request) return;
  LPWSTR uri = nullptr;
  if (FAILED(request->get_Uri(&uri))) uri = nullptr;
  bool page = webview::is_status_page_request(take_co_string(uri), kAssetRootUrl);

  std::string_view body = page ? std::string_view(page_html_) : std::string_view("not found");
  ComPtr<IStream> stream = ComPtr<IStream>::adopt(
      SHCreateMemStream(reinterpret_cast<const BYTE*>(body.data()), static_cast<UINT>(body.size())));
  if (!stream) return;
  ComPtr<ICoreWebView2WebResourceResponse> response;
  HRESULT made = environment_->CreateWebResourceResponse(
      stream.get(), page ? 200 : 404, page ? L"OK" : L"Not Found",
      page ? L"Content-Type: text/html; charset=utf-8" : L"Content-Type: text/plain; charset=utf-8",
      response.put());
  if (SUCCEEDED(made)) args->put_Response(response.get());
}

void Webview2Shell::web_view_failed(HRESULT result, const char* step) {
  if (is_runtime_missing(result)) {
    tell_runtime_missing(title_);
  } else {
    std::string text = std::string("the web view could not be created (") + step + "): " + hresult_text(result);
    std::fprintf(stderr, "%s\n", text.c_str());
    MessageBoxW(window_ ? window_->handle() : nullptr,
                (L"窗口的网页视图无法创建。\n\n" + to_wide(text)).c_str(), to_wide(title_).c_str(),
                MB_OK | MB_ICONERROR);
  }
  request_exit(1);
}

void Webview2Shell::emit(const std::string& event, const nlohmann::json& payload) {
  ui_->post([this, event, payload] {
    if (torn_down_ || !window_ || !window_->web_view()) return;
    std::string url = window_->url_now();
    if (!hooks_.may_listen || !hooks_.may_listen(window_->label(), url)) return;
    bridge_->deliver(event, payload);
  });
}

int Webview2Shell::run() {
  if (!ui_->is_current()) {
    std::fprintf(stderr, "the window shell's event loop must run on the thread that built it\n");
    return 1;
  }
  if (ran_) {
    std::fprintf(stderr, "the window shell's event loop has already run\n");
    return 1;
  }
  ran_ = true;
  if (hooks_.setup) {
    if (auto ready = hooks_.setup(); !ready) {
      std::fprintf(stderr, "the shell's set-up failed: %s\n", ready.error().c_str());
      exit_code_ = 1;
      exiting_ = true;
    }
  }
  MSG message;
  while (!exiting_ && GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  ui_->end();
  tear_down();
  return exit_code_;
}

void Webview2Shell::request_exit(int code) {
  if (exiting_) return;
  exiting_ = true;
  exit_code_ = code;
  if (window_) window_->hide_now();
  if (hooks_.exit_requested) hooks_.exit_requested();
  PostQuitMessage(code);
}

void Webview2Shell::cleanup_before_exit() {
  if (ui_->is_current()) {
    tear_down();
    return;
  }
  (void)ui_->call<void>([this]() -> Status {
    tear_down();
    return {};
  });
}

void Webview2Shell::tear_down() {
  if (torn_down_) return;
  torn_down_ = true;
  if (bridge_) bridge_->detach();
  if (window_) {
    if (ICoreWebView2* view = window_->web_view()) view->remove_WebResourceRequested(resource_token_);
    // Closing the controller ends the web view's browser processes.
    window_->destroy_now();
  }
  environment_.reset();
}

}  // namespace
}  // namespace webview2

Result<std::unique_ptr<WebviewShell>> build_webview_shell(const ShellSettings& settings, ShellHooks hooks) {
  auto shell = webview2::Webview2Shell::build(settings, std::move(hooks));
  if (!shell) return fail(shell.error());
  return std::unique_ptr<WebviewShell>(std::move(*shell));
}

}  // namespace wrenfold::webview
