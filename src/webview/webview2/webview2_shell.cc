// The webview window shell on Windows: a Win32 window with Microsoft
// WebView2, loaded through WebView2Loader.dll from the program's folder.
//
// Newer WebView2 interfaces this backend asks for with QueryInterface
// (everything else it calls is the ICoreWebView2 / ICoreWebView2Controller
// / ICoreWebView2Environment / ICoreWebView2Settings of the first SDK):
// - ICoreWebView2Environment10 (CreateCoreWebView2ControllerOptions,
//   CreateCoreWebView2ControllerWithOptions) and the
//   ICoreWebView2ControllerOptions it makes (put_IsInPrivateModeEnabled):
//   the web view runs InPrivate, see "The launch token never reaches a
//   file" below. Refused (a runtime older than 101, which cannot keep the
//   token off the disk): the user is told to update the runtime and the
//   program ends with 1; there is no fallback that keeps the promise.
//
// The launch token never reaches a file. The reader's URL is
// http://127.0.0.1:PORT/?token=..., and a regular WebView2 profile writes
// every top-level URL into files of the user data folder (the HTTP disk
// cache, the browsing history, the session and visited-link stores), with
// no setting that turns those off one by one (the engine's documented API
// offers ClearBrowsingData, which clears after the fact and never after a
// crash, and Chromium switches through AdditionalBrowserArguments, which
// WebView2 does not document). The documented setting that keeps them all
// in memory is InPrivate mode (ICoreWebView2ControllerOptions::
// IsInPrivateModeEnabled): the controller gets an off-the-record profile
// of the default one, and nothing of its browsing data is written below
// <data>\webview. What that costs, compared with Linux (whose web view
// keeps site data on disk but has no disk cache): the reader's origin is
// http://127.0.0.1:PORT with a port chosen anew at each start, so its
// local storage, IndexedDB and cache storage belong to a new origin at
// every start and were never reachable by the next run, on Linux either;
// what Linux keeps and this does not are cookies (scoped by host, not
// port) and the status page's storage, neither of which the shell or the
// reader rely on. Site data lives as long as the process, across status
// page switches and core restarts, as before.
#include <windows.h>
#include <objbase.h>
#include <shlwapi.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>

#include "WebView2.h"
#include "platform/windows/wide_text.h"
#include "webview/asset_request.h"
#include "webview/webview2/bridge_script.h"
#include "webview/webview2/co_string.h"
#include "webview/webview2/com_callback.h"
#include "webview/webview2/hresult_text.h"
#include "webview/webview2/navigation_guard.h"
#include "webview/webview2/runtime_message.h"
#include "webview/webview2/bridge_transport.h"
#include "webview/webview2/ui_wake.h"
#include "webview/webview2/webview2_loader.h"
#include "webview/webview2/webview2_window.h"
#include "webview/engine_shell.h"

namespace wrenfold::webview {
namespace webview2 {

using platform::windows::to_utf8;
using platform::windows::to_wide;
namespace {

// The built-in asset origin. Requests to it from the top document and its
// same-origin frames are answered from memory by the shell (the deprecated
// filter of the first SDK reaches no other frame); the reserved top-level
// domain never reaches a network.
constexpr const char* kAssetHost = "wrenfold.invalid";
constexpr const char* kAssetRootUrl = "http://wrenfold.invalid/";
constexpr const wchar_t* kAssetFilter = L"http://wrenfold.invalid/*";

// Browser-process failures recovered from by a new web view, per run;
// beyond that the runtime is taken to be broken.
constexpr int kMaxRecreations = 5;

using EnvironmentDone = Callback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT,
                                 ICoreWebView2Environment*>;
using ControllerDone = Callback<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT,
                                ICoreWebView2Controller*>;
using ScriptAdded = Callback<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, HRESULT, LPCWSTR>;
using ResourceRequested = Callback<ICoreWebView2WebResourceRequestedEventHandler, ICoreWebView2*,
                                   ICoreWebView2WebResourceRequestedEventArgs*>;
using ProcessFailed =
    Callback<ICoreWebView2ProcessFailedEventHandler, ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs*>;

enum class FailureKind { runtime_missing, runtime_too_old, other };

struct Failure {
  FailureKind kind = FailureKind::other;
  std::string text;  // English, for the log and the dialog's detail
};

class Webview2Shell final : public EngineShell {
 public:
  static Result<std::unique_ptr<Webview2Shell>> build(const ShellSettings& settings, ShellHooks hooks);
  ~Webview2Shell() override;

 private:
  // What the engine's handlers hold instead of the shell: the shell clears
  // it when it goes, so a handler that fires later finds nothing.
  struct Liveness {
    Webview2Shell* shell = nullptr;  // UI thread only
  };

