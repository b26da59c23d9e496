/*
 * Implements the double's WebView2 objects. An Environment creates a Controller, which builds a
 * WebView and a child window in the parent, and the WebView models navigations, resource requests,
 * messages and process failures. Each COM method checks the UI thread first, then refuses calls
 * after close or through fail_call, and logs what happened into Engine's Record. Completions and
 * navigations run later through Engine::post, and handlers are invoked through raise, which copes
 * with handlers that close the view or change registrations. Engine variants select alternative
 * behaviours at many points.
 */
#include "web_view.h"

#include <algorithm>

#include "event_args.h"
#include "uri_filter.h"

namespace wrenfold::webview2_double {

using nlohmann::json;

// Expands to an if with a bare return, so it must be used as a whole statement. A call from
// another thread gets RPC_E_WRONG_THREAD and goes no further.
#define UI_ONLY(method)                     \
  if (!Engine::get().on_ui_thread(method)) \
  return RPC_E_WRONG_THREAD

namespace {

// request_resource counts a host under this reserved name as unreachable when the program serves
// nothing for it.
constexpr const char* kAssetHostSuffix = ".invalid";

HRESULT put_text(LPWSTR* out, const std::wstring& text) {
  if (!out) return E_POINTER;
  *out = co_string(text);
  // A null result from co_string is reported as E_OUTOFMEMORY.
  return *out ? S_OK : E_OUTOFMEMORY;
}

json rect_json(const RECT& rect) {
  return {{"left", rect.left}, {"top", rect.top}, {"right", rect.right}, {"bottom", rect.bottom}};
}

// The handle's bits as an integer, so windows can be written to JSON and compared across entries.
std::uint64_t window_number(HWND window) { return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(window)); }

bool web_scheme(const std::wstring& uri) {
  std::wstring scheme = uri_scheme(uri);
  return scheme == L"http" || scheme == L"https";
}

// The variant "canonical_uris": the engine reports URIs in its canonical
// spelling, percent-encoding included (see engine_uri).
bool canonical_uris() { return Engine::get().variant("canonical_uris", false).get<bool>(); }

// A URI as the engine hands it to the program (NavigationStarting's Uri,
// Source, a request's Uri): an http(s) URI normalised (scheme and host in
// lower case, no default port, "/" for an empty path, no fragment), and
// with "canonical_uris" its percent-encoding too (hexadecimal digits in
// upper case, unreserved characters decoded). Other schemes as given.
std::wstring engine_uri(const std::wstring& text) {
  if (!web_scheme(text)) return text;
  std::wstring normal = normalise_uri(text);
  return canonical_uris() ? normalise_percent_encoding(normal) : normal;
}

// The interface that declares an event of the web view.
const char* interface_of(const std::string& event) {
  // Gives the interface part of add_/remove_ method names in checks and records; only
  // DOMContentLoaded belongs to ICoreWebView2_2.
  return event == "DOMContentLoaded" ? "ICoreWebView2_2" : "ICoreWebView2";
}

// engine_uri for a document's address, which keeps its fragment (Source
// after a fragment navigation).
std::wstring engine_document_uri(const std::wstring& text) {
  if (!web_scheme(text)) return text;
  auto hash = text.find(L'#');
  std::wstring fragment = hash == std::wstring::npos ? L"" : text.substr(hash);
  return engine_uri(text) + (canonical_uris() ? normalise_percent_encoding(fragment) : fragment);
}

}  // namespace

// ---------------------------------------------------------------- Environment

bool Environment::refuse_exited(const char* method) {
  // Every call passes until the environment has exited. After that, each call is logged as
  // call_after_close with the environment's id and refused.
  if (!exited_) return false;
  Engine::get().record().add("call_after_close", {{"method", method}, {"environment", id}});
  return true;
}

HRESULT Environment::CreateCoreWebView2Controller(HWND parent,
                                                  ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) {
  UI_ONLY("ICoreWebView2Environment::CreateCoreWebView2Controller");
  if (refuse_exited("ICoreWebView2Environment::CreateCoreWebView2Controller")) return closed_error();
  return create_controller(parent, nullptr, handler);
}

HRESULT Environment::CreateCoreWebView2ControllerOptions(ICoreWebView2ControllerOptions** options) {
  UI_ONLY("ICoreWebView2Environment10::CreateCoreWebView2ControllerOptions");
  if (refuse_exited("ICoreWebView2Environment10::CreateCoreWebView2ControllerOptions")) return closed_error();
  if (!options) return E_POINTER;
  *options = nullptr;
  if (fail_call("ICoreWebView2Environment10::CreateCoreWebView2ControllerOptions")) return closed_error();
  *options = (new ControllerOptions())->hand_out<ICoreWebView2ControllerOptions>();
  return S_OK;
}

HRESULT Environment::CreateCoreWebView2ControllerWithOptions(
    HWND parent, ICoreWebView2ControllerOptions* options,
    ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) {
  UI_ONLY("ICoreWebView2Environment10::CreateCoreWebView2ControllerWithOptions");
  if (refuse_exited("ICoreWebView2Environment10::CreateCoreWebView2ControllerWithOptions")) return closed_error();
  auto* ours = dynamic_cast<ControllerOptions*>(options);
  if (options && !ours) return E_INVALIDARG;  // options come from this environment only
  return create_controller(parent, ours, handler);
}

HRESULT Environment::create_controller(HWND parent, ControllerOptions* options,
                                       ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) {
  Engine& engine = Engine::get();
  json described = options ? options->describe() : json(nullptr);
  // Logged before any argument check, so even a call rejected with E_POINTER or E_INVALIDARG
  // appears in the record with its options.
  engine.record().add("call", {{"method", options ? "ICoreWebView2Environment10::CreateCoreWebView2ControllerWithOptions"
                                                  : "ICoreWebView2Environment::CreateCoreWebView2Controller"},
                               {"parent", window_number(parent)},
                               {"options", described}});
  if (!handler) return E_POINTER;
  // A parent that is not a live window is refused at the call, before any controller exists.
  if (!IsWindow(parent)) return E_INVALIDARG;
  // Refused at the call (the variant "fail_calls"); "controller_failure"
  // gives the failure to the completion handler instead.
  if (fail_call(options ? "ICoreWebView2Environment10::CreateCoreWebView2ControllerWithOptions"
                        : "ICoreWebView2Environment::CreateCoreWebView2Controller")) {
    return closed_error();
  }
  // A profile on disk writes the URLs it visits below the user data
  // folder (history, cache); an InPrivate one keeps them in memory.
  std::wstring history;
  // With no user data folder, or with InPrivate options, history stays empty and commit writes
  // nothing to disk.
  if (!(options && options->in_private()) && !user_data_folder_.empty()) {
    std::wstring profile = user_data_folder_ + L"\\EBWebView\\Default";
    // The two levels are created in turn because CreateDirectoryW makes one level at a time.
    // Errors, such as an existing folder, are ignored.
    CreateDirectoryW((user_data_folder_ + L"\\EBWebView").c_str(), nullptr);
    CreateDirectoryW(profile.c_str(), nullptr);
    history = profile + L"\\History";
  }
  // The web view's window is in the parent before the call returns.
  auto* controller = new Controller(this, parent, history);
  controller->begin_creation(handler, described);
  // By default the completion runs on a later turn of the loop, never inside this call. With
  // "hold_controller" it waits for release_held, unless destroying the parent finishes it first
  // with E_ABORT.
  if (!engine.variant("hold_controller", false).get<bool>()) {
    engine.post([controller] { controller->finish_creation("later, from the loop"); });
  } else {
    engine.record().add("controller_held", {{"parent", window_number(parent)}, {"view", controller->web_view()->id}});
  }
  return S_OK;
}

