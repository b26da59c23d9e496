#include "webview/webview2/bridge_transport.h"

#include <cstdio>
#include <optional>

#include "platform/windows/wide_text.h"
#include "webview/bridge_request.h"
#include "webview/web_message.h"
#include "webview/webview2/co_string.h"
#include "webview/webview2/hresult_text.h"

namespace wrenfold::webview::webview2 {

using platform::windows::to_wide;
namespace {

using MessageHandler = Callback<ICoreWebView2WebMessageReceivedEventHandler, ICoreWebView2*,
                                ICoreWebView2WebMessageReceivedEventArgs*>;
using StartingHandler = Callback<ICoreWebView2NavigationStartingEventHandler, ICoreWebView2*,
                                 ICoreWebView2NavigationStartingEventArgs*>;
using LoadingHandler =
    Callback<ICoreWebView2ContentLoadingEventHandler, ICoreWebView2*, ICoreWebView2ContentLoadingEventArgs*>;

}  // namespace

// The way back of one call: a reply web message with the page's number
// for it, while the transport still has a web view.
class BridgeTransport::Answer final : public BridgeAnswer {
 public:
  Answer(std::weak_ptr<BridgeTransport> transport, std::uint64_t page_id)
      : transport_(std::move(transport)), page_id_(page_id) {}
  void send(const CommandResult& result) override {
    if (auto transport = transport_.lock()) transport->post(reply_message(page_id_, result));
  }

 private:
  const std::weak_ptr<BridgeTransport> transport_;
  const std::uint64_t page_id_;
};

BridgeTransport::BridgeTransport(std::shared_ptr<UiThread> ui, std::string window_label,
                                 ScriptBridge::CommandHandler handler)
    : ui_(ui),
      bridge_(ScriptBridge::create(std::move(ui), std::move(window_label), std::move(handler),
                                   SenderSource::sending_document)) {}

BridgeTransport::~BridgeTransport() {
  // The web view belongs to the UI thread.
  if (ui_->is_current()) {
    detach();
  } else {
    abandon();
  }
}

Status BridgeTransport::attach(ICoreWebView2* view) {
  detach();
  view_ = ComPtr<ICoreWebView2>::retain(view);
  bridge_->attach();
  // The handlers reach the transport only while it exists.
  std::weak_ptr<BridgeTransport> weak = weak_from_this();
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
        if (text) self->receive(sender, take_co_string(text));
        return S_OK;
      });
  HRESULT result = view_->add_WebMessageReceived(on_message, &message_token_);
  on_message->Release();
  if (FAILED(result)) {
    detach();
    return fail("cannot receive the page's messages: " + hresult_text(result));
  }
  message_registered_ = true;

  // The new document's first messages may come before its ContentLoading
  // (the engine orders messages with nothing but each other): from its
  // navigation's start on, the bridge notes them, and ContentLoading hands
  // those sent by the new document's URL (the web view's Source by then)
  // to it.
  auto* on_starting = StartingHandler::make(
      IID_ICoreWebView2NavigationStartingEventHandler,
      [weak](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs*) -> HRESULT {
        if (auto self = weak.lock()) self->bridge_->navigation_started();
        return S_OK;
      });
  result = view_->add_NavigationStarting(on_starting, &starting_token_);
  on_starting->Release();
  if (FAILED(result)) {
    detach();
    return fail("cannot follow the page's navigations: " + hresult_text(result));
  }
  starting_registered_ = true;

  auto* on_loading = LoadingHandler::make(
      IID_ICoreWebView2ContentLoadingEventHandler, [weak](ICoreWebView2* sender, ICoreWebView2ContentLoadingEventArgs*) -> HRESULT {
        auto self = weak.lock();
        if (!self) return S_OK;
        LPWSTR source = nullptr;
        if (!sender || FAILED(sender->get_Source(&source))) source = nullptr;
        std::optional<std::string> url;
        if (source) url = take_co_string(source);
        self->bridge_->new_document(std::move(url));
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

void BridgeTransport::detach(bool remove_handlers) {
  // Only the handlers that were registered: a token the web view never
  // issued is not handed back to it.
  if (view_ && remove_handlers) {
    if (message_registered_) view_->remove_WebMessageReceived(message_token_);
    if (starting_registered_) view_->remove_NavigationStarting(starting_token_);
    if (loading_registered_) view_->remove_ContentLoading(loading_token_);
  }
  message_registered_ = starting_registered_ = loading_registered_ = false;
  // Without a web view the bridge's closing answers go nowhere.
  view_.reset();
  bridge_->detach();
}

void BridgeTransport::abandon() {
  view_.leak();
  message_registered_ = starting_registered_ = loading_registered_ = false;
  bridge_->abandon();
}

void BridgeTransport::receive(const std::string& source, std::string text) {
  // A message without the page's number for its call cannot be answered.
  auto page_id = bridge_call_id(text);
  if (!page_id) return;
  bridge_->receive(BridgeMessage{std::move(text), source, std::make_unique<Answer>(weak_from_this(), *page_id)});
}

void BridgeTransport::deliver(const std::string& event, const nlohmann::json& payload) {
  if (!is_event_name(event)) return;
  post(event_message(event, payload));
}

void BridgeTransport::post(const std::string& json_text) {
  if (!view_) return;
  HRESULT result = view_->PostWebMessageAsJson(to_wide(json_text).c_str());
  if (FAILED(result)) std::fprintf(stderr, "cannot post a message to the page: %s\n", hresult_text(result).c_str());
}

}  // namespace wrenfold::webview::webview2
