/*
 * Connects page scripts to the shell's command handler through a WebKit user content manager.
 * install registers a reply-capable message handler under random channel names in a separate
 * script world. It then injects a relay script in that world and a page bridge script in the
 * page's world, both in the top frame at document start. Each incoming message is numbered and its
 * reply stored in pending_ before any check, so each path answers through finish by that number.
 * The handler answers through a callback that posts back to the UI thread. deliver pushes events
 * into the page by calling a function in the bridge's world.
 */
#include "webview/gtk/script_bridge.h"

#include "webview/bridge_request.h"
#include "webview/page_origin.h"
#include "webview/reply_once.h"

namespace wrenfold::webview::gtk {
namespace {

// Discards the outcome of deliver's script call, but must still finish it to release the value and
// any error.
void drop_result(GObject* view, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (value) g_object_unref(value);
  g_clear_error(&error);
}

}  // namespace

ScriptBridge::ScriptBridge(std::shared_ptr<UiThread> ui, std::string window_label, CommandHandler handler)
    : ui_(std::move(ui)),
      window_label_(std::move(window_label)),
      handler_(std::move(handler)),
      channels_(BridgeChannels::make_random()),
      manager_(GObjectRef<WebKitUserContentManager>::adopt(webkit_user_content_manager_new())) {}

Result<std::shared_ptr<ScriptBridge>> ScriptBridge::create(std::shared_ptr<UiThread> ui, std::string window_label,
                                                          CommandHandler handler) {
  // Held by a shared_ptr from the start because reply_for takes weak_from_this.
  std::shared_ptr<ScriptBridge> bridge(new ScriptBridge(std::move(ui), std::move(window_label), std::move(handler)));
  if (auto installed = bridge->install(); !installed) return fail(installed.error());
  return bridge;
}

Status ScriptBridge::install() {
  WebKitUserContentManager* manager = manager_.get();
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(manager, channels_.handler.c_str(),
                                                                              channels_.world.c_str())) {
    return fail("cannot register the script bridge's message handler");
  }
  // The detail after "::" limits the connection to messages for this bridge's handler name.
  std::string signal = "script-message-with-reply-received::" + channels_.handler;
  g_signal_connect(manager, signal.c_str(), G_CALLBACK(&ScriptBridge::on_message), this);

  std::string relay = relay_script(channels_);
  // The relay runs in the bridge's own world; the page script below uses webkit_user_script_new,
  // which has no world argument, and so runs alongside the page's scripts.
  WebKitUserScript* relay_script = webkit_user_script_new_for_world(
      relay.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
      channels_.world.c_str(), nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, relay_script);
  webkit_user_script_unref(relay_script);

  std::string page = page_bridge_script(channels_);
  WebKitUserScript* page_script = webkit_user_script_new(page.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, page_script);
  webkit_user_script_unref(page_script);
  return {};
}

ScriptBridge::~ScriptBridge() {
  // Answers every pending call while the manager and the JS contexts are still held, then
  // disconnects so no message can reach a destroyed bridge.
  detach();
  g_signal_handlers_disconnect_by_data(manager_.get(), this);
}

void ScriptBridge::detach() {
  view_ = nullptr;
  while (!pending_.empty()) finish(pending_.begin()->first, fail("the window has been closed"));
}

gboolean ScriptBridge::on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                                  gpointer self) {
  static_cast<ScriptBridge*>(self)->handle(message, reply);
  // TRUE tells WebKit the reply is taken care of; handle always stores it and answers it through
  // finish.
  return TRUE;
}

void ScriptBridge::handle(JSCValue* message, WebKitScriptMessageReply* reply) {
  std::uint64_t number = next_call_++;
  // The message's JS context is retained so the reply string can be created in it later, after an
  // asynchronous answer.
  pending_.emplace(number, PendingReply{ReplyRef(reply), GObjectRef<JSCContext>::retain(jsc_value_get_context(message))});

  if (!view_) {
    finish(number, fail("the window has been closed"));
    return;
  }
  if (!jsc_value_is_string(message)) {
    finish(number, fail("invalid bridge request"));
    return;
  }
  gchar* text = jsc_value_to_string(message);
  auto request = webview::parse_bridge_request(text ? text : "");
  g_free(text);
  if (!request) {
    finish(number, fail(request.error()));
    return;
  }
  const gchar* uri = webkit_web_view_get_uri(view_);
  std::string page_url = uri ? uri : "";
  // The web view's URL changes as soon as a navigation starts, while the old
  // document can still send. A call from a document of another origin than
  // the one the URL names must not borrow that URL's rights.
  if (!webview::same_origin(request->page_url, page_url)) {
    finish(number, fail("the page changed before the call could be handled"));
    return;
  }
  // Without a handler every command is reported as not found.
  if (!handler_) {
    finish(number, fail("command " + request->command + " not found"));
    return;
  }
  // The handler gets the view's URL, which the check above proved to be of the calling document's
  // origin.
  CommandCall call{request->command, window_label_, page_url, std::move(request->arguments)};
  handler_(call, reply_for(number));
}

CommandReply ScriptBridge::reply_for(std::uint64_t number) {
  // Posting makes finish run on the UI thread whichever thread the handler replies from; the weak
  // pointer drops a reply that arrives after the bridge is gone.
  return webview::reply_once([ui = ui_, bridge = weak_from_this(), number](CommandResult result) {
    ui->post([bridge, number, result = std::move(result)] {
      if (auto alive = bridge.lock()) alive->finish(number, result);
    });
  });
}

void ScriptBridge::finish(std::uint64_t number, const CommandResult& result) {
  auto found = pending_.find(number);
  // A number already answered, e.g. by detach, is ignored, so a late handler reply does nothing.
  if (found == pending_.end()) return;
  // Moved out and erased before replying, so the entry is gone even while the reply is being sent.
  PendingReply pending = std::move(found->second);
  pending_.erase(found);
  std::string text = webview::bridge_reply_text(result);
  JSCValue* value = jsc_value_new_string(pending.context.get(), text.c_str());
  webkit_script_message_reply_return_value(pending.reply.reply, value);
  g_object_unref(value);
}

void ScriptBridge::deliver(const std::string& event, const std::string& payload_json) {
  // Events are dropped while no view is attached or when the name fails the event-name check.
  if (!view_ || !webview::is_event_name(event)) return;
  GVariantBuilder arguments;
  g_variant_builder_init(&arguments, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&arguments, "{sv}", "event", g_variant_new_string(event.c_str()));
  g_variant_builder_add(&arguments, "{sv}", "payload", g_variant_new_string(payload_json.c_str()));
  std::string body = deliver_event_body();
  // Length -1 means the body is NUL-terminated; the function runs in the bridge's world with the
  // event and payload as named arguments, and its result goes to drop_result.
  webkit_web_view_call_async_javascript_function(view_, body.c_str(), -1, g_variant_builder_end(&arguments),
                                                 channels_.world.c_str(), nullptr, nullptr, &drop_result, nullptr);
}

}  // namespace wrenfold::webview::gtk