HRESULT Environment::CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                                               ICoreWebView2WebResourceResponse** response) {
  UI_ONLY("ICoreWebView2Environment::CreateWebResourceResponse");
  if (refuse_exited("ICoreWebView2Environment::CreateWebResourceResponse")) return closed_error();
  if (!response) return E_POINTER;
  // A null reason or null headers become empty strings.
  auto* made = new WebResourceResponse(content, status, reason ? reason : L"", headers ? headers : L"");
  *response = made->hand_out<ICoreWebView2WebResourceResponse>();
  return S_OK;
}

HRESULT Environment::get_BrowserVersionString(LPWSTR* version) {
  UI_ONLY("ICoreWebView2Environment::get_BrowserVersionString");
  if (refuse_exited("ICoreWebView2Environment::get_BrowserVersionString")) return closed_error();
  // The version string is the "browser_version" variant, widened to UTF-16.
  return put_text(version, wide(Engine::get().variant("browser_version", "130.0.2849.80").get<std::string>()));
}

HRESULT Environment::add_NewBrowserVersionAvailable(ICoreWebView2NewBrowserVersionAvailableEventHandler* handler,
                                                    EventRegistrationToken* token) {
  UI_ONLY("ICoreWebView2Environment::add_NewBrowserVersionAvailable");
  if (refuse_exited("ICoreWebView2Environment::add_NewBrowserVersionAvailable")) return closed_error();
  if (!handler || !token) return E_POINTER;
  // A single counter serves every environment and starts tokens at 1, so no token repeats within
  // the process.
  static INT64 next = 0;
  token->value = ++next;
  version_handlers_.emplace(token->value, Held<IUnknown>(handler, "handler:NewBrowserVersionAvailable"));
  return S_OK;
}

HRESULT Environment::remove_NewBrowserVersionAvailable(EventRegistrationToken token) {
  UI_ONLY("ICoreWebView2Environment::remove_NewBrowserVersionAvailable");
  if (refuse_exited("ICoreWebView2Environment::remove_NewBrowserVersionAvailable")) return closed_error();
  // An unknown token is ignored, and the call still returns S_OK.
  version_handlers_.erase(token.value);
  return S_OK;
}

// ---------------------------------------------------------------- ControllerOptions

HRESULT ControllerOptions::get_ProfileName(LPWSTR* value) {
  UI_ONLY("ICoreWebView2ControllerOptions::get_ProfileName");
  return put_text(value, profile_);
}
HRESULT ControllerOptions::put_ProfileName(LPCWSTR value) {
  UI_ONLY("ICoreWebView2ControllerOptions::put_ProfileName");
  // A null name resets the profile name to empty.
  profile_ = value ? value : L"";
  return S_OK;
}
HRESULT ControllerOptions::get_IsInPrivateModeEnabled(BOOL* value) {
  UI_ONLY("ICoreWebView2ControllerOptions::get_IsInPrivateModeEnabled");
  if (!value) return E_POINTER;
  *value = in_private_ ? TRUE : FALSE;
  return S_OK;
}
HRESULT ControllerOptions::put_IsInPrivateModeEnabled(BOOL value) {
  UI_ONLY("ICoreWebView2ControllerOptions::put_IsInPrivateModeEnabled");
  if (fail_call("ICoreWebView2ControllerOptions::put_IsInPrivateModeEnabled")) return closed_error();
  // Any nonzero BOOL counts as TRUE.
  in_private_ = value != FALSE;
  return S_OK;
}
json ControllerOptions::describe() const {
  // This is the form logged with the creation call and with controller_created.
  return {{"ProfileName", narrow(profile_)}, {"IsInPrivateModeEnabled", in_private_}};
}

// ---------------------------------------------------------------- Settings

HRESULT Settings::get(const char* name, bool field, BOOL* value) {
  UI_ONLY("ICoreWebView2Settings::get");
  // view is the back pointer set by WebView's constructor. Once the view is closed, every property
  // call fails.
  if (view && view->closed()) return closed_error();
  if (!value) return E_POINTER;
  (void)name;
  *value = field ? TRUE : FALSE;
  return S_OK;
}

HRESULT Settings::put(const char* name, bool& field, bool& applied, BOOL value) {
  UI_ONLY("ICoreWebView2Settings::put");
  if (view && view->closed()) return closed_error();
  // Each property can fail under its own name, for example
  // "ICoreWebView2Settings::put_IsScriptEnabled".
  if (fail_call((std::string("ICoreWebView2Settings::put_") + name).c_str())) return closed_error();
  // field holds the value as set. applied is what the current document uses, and it is otherwise
  // copied over only when a navigation commits.
  field = value != FALSE;
  json at_once = Engine::get().variant("settings_at_once", json::array());
  // Example: with settings_at_once set to ["IsScriptEnabled"], putting that setting changes
  // applied at once and logs "now", while any other name logs "next_navigation". A variant that is
  // not an array means no setting applies at once.
  bool now = at_once.is_array() && std::find(at_once.begin(), at_once.end(), json(name)) != at_once.end();
  if (now) applied = field;
  Engine::get().record().add("setting", {{"name", name},
                                         {"value", field},
                                         {"applies", now ? "now" : "next_navigation"},
                                         {"view", view ? view->id : 0}});
  return S_OK;
}

json Settings::describe(const Values& values) {
  // Maps the Values fields to the API's property names for the record.
  return {{"IsScriptEnabled", values.script},
          {"IsWebMessageEnabled", values.web_message},
          {"AreDefaultScriptDialogsEnabled", values.dialogs},
          {"IsStatusBarEnabled", values.status_bar},
          {"AreDevToolsEnabled", values.devtools},
          {"AreDefaultContextMenusEnabled", values.context_menus},
          {"AreHostObjectsAllowed", values.host_objects},
          {"IsZoomControlEnabled", values.zoom},
          {"IsBuiltInErrorPageEnabled", values.error_page}};
}

// ---------------------------------------------------------------- WebView

WebView::WebView(Environment* environment, Controller* controller, HWND parent, std::wstring history_file)
    : Object("CoreWebView2"), environment_(environment), controller_(controller), parent_(parent),
      history_file_(std::move(history_file)), settings_(new Settings()) {
  // The back pointer lets each Settings call refuse once this view is closed.
  settings_->view = this;
  // Before any navigation, Source is the "fresh_source" variant, which is about:blank by default.
  source_ = wide(Engine::get().variant("fresh_source", "about:blank").get<std::string>());
}

bool WebView::refuse_closed(const char* method) {
  // An open view may still refuse a call through fail_call. A closed one logs call_after_close and
  // refuses every call.
  if (!closed_) return fail_call(method);
  Engine::get().record().add("call_after_close", {{"method", method}, {"view", id}});
  return true;
}

template <class Handler>
HRESULT WebView::add_handler(const char* event, Handler* handler, EventRegistrationToken* token) {
  // Example: "DOMContentLoaded" gives "ICoreWebView2_2::add_DOMContentLoaded".
  std::string method = std::string(interface_of(event)) + "::add_" + event;
  UI_ONLY(method.c_str());
  if (refuse_closed(method.c_str())) return closed_error();
  if (!handler || !token) return E_POINTER;
  // Tokens count up from 1 per view and are not reused, even after removal.
  token->value = ++tokens_;
  registrations_.push_back(
      Registration{event, token->value, Held<IUnknown>(handler, "event handler")});
  Engine::get().record().add("handler_added", {{"event", event}, {"token", token->value}, {"view", id}});
  return S_OK;
}

