/*
 * Implements the getters and setters of the event-argument, request and response objects that the
 * double hands to the program's handlers. Each COM method first passes the UI_ONLY check. A call
 * from another thread therefore returns RPC_E_WRONG_THREAD after Engine::on_ui_thread has seen it.
 * Otherwise the method copies a field into the caller's out pointer through put_bool or put_text,
 * and a null out pointer gives E_POINTER. Setters only store what the program chose, which the
 * header's accessors such as cancelled(), handled() and response() then expose.
 * WebResourceResponse::describe drains the program's stream once and keeps the body.
 */
#include "event_args.h"

namespace wrenfold::webview2_double {

using nlohmann::json;

// Returns straight out of the enclosing method, so it must come first and works only in methods
// returning HRESULT; the method name is what on_ui_thread receives for its record.
#define UI_ONLY(method)                                       \
  if (!Engine::get().on_ui_thread(method)) return RPC_E_WRONG_THREAD

namespace {

// Stores the COM values TRUE and FALSE rather than the raw C++ bool.
HRESULT put_bool(BOOL* out, bool value) {
  if (!out) return E_POINTER;
  *out = value ? TRUE : FALSE;
  return S_OK;
}

// Gives the caller a string made by co_string; a null result from co_string is reported as
// E_OUTOFMEMORY, with *out left null.
HRESULT put_text(LPWSTR* out, const std::wstring& text) {
  if (!out) return E_POINTER;
  *out = co_string(text);
  return *out ? S_OK : E_OUTOFMEMORY;
}

}  // namespace

HRESULT NavigationStartingArgs::get_Uri(LPWSTR* uri) {
  UI_ONLY("ICoreWebView2NavigationStartingEventArgs::get_Uri");
  return put_text(uri, uri_);
}
HRESULT NavigationStartingArgs::get_IsUserInitiated(BOOL* value) {
  UI_ONLY("ICoreWebView2NavigationStartingEventArgs::get_IsUserInitiated");
  return put_bool(value, user_);
}
HRESULT NavigationStartingArgs::get_IsRedirected(BOOL* value) {
  UI_ONLY("ICoreWebView2NavigationStartingEventArgs::get_IsRedirected");
  return put_bool(value, redirected_);
}
HRESULT NavigationStartingArgs::get_Cancel(BOOL* value) {
  UI_ONLY("ICoreWebView2NavigationStartingEventArgs::get_Cancel");
  return put_bool(value, cancel_);
}
// Any nonzero BOOL counts as true, so a handler passing 2 still cancels; a later put_Cancel
// overrides an earlier one.
HRESULT NavigationStartingArgs::put_Cancel(BOOL value) {
  UI_ONLY("ICoreWebView2NavigationStartingEventArgs::put_Cancel");
  cancel_ = value != FALSE;
  return S_OK;
}
HRESULT NavigationStartingArgs::get_NavigationId(UINT64* value) {
  UI_ONLY("ICoreWebView2NavigationStartingEventArgs::get_NavigationId");
  if (!value) return E_POINTER;
  *value = navigation_;
  return S_OK;
}

HRESULT ContentLoadingArgs::get_IsErrorPage(BOOL* value) {
  UI_ONLY("ICoreWebView2ContentLoadingEventArgs::get_IsErrorPage");
  return put_bool(value, error_page_);
}
HRESULT ContentLoadingArgs::get_NavigationId(UINT64* value) {
  UI_ONLY("ICoreWebView2ContentLoadingEventArgs::get_NavigationId");
  if (!value) return E_POINTER;
  *value = navigation_;
  return S_OK;
}

HRESULT DOMContentLoadedArgs::get_NavigationId(UINT64* value) {
  UI_ONLY("ICoreWebView2DOMContentLoadedEventArgs::get_NavigationId");
  if (!value) return E_POINTER;
  *value = navigation_;
  return S_OK;
}

HRESULT SourceChangedArgs::get_IsNewDocument(BOOL* value) {
  UI_ONLY("ICoreWebView2SourceChangedEventArgs::get_IsNewDocument");
  return put_bool(value, new_document_);
}

HRESULT NavigationCompletedArgs::get_IsSuccess(BOOL* value) {
  UI_ONLY("ICoreWebView2NavigationCompletedEventArgs::get_IsSuccess");
  return put_bool(value, success_);
}
HRESULT NavigationCompletedArgs::get_WebErrorStatus(COREWEBVIEW2_WEB_ERROR_STATUS* value) {
  UI_ONLY("ICoreWebView2NavigationCompletedEventArgs::get_WebErrorStatus");
  if (!value) return E_POINTER;
  *value = status_;
  return S_OK;
}
HRESULT NavigationCompletedArgs::get_NavigationId(UINT64* value) {
  UI_ONLY("ICoreWebView2NavigationCompletedEventArgs::get_NavigationId");
  if (!value) return E_POINTER;
  *value = navigation_;
  return S_OK;
}

HRESULT WebMessageArgs::get_Source(LPWSTR* source) {
  UI_ONLY("ICoreWebView2WebMessageReceivedEventArgs::get_Source");
  return put_text(source, source_);
}
HRESULT WebMessageArgs::get_WebMessageAsJson(LPWSTR* json_text) {
  UI_ONLY("ICoreWebView2WebMessageReceivedEventArgs::get_WebMessageAsJson");
  return put_text(json_text, json_);
}
HRESULT WebMessageArgs::TryGetWebMessageAsString(LPWSTR* text) {
  UI_ONLY("ICoreWebView2WebMessageReceivedEventArgs::TryGetWebMessageAsString");
  if (!text) return E_POINTER;
  // A message posted as something other than a string has no text_, so the caller gets a null
  // pointer together with E_INVALIDARG instead of an unset out value.
  if (!text_) {
    *text = nullptr;
    return E_INVALIDARG;  // the page posted no string
  }
  return put_text(text, *text_);
}

HRESULT NewWindowArgs::get_Uri(LPWSTR* uri) {
  UI_ONLY("ICoreWebView2NewWindowRequestedEventArgs::get_Uri");
  return put_text(uri, uri_);
}
// Replaces any window stored by an earlier put_NewWindow.
HRESULT NewWindowArgs::put_NewWindow(ICoreWebView2* window) {
  UI_ONLY("ICoreWebView2NewWindowRequestedEventArgs::put_NewWindow");
  new_window_ = Held<ICoreWebView2>(window, "new window");
  return S_OK;
}
HRESULT NewWindowArgs::get_NewWindow(ICoreWebView2** window) {
  UI_ONLY("ICoreWebView2NewWindowRequestedEventArgs::get_NewWindow");
  if (!window) return E_POINTER;
  *window = new_window_.get();
  if (*window) (*window)->AddRef();
  return S_OK;
}
HRESULT NewWindowArgs::put_Handled(BOOL value) {
  UI_ONLY("ICoreWebView2NewWindowRequestedEventArgs::put_Handled");
  handled_ = value != FALSE;
  return S_OK;
}
HRESULT NewWindowArgs::get_Handled(BOOL* value) {
  UI_ONLY("ICoreWebView2NewWindowRequestedEventArgs::get_Handled");
  return put_bool(value, handled_);
}
HRESULT NewWindowArgs::get_IsUserInitiated(BOOL* value) {
  UI_ONLY("ICoreWebView2NewWindowRequestedEventArgs::get_IsUserInitiated");
  return put_bool(value, user_);
}

HRESULT ProcessFailedArgs::get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* kind) {
  UI_ONLY("ICoreWebView2ProcessFailedEventArgs::get_ProcessFailedKind");
  if (!kind) return E_POINTER;
  *kind = kind_;
  return S_OK;
}

