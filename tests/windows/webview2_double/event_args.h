// The event arguments the double hands to the program's handlers, and the
// request and response objects of WebResourceRequested.
#pragma once

#include <optional>
#include <string>

#include "com_object.h"

namespace wrenfold::webview2_double {

// Arguments of NavigationStarting: the URI, the two initiation flags and the navigation id are
// fixed at construction, and only the cancel flag can be changed by handlers, with cancelled()
// giving its final value.
class NavigationStartingArgs final : public Object<Stub_ICoreWebView2NavigationStartingEventArgs> {
 public:
  NavigationStartingArgs(std::wstring uri, bool user_initiated, bool redirected, UINT64 navigation)
      : Object("NavigationStartingEventArgs"), uri_(std::move(uri)), user_(user_initiated), redirected_(redirected),
        navigation_(navigation) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override;
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) override;
  HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* value) override;
  HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* value) override;
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL value) override;
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* value) override;
  bool cancelled() const { return cancel_; }

 private:
  std::wstring uri_;
  bool user_;
  bool redirected_;
  UINT64 navigation_;
  // Starts false, so a navigation goes ahead unless some handler calls put_Cancel with a nonzero
  // value.
  bool cancel_ = false;
};

class ContentLoadingArgs final : public Object<Stub_ICoreWebView2ContentLoadingEventArgs> {
 public:
  ContentLoadingArgs(bool error_page, UINT64 navigation)
      : Object("ContentLoadingEventArgs"), error_page_(error_page), navigation_(navigation) {}
  HRESULT STDMETHODCALLTYPE get_IsErrorPage(BOOL* value) override;
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* value) override;

 private:
  bool error_page_;
  UINT64 navigation_;
};

class DOMContentLoadedArgs final : public Object<Stub_ICoreWebView2DOMContentLoadedEventArgs> {
 public:
  explicit DOMContentLoadedArgs(UINT64 navigation) : Object("DOMContentLoadedEventArgs"), navigation_(navigation) {}
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* value) override;

 private:
  UINT64 navigation_;
};

class SourceChangedArgs final : public Object<Stub_ICoreWebView2SourceChangedEventArgs> {
 public:
  explicit SourceChangedArgs(bool new_document) : Object("SourceChangedEventArgs"), new_document_(new_document) {}
  HRESULT STDMETHODCALLTYPE get_IsNewDocument(BOOL* value) override;

 private:
  bool new_document_;
};

// status_ is returned exactly as given, whatever success_ says; the constructor does not check the
// two against each other.
class NavigationCompletedArgs final : public Object<Stub_ICoreWebView2NavigationCompletedEventArgs> {
 public:
  NavigationCompletedArgs(bool success, COREWEBVIEW2_WEB_ERROR_STATUS status, UINT64 navigation)
      : Object("NavigationCompletedEventArgs"), success_(success), status_(status), navigation_(navigation) {}
  HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* value) override;
  HRESULT STDMETHODCALLTYPE get_WebErrorStatus(COREWEBVIEW2_WEB_ERROR_STATUS* value) override;
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* value) override;

 private:
  bool success_;
  COREWEBVIEW2_WEB_ERROR_STATUS status_;
  UINT64 navigation_;
};

class WebMessageArgs final : public Object<Stub_ICoreWebView2WebMessageReceivedEventArgs> {
 public:
  // `json` is the message as JSON text; `text` the string when the page
  // posted a string.
  WebMessageArgs(std::wstring source, std::wstring json, std::optional<std::wstring> text)
      : Object("WebMessageReceivedEventArgs"), source_(std::move(source)), json_(std::move(json)),
        text_(std::move(text)) {}
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) override;
  HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* json) override;
  HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* text) override;

 private:
  std::wstring source_;
  std::wstring json_;
  // Empty when the page posted something other than a string; TryGetWebMessageAsString then fails
  // with E_INVALIDARG.
  std::optional<std::wstring> text_;
};