HRESULT WebView::remove_handler(const char* event, EventRegistrationToken token) {
  std::string method = std::string(interface_of(event)) + "::remove_" + event;
  UI_ONLY(method.c_str());
  // After Close (or the browser process's exit) the handlers are gone and
  // removing one fails like every other call.
  if (closed_) {
    Engine::get().record().add("call_after_close", {{"method", method}, {"view", id}});
    return closed_error();
  }
  for (auto it = registrations_.begin(); it != registrations_.end(); ++it) {
    // A token matches only under the event it was added for.
    if (it->event == event && it->token == token.value) {
      registrations_.erase(it);
      Engine::get().record().add("handler_removed", {{"event", event}, {"token", token.value}, {"view", id}});
      return S_OK;
    }
  }
  // What a token never issued (or removed before) does is not documented.
  Engine::get().record().add("unknown_token", {{"event", event}, {"token", token.value}, {"view", id}});
  // An integer "unknown_token_result" is returned as the HRESULT, and anything else gives S_OK.
  // Removing the same token twice ends up here on the second call.
  json answer = Engine::get().variant("unknown_token_result", nullptr);
  return answer.is_number_integer() ? static_cast<HRESULT>(answer.get<std::int64_t>()) : S_OK;
}

template <class Handler, class Args>
void WebView::raise(const char* event, Args* args) {
  // Handlers added or removed by a handler take effect for the next event.
  std::vector<IUnknown*> handlers;
  // The handler list is copied first, so an add or remove by a handler cannot disturb the walk.
  for (auto& registration : registrations_) {
    if (registration.event == event) handlers.push_back(registration.handler.get());
  }
  for (IUnknown* handler : handlers) {
    // A handler that closed the view stops the rest, since close drops every registration.
    if (closed_) return;
    // Still registered?
    bool present = false;
    // Checked by pointer. A handler that removed one of the later handlers keeps that one from
    // being called.
    for (auto& registration : registrations_) present = present || registration.handler.get() == handler;
    if (!present) continue;
    // The extra reference keeps the handler alive through Invoke, even if it removes itself and
    // its registration held the last reference.
    handler->AddRef();
    // The cast back to Handler depends on the handler stored under this event name implementing
    // that interface.
    Engine::get().dispatch(event, [&] { static_cast<Handler*>(handler)->Invoke(this, args); });
    handler->Release();
  }
}

HRESULT WebView::get_Settings(ICoreWebView2Settings** settings) {
  UI_ONLY("ICoreWebView2::get_Settings");
  if (refuse_closed("ICoreWebView2::get_Settings")) return closed_error();
  if (!settings) return E_POINTER;
  *settings = settings_->hand_out<ICoreWebView2Settings>();
  return S_OK;
}

HRESULT WebView::get_Source(LPWSTR* uri) {
  UI_ONLY("ICoreWebView2::get_Source");
  if (refuse_closed("ICoreWebView2::get_Source")) return closed_error();
  // Source is the last committed or same-document URI, in the engine's spelling.
  return put_text(uri, source_);
}

HRESULT WebView::Navigate(LPCWSTR uri) {
  UI_ONLY("ICoreWebView2::Navigate");
  if (refuse_closed("ICoreWebView2::Navigate")) return closed_error();
  if (!uri) return E_POINTER;
  std::wstring target = uri;
  Engine::get().record().add("call", {{"method", "ICoreWebView2::Navigate"},
                                      {"uri", narrow(target)},
                                      {"view", id},
                                      {"parent_visible", IsWindowVisible(parent_) != FALSE}});
  // A string without a scheme, such as "example.com", is logged above and then refused.
  if (uri_scheme(target).empty()) return E_INVALIDARG;
  // It starts later; a navigation that starts first supersedes it. Its
  // document gets the scripts in place now.
  PageNavigation navigation{target, false, true, false, {}, {}};
  // Pinned to the scripts whose completions have run by now; a script completed later misses this
  // document.
  navigation.scripts = scripts_.size();
  pending_.push_back(navigation);
  // With "hold_navigate" nothing starts until release_navigations. Otherwise each call posts its
  // own start_pending.
  if (!Engine::get().variant("hold_navigate", false).get<bool>()) Engine::get().post([this] { start_pending(); });
  return S_OK;
}

void WebView::release_navigations() { start_pending(); }

void WebView::start_pending() {
  // A closed view or an empty queue does nothing. A posted start finds the queue empty when an
  // earlier start already took every entry.
  if (closed_ || pending_.empty()) return;
  if (Engine::get().variant("navigate_supersedes_navigate", false).get<bool>()) {
    // The latest call runs; those made before it never started: it
    // replaces them.
    PageNavigation navigation = pending_.back();
    pending_.pop_back();
    // The earlier calls go through supersede_pending before the latest starts, so they are logged,
    // and possibly started and cancelled, ahead of it.
    supersede_pending();
    start_navigation(navigation);
    return;
  }
  // Leniently, each call in turn (the shell's window state still depends
  // on it: see the variant above).
  PageNavigation navigation = pending_.front();
  pending_.erase(pending_.begin());
  // The rest are set aside so that start_navigation's own supersede_pending finds nothing to
  // cancel. Afterwards they go back in front of any Navigate made during this navigation, so only
  // one navigation starts per call.
  std::vector<PageNavigation> later = std::exchange(pending_, {});
  start_navigation(navigation);
  if (closed_) return;
  pending_.insert(pending_.begin(), later.begin(), later.end());
}

void WebView::supersede_pending() {
  std::vector<PageNavigation> superseded = std::exchange(pending_, {});
  // Only "cancelled" makes superseded calls raise NavigationStarting. Any other value, including
  // the default "never_starts", just logs them with started false.
  bool starting = Engine::get().variant("superseded_navigation", "never_starts") == "cancelled";
  for (const PageNavigation& pending : superseded) {
    const std::wstring& target = pending.uri;
    if (closed_) return;
    // Each superseded call still takes an id, so ids keep increasing in call order.
    UINT64 navigation_id = ++navigation_ids_;
    json entry = {{"navigation", navigation_id}, {"uri", narrow(target)}, {"by", "program"},
                  {"user_initiated", false}, {"view", id}, {"outcome", "superseded"}, {"started", starting}};
    if (starting) {
      std::wstring uri = engine_uri(target);
      auto* args = new NavigationStartingArgs(uri, false, false, navigation_id);
      raise<ICoreWebView2NavigationStartingEventHandler>("NavigationStarting", args);
      if (closed_) return;
      Engine::get().record().add("event", {{"event", "NavigationStarting"}, {"uri", narrow(uri)}, {"redirected", false},
                                           {"navigation", navigation_id}, {"cancelled", args->cancelled()},
                                           {"view", id}});
      // If the handler cancels, NavigationCompleted with OPERATION_CANCELED follows at once.
      // Otherwise the completion is owed, and complete_superseded raises it after the replacing
      // navigation's first NavigationStarting.
      if (args->cancelled()) {
        entry["outcome"] = "cancelled";
        auto* done = new NavigationCompletedArgs(false, COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED, navigation_id);
        raise<ICoreWebView2NavigationCompletedEventHandler>("NavigationCompleted", done);
      } else {
        owed_cancellations_.push_back(navigation_id);
      }
    }
    Engine::get().record().add("navigation", entry);
  }
}