HRESULT WebResourceRequest::get_Uri(LPWSTR* uri) {
  UI_ONLY("ICoreWebView2WebResourceRequest::get_Uri");
  return put_text(uri, uri_);
}
HRESULT WebResourceRequest::get_Method(LPWSTR* method) {
  UI_ONLY("ICoreWebView2WebResourceRequest::get_Method");
  // The method is always reported as GET, whatever the request was.
  return put_text(method, L"GET");
}

HRESULT WebResourceResponse::get_StatusCode(int* status) {
  UI_ONLY("ICoreWebView2WebResourceResponse::get_StatusCode");
  if (!status) return E_POINTER;
  *status = status_;
  return S_OK;
}
HRESULT WebResourceResponse::get_ReasonPhrase(LPWSTR* reason) {
  UI_ONLY("ICoreWebView2WebResourceResponse::get_ReasonPhrase");
  return put_text(reason, reason_);
}
HRESULT WebResourceResponse::get_Content(IStream** content) {
  UI_ONLY("ICoreWebView2WebResourceResponse::get_Content");
  if (!content) return E_POINTER;
  *content = content_.get();
  if (*content) (*content)->AddRef();
  return S_OK;
}

// Reads the body at most once: body_ caches it, so calls made after drop_content has released the
// stream still return the same body. The stream is read in 4096-byte chunks until a read fails or
// yields nothing. For example, a 10000-byte stream gives 4096, 4096 and 1808 bytes, and then a
// read of 0 ends the loop. Bytes from a failing read are kept, and a response without a stream has
// an empty body.
json WebResourceResponse::describe() {
  if (!body_) {
    std::string body;
    if (IStream* stream = content_.get()) {
      char chunk[4096];
      for (;;) {
        ULONG got = 0;
        HRESULT read = stream->Read(chunk, sizeof chunk, &got);
        body.append(chunk, got);
        if (FAILED(read) || got == 0) break;
      }
    }
    body_ = std::move(body);
  }
  return {{"status", status_}, {"reason", narrow(reason_)}, {"headers", narrow(headers_)}, {"body", *body_}};
}

