// The environment, controller, web view and settings of the double, and
// the page model behind them: a current document (its URI and a number
// that grows with every new document), the navigation sequence of the
// documented order, the resource filters, web messages both ways.
#pragma once

#include <map>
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

// The environment answers up to ICoreWebView2Environment10 (controller
// options); the web view and the rest are those of the first SDK.
class Environment final : public Object<Stub_ICoreWebView2Environment10> {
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

 private:
  HRESULT create_controller(HWND parent, ControllerOptions* options,
                            ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler);
  std::wstring user_data_folder_;
  std::map<INT64, Held<IUnknown>> version_handlers_;
};

class Settings final : public Object<Stub_ICoreWebView2Settings> {
 public:
  Settings() : Object("Settings") {}
#define WRENFOLD_DOUBLE_SETTING(Name, field)                                  \
  HRESULT STDMETHODCALLTYPE get_##Name(BOOL* value) override { return get(#Name, field, value); } \
  HRESULT STDMETHODCALLTYPE put_##Name(BOOL value) override { return put(#Name, field, value); }
  WRENFOLD_DOUBLE_SETTING(IsScriptEnabled, script_)
  WRENFOLD_DOUBLE_SETTING(IsWebMessageEnabled, web_message_)
  WRENFOLD_DOUBLE_SETTING(AreDefaultScriptDialogsEnabled, dialogs_)
  WRENFOLD_DOUBLE_SETTING(IsStatusBarEnabled, status_bar_)
  WRENFOLD_DOUBLE_SETTING(AreDevToolsEnabled, devtools_)
  WRENFOLD_DOUBLE_SETTING(AreDefaultContextMenusEnabled, context_menus_)
  WRENFOLD_DOUBLE_SETTING(AreHostObjectsAllowed, host_objects_)
  WRENFOLD_DOUBLE_SETTING(IsZoomControlEnabled, zoom_)
  WRENFOLD_DOUBLE_SETTING(IsBuiltInErrorPageEnabled, error_page_)
#undef WRENFOLD_DOUBLE_SETTING
  nlohmann::json snapshot() const;
  bool devtools() const { return devtools_; }
  bool web_message() const { return web_message_; }
  // The web view's state, for refusing calls after it closed.
  WebView* view = nullptr;

 private:
  HRESULT get(const char* name, bool field, BOOL* value);
  HRESULT put(const char* name, bool& field, BOOL value);
  // The documented defaults: all on.
  bool script_ = true, web_message_ = true, dialogs_ = true, status_bar_ = true, devtools_ = true,
       context_menus_ = true, host_objects_ = true, zoom_ = true, error_page_ = true;
};

// Where a request comes from, for the deprecated filter (main frame and
// iframes of the main frame's origin only).
enum class RequestFrame { main, same_origin_frame, cross_origin_frame };

class WebView final : public Object<Stub_ICoreWebView2> {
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

  // What the control channel asks the page to do (UI thread, from the queue).
  struct PageNavigation {
    std::wstring uri;
    bool user_initiated = false;
    bool by_program = false;    // Navigate/Reload
    bool reload = false;
    std::wstring redirect_to;   // a server redirect after the first start
  };
  void start_navigation(PageNavigation navigation);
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
  void commit(const std::wstring& uri, UINT64 navigation, bool reload, int status, bool error_page);

  struct Registration {
    std::string event;
    INT64 token;
    Held<IUnknown> handler;
  };
  struct Filter {
    std::wstring pattern;
    COREWEBVIEW2_WEB_RESOURCE_CONTEXT context;
  };

  Environment* environment_;
  Controller* controller_;
  HWND parent_;
  std::wstring history_file_;
  Settings* settings_;
  std::vector<Registration> registrations_;
  std::vector<Filter> filters_;
  std::vector<std::wstring> scripts_;
  std::wstring source_;
  std::uint64_t document_ = 0;     // the current document's number
  UINT64 navigation_ids_ = 0;
  INT64 tokens_ = 0;
  bool closed_ = false;
  bool crashed_ = false;
  bool devtools_open_ = false;
};

class Controller final : public Object<Stub_ICoreWebView2Controller> {
 public:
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

 private:
  bool refuse_closed(const char* method);
  WebView* view_;
  HWND parent_;
  HWND child_ = nullptr;  // the web view's window inside the parent
  bool visible_ = true;
  RECT bounds_{};
};

}  // namespace wrenfold::webview2_double