void WebView::complete_superseded() {
  // exchange empties the list before any handler runs, so a navigation started from a handler
  // cannot complete the same id twice.
  for (UINT64 navigation_id : std::exchange(owed_cancellations_, {})) {
    if (closed_) return;
    auto* done = new NavigationCompletedArgs(false, COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED, navigation_id);
    raise<ICoreWebView2NavigationCompletedEventHandler>("NavigationCompleted", done);
    Engine::get().record().add("event", {{"event", "NavigationCompleted"}, {"navigation", navigation_id},
                                         {"success", false}, {"superseded", true}, {"view", id}});
  }
}

void WebView::same_document_navigation(const std::wstring& uri) {
  if (closed_) return;
  // The fragment stays: it is what changed.
  std::wstring target = engine_document_uri(uri);
  bool changed = target != source_;
  source_ = target;
  // document_ stays the same, because the document does not change.
  Engine::get().record().add("same_document", {{"uri", narrow(target)}, {"document", document_}, {"view", id}});
  if (changed) {
    auto* args = new SourceChangedArgs(false);
    raise<ICoreWebView2SourceChangedEventHandler>("SourceChanged", args);
    if (closed_) return;
  }
  raise<ICoreWebView2HistoryChangedEventHandler>("HistoryChanged", static_cast<IUnknown*>(nullptr));
}

HRESULT WebView::NavigateToString(LPCWSTR html) {
  UI_ONLY("ICoreWebView2::NavigateToString");
  if (refuse_closed("ICoreWebView2::NavigateToString")) return closed_error();
  Engine::get().record().add("call", {{"method", "ICoreWebView2::NavigateToString"}, {"html", narrow(html)}});
  // The HTML is only logged, and the navigation targets about:blank, which commits without a
  // resource request. No script count is pinned, so the document gets the scripts in place when it
  // starts.
  Engine::get().post([this] { start_navigation(PageNavigation{L"about:blank", false, true, false, {}, {}}); });
  return S_OK;
}

HRESULT WebView::AddScriptToExecuteOnDocumentCreated(
    LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) {
  UI_ONLY("ICoreWebView2::AddScriptToExecuteOnDocumentCreated");
  if (refuse_closed("ICoreWebView2::AddScriptToExecuteOnDocumentCreated")) return closed_error();
  if (!script) return E_POINTER;
  std::wstring text = script;
  Engine::get().record().add("call", {{"method", "ICoreWebView2::AddScriptToExecuteOnDocumentCreated"},
                                      {"length", text.size()},
                                      {"view", id}});
  auto held = std::make_shared<Held<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>>(
      handler, "AddScriptToExecuteOnDocumentCreatedCompletedHandler");
  // In place once the completion runs.
  Engine::get().post([this, held, text] {
    // The script counts from here on. Its id is its 1-based position in scripts_; for example, the
    // third script gets "3".
    scripts_.push_back(text);
    std::wstring script_id = std::to_wstring(scripts_.size());
    if (*held) {
      Engine::get().dispatch("AddScriptToExecuteOnDocumentCreatedCompletedHandler",
                             [&] { (*held)->Invoke(closed_ ? closed_error() : S_OK, script_id.c_str()); });
    }
    // Drops the handler reference after its one call.
    held->reset();
  });
  return S_OK;
}

HRESULT WebView::RemoveScriptToExecuteOnDocumentCreated(LPCWSTR script_id) {
  UI_ONLY("ICoreWebView2::RemoveScriptToExecuteOnDocumentCreated");
  if (refuse_closed("ICoreWebView2::RemoveScriptToExecuteOnDocumentCreated")) return closed_error();
  Engine::get().record().add("call", {{"method", "ICoreWebView2::RemoveScriptToExecuteOnDocumentCreated"},
                                      {"script", narrow(script_id)}});
  return S_OK;
}

HRESULT WebView::ExecuteScript(LPCWSTR script, ICoreWebView2ExecuteScriptCompletedHandler* handler) {
  UI_ONLY("ICoreWebView2::ExecuteScript");
  if (refuse_closed("ICoreWebView2::ExecuteScript")) return closed_error();
  Engine::get().record().add("call", {{"method", "ICoreWebView2::ExecuteScript"}, {"script", narrow(script)}});
  auto held = std::make_shared<Held<ICoreWebView2ExecuteScriptCompletedHandler>>(handler,
                                                                                  "ExecuteScriptCompletedHandler");
  Engine::get().post([held] {
    // Every script completes with S_OK and the JSON result "null".
    if (*held) Engine::get().dispatch("ExecuteScriptCompletedHandler", [&] { (*held)->Invoke(S_OK, L"null"); });
    held->reset();
  });
  return S_OK;
}

HRESULT WebView::Reload() {
  UI_ONLY("ICoreWebView2::Reload");
  if (refuse_closed("ICoreWebView2::Reload")) return closed_error();
  Engine::get().record().add("call", {{"method", "ICoreWebView2::Reload"}, {"view", id}, {"uri", narrow(source_)}});
  // Starts from the current Source and is marked as a reload, so commit skips SourceChanged when
  // the URI stays the same.
  PageNavigation navigation{source_, false, true, true, {}, {}};
  navigation.scripts = scripts_.size();
  Engine::get().post([this, navigation] { start_navigation(navigation); });
  return S_OK;
}

HRESULT WebView::Stop() {
  UI_ONLY("ICoreWebView2::Stop");
  if (refuse_closed("ICoreWebView2::Stop")) return closed_error();
  // Accepted after the usual checks; it has no effect on pending or running navigations.
  return S_OK;
}

HRESULT WebView::PostWebMessageAsJson(LPCWSTR json_text) {
  UI_ONLY("ICoreWebView2::PostWebMessageAsJson");
  if (refuse_closed("ICoreWebView2::PostWebMessageAsJson")) return closed_error();
  if (!json_text) return E_POINTER;
  // Refused when the web message setting reads off, and nothing is logged then.
  if (!settings_->web_message()) return E_ACCESSDENIED;
  // Parsed with exceptions turned off: invalid JSON yields a discarded value instead of throwing.
  json parsed = json::parse(narrow(json_text), nullptr, false);
  if (parsed.is_discarded()) {
    Engine::get().record().add("posted_invalid", {{"text", narrow(json_text)}, {"view", id}});
    return E_INVALIDARG;
  }
  // The document current at posting time. If a commit runs before the posted task, document_ has
  // moved on and the message is logged as discarded, pointing back to the posted entry by its seq.
  std::uint64_t document = document_;
  std::uint64_t seq = Engine::get().record().add(
      "posted", {{"message", parsed}, {"document", document}, {"uri", narrow(source_)}, {"view", id}});
  // Delivered later; a navigation in between discards it.
  Engine::get().post([this, document, seq] {
    if (document != document_ || closed_) Engine::get().record().add("post_discarded", {{"posted", seq}});
  });
  return S_OK;
}

HRESULT WebView::PostWebMessageAsString(LPCWSTR text) {
  UI_ONLY("ICoreWebView2::PostWebMessageAsString");
  if (refuse_closed("ICoreWebView2::PostWebMessageAsString")) return closed_error();
  if (!text) return E_POINTER;
  // Only logged; unlike the JSON form, there is no check of the setting and no discard check.
  Engine::get().record().add("posted_string", {{"text", narrow(text)}, {"document", document_}, {"view", id}});
  return S_OK;
}

HRESULT WebView::get_BrowserProcessId(UINT32* process) {
  UI_ONLY("ICoreWebView2::get_BrowserProcessId");
  if (refuse_closed("ICoreWebView2::get_BrowserProcessId")) return closed_error();
  if (!process) return E_POINTER;
  *process = GetCurrentProcessId();
  return S_OK;
}