HRESULT WebResourceRequestedArgs::get_Request(ICoreWebView2WebResourceRequest** request) {
  UI_ONLY("ICoreWebView2WebResourceRequestedEventArgs::get_Request");
  if (!request) return E_POINTER;
  *request = request_->hand_out<ICoreWebView2WebResourceRequest>();
  return S_OK;
}
HRESULT WebResourceRequestedArgs::get_Response(ICoreWebView2WebResourceResponse** response) {
  UI_ONLY("ICoreWebView2WebResourceRequestedEventArgs::get_Response");
  if (!response) return E_POINTER;
  *response = held_response_.get();
  if (*response) (*response)->AddRef();
  return S_OK;
}
HRESULT WebResourceRequestedArgs::put_Response(ICoreWebView2WebResourceResponse* response) {
  UI_ONLY("ICoreWebView2WebResourceRequestedEventArgs::put_Response");
  // Only responses made by this engine's environment can be used.
  response_ = dynamic_cast<WebResourceResponse*>(static_cast<ICoreWebView2WebResourceResponse*>(response));
  // A non-null response of another implementation fails the cast and is refused with E_INVALIDARG;
  // a null response is accepted and leaves response() returning nullptr.
  if (response && !response_) return E_INVALIDARG;
  held_response_ = Held<ICoreWebView2WebResourceResponse>(response, "response");
  return S_OK;
}
HRESULT WebResourceRequestedArgs::get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT* context) {
  UI_ONLY("ICoreWebView2WebResourceRequestedEventArgs::get_ResourceContext");
  if (!context) return E_POINTER;
  *context = context_;
  return S_OK;
}
HRESULT WebResourceRequestedArgs::get_RequestedSourceKind(COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS* kind) {
  UI_ONLY("ICoreWebView2WebResourceRequestedEventArgs2::get_RequestedSourceKind");
  if (!kind) return E_POINTER;
  *kind = COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_DOCUMENT;
  return S_OK;
}

}  // namespace wrenfold::webview2_double