  Webview2Shell(const ShellSettings& settings, ShellHooks hooks, std::shared_ptr<UiThread> ui, WebView2Loader loader,
                std::wstring user_data)
      : EngineShell(std::move(hooks), std::move(ui), kAssetHost, kAssetRootUrl),
        title_(settings.window.title),
        page_html_(settings.asset_html),
        loader_(loader),
        user_data_(std::move(user_data)),
        liveness_(std::make_shared<Liveness>(Liveness{this})) {}

  // The shell behind a handler's token when the handler's web view is still
  // the current one (`generation`), else nullptr.
  static Webview2Shell* reach(const std::weak_ptr<Liveness>& token, unsigned generation);

  Window* window_impl() const override { return window_.get(); }
  std::optional<std::string> page_url_impl() const override;
  void deliver_event_impl(const std::string& event, const nlohmann::json& payload) override;
  int run_loop_impl() override;
  void tear_down_impl() override { tear_down(); }

  HRESULT start_web_view();
  HRESULT on_environment(HRESULT result, ICoreWebView2Environment* environment);
  HRESULT on_controller(HRESULT result, ICoreWebView2Controller* controller);
  HRESULT on_script_added(HRESULT result);
  Status watch(ICoreWebView2* view);
  void on_process_failed(ICoreWebView2ProcessFailedEventArgs* args);
  void recreate_web_view();
  // Removes the shell's handlers and closes the controller; `engine_alive`
  // false after a browser-process exit, which closed the web view and
  // dropped its handlers already.
  void release_web_view(bool engine_alive = true);
  void serve_asset(ICoreWebView2WebResourceRequestedEventArgs* args);
  void web_view_failed(HRESULT result, const std::string& step, FailureKind kind = FailureKind::other);
  bool show_failure();
  void request_exit(int code);
  void tear_down();

  const std::string title_;
  const std::string page_html_;
  const WebView2Loader loader_;
  const std::wstring user_data_;
  std::shared_ptr<Liveness> liveness_;       // UI thread only, like all below
  std::shared_ptr<NavigationGuard> guard_;
  std::unique_ptr<Webview2Window> window_;
  std::shared_ptr<BridgeTransport> bridge_;
  ComPtr<ICoreWebView2Environment> environment_;
  ComPtr<ICoreWebView2> view_;               // the web view whose handlers the shell registered
  unsigned generation_ = 0;                  // one per web view made (recreation)
  EventRegistrationToken resource_token_{};
  EventRegistrationToken failed_token_{};
  bool resource_registered_ = false;
  bool failed_registered_ = false;
  int recreations_ = 0;
  bool failed_ = false;                      // a failure of the web view is being reported
  std::optional<Failure> pending_failure_;   // not yet shown to the user
  bool torn_down_ = false;
  bool exiting_ = false;
  int exit_code_ = 0;
  std::atomic<bool> loop_running_{false};    // any thread: run() pumps messages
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