HRESULT WebView::get_CanGoBack(BOOL* value) {
  UI_ONLY("ICoreWebView2::get_CanGoBack");
  if (!value) return E_POINTER;
  *value = FALSE;
  return S_OK;
}

HRESULT WebView::get_CanGoForward(BOOL* value) {
  UI_ONLY("ICoreWebView2::get_CanGoForward");
  if (!value) return E_POINTER;
  *value = FALSE;
  return S_OK;
}

HRESULT WebView::get_DocumentTitle(LPWSTR* title) {
  UI_ONLY("ICoreWebView2::get_DocumentTitle");
  if (refuse_closed("ICoreWebView2::get_DocumentTitle")) return closed_error();
  return put_text(title, L"");
}

HRESULT WebView::OpenDevToolsWindow() {
  UI_ONLY("ICoreWebView2::OpenDevToolsWindow");
  if (refuse_closed("ICoreWebView2::OpenDevToolsWindow")) return closed_error();
  Engine::get().record().add("call", {{"method", "ICoreWebView2::OpenDevToolsWindow"}, {"view", id}});
  // Whether the call honours AreDevToolsEnabled is not documented; with
  // the variant it takes the property as the program set it.
  bool honours = Engine::get().variant("devtools_call_needs_setting", false).get<bool>();
  // Example: if the program set devtools off, opened is true by default and false with
  // "devtools_call_needs_setting". The value as set counts here, not the value applied to the
  // document.
  bool opened = settings_->devtools_as_set() || !honours;
  // Once open, devtools stays marked open, and a later refused attempt does not reset it.
  devtools_open_ = devtools_open_ || opened;
  Engine::get().record().add("devtools", {{"by", "program"},
                                          {"opened", opened},
                                          {"setting", settings_->devtools_as_set()},
                                          {"view", id}});
  return S_OK;
}

void WebView::user_opens_devtools() {
  if (closed_) return;
  // F12 and the context menu follow the setting in force for the document.
  bool opened = settings_->devtools();
  devtools_open_ = devtools_open_ || opened;
  Engine::get().record().add("devtools", {{"by", "user"}, {"opened", opened}, {"setting", settings_->devtools()},
                                          {"view", id}});
}

HRESULT WebView::AddWebResourceRequestedFilter(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) {
  UI_ONLY("ICoreWebView2::AddWebResourceRequestedFilter");
  if (refuse_closed("ICoreWebView2::AddWebResourceRequestedFilter")) return closed_error();
  // A null pattern is refused with E_INVALIDARG, not E_POINTER.
  if (!uri) return E_INVALIDARG;
  // nullopt marks a filter added without source kinds, which request_resource limits to the main
  // frame and same-origin frames.
  filters_.push_back(Filter{uri, context, std::nullopt});
  Engine::get().record().add("filter_added", {{"pattern", narrow(uri)}, {"context", static_cast<int>(context)},
                                              {"view", id}});
  return S_OK;
}

HRESULT WebView::AddWebResourceRequestedFilterWithRequestSourceKinds(
    LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context, COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS kinds) {
  UI_ONLY("ICoreWebView2_22::AddWebResourceRequestedFilterWithRequestSourceKinds");
  if (refuse_closed("ICoreWebView2_22::AddWebResourceRequestedFilterWithRequestSourceKinds")) return closed_error();
  if (!uri) return E_INVALIDARG;
  filters_.push_back(Filter{uri, context, kinds});
  Engine::get().record().add("filter_added", {{"pattern", narrow(uri)}, {"context", static_cast<int>(context)},
                                              {"source_kinds", static_cast<std::uint32_t>(kinds)}, {"view", id}});
  return S_OK;
}

HRESULT WebView::RemoveWebResourceRequestedFilterWithRequestSourceKinds(
    LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context, COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS kinds) {
  UI_ONLY("ICoreWebView2_22::RemoveWebResourceRequestedFilterWithRequestSourceKinds");
  if (refuse_closed("ICoreWebView2_22::RemoveWebResourceRequestedFilterWithRequestSourceKinds")) return closed_error();
  for (auto it = filters_.begin(); it != filters_.end(); ++it) {
    // Removal needs the same pattern, context and kinds. Only the first equal filter goes, so a
    // filter added twice needs two removals.
    if (uri && it->pattern == uri && it->context == context && it->kinds == kinds) {
      filters_.erase(it);
      return S_OK;
    }
  }
  // Nothing matched, including the case of a null uri.
  return E_INVALIDARG;
}

HRESULT WebView::get_Environment(ICoreWebView2Environment** environment) {
  UI_ONLY("ICoreWebView2_2::get_Environment");
  if (refuse_closed("ICoreWebView2_2::get_Environment")) return closed_error();
  if (!environment) return E_POINTER;
  *environment = environment_->hand_out<ICoreWebView2Environment>();
  return S_OK;
}

HRESULT WebView::RemoveWebResourceRequestedFilter(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) {
  UI_ONLY("ICoreWebView2::RemoveWebResourceRequestedFilter");
  if (refuse_closed("ICoreWebView2::RemoveWebResourceRequestedFilter")) return closed_error();
  for (auto it = filters_.begin(); it != filters_.end(); ++it) {
    // A filter added with source kinds cannot be removed through this method.
    if (uri && it->pattern == uri && it->context == context && !it->kinds) {
      filters_.erase(it);
      return S_OK;
    }
  }
  return E_INVALIDARG;
}

// The page model --------------------------------------------------------

json WebView::request_resource(const std::wstring& asked, RequestFrame frame,
                               COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) {
  // The request's Uri as the page asked for it, or in the engine's
  // canonical spelling with "canonical_uris".
  const std::wstring uri = canonical_uris() ? engine_uri(asked) : asked;
  // The record keeps both spellings: uri as the handlers see it, and asked as the page wrote it.
  json outcome = {{"uri", narrow(uri)},
                  {"asked", narrow(asked)},
                  {"frame", frame == RequestFrame::main ? "main"
                            : frame == RequestFrame::same_origin_frame ? "same_origin_frame"
                                                                        : "cross_origin_frame"},
                  {"context", static_cast<int>(context)},
                  {"view", id}};
  // The deprecated filter sees the main frame and same-origin iframes
  // only; one with DOCUMENT among its source kinds every frame.
  bool seen = false;
  std::wstring normal = normalise_uri(uri);
  for (const Filter& filter : filters_) {
    // A filter with kinds reaches a request only when DOCUMENT is among them, and then in any
    // frame.
    bool reaches = filter.kinds ? (*filter.kinds & COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_DOCUMENT) != 0
                                : frame != RequestFrame::cross_origin_frame;
    if (reaches && (filter.context == COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL || filter.context == context) &&
        glob_matches(filter.pattern, normal)) {
      // The first filter that reaches the request is enough, so each request raises at most one
      // WebResourceRequested event.
      seen = true;
      break;
    }
  }
  outcome["intercepted"] = seen;
  WebResourceResponse* response = nullptr;
  if (seen) {
    auto* args = new WebResourceRequestedArgs(uri, context);
    raise<ICoreWebView2WebResourceRequestedEventHandler>("WebResourceRequested", args);
    response = args->response();
    // If a handler set a response, it is logged through describe.
    if (response) outcome["response"] = response->describe();
    args->drop_response();
  }
  if (response) {
    outcome["served_by"] = "program";
  } else {
    // To the network: the asset host's reserved name resolves nowhere.
    std::wstring origin = uri_origin(uri);
    bool unreachable = origin.ends_with(wide(kAssetHostSuffix)) || origin.find(L".invalid:") != std::wstring::npos;
    outcome["served_by"] = unreachable ? "nothing (name not resolved)" : "network";
  }
  Engine::get().record().add("resource", outcome);
  // Returned so callers can read the program's status or served_by.
  return outcome;
}

