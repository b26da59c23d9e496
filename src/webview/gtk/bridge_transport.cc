/*
 * Connects WebKitGTK's replying script messages to the shared ScriptBridge. create builds the
 * transport around a ScriptBridge that takes senders from the current URL. install then registers
 * the handler in the relay's isolated world, connects its signal, and adds the relay and page
 * scripts to the content manager. Each message becomes a BridgeMessage carrying its text, the
 * view's current URI, and an answer that replies through the message's own reply object. Events go
 * the other way by running deliver_event_body in the relay's world.
 */
#include "webview/gtk/bridge_transport.h"

#include "webview/bridge_request.h"

namespace wrenfold::webview::gtk {
namespace {

// The way back of one script message: its reply, in the script context
// that sent it.
class ScriptMessageAnswer final : public BridgeAnswer {
 public:
  ScriptMessageAnswer(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)), context_(GObjectRef<JSCContext>::retain(context)) {}
  ~ScriptMessageAnswer() override { webkit_script_message_reply_unref(reply_); }
  ScriptMessageAnswer(const ScriptMessageAnswer&) = delete;
  ScriptMessageAnswer& operator=(const ScriptMessageAnswer&) = delete;

  void send(const CommandResult& result) override {
    std::string text = bridge_reply_text(result);
    JSCValue* value = jsc_value_new_string(context_.get(), text.c_str());
    // The reply reaches the relay as a JS string, which the relay parses with JSON.parse.
    webkit_script_message_reply_return_value(reply_, value);
    g_object_unref(value);
  }

 private:
  WebKitScriptMessageReply* const reply_;
  const GObjectRef<JSCContext> context_;
};

void drop_result(GObject* view, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  // The result of the event call is finished and discarded, errors included.
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (value) g_object_unref(value);
  g_clear_error(&error);
}

}  // namespace

BridgeTransport::BridgeTransport(std::shared_ptr<ScriptBridge> bridge)
    : bridge_(std::move(bridge)),
      channels_(BridgeChannels::make_random()),
      manager_(GObjectRef<WebKitUserContentManager>::adopt(webkit_user_content_manager_new())) {}

Result<std::unique_ptr<BridgeTransport>> BridgeTransport::create(std::shared_ptr<UiThread> ui,
                                                                 std::string window_label,
                                                                 ScriptBridge::CommandHandler handler) {
  // The constructor is private, so every transport is installed before create hands it out.
  std::unique_ptr<BridgeTransport> transport(new BridgeTransport(
      ScriptBridge::create(std::move(ui), std::move(window_label), std::move(handler), SenderSource::current_url)));
  // On failure the unique_ptr destroys the transport, and its destructor detaches the bridge and
  // disconnects.
  if (auto installed = transport->install(); !installed) return fail(installed.error());
  return transport;
}

Status BridgeTransport::install() {
  WebKitUserContentManager* manager = manager_.get();
  // The handler exists only in the relay's world, so page scripts in the main world cannot post to
  // it.
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(manager, channels_.handler.c_str(),
                                                                              channels_.world.c_str())) {
    return fail("cannot register the script bridge's message handler");
  }
  std::string signal = "script-message-with-reply-received::" + channels_.handler;
  // The transport is passed as unowned data; the destructor disconnects every handler with this
  // data.
  g_signal_connect(manager, signal.c_str(), G_CALLBACK(&BridgeTransport::on_message), this);

  std::string relay = relay_script(channels_);
  // The relay runs in the random world, top frame only, at document start.
  WebKitUserScript* relay_script = webkit_user_script_new_for_world(
      relay.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
      channels_.world.c_str(), nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, relay_script);
  webkit_user_script_unref(relay_script);

  std::string page = page_bridge_script(channels_);
  // A null world puts the page bridge into the page's own world.
  WebKitUserScript* page_script = webkit_user_script_new(page.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, page_script);
  webkit_user_script_unref(page_script);
  return {};
}

BridgeTransport::~BridgeTransport() {
  // The transport detaches first, so open calls get their error before the signal is cut.
  detach();
  g_signal_handlers_disconnect_by_data(manager_.get(), this);
}

void BridgeTransport::attach(WebKitWebView* view) {
  // The view is not owned. detach clears it, after which messages carry an empty sender URL.
  view_ = view;
  bridge_->attach();
}

void BridgeTransport::detach() {
  view_ = nullptr;
  bridge_->detach();
}

gboolean BridgeTransport::on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                                     gpointer self) {
  static_cast<BridgeTransport*>(self)->receive(message, reply);
  // Returning TRUE tells WebKit this handler takes care of the reply.
  return TRUE;
}

void BridgeTransport::receive(JSCValue* message, WebKitScriptMessageReply* reply) {
  // The answer object is made before the type check, so a non-string message still gets a reply,
  // with empty text.
  BridgeMessage received{.answer = std::make_unique<ScriptMessageAnswer>(reply, jsc_value_get_context(message))};
  if (jsc_value_is_string(message)) {
    gchar* text = jsc_value_to_string(message);
    received.text = text ? text : "";
    g_free(text);
  }
  // The sender is the view's URI at arrival, not anything the page claims.
  const gchar* uri = view_ ? webkit_web_view_get_uri(view_) : nullptr;
  received.sender_url = uri ? uri : "";
  bridge_->receive(std::move(received));
}

void BridgeTransport::deliver(const std::string& event, const nlohmann::json& payload) {
  // Events with no view, or with a name that fails the bridge's event-name rule, are dropped
  // silently.
  if (!view_ || !is_event_name(event)) return;
  std::string payload_json = payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  GVariantBuilder arguments;
  // The vardict keys become the function's parameter names, event and payload, both strings.
  g_variant_builder_init(&arguments, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&arguments, "{sv}", "event", g_variant_new_string(event.c_str()));
  g_variant_builder_add(&arguments, "{sv}", "payload", g_variant_new_string(payload_json.c_str()));
  std::string body = deliver_event_body();
  // A length of -1 means the body is NUL-terminated. The builder's result is passed straight into
  // the call.
  webkit_web_view_call_async_javascript_function(view_, body.c_str(), -1, g_variant_builder_end(&arguments),
                                                 channels_.world.c_str(), nullptr, nullptr, &drop_result, nullptr);
}

}  // namespace wrenfold::webview::gtk