  auto ui = ui_thread_for_current_thread();
  if (!ui) return fail(ui.error());
  std::unique_ptr<Webview2Shell> shell(
      new Webview2Shell(settings, std::move(hooks), std::move(*ui), *loader, user_data.wstring()));
  shell->guard_ = std::make_shared<NavigationGuard>(shell->ui(), kAssetRootUrl, shell->hooks().open_in_browser);
  std::weak_ptr<Liveness> token = shell->liveness_;
  auto window = Webview2Window::create(shell->ui(), settings.window, kAssetRootUrl + settings.window.first_path,
                                       [token](bool session_ends) {
                                         auto alive = token.lock();
                                         if (!alive || !alive->shell) return;
                                         Webview2Shell* shell = alive->shell;
                                         shell->request_exit(0);
                                         // The process ends when the message returns: the
                                         // handlers go and the controller closes now.
                                         if (session_ends) shell->tear_down();
                                       },
                                       shell->guard_);
  if (!window) return fail(window.error());
  shell->window_ = std::move(*window);
  shell->bridge_ = std::make_shared<BridgeTransport>(shell->ui(), settings.window.label, shell->hooks().command);
  HRESULT started = shell->start_web_view();
  if (FAILED(started) || shell->pending_failure_) {
    // Not inside an engine handler here: the user is told now, once,
    // whether the loader said it by its return value, by its handler, or
    // both.
    if (FAILED(started)) shell->web_view_failed(started, "environment");
    std::string why = shell->pending_failure_ ? shell->pending_failure_->text : "the web view could not be created";
    shell->show_failure();
    return fail(why);
  }
  return shell;
}

Webview2Shell::~Webview2Shell() {
  if (ui()->is_current()) {
    tear_down();
    ui()->end();
    return;
  }
  // Away from the UI thread: no engine call may be
  // made here. A running loop tears down on its own thread; when it ends
  // first, run() has torn down before it released this call.
  if (loop_running_.load()) {
    (void)ui()->call<void>([this]() -> Status {
      tear_down();
      return {};
    });
    return;
  }
  if (!ui()->ended()) {
    // Built but never run, and destroyed elsewhere: nothing may touch the
    // engine's objects from this thread. They are let go of unreleased
    // (the process is ending), the handlers find the shell gone.
    if (bridge_) bridge_->abandon();
    if (guard_) guard_->abandon();
    if (window_) window_->abandon();
    view_.leak();
    environment_.leak();
  }
}

Webview2Shell* Webview2Shell::reach(const std::weak_ptr<Liveness>& token, unsigned generation) {
  auto alive = token.lock();
  if (!alive || !alive->shell) return nullptr;
  Webview2Shell* shell = alive->shell;
  if (shell->torn_down_ || shell->generation_ != generation) return nullptr;
  return shell;
}

HRESULT Webview2Shell::start_web_view() {
  ++generation_;
  std::weak_ptr<Liveness> token = liveness_;
  unsigned generation = generation_;
  auto* done = EnvironmentDone::make(IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                                     [token, generation](HRESULT result, ICoreWebView2Environment* environment) {
                                       Webview2Shell* shell = reach(token, generation);
                                       return shell ? shell->on_environment(result, environment) : S_OK;
                                     });
  HRESULT result = loader_.create_environment(nullptr, user_data_.c_str(), nullptr, done);
  done->Release();
  return result;
}

HRESULT Webview2Shell::on_environment(HRESULT result, ICoreWebView2Environment* environment) {
  if (FAILED(result) || !environment) {
    web_view_failed(FAILED(result) ? result : E_POINTER, "environment");
    return S_OK;
  }
  environment_ = ComPtr<ICoreWebView2Environment>::retain(environment);

  // InPrivate: see the note at the top.
  ComPtr<ICoreWebView2Environment10> with_options;
  HRESULT asked = environment->QueryInterface(IID_ICoreWebView2Environment10, reinterpret_cast<void**>(with_options.put()));
  if (FAILED(asked) || !with_options) {
    web_view_failed(FAILED(asked) ? asked : E_NOINTERFACE, "InPrivate web view (runtime too old)",
                    FailureKind::runtime_too_old);
    return S_OK;
  }
  ComPtr<ICoreWebView2ControllerOptions> options;
  asked = with_options->CreateCoreWebView2ControllerOptions(options.put());
  if (FAILED(asked) || !options) {
    web_view_failed(FAILED(asked) ? asked : E_POINTER, "controller options");
    return S_OK;
  }
  asked = options->put_IsInPrivateModeEnabled(TRUE);
  if (FAILED(asked)) {
    web_view_failed(asked, "InPrivate mode");
    return S_OK;
  }

  std::weak_ptr<Liveness> token = liveness_;
  unsigned generation = generation_;
  auto* done = ControllerDone::make(IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                                    [token, generation](HRESULT made, ICoreWebView2Controller* controller) {
                                      Webview2Shell* shell = reach(token, generation);
                                      if (!shell) {
                                        // Too late for a shell that is gone or has moved on: the
                                        // controller is closed, not left running.
                                        if (SUCCEEDED(made) && controller) controller->Close();
                                        return S_OK;
                                      }
                                      return shell->on_controller(made, controller);
                                    });
  asked = with_options->CreateCoreWebView2ControllerWithOptions(window_->handle(), options.get(), done);
  done->Release();
  if (FAILED(asked)) web_view_failed(asked, "controller");
  return S_OK;
}

HRESULT Webview2Shell::on_controller(HRESULT result, ICoreWebView2Controller* controller_pointer) {
  if (FAILED(result) || !controller_pointer) {
    web_view_failed(FAILED(result) ? result : E_POINTER, "controller");
    return S_OK;
  }
  // The window owns the controller from here on: every tear-down closes it.
  auto controller = ComPtr<ICoreWebView2Controller>::retain(controller_pointer);
  ComPtr<ICoreWebView2> view;
  HRESULT got = controller->get_CoreWebView2(view.put());
  if (FAILED(got) || !view) {
    controller->Close();
    web_view_failed(FAILED(got) ? got : E_POINTER, "web view");
    return S_OK;
  }
  if (auto adopted = window_->adopt(controller, view); !adopted) {
    web_view_failed(E_FAIL, "set-up: " + adopted.error());
    return S_OK;
  }
  view_ = view;
  if (auto watching = watch(view.get()); !watching) {
    web_view_failed(E_FAIL, watching.error());
    return S_OK;
  }

  // The first page loads once the bridge script is in place for it.
  std::weak_ptr<Liveness> token = liveness_;
  unsigned generation = generation_;
  auto* added = ScriptAdded::make(IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
                                  [token, generation](HRESULT done, LPCWSTR) -> HRESULT {
                                    Webview2Shell* shell = reach(token, generation);
                                    return shell ? shell->on_script_added(done) : S_OK;
                                  });
  std::wstring script = page_bridge_script();
  HRESULT asked = view->AddScriptToExecuteOnDocumentCreated(script.c_str(), added);
  added->Release();
  if (FAILED(asked)) web_view_failed(asked, "script bridge");
  return S_OK;
}

Status Webview2Shell::watch(ICoreWebView2* view) {
  // The navigation policy first: nothing loads before it is in place.
  if (auto guarded = guard_->attach(view); !guarded) return guarded;

  // The status page comes from memory, for this origin only.
  HRESULT result = view->AddWebResourceRequestedFilter(kAssetFilter, COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
  if (FAILED(result)) return fail("cannot serve the status page (resource filter): " + hresult_text(result));
  std::weak_ptr<Liveness> token = liveness_;
  unsigned generation = generation_;
  auto* serve = ResourceRequested::make(
      IID_ICoreWebView2WebResourceRequestedEventHandler,
      [token, generation](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) -> HRESULT {
        if (Webview2Shell* shell = reach(token, generation); shell && args) shell->serve_asset(args);
        return S_OK;
      });
  result = view->add_WebResourceRequested(serve, &resource_token_);
  serve->Release();
  if (FAILED(result)) return fail("cannot serve the status page (resource handler): " + hresult_text(result));
  resource_registered_ = true;

  auto* failed = ProcessFailed::make(
      IID_ICoreWebView2ProcessFailedEventHandler,
      [token, generation](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) -> HRESULT {
        if (Webview2Shell* shell = reach(token, generation); shell && args) shell->on_process_failed(args);
        return S_OK;
      });
  result = view->add_ProcessFailed(failed, &failed_token_);
  failed->Release();
  if (FAILED(result)) return fail("cannot watch the web view's processes: " + hresult_text(result));
  failed_registered_ = true;

  if (auto attached = bridge_->attach(view); !attached) return fail("script bridge: " + attached.error());
  return {};
}

HRESULT Webview2Shell::on_script_added(HRESULT result) {
  if (FAILED(result)) {
    web_view_failed(result, "script bridge");
    return S_OK;
  }
  if (auto loading = window_->start_loading(); !loading) {
    web_view_failed(E_FAIL, "first page: " + loading.error());
  }
  return S_OK;
}

void Webview2Shell::on_process_failed(ICoreWebView2ProcessFailedEventArgs* args) {
  COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
  if (FAILED(args->get_ProcessFailedKind(&kind))) return;
  std::weak_ptr<Liveness> token = liveness_;
  unsigned generation = generation_;
  switch (kind) {
    case COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED:
      // Every web view of the environment is closed: the documented
      // recovery is a new environment and controller. Not inside this
      // handler: the old controller is closed first.
      std::fprintf(stderr, "the web view's browser process ended; making a new web view\n");
      ui()->defer([token, generation] {
        if (Webview2Shell* shell = reach(token, generation)) shell->recreate_web_view();
      });
      break;
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED:
      // The page's renderer is gone and an error page shows: load it again.
      std::fprintf(stderr, "the page's renderer process ended; reloading the page\n");
      ui()->defer([token, generation] {
        Webview2Shell* shell = reach(token, generation);
        if (!shell) return;
        if (auto reloaded = shell->window_->reload_now(); !reloaded) {
          std::fprintf(stderr, "cannot reload the page: %s\n", reloaded.error().c_str());
        }
      });
      break;
    default:
      // Frames, GPU, utility and other processes: the engine recovers by
      // itself; an unresponsive renderer may still come back.
      break;
  }
}

void Webview2Shell::recreate_web_view() {
  if (torn_down_ || exiting_) return;
  release_web_view(false);
  if (++recreations_ > kMaxRecreations) {
    web_view_failed(E_FAIL, "browser process (it failed " + std::to_string(kMaxRecreations) + " times)");
    return;
  }
  // The page shown last by the shell comes back: the reader's page with its
  // token while the core runs, else the status page.
  HRESULT started = start_web_view();
  if (FAILED(started)) web_view_failed(started, "environment");
}

void Webview2Shell::release_web_view(bool engine_alive) {
  if (bridge_) bridge_->detach(engine_alive);
  if (guard_) guard_->detach(engine_alive);
  if (view_ && engine_alive) {
    if (resource_registered_) view_->remove_WebResourceRequested(resource_token_);
    if (failed_registered_) view_->remove_ProcessFailed(failed_token_);
  }
  resource_registered_ = failed_registered_ = false;
  view_.reset();
  // Closing the controller ends the web view's browser processes.
  if (window_) window_->release_engine(engine_alive);
  environment_.reset();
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
  if (!stream) {
    std::fprintf(stderr, "cannot answer a request for the status page: no memory stream\n");
    return;
  }
  ComPtr<ICoreWebView2WebResourceResponse> response;
  HRESULT made = environment_->CreateWebResourceResponse(
      stream.get(), page ? 200 : 404, page ? L"OK" : L"Not Found",
      page ? L"Content-Type: text/html; charset=utf-8" : L"Content-Type: text/plain; charset=utf-8",
      response.put());
  if (SUCCEEDED(made)) made = args->put_Response(response.get());
  if (FAILED(made)) std::fprintf(stderr, "cannot answer a request for the status page: %s\n", hresult_text(made).c_str());
}

void Webview2Shell::web_view_failed(HRESULT result, const std::string& step, FailureKind kind) {
  // Once: the first failure is the one the user hears of.
  if (failed_) return;
  failed_ = true;
  if (kind == FailureKind::other && is_runtime_missing(result)) kind = FailureKind::runtime_missing;
  Failure failure{kind, "the web view could not be created (" + step + "): " + hresult_text(result)};
  std::fprintf(stderr, "%s\n", failure.text.c_str());
  pending_failure_ = std::move(failure);
  // Often inside an engine handler: a modal dialog there is re-entrancy the
  // engine does not support. It is shown once the handler has returned.
  std::weak_ptr<Liveness> token = liveness_;
  ui()->defer([token] {
    auto alive = token.lock();
    if (!alive || !alive->shell) return;
    if (alive->shell->show_failure()) alive->shell->request_exit(1);
  });
}

bool Webview2Shell::show_failure() {
  if (!pending_failure_) return false;
  Failure failure = std::move(*pending_failure_);
  pending_failure_.reset();
  if (window_) window_->hide_now();
  switch (failure.kind) {
    case FailureKind::runtime_missing:
      tell_runtime_missing(title_);
      break;
    case FailureKind::runtime_too_old:
      tell_runtime_too_old(title_);
      break;
    case FailureKind::other:
      MessageBoxW(window_ ? window_->handle() : nullptr,
                  (L"窗口的网页视图无法创建。\n\n" + to_wide(failure.text)).c_str(), to_wide(title_).c_str(),
                  MB_OK | MB_ICONERROR);
      break;
  }
  return true;
}

std::optional<std::string> Webview2Shell::page_url_impl() const {
  if (torn_down_ || !window_ || !window_->web_view()) return std::nullopt;
  return window_->url_now();
}

void Webview2Shell::deliver_event_impl(const std::string& event, const nlohmann::json& payload) {
  bridge_->deliver(event, payload);
}

int Webview2Shell::run_loop_impl() {
  loop_running_ = true;
  if (hooks().setup) {
    if (auto ready = hooks().setup(); !ready) {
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
  // Torn down before the queue ends: a caller released by the end finds
  // nothing of the engine left.
  tear_down();
  loop_running_ = false;
  ui()->end();
  return exit_code_;
}

void Webview2Shell::request_exit(int code) {
  if (exiting_) return;
  exiting_ = true;
  exit_code_ = code;
  if (window_) window_->hide_now();
  if (hooks().exit_requested) hooks().exit_requested();
  PostQuitMessage(code);
}

void Webview2Shell::tear_down() {
  if (torn_down_) return;
  torn_down_ = true;
  stop_events();
  // Every handler removed, the controller closed, in every path.
  release_web_view();
  if (window_) window_->destroy_now();
  pending_failure_.reset();
  if (liveness_) liveness_->shell = nullptr;
}

}  // namespace
}  // namespace webview2

Result<std::unique_ptr<WebviewShell>> build_webview_shell(const ShellSettings& settings, ShellHooks hooks) {
  auto shell = webview2::Webview2Shell::build(settings, std::move(hooks));
  if (!shell) return fail(shell.error());
  return std::unique_ptr<WebviewShell>(std::move(*shell));
}

}  // namespace wrenfold::webview
