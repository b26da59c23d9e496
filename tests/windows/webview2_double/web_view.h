// The environment, controller, web view and settings of the double, and
// the page model behind them: a current document (its URI and a number
// that grows with every new document), the navigation sequence of the
// documented order, the resource filters, web messages both ways.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "com_object.h"

namespace wrenfold::webview2_double {

class Controller;
class WebView;

// A profile's options for one controller (ICoreWebView2Environment10).
class ControllerOptions final : public Object<Stub_ICoreWebView2ControllerOptions> {
 public:
  ControllerOptions() : Object("ControllerOptions") {}
  HRESULT STDMETHODCALLTYPE get_ProfileName(LPWSTR* value) override;
  HRESULT STDMETHODCALLTYPE put_ProfileName(LPCWSTR value) override;
  HRESULT STDMETHODCALLTYPE get_IsInPrivateModeEnabled(BOOL* value) override;
  HRESULT STDMETHODCALLTYPE put_IsInPrivateModeEnabled(BOOL value) override;
  nlohmann::json describe() const;
  bool in_private() const { return in_private_; }

 private:
  std::wstring profile_;
  bool in_private_ = false;
};

// Each object answers the interfaces of its kind up to the newest of the
// SDK's header (a runtime of that version): the environment up to
// ICoreWebView2Environment15, the web view ICoreWebView2_28, the
// controller ICoreWebView2Controller4, the settings ICoreWebView2Settings9.
// What the double implements of the later ones: controller options and
// InPrivate (Environment10), the web view's environment and
// DOMContentLoaded (ICoreWebView2_2), resource filters with request
// source kinds (ICoreWebView2_22); every other method of them records the
// call and returns E_NOTIMPL.
class Environment final : public Object<Stub_ICoreWebView2Environment15> {
 public:
  explicit Environment(std::wstring user_data_folder)
      : Object("Environment"), user_data_folder_(std::move(user_data_folder)) {}
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override;
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2ControllerOptions(ICoreWebView2ControllerOptions** options) override;
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2ControllerWithOptions(
      HWND parent, ICoreWebView2ControllerOptions* options,
      ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override;
  HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                                                      ICoreWebView2WebResourceResponse** response) override;
  HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR* version) override;
  HRESULT STDMETHODCALLTYPE add_NewBrowserVersionAvailable(
      ICoreWebView2NewBrowserVersionAvailableEventHandler* handler, EventRegistrationToken* token) override;
  HRESULT STDMETHODCALLTYPE remove_NewBrowserVersionAvailable(EventRegistrationToken token) override;

  // Its browser process has exited: like the web views it made, the
  // environment is of no more use, and every call fails (the program makes
  // a new environment).
  void browser_exited() { exited_ = true; }

 private:
  // True (and the call recorded) when `method` must fail: after the browser
  // process exited, or by the variant "fail_calls".
  bool refuse_exited(const char* method);
  HRESULT create_controller(HWND parent, ControllerOptions* options,
                            ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler);
  std::wstring user_data_folder_;
  std::map<INT64, Held<IUnknown>> version_handlers_;
  bool exited_ = false;
};

// The settings as the program sets and reads them, and the values in force
// for the current document. The interface's description: a change made
// after a navigation's NavigationStarting applies from the next top-level
// navigation on (IsWebMessageEnabled: "used when loading a new HTML
// document"). So a top-level navigation takes the values set when its
// NavigationStarting is raised (a change inside that handler counts as
// later), and they come into force when its document commits. Whether a
// runtime reads some setting at once all the same (AreDevToolsEnabled is
// the browser's own UI, not the document's) is not documented: the variant
// "settings_at_once" (a list of setting names) makes those apply when set.
class Settings final : public Object<Stub_ICoreWebView2Settings9> {
 public:
  struct Values {
    bool script = true, web_message = true, dialogs = true, status_bar = true, devtools = true,
         context_menus = true, host_objects = true, zoom = true, error_page = true;
  };

