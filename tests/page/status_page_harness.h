// Loads the real status page into a WebKitGTK web view and talks to it.
//
// A stand-in script bridge (window.wrenfoldShell) is injected at document
// start. It records every call in window.__bridge and leaves each promise
// pending until the test settles it:
//   __bridge.log                     "listen:<event>" / "invoke:<command>", in order
//   __bridge.settle(cmd, ok, value)  resolves or rejects the oldest open call of cmd
//   __bridge.settleListen(ok, value) resolves or rejects the subscription
//   __bridge.fire(event, payload)    calls every handler registered for event
//   __bridge.unhandled               reasons of unhandled promise rejections
//   __bridge.errors                  messages of uncaught script errors
// The recorder (unhandled, errors) is installed for every bridge kind.
#pragma once

#include <chrono>
#include <string>

#include <nlohmann/json.hpp>

namespace wrenfold::test {

enum class BridgeKind {
  full,         // invoke and listen
  invoke_only,  // commands, but no event facility
  none,         // no window.wrenfoldShell at all
};

class StatusPage {
 public:
  // Why these tests cannot run here (no X display), or empty.
  static std::string unavailable_reason();

  // Loads the page with `query` ("" or "?key=value&...") appended to the
  // page's URL. Check loaded() before using it.
  StatusPage(BridgeKind bridge, const std::string& query);
  ~StatusPage();
  StatusPage(const StatusPage&) = delete;
  StatusPage& operator=(const StatusPage&) = delete;

  bool loaded() const { return loaded_; }

  // Evaluates `expression` in the page and returns its value through
  // JSON.stringify. Records a test failure and returns null on error.
  nlohmann::json eval(const std::string& expression);

  // Runs `statements` in the page (no result).
  void run(const std::string& statements);

  // Waits until `condition` is true in the page. False (and a recorded
  // failure) when it did not become true in time.
  bool wait_for(const std::string& condition,
                std::chrono::milliseconds limit = std::chrono::seconds(10));

  // The visible state of the page's elements:
  // {loading, error, result, cancel: shown?; loadingMessage, errorMessage,
  //  resultText: text; checkDisabled}.
  nlohmann::json view();

  // Waits until every promise rejection raised so far has been reported to
  // __bridge.unhandled, then returns the reported reasons.
  nlohmann::json unhandled_rejections();

 private:
  struct Widgets;
  Widgets* widgets_ = nullptr;
  bool loaded_ = false;
};

}  // namespace wrenfold::test