// Keeps what the handler chose for a new-window request: the window given to put_NewWindow is kept
// in new_window_, and handled() and has_new_window() expose the choice.
class NewWindowArgs final : public Object<Stub_ICoreWebView2NewWindowRequestedEventArgs> {
 public:
  NewWindowArgs(std::wstring uri, bool user_initiated)
      : Object("NewWindowRequestedEventArgs"), uri_(std::move(uri)), user_(user_initiated) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override;
  HRESULT STDMETHODCALLTYPE put_NewWindow(ICoreWebView2* window) override;
  HRESULT STDMETHODCALLTYPE get_NewWindow(ICoreWebView2** window) override;
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL value) override;
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* value) override;
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) override;
  bool handled() const { return handled_; }
  bool has_new_window() const { return static_cast<bool>(new_window_); }

 private:
  std::wstring uri_;
  bool user_;
  bool handled_ = false;
  Held<ICoreWebView2> new_window_;
};

class ProcessFailedArgs final : public Object<Stub_ICoreWebView2ProcessFailedEventArgs> {
 public:
  explicit ProcessFailedArgs(COREWEBVIEW2_PROCESS_FAILED_KIND kind) : Object("ProcessFailedEventArgs"), kind_(kind) {}
  HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* kind) override;

 private:
  COREWEBVIEW2_PROCESS_FAILED_KIND kind_;
};

// The request part of WebResourceRequested: only the URI varies, and the method is always GET.
class WebResourceRequest final : public Object<Stub_ICoreWebView2WebResourceRequest> {
 public:
  explicit WebResourceRequest(std::wstring uri) : Object("WebResourceRequest"), uri_(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override;
  HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* method) override;

 private:
  std::wstring uri_;
};

// A response object that the program hands back through put_Response; it holds the program's
// content stream until drop_content and gives the page's view of the response through describe.
class WebResourceResponse final : public Object<Stub_ICoreWebView2WebResourceResponse> {
 public:
  WebResourceResponse(IStream* content, int status, std::wstring reason, std::wstring headers)
      : Object("WebResourceResponse"), content_(content, "response stream"), status_(status),
        reason_(std::move(reason)), headers_(std::move(headers)) {}
  HRESULT STDMETHODCALLTYPE get_StatusCode(int* status) override;
  HRESULT STDMETHODCALLTYPE get_ReasonPhrase(LPWSTR* reason) override;
  HRESULT STDMETHODCALLTYPE get_Content(IStream** content) override;
  // What the page would get: status, reason, headers and the body read
  // from the stream to its end.
  nlohmann::json describe();
  // Once read, the program's stream is released.
  void drop_content() {
    // The body has to be read before the stream is released; after reset(), describe() can only
    // return the cached copy.
    describe();
    content_.reset();
  }

 private:
  // Null when the program gave no stream, and after drop_content; describe() then relies on body_.
  Held<IStream> content_;
  int status_;
  std::wstring reason_;
  std::wstring headers_;
  // Set by the first describe() and never cleared, so the stream is read only once.
  std::optional<std::string> body_;
};

// Arguments of WebResourceRequested; the program answers through put_Response, which stores both a
// pointer typed as the double's own response class and a held interface reference.
class WebResourceRequestedArgs final : public Object<Stub_ICoreWebView2WebResourceRequestedEventArgs2> {
 public:
  WebResourceRequestedArgs(std::wstring uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context)
      : Object("WebResourceRequestedEventArgs"), request_(new WebResourceRequest(std::move(uri))), context_(context) {}
  HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) override;
  HRESULT STDMETHODCALLTYPE get_Response(ICoreWebView2WebResourceResponse** response) override;
  HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) override;
  HRESULT STDMETHODCALLTYPE get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT* context) override;
  // Every request of the double's pages comes from a document.
  HRESULT STDMETHODCALLTYPE get_RequestedSourceKind(COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS* kind) override;
  // The response set by the program (one of the double's), or nullptr.
  WebResourceResponse* response() const { return response_; }
  // The request is answered: the response is released.
  void drop_response() {
    // The content is dropped first, while held_response_ still holds the response, so the body is
    // captured before this reference goes.
    if (response_) response_->drop_content();
    held_response_.reset();
  }

 private:
  // Made in the constructor for the requested URI and passed out through get_Request.
  WebResourceRequest* request_;
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT context_;
  // Set by put_Response together with held_response_, typed as the double's class so that
  // describe() and drop_content() can be reached; nullptr when no response is set.
  WebResourceResponse* response_ = nullptr;
  Held<ICoreWebView2WebResourceResponse> held_response_;
};

}  // namespace wrenfold::webview2_double