void WebView::start_navigation(PageNavigation navigation) {
  if (closed_) return;
  // Navigate calls still waiting to start are replaced by this one.
  supersede_pending();
  if (closed_) return;
  Engine& engine = Engine::get();
  // The id is taken after the superseded calls have taken theirs, so the new navigation gets the
  // highest id.
  UINT64 navigation_id = ++navigation_ids_;
  json entry = {{"navigation", navigation_id},
                {"uri", narrow(navigation.uri)},
                {"by", navigation.by_program ? "program" : "page"},
                {"user_initiated", navigation.user_initiated},
                {"view", id}};
  // The engine hands its handlers the URI normalised.
  std::wstring uri = engine_uri(navigation.uri);
  // The settings this navigation's document gets: those set by now (a
  // change from here on waits for the next top-level navigation).
  Settings::Values settings = settings_->set_values();
  // Raises at most two NavigationStarting events under the same navigation id: one for the
  // original URI, and, when redirect_to is set, one for the redirect with redirected true. Either
  // may cancel.
  for (int hop = 0; hop < 2; ++hop) {
    bool redirected = hop == 1;
    if (redirected) {
      if (navigation.redirect_to.empty()) break;
      uri = engine_uri(navigation.redirect_to);
      entry["redirected_to"] = narrow(uri);
    }
    auto* args = new NavigationStartingArgs(uri, navigation.user_initiated, redirected, navigation_id);
    raise<ICoreWebView2NavigationStartingEventHandler>("NavigationStarting", args);
    if (closed_) return;
    // The navigations it replaced end now (overlapping navigations: NS(1),
    // NS(2), NC(1), then the rest of 2).
    if (!redirected) complete_superseded();
    if (closed_) return;
    engine.record().add("event", {{"event", "NavigationStarting"},
                                  {"uri", narrow(uri)},
                                  {"redirected", redirected},
                                  {"navigation", navigation_id},
                                  {"cancelled", args->cancelled()},
                                  {"view", id}});
    // A cancelled navigation is logged and then gets NavigationCompleted with OPERATION_CANCELED;
    // no document and no SourceChanged follow.
    if (args->cancelled()) {
      entry["outcome"] = "cancelled";
      engine.record().add("navigation", entry);
      auto* done = new NavigationCompletedArgs(false, COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED, navigation_id);
      raise<ICoreWebView2NavigationCompletedEventHandler>("NavigationCompleted", done);
      return;
    }
  }

  // The document itself.
  std::wstring scheme = uri_scheme(uri);
  int status = 200;
  bool error_page = false;
  // Only http, https and file go through request_resource. about: and data: commit at once with
  // status 200.
  if (scheme == L"http" || scheme == L"https" || scheme == L"file") {
    json loaded = request_resource(uri, RequestFrame::main, COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT);
    if (closed_) return;
    if (loaded.contains("response")) {
      // A program response's status counts even if it is 404: the document commits, but
      // NavigationCompleted reports failure.
      status = loaded["response"]["status"].get<int>();
    } else if (loaded["served_by"] != "network") {
      // Served by neither the program nor the network (an .invalid host): status 0 and an error
      // page, completed with HOST_NAME_NOT_RESOLVED.
      status = 0;
      error_page = true;
    }
  } else if (scheme != L"about" && scheme != L"data") {
    // Another scheme (mailto:, a custom one): handed to the system, nothing loads.
    entry["outcome"] = "external_protocol";
    engine.record().add("navigation", entry);
    // Another scheme leaves no document; NavigationCompleted reports failure with UNKNOWN status.
    auto* done = new NavigationCompletedArgs(false, COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN, navigation_id);
    raise<ICoreWebView2NavigationCompletedEventHandler>("NavigationCompleted", done);
    return;
  }
  entry["outcome"] = "committed";
  entry["status"] = status;
  engine.record().add("navigation", entry);
  // A navigation with no pinned count gets every script completed by now.
  document_scripts_ = navigation.scripts.value_or(scripts_.size());
  commit(uri, navigation_id, navigation.reload, status, error_page, navigation.first_message, settings);
}

void WebView::commit(const std::wstring& uri, UINT64 navigation, bool reload, int status, bool error_page,
                     const std::optional<std::wstring>& first_message, const Settings::Values& settings) {
  Engine& engine = Engine::get();
  // Compared with the old Source before it changes, so a reload of the same URI raises no
  // SourceChanged.
  bool site_changed = uri != source_;
  source_ = uri;
  if (!history_file_.empty()) {
    // Opened and closed on each commit, so the file is complete after each navigation; one URI per
    // line, appended. A failure to open is ignored.
    if (FILE* history = _wfopen(history_file_.c_str(), L"ab")) {
      std::string line = narrow(uri) + "\n";
      std::fwrite(line.data(), 1, line.size(), history);
      std::fclose(history);
    }
  }
  // A new document clears the crash state set by process_failed.
  crashed_ = false;
  if (site_changed || !reload) {
    auto* changed = new SourceChangedArgs(true);
    raise<ICoreWebView2SourceChangedEventHandler>("SourceChanged", changed);
    if (closed_) return;
  }
  // Raised after SourceChanged, so its handlers still see the old document number, while
  // ContentLoading and later handlers see the new one.
  ++document_;
  // The settings captured at the start of start_navigation take effect here.
  settings_->apply(settings);
  engine.record().add("document", {{"uri", narrow(uri)},
                                   {"document", document_},
                                   {"navigation", navigation},
                                   {"error_page", error_page},
                                   {"status", status},
                                   {"scripts", document_scripts_},
                                   {"settings", settings_->snapshot()},
                                   {"parent_visible", IsWindowVisible(parent_) != FALSE},
                                   {"view", id}});
  // Page events come in this order: ContentLoading, the first message, HistoryChanged,
  // DOMContentLoaded, NavigationCompleted. With "message_before_content_loading" the message moves
  // ahead of ContentLoading.
  bool message_first = Engine::get().variant("message_before_content_loading", false).get<bool>();
  auto post_first_message = [&] {
    // The text becomes a JSON string literal (hi gives "\"hi\"") and goes to page_message together
    // with the raw text.
    if (first_message) page_message(uri, wide(json(narrow(*first_message)).dump()), *first_message);
  };
  if (message_first) post_first_message();
  if (closed_) return;
  auto* loading = new ContentLoadingArgs(error_page, navigation);
  raise<ICoreWebView2ContentLoadingEventHandler>("ContentLoading", loading);
  if (closed_) return;
  if (!message_first) post_first_message();
  if (closed_) return;
  raise<ICoreWebView2HistoryChangedEventHandler>("HistoryChanged", static_cast<IUnknown*>(nullptr));
  if (closed_) return;
  auto* parsed = new DOMContentLoadedArgs(navigation);
  raise<ICoreWebView2DOMContentLoadedEventHandler>("DOMContentLoaded", parsed);
  if (closed_) return;
  // Example: status 404 commits but reports success false. An error page reports
  // HOST_NAME_NOT_RESOLVED, and any other case reports UNKNOWN.
  bool success = !error_page && status < 400;
  auto* done = new NavigationCompletedArgs(
      success, error_page ? COREWEBVIEW2_WEB_ERROR_STATUS_HOST_NAME_NOT_RESOLVED : COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN,
      navigation);
  raise<ICoreWebView2NavigationCompletedEventHandler>("NavigationCompleted", done);
  // Logged after the handlers, so a test waiting for this entry knows they have run.
  engine.record().add("event", {{"event", "NavigationCompleted"}, {"navigation", navigation}, {"success", success},
                                {"view", id}});
}