  Settings() : Object("Settings") {}
#define WRENFOLD_DOUBLE_SETTING(Name, field)                                                                     \
  HRESULT STDMETHODCALLTYPE get_##Name(BOOL* value) override { return get(#Name, set_.field, value); }           \
  HRESULT STDMETHODCALLTYPE put_##Name(BOOL value) override { return put(#Name, set_.field, applied_.field, value); }
  WRENFOLD_DOUBLE_SETTING(IsScriptEnabled, script)
  WRENFOLD_DOUBLE_SETTING(IsWebMessageEnabled, web_message)
  WRENFOLD_DOUBLE_SETTING(AreDefaultScriptDialogsEnabled, dialogs)
  WRENFOLD_DOUBLE_SETTING(IsStatusBarEnabled, status_bar)
  WRENFOLD_DOUBLE_SETTING(AreDevToolsEnabled, devtools)
  WRENFOLD_DOUBLE_SETTING(AreDefaultContextMenusEnabled, context_menus)
  WRENFOLD_DOUBLE_SETTING(AreHostObjectsAllowed, host_objects)
  WRENFOLD_DOUBLE_SETTING(IsZoomControlEnabled, zoom)
  WRENFOLD_DOUBLE_SETTING(IsBuiltInErrorPageEnabled, error_page)
#undef WRENFOLD_DOUBLE_SETTING
  // The values in force for the current document.
  nlohmann::json snapshot() const { return describe(applied_); }
  // The values as the program set them (they reach the next document).
  nlohmann::json as_set() const { return describe(set_); }
  const Values& set_values() const { return set_; }
  // A new top-level document commits with the values its navigation took.
  void apply(const Values& values) { applied_ = values; }
  bool devtools() const { return applied_.devtools; }
  bool devtools_as_set() const { return set_.devtools; }
  bool web_message() const { return applied_.web_message; }
  // The web view's state, for refusing calls after it closed.
  WebView* view = nullptr;

 private:
  static nlohmann::json describe(const Values& values);
  HRESULT get(const char* name, bool field, BOOL* value);
  HRESULT put(const char* name, bool& field, bool& applied, BOOL value);
  // The documented defaults: all on.
  Values set_;
  Values applied_;
};

// Where a request comes from, for the deprecated filter (main frame and
// iframes of the main frame's origin only).
enum class RequestFrame { main, same_origin_frame, cross_origin_frame };

class WebView final : public Object<Stub_ICoreWebView2_28> {
 public:
  // `history_file`: where a profile on disk keeps the top-level URLs it
  // visits (empty: an InPrivate profile, kept in memory).
  WebView(Environment* environment, Controller* controller, HWND parent, std::wstring history_file);

