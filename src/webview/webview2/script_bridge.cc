#include "webview/webview2/script_bridge.h"

#include <cstdio>

#include "webview/webview2/hresult_text.h"
#include "webview/webview2/co_string.h"
#include "platform/windows/wide_text.h"
#include "webview/bridge_request.h"
#include "webview/reply_once.h"
#include "webview/web_message.h"

namespace wrenfold::webview::webview2 {

using platform::windows::to_wide;
namespace {

using MessageHandler = Callback<ICoreWebView2WebMessageReceivedEventHandler, ICoreWebView2*,
                                ICoreWebView2WebMessageReceivedEventArgs*>;
using LoadingHandler =
    Callback<ICoreWebView2ContentLoadingEventHandler, ICoreWebView2*, ICoreWebView2ContentLoadingEventArgs*>;

}  // namespace

ScriptBridge::ScriptBridge(std::shared_ptr<UiThread> ui, std::string window_label, CommandHandler handler)
    : ui_(std::move(ui)), window_label_(std::move(window_label)), handler_(std::move(handler)) {}

ScriptBridge::~ScriptBridge() {
  // The web view belongs to the UI thread.
  if (ui_->is_current()) {
    detach();
  } else {
    abandon();
  }
}

Status ScriptBridge::attach(ICoreWebView2* view) {
  detach();
  view_ = ComPtr<ICoreWebView2>::retain(view);
  // The handlers reach the bridge only while it exists.
  std::weak_ptr<ScriptBridge> weak = weak_from_this();
  auto* on_message = MessageHandler::make(
      IID_ICoreWebView2WebMessageReceivedEventHandler,
      [weak](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) -> HRESULT {
        auto self = weak.lock();
        if (!self || !self->view_ || !args) return S_OK;
        LPWSTR source = nullptr;
        LPWSTR text = nullptr;
        if (FAILED(args->get_Source(&source))) source = nullptr;
        // A message that is no string is no bridge message.
        if (FAILED(args->TryGetWebMessageAsString(&text))) text = nullptr;
        std::string sender = take_co_string(source);
        if (text) self->handle(sender, take_co_string(text));
        return S_OK;
      });
  HRESULT result = view_->add_WebMessageReceived(on_message, &message_token_);
  on_message->Release();
  if (FAILED(result)) {
    detach();
    return fail("cannot receive the page's messages: " + hresult_text(result));
  }
  message_registered_ = true;

  auto* on_loading = LoadingHandler::make(IID_ICoreWebView2ContentLoadingEventHandler,
                                          [weak](ICoreWebView2*, ICoreWebView2ContentLoadingEventArgs*) -> HRESULT {
                                            if (auto self = weak.lock()) ++self->document_;
                                            return S_OK;
                                          });
  result = view_->add_ContentLoading(on_loading, &loading_token_);
  on_loading->Release();
  if (FAILED(result)) {
    detach();
    return fail("cannot follow the page's loads: " + hresult_text(result));
  }
  loading_registered_ = true;
  return {};
}

void ScriptBridge::detach(bool remove_handlers) {
  // Only the handlers that were registered: a token the web view never
  // issued is not handed back to it.
  if (view_ && remove_handlers) {
    if (message_registered_) view_->remove_WebMessageReceived(message_token_);
    if (loading_registered_) view_->remove_ContentLoading(loading_token_);
  }
  message_registered_ = loading_registered_ = false;
  view_.reset();
  // A new document comes with a new web view: answers still on their way
  // belong to the old one.
  ++document_;
  pending_.clear();
}

void ScriptBridge::abandon() {
  view_.leak();
  message_registered_ = loading_registered_ = false;
  pending_.clear();
}

void ScriptBridge::handle(const std::string& source, const std::string& text) {
  auto page_id = webview::bridge_call_id(text);
  if (!page_id) return;  // nothing to answer to
  std::uint64_t number = next_call_++;
  pending_.emplace(number, Pending{*page_id, document_});

  auto request = webview::parse_bridge_request(text);
  if (!request) {
    finish(number, fail(request.error()));
    return;
  }
  if (!handler_) {
    finish(number, fail("command " + request->command + " not found"));
    return;
  }
  // The sender is the document the web view names, not what the page says
  // about itself.
  CommandCall call{request->command, window_label_, source, std::move(request->arguments)};
  handler_(call, reply_for(number));
}

CommandReply ScriptBridge::reply_for(std::uint64_t number) {
  return webview::reply_once([ui = ui_, bridge = weak_from_this(), number](CommandResult result) {
    ui->post([bridge, number, result = std::move(result)] {
      if (auto alive = bridge.lock()) alive->finish(number, result);
    });
  });
}

void ScriptBridge::finish(std::uint64_t number, const CommandResult& result) {
  auto found = pending_.find(number);
  if (found == pending_.end()) return;
  Pending pending = found->second;
  pending_.erase(found);
  // The document that asked is gone: its successor gets nothing of it.
  if (pending.document != document_) return;
  post(webview::reply_message(pending.page_id, result));
}

void ScriptBridge::deliver(const std::string& event, const nlohmann::json& payload) {
  if (!webview::is_event_name(event)) return;
  post(webview::event_message(event, payload));
}

void ScriptBridge::post(const std::string& json_text) {
  if (!view_) return;
  HRESULT result = view_->PostWebMessageAsJson(to_wide(json_text).c_str());
  if (FAILED(result)) std::fprintf(stderr, "cannot post a message to the page: %s\n", hresult_text(result).c_str());
}

}  // namespace wrenfold::webview::webview2