void WebView::frame_navigation(std::wstring uri, bool user_initiated) {
  if (closed_) return;
  // With "canonical_uris", the frame's URI is given in engine spelling; otherwise it is passed on
  // as given.
  if (canonical_uris()) uri = engine_uri(uri);
  UINT64 navigation_id = ++navigation_ids_;
  auto* args = new NavigationStartingArgs(uri, user_initiated, false, navigation_id);
  // Uses the NavigationStarting argument and handler types, but only handlers registered under
  // FrameNavigationStarting are called.
  raise<ICoreWebView2NavigationStartingEventHandler>("FrameNavigationStarting", args);
  json entry = {{"navigation", navigation_id}, {"uri", narrow(uri)}, {"by", "page"}, {"frame", "iframe"},
                {"user_initiated", user_initiated}, {"view", id},
                {"outcome", args->cancelled() ? "cancelled" : "committed"}};
  if (!args->cancelled()) {
    std::wstring scheme = uri_scheme(uri);
    if (scheme == L"http" || scheme == L"https") {
      // Same origin is judged against the main document's Source. It decides whether filters
      // without source kinds see the request.
      bool same_origin = uri_origin(uri) == uri_origin(source_);
      entry["load"] = request_resource(uri, same_origin ? RequestFrame::same_origin_frame
                                                        : RequestFrame::cross_origin_frame,
                                       COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT);
    }
    // Whether ICoreWebView2::ContentLoading fires for iframes is not documented.
    if (Engine::get().variant("content_loading_for_iframes", false).get<bool>()) {
      auto* loading = new ContentLoadingArgs(false, navigation_id);
      raise<ICoreWebView2ContentLoadingEventHandler>("ContentLoading", loading);
    }
  }
  Engine::get().record().add("navigation", entry);
}

void WebView::page_message(const std::wstring& source, const std::wstring& json_text, std::optional<std::wstring> text) {
  if (closed_) return;
  if (!settings_->web_message()) {
    Engine::get().record().add("message_not_delivered", {{"why", "IsWebMessageEnabled is off"}});
    return;
  }
  // The sender's Source is the document's URI, as the engine spells it.
  auto* args = new WebMessageArgs(canonical_uris() ? engine_document_uri(source) : source, json_text, std::move(text));
  raise<ICoreWebView2WebMessageReceivedEventHandler>("WebMessageReceived", args);
  Engine::get().record().add("event", {{"event", "WebMessageReceived"}, {"source", narrow(source)}, {"view", id}});
}

void WebView::new_window_request(const std::wstring& uri, bool user_initiated) {
  if (closed_) return;
  auto* args = new NewWindowArgs(canonical_uris() ? engine_document_uri(uri) : uri, user_initiated);
  raise<ICoreWebView2NewWindowRequestedEventHandler>("NewWindowRequested", args);
  // Unhandled, the runtime opens a popup window of its own (with nothing
  // of the program's: no script, no filter, no handler).
  const char* outcome = args->has_new_window() ? "program_web_view" : args->handled() ? "handled" : "runtime_popup";
  Engine::get().record().add("new_window", {{"uri", narrow(uri)}, {"user_initiated", user_initiated},
                                            {"outcome", outcome}, {"view", id}});
}

void WebView::process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
  if (closed_) return;
  auto* args = new ProcessFailedArgs(kind);
  // Logged before the handlers run, so the entry comes before anything they do.
  Engine::get().record().add("process_failed", {{"failed_kind", static_cast<int>(kind)}, {"view", id}});
  raise<ICoreWebView2ProcessFailedEventHandler>("ProcessFailed", args);
  if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) {
    // Every web view of the environment is gone, and the environment with them.
    for (WebView* view : Engine::get().web_views()) {
      if (view->environment_ == environment_ && !view->closed_) view->close("browser process exited");
    }
    environment_->browser_exited();
  } else if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED) {
    // No navigation events follow. Source stays the same, and crashed_ holds until the next
    // commit.
    crashed_ = true;
    ++document_;  // the error page replaces the document
    Engine::get().record().add("document", {{"uri", narrow(source_)}, {"document", document_}, {"error_page", true},
                                            {"crashed", true}, {"view", id}});
  }
}

void WebView::page_window_close() {
  if (closed_) return;
  bool handled = false;
  // Records whether any WindowCloseRequested handler was registered before raising; nothing is
  // closed here.
  for (auto& registration : registrations_) handled = handled || registration.event == "WindowCloseRequested";
  raise<ICoreWebView2WindowCloseRequestedEventHandler>("WindowCloseRequested", static_cast<IUnknown*>(nullptr));
  Engine::get().record().add("window_close_requested", {{"handlers", handled}, {"view", id}});
}

void WebView::close(const char* why) {
  // Idempotent: a second close, such as Close after the browser exited, logs nothing.
  if (closed_) return;
  closed_ = true;
  json left = json::array();
  // Events still registered at close are logged, which shows handlers the program never removed.
  for (auto& registration : registrations_) left.push_back(registration.event);
  // Every handler reference is dropped.
  registrations_.clear();
  Engine::get().record().add("closed", {{"why", why}, {"handlers_registered", left}, {"held", held_handlers()},
                                        {"view", id}});
}

json WebView::summary() const {
  json registered = json::array();
  for (auto& registration : registrations_) registered.push_back(registration.event);
  // visible is false when there is no controller.
  return {{"id", id},
          {"source", narrow(source_)},
          {"document", document_},
          {"closed", closed_},
          {"crashed", crashed_},
          {"devtools_open", devtools_open_},
          {"settings", settings_->snapshot()},
          {"settings_as_set", settings_->as_set()},
          {"handlers_registered", registered},
          {"visible", controller_ ? controller_->visible() : false},
          {"parent", window_number(parent_)},
          {"parent_visible", IsWindowVisible(parent_) != FALSE}};
}

// ---------------------------------------------------------------- Controller

namespace {

// The window class of each web view's child window; it is registered at most once per process.
constexpr const wchar_t* kChildClass = L"WrenfoldWebView2DoubleChild";
// Creations held by the variant "hold_controller" (UI thread).
std::vector<Controller*> held_creations;

}  // namespace