  // ICoreWebView2
  HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) override;
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) override;
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override;
  HRESULT STDMETHODCALLTYPE NavigateToString(LPCWSTR html) override;
  HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) override;
  HRESULT STDMETHODCALLTYPE RemoveScriptToExecuteOnDocumentCreated(LPCWSTR id) override;
  HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR script, ICoreWebView2ExecuteScriptCompletedHandler* handler) override;
  HRESULT STDMETHODCALLTYPE Reload() override;
  HRESULT STDMETHODCALLTYPE Stop() override;
  HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) override;
  HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR text) override;
  HRESULT STDMETHODCALLTYPE get_BrowserProcessId(UINT32* id) override;
  HRESULT STDMETHODCALLTYPE get_CanGoBack(BOOL* value) override;
  HRESULT STDMETHODCALLTYPE get_CanGoForward(BOOL* value) override;
  HRESULT STDMETHODCALLTYPE get_DocumentTitle(LPWSTR* title) override;
  HRESULT STDMETHODCALLTYPE OpenDevToolsWindow() override;
  HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(LPCWSTR uri,
                                                          COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override;
  HRESULT STDMETHODCALLTYPE RemoveWebResourceRequestedFilter(LPCWSTR uri,
                                                             COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override;
  // ICoreWebView2_2
  HRESULT STDMETHODCALLTYPE get_Environment(ICoreWebView2Environment** environment) override;
  // ICoreWebView2_22: a filter with DOCUMENT among its source kinds sees
  // the requests of every frame, cross-origin iframes included.
  HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilterWithRequestSourceKinds(
      LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context, COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS kinds) override;
  HRESULT STDMETHODCALLTYPE RemoveWebResourceRequestedFilterWithRequestSourceKinds(
      LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context, COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS kinds) override;

#define WRENFOLD_DOUBLE_EVENT(Name, Handler)                                                              \
  HRESULT STDMETHODCALLTYPE add_##Name(Handler* handler, EventRegistrationToken* token) override {        \
    return add_handler(#Name, handler, token);                                                           \
  }                                                                                                       \
  HRESULT STDMETHODCALLTYPE remove_##Name(EventRegistrationToken token) override {                        \
    return remove_handler(#Name, token);                                                                 \
  }
  WRENFOLD_DOUBLE_EVENT(NavigationStarting, ICoreWebView2NavigationStartingEventHandler)
  WRENFOLD_DOUBLE_EVENT(ContentLoading, ICoreWebView2ContentLoadingEventHandler)
  WRENFOLD_DOUBLE_EVENT(SourceChanged, ICoreWebView2SourceChangedEventHandler)
  WRENFOLD_DOUBLE_EVENT(HistoryChanged, ICoreWebView2HistoryChangedEventHandler)
  WRENFOLD_DOUBLE_EVENT(NavigationCompleted, ICoreWebView2NavigationCompletedEventHandler)
  WRENFOLD_DOUBLE_EVENT(FrameNavigationStarting, ICoreWebView2NavigationStartingEventHandler)
  WRENFOLD_DOUBLE_EVENT(FrameNavigationCompleted, ICoreWebView2NavigationCompletedEventHandler)
  WRENFOLD_DOUBLE_EVENT(ScriptDialogOpening, ICoreWebView2ScriptDialogOpeningEventHandler)
  WRENFOLD_DOUBLE_EVENT(PermissionRequested, ICoreWebView2PermissionRequestedEventHandler)
  WRENFOLD_DOUBLE_EVENT(ProcessFailed, ICoreWebView2ProcessFailedEventHandler)
  WRENFOLD_DOUBLE_EVENT(WebMessageReceived, ICoreWebView2WebMessageReceivedEventHandler)
  WRENFOLD_DOUBLE_EVENT(NewWindowRequested, ICoreWebView2NewWindowRequestedEventHandler)
  WRENFOLD_DOUBLE_EVENT(DocumentTitleChanged, ICoreWebView2DocumentTitleChangedEventHandler)
  WRENFOLD_DOUBLE_EVENT(ContainsFullScreenElementChanged, ICoreWebView2ContainsFullScreenElementChangedEventHandler)
  WRENFOLD_DOUBLE_EVENT(WebResourceRequested, ICoreWebView2WebResourceRequestedEventHandler)
  WRENFOLD_DOUBLE_EVENT(WindowCloseRequested, ICoreWebView2WindowCloseRequestedEventHandler)
  WRENFOLD_DOUBLE_EVENT(DOMContentLoaded, ICoreWebView2DOMContentLoadedEventHandler)

  // What the control channel asks the page to do (UI thread, from the queue).
  struct PageNavigation {
    std::wstring uri;
    bool user_initiated = false;
    bool by_program = false;    // Navigate/Reload
    bool reload = false;
    std::wstring redirect_to;   // a server redirect after the first start
    // A string web message the new document posts as soon as it runs:
    // after ContentLoading, or before it with the variant
    // "message_before_content_loading" (their order is not documented).
    std::optional<std::wstring> first_message;
    // The scripts in place (their AddScriptToExecuteOnDocumentCreated
    // completed) when the program asked for it; a script whose completion
    // had not run by then is not in its document. Unset: those in place
    // when the navigation starts (the page's own).
    std::optional<std::size_t> scripts;
  };
  void start_navigation(PageNavigation navigation);
  // Starts the Navigate calls held by the variant "hold_navigate".
  void release_navigations();
  // A same-document navigation of the top document (a fragment,
  // history.pushState): no NavigationStarting, no new navigation id, no
  // ContentLoading; SourceChanged (IsNewDocument FALSE) when the URI
  // changes, then HistoryChanged.
  void same_document_navigation(const std::wstring& uri);
  // A navigation inside an iframe of the page.
  void frame_navigation(std::wstring uri, bool user_initiated);
  // A request of the page (or of one of its frames) for `uri`.
  nlohmann::json request_resource(const std::wstring& uri, RequestFrame frame, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context);
  // window.chrome.webview.postMessage from the top document (json text;
  // the string when it is one) as document `source`.
  void page_message(const std::wstring& source, const std::wstring& json, std::optional<std::wstring> text);
  void new_window_request(const std::wstring& uri, bool user_initiated);
  void process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND kind);
  void page_window_close();
  void user_opens_devtools();

  // Close (from the controller, or the browser process's end).
  void close(const char* why);
  bool closed() const { return closed_; }
  HWND parent() const { return parent_; }
  Controller* controller() const { return controller_; }
  nlohmann::json summary() const;

 private:
  template <class Handler>
  HRESULT add_handler(const char* event, Handler* handler, EventRegistrationToken* token);
  HRESULT remove_handler(const char* event, EventRegistrationToken token);
  // Calls every handler of `event` with (this, args), one dispatch each.
  template <class Handler, class Args>
  void raise(const char* event, Args* args);
  bool refuse_closed(const char* method);
  // Runs a Navigate call not yet started. With the variant
  // "navigate_supersedes_navigate" the latest, and the older ones are
  // superseded by it (as the engine does with a navigation that has not
  // started); without it the oldest, the next ones later in turn.
  void start_pending();
  // A navigation starts while Navigate calls wait to start: they are
  // superseded. Whether the engine raises their NavigationStarting is not
  // documented; the variant "superseded_navigation" chooses:
  // "never_starts" (default): no event at all for them;
  // "cancelled": NavigationStarting for each, and after the next
  // navigation's NavigationStarting a NavigationCompleted (IsSuccess FALSE,
  // OPERATION_CANCELED), the order of overlapping navigations.
  void supersede_pending();
  // Raises the NavigationCompleted owed to superseded navigations.
  void complete_superseded();
  void commit(const std::wstring& uri, UINT64 navigation, bool reload, int status, bool error_page,
              const std::optional<std::wstring>& first_message, const Settings::Values& settings);

  struct Registration {
    std::string event;
    INT64 token;
    Held<IUnknown> handler;
  };
  struct Filter {
    std::wstring pattern;
    COREWEBVIEW2_WEB_RESOURCE_CONTEXT context;
    // The deprecated filter: the main frame and same-origin iframes only;
    // with source kinds: DOCUMENT among them, every frame.
    std::optional<COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS> kinds;
  };

  Environment* environment_;
  Controller* controller_;
  HWND parent_;
  std::wstring history_file_;
  Settings* settings_;
  std::vector<Registration> registrations_;
  std::vector<Filter> filters_;
  std::vector<std::wstring> scripts_;
  std::size_t document_scripts_ = 0;  // the scripts the current document runs
  std::wstring source_;
  std::uint64_t document_ = 0;     // the current document's number
  std::vector<PageNavigation> pending_;     // Navigate calls not yet started, oldest first
  std::vector<UINT64> owed_cancellations_;  // superseded after their NavigationStarting
  UINT64 navigation_ids_ = 0;
  INT64 tokens_ = 0;
  bool closed_ = false;
  bool crashed_ = false;
  bool devtools_open_ = false;
};