Controller::Controller(Environment* environment, HWND parent, std::wstring history_file)
    : Object("Controller"), view_(new WebView(environment, this, parent, std::move(history_file))), parent_(parent) {
  // The static initialiser runs once. A class that already exists counts as registered.
  static bool registered = [] {
    WNDCLASSEXW klass{};
    klass.cbSize = sizeof klass;
    klass.lpfnWndProc = &Controller::child_procedure;
    klass.hInstance = GetModuleHandleW(nullptr);
    klass.lpszClassName = kChildClass;
    return RegisterClassExW(&klass) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
  }();
  (void)registered;
  // Created zero-sized and visible inside the parent straight away, so the parent has its child
  // before creation completes; put_Bounds sizes it later.
  child_ = CreateWindowExW(0, kChildClass, L"web view", WS_CHILD | WS_VISIBLE, 0, 0, 0, 0, parent, nullptr,
                           GetModuleHandleW(nullptr), nullptr);
  // Links the window to this controller for child_procedure. If creation fails, child_ is null and
  // the controller has no window.
  if (child_) SetWindowLongPtrW(child_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

LRESULT CALLBACK Controller::child_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_DESTROY) {
    if (auto* controller = reinterpret_cast<Controller*>(GetWindowLongPtrW(window, GWLP_USERDATA))) {
      // Cleared first, so a later message cannot reach the controller again.
      SetWindowLongPtrW(window, GWLP_USERDATA, 0);
      controller->child_destroyed();
    }
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

void Controller::child_destroyed() {
  child_ = nullptr;
  // After creation has completed, the destroyed window is only forgotten.
  if (!creation_) return;
  // The parent is being destroyed while the web view is made: E_ABORT,
  // before DestroyWindow returns.
  parent_destroyed_ = true;
  finish_creation("inside DestroyWindow of the parent");
}

void Controller::begin_creation(CompletedHandler* handler, json options) {
  creation_ = std::make_shared<Held<CompletedHandler>>(handler, "CreateCoreWebView2ControllerCompletedHandler");
  // The described options, kept for the controller_created entry.
  creation_options_ = std::move(options);
  // Queued for release_held only with "hold_controller", the same variant create_controller reads.
  if (Engine::get().variant("hold_controller", false).get<bool>()) held_creations.push_back(this);
}

void Controller::release_held() {
  // exchange empties the list first, so the erase inside finish_creation works on the empty list
  // and no controller is finished twice.
  for (Controller* controller : std::exchange(held_creations, {})) controller->finish_creation("released by the test");
}

void Controller::finish_creation(const char* when) {
  if (!creation_) return;  // completed already (its parent went first)
  // Moving creation_ out makes any later call return at the first line; for example, the posted
  // completion after the parent's destruction already finished it.
  std::shared_ptr<Held<CompletedHandler>> held = std::move(creation_);
  std::erase(held_creations, this);
  Engine& engine = Engine::get();
  json failure = engine.variant("controller_failure", nullptr);
  HRESULT result = S_OK;
  // A destroyed parent gives E_ABORT, which takes precedence over any integer "controller_failure"
  // code.
  if (parent_destroyed_ || !IsWindow(parent_)) result = E_ABORT;
  else if (failure.is_number_integer()) result = static_cast<HRESULT>(failure.get<std::int64_t>());
  ICoreWebView2Controller* given = nullptr;
  if (SUCCEEDED(result)) {
    // Only a successful creation makes the view known to the engine. On failure the view is
    // closed, its child window destroyed, and the handler gets a null controller.
    engine.add_web_view(view_);
    given = this;
  } else {
    view_->close("creation failed");
    if (child_) DestroyWindow(std::exchange(child_, nullptr));
  }
  // Logged before the handler runs; controller_completion_returned, logged after it, shows that
  // the handler returned.
  engine.record().add("controller_created", {{"result", hresult_hex(result)},
                                             {"parent", window_number(parent_)},
                                             {"options", creation_options_},
                                             {"when", when},
                                             {"view", view_->id}});
  engine.dispatch("CreateCoreWebView2ControllerCompletedHandler", [&] { (*held)->Invoke(result, given); });
  // Drops the handler reference after its one call.
  held->reset();
  // A handler that faults inside a window procedure (DestroyWindow's
  // E_ABORT) may have its exception swallowed on 64-bit Windows, the rest
  // of the process going on: this entry is missing then.
  engine.record().add("controller_completion_returned", {{"result", hresult_hex(result)}, {"view", view_->id}});
}

bool Controller::refuse_closed(const char* method) {
  // The same rule as WebView's refuse_closed, keyed on the view's state.
  if (!view_->closed()) return fail_call(method);
  Engine::get().record().add("call_after_close", {{"method", method}, {"view", view_->id}});
  return true;
}

HRESULT Controller::get_IsVisible(BOOL* visible) {
  UI_ONLY("ICoreWebView2Controller::get_IsVisible");
  if (refuse_closed("ICoreWebView2Controller::get_IsVisible")) return closed_error();
  if (!visible) return E_POINTER;
  *visible = visible_ ? TRUE : FALSE;
  return S_OK;
}

HRESULT Controller::put_IsVisible(BOOL visible) {
  UI_ONLY("ICoreWebView2Controller::put_IsVisible");
  if (refuse_closed("ICoreWebView2Controller::put_IsVisible")) return closed_error();
  // Only stored and logged; the child window's visibility is left as it is.
  visible_ = visible != FALSE;
  Engine::get().record().add("call", {{"method", "ICoreWebView2Controller::put_IsVisible"}, {"value", visible_},
                                      {"view", view_->id}});
  return S_OK;
}

HRESULT Controller::get_Bounds(RECT* bounds) {
  UI_ONLY("ICoreWebView2Controller::get_Bounds");
  if (refuse_closed("ICoreWebView2Controller::get_Bounds")) return closed_error();
  if (!bounds) return E_POINTER;
  *bounds = bounds_;
  return S_OK;
}

HRESULT Controller::put_Bounds(RECT bounds) {
  UI_ONLY("ICoreWebView2Controller::put_Bounds");
  if (refuse_closed("ICoreWebView2Controller::put_Bounds")) return closed_error();
  bounds_ = bounds;
  if (child_) {
    // Example: bounds {10, 20, 110, 70} move the child to (10, 20) with a size of 100 by 50,
    // without requesting a repaint.
    MoveWindow(child_, bounds.left, bounds.top, bounds.right - bounds.left, bounds.bottom - bounds.top, FALSE);
  }
  Engine::get().record().add("call", {{"method", "ICoreWebView2Controller::put_Bounds"}, {"bounds", rect_json(bounds)},
                                      {"view", view_->id}});
  return S_OK;
}

HRESULT Controller::MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON reason) {
  UI_ONLY("ICoreWebView2Controller::MoveFocus");
  if (refuse_closed("ICoreWebView2Controller::MoveFocus")) return closed_error();
  Engine::get().record().add("call", {{"method", "ICoreWebView2Controller::MoveFocus"},
                                      {"reason", static_cast<int>(reason)}, {"view", view_->id}});
  return S_OK;
}

HRESULT Controller::NotifyParentWindowPositionChanged() {
  UI_ONLY("ICoreWebView2Controller::NotifyParentWindowPositionChanged");
  if (refuse_closed("ICoreWebView2Controller::NotifyParentWindowPositionChanged")) return closed_error();
  // Accepted and ignored after the usual checks.
  return S_OK;
}

HRESULT Controller::Close() {
  UI_ONLY("ICoreWebView2Controller::Close");
  // Logged even for a closed view. A second Close returns S_OK without logging call_after_close.
  Engine::get().record().add("call", {{"method", "ICoreWebView2Controller::Close"}, {"view", view_->id}});
  if (view_->closed()) return S_OK;
  // A refused Close leaves the web view open.
  if (fail_call("ICoreWebView2Controller::Close")) return closed_error();
  view_->close("Close");
  // exchange clears child_ before DestroyWindow, so the same window is never destroyed twice.
  if (child_) DestroyWindow(std::exchange(child_, nullptr));
  return S_OK;
}

HRESULT Controller::get_CoreWebView2(ICoreWebView2** view) {
  UI_ONLY("ICoreWebView2Controller::get_CoreWebView2");
  if (refuse_closed("ICoreWebView2Controller::get_CoreWebView2")) return closed_error();
  if (!view) return E_POINTER;
  *view = view_->hand_out<ICoreWebView2>();
  return S_OK;
}

HRESULT Controller::get_ParentWindow(HWND* parent) {
  UI_ONLY("ICoreWebView2Controller::get_ParentWindow");
  if (refuse_closed("ICoreWebView2Controller::get_ParentWindow")) return closed_error();
  if (!parent) return E_POINTER;
  *parent = parent_;
  return S_OK;
}

}  // namespace wrenfold::webview2_double