// Its creation completes later, from the loop (or, with the variant
// "hold_controller", when the test's "release_controllers" command says
// so). The documented exception: when the parent window is destroyed by
// DestroyWindow before creation finished, the completion handler gets
// E_ABORT before DestroyWindow returns. The double sees that as the
// destruction of its own window inside the parent.
class Controller final : public Object<Stub_ICoreWebView2Controller4> {
 public:
  using CompletedHandler = ICoreWebView2CreateCoreWebView2ControllerCompletedHandler;
  Controller(Environment* environment, HWND parent, std::wstring history_file);
  HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* visible) override;
  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) override;
  HRESULT STDMETHODCALLTYPE get_Bounds(RECT* bounds) override;
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) override;
  HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON reason) override;
  HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override;
  HRESULT STDMETHODCALLTYPE Close() override;
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** view) override;
  HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND* parent) override;

  WebView* web_view() const { return view_; }
  bool visible() const { return visible_; }

  // Creation under way: `handler` is called by finish_creation.
  void begin_creation(CompletedHandler* handler, nlohmann::json options);
  // Runs the completion handler now (once): success, the variant
  // "controller_failure", or E_ABORT when the parent has gone. `when`
  // goes into the record.
  void finish_creation(const char* when);
  // Completes every creation the variant "hold_controller" holds.
  static void release_held();

 private:
  static LRESULT CALLBACK child_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  // The web view's window is being destroyed (Close, or its parent's
  // DestroyWindow).
  void child_destroyed();
  bool refuse_closed(const char* method);
  WebView* view_;
  HWND parent_;
  HWND child_ = nullptr;  // the web view's window inside the parent
  std::shared_ptr<Held<CompletedHandler>> creation_;  // until the completion ran
  nlohmann::json creation_options_;
  bool parent_destroyed_ = false;
  bool visible_ = true;
  RECT bounds_{};
};

}  // namespace wrenfold::webview2_double
