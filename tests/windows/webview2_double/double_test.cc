// The engine double itself, judged against the documented engine: loaded
// like the shell loads it, driven through the SDK's interfaces on this
// thread (the UI thread) with a message loop pumped until what is waited for
// happened.
#include <windows.h>
#include <objbase.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "WebView2.h"
#include "uri_filter.h"
#include "webview/webview2/com_callback.h"

namespace {

using nlohmann::json;
using wrenfold::webview::webview2::Callback;
using wrenfold::webview::webview2::ComPtr;

using CreateEnvironment = HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                                                   ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);
using EnvironmentDone =
    Callback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT, ICoreWebView2Environment*>;
using ControllerDone =
    Callback<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT, ICoreWebView2Controller*>;
using Starting = Callback<ICoreWebView2NavigationStartingEventHandler, ICoreWebView2*,
                          ICoreWebView2NavigationStartingEventArgs*>;
using Changed = Callback<ICoreWebView2SourceChangedEventHandler, ICoreWebView2*, ICoreWebView2SourceChangedEventArgs*>;
using Loading =
    Callback<ICoreWebView2ContentLoadingEventHandler, ICoreWebView2*, ICoreWebView2ContentLoadingEventArgs*>;
using History = Callback<ICoreWebView2HistoryChangedEventHandler, ICoreWebView2*, IUnknown*>;
using Completed = Callback<ICoreWebView2NavigationCompletedEventHandler, ICoreWebView2*,
                           ICoreWebView2NavigationCompletedEventArgs*>;

// The process id makes both the journal and the pipe below specific to one test process.
std::wstring journal_path() {
  wchar_t folder[MAX_PATH];
  GetTempPathW(MAX_PATH, folder);
  return std::wstring(folder) + L"webview2-double-test-" + std::to_wstring(GetCurrentProcessId()) + L".jsonl";
}

std::wstring pipe_name() {
  return L"\\\\.\\pipe\\webview2-double-test-" + std::to_wstring(GetCurrentProcessId());
}

// The lambda runs once per process. The stale journal is deleted and both environment variables
// are set before WebView2Loader.dll is loaded, so the values are already in place when the library
// starts.
CreateEnvironment loader() {
  static CreateEnvironment create = [] {
    DeleteFileW(journal_path().c_str());  // a process of the same id before
    SetEnvironmentVariableW(L"WRENFOLD_WEBVIEW2_DOUBLE_JOURNAL", journal_path().c_str());
    SetEnvironmentVariableW(L"WRENFOLD_WEBVIEW2_DOUBLE_PIPE", pipe_name().c_str());
    HMODULE module = LoadLibraryW(L"WebView2Loader.dll");
    // If the library cannot be loaded, the result is null. SetUpTestSuite asserts that it is not
    // null.
    return module ? reinterpret_cast<CreateEnvironment>(
                        reinterpret_cast<void*>(GetProcAddress(module, "CreateCoreWebView2EnvironmentWithOptions")))
                  : nullptr;
  }();
  return create;
}

// Every call re-reads the whole journal file from the start. A line that does not parse as an
// object, such as one only partly written, is skipped.
std::vector<json> journal(const std::string& kind) {
  std::vector<json> out;
  std::ifstream in{std::filesystem::path(journal_path())};
  for (std::string line; std::getline(in, line);) {
    json entry = json::parse(line, nullptr, false);
    if (entry.is_object() && entry["kind"] == kind) out.push_back(entry);
  }
  return out;
}

// Pumps this thread's messages until `done` holds (at most 30 s).
bool pump_until(const std::function<bool()>& done) {
  auto deadline = GetTickCount64() + 30000;
  while (!done()) {
    if (GetTickCount64() > deadline) return false;
    MSG message;
    // Each iteration dispatches at most one message and then checks `done` again, so the wait ends
    // as soon as the condition holds.
    if (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    } else {
      // When the queue is empty, the thread waits up to 50 ms for new input of any kind instead of
      // spinning.
      MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
    }
  }
  return true;
}

// One command to the double's control pipe (served by a thread of the
// double in this process) and its answer; null when the pipe fails.
json control(const json& command) {
  // The handle is static, so it is opened once and reused for every later command in this process.
  static HANDLE pipe = INVALID_HANDLE_VALUE;
  for (auto deadline = GetTickCount64() + 30000; pipe == INVALID_HANDLE_VALUE && GetTickCount64() < deadline;) {
    pipe = CreateFileW(pipe_name().c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    // When no instance is free, WaitNamedPipeW waits up to 1 s. If it fails, for example because
    // the pipe does not exist yet, a short 50 ms pause follows before the next try, all within 30
    // s.
    if (pipe == INVALID_HANDLE_VALUE && !WaitNamedPipeW(pipe_name().c_str(), 1000)) {
      MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);  // the double's thread is starting
    }
  }
  if (pipe == INVALID_HANDLE_VALUE) return nullptr;
  std::string line = command.dump() + "\n";
  DWORD written = 0;
  if (!WriteFile(pipe, line.data(), static_cast<DWORD>(line.size()), &written, nullptr)) return nullptr;
  std::string reply;
  char byte = 0;
  DWORD got = 0;
  while (ReadFile(pipe, &byte, 1, &got, nullptr) && got == 1 && byte != '\n') reply.push_back(byte);
  // The parse is non-throwing, so a reply that is not JSON comes back as a discarded value.
  return json::parse(reply, nullptr, false);
}

// The first journal entry of `kind` that matches `fields` from `since` on,
// pumping this thread's messages (the double's UI thread runs the page's
// actions from its queue) until it is written; null after 30 s.
json pumped_entry(const std::string& kind, std::uint64_t since, const json& fields = json::object()) {
  json found;
  pump_until([&] {
    for (json& entry : journal(kind)) {
      // An entry matches only when its seq is at or above `since` and every key in `fields` equals
      // the entry's value. For example, {{"by", "user"}} accepts only devtools entries whose "by"
      // is "user".
      bool matches = entry["seq"].get<std::uint64_t>() >= since;
      for (auto& [key, value] : fields.items()) matches = matches && entry[key] == value;
      if (matches) {
        found = entry;
        return true;
      }
    }
    return false;
  });
  return found;
}

// This runs one environment creation on a fresh thread, with the chosen COM apartment or with no
// COM initialisation at all. `result` is captured by reference, which is only valid because of the
// join.
HRESULT in_new_thread(bool multithreaded, bool initialise) {
  HRESULT result = S_OK;
  std::thread([&] {
    if (initialise) CoInitializeEx(nullptr, multithreaded ? COINIT_MULTITHREADED : COINIT_APARTMENTTHREADED);
    auto* done = EnvironmentDone::make(IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                                       [](HRESULT, ICoreWebView2Environment*) { return S_OK; });
    result = loader()(nullptr, nullptr, nullptr, done);
    // The handler is created with the test's own reference, which is released once the call has
    // returned.
    done->Release();
    if (initialise) CoUninitialize();
  }).join();
  return result;
}

class Double : public ::testing::Test {
 public:
  static void SetUpTestSuite() {
    // The test thread enters a single-threaded apartment once for the whole suite, before the
    // loader is first used.
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    ASSERT_NE(loader(), nullptr);
  }

 protected:
  // A fresh environment, controller and web view on this thread.
  void make_web_view() {
    // A plain STATIC window serves as the parent that the web view is created in.
    parent_ = CreateWindowExW(0, L"STATIC", L"parent", WS_OVERLAPPEDWINDOW, 0, 0, 400, 300, nullptr, nullptr,
                              GetModuleHandleW(nullptr), nullptr);
    bool called_back = false;
    auto* done = EnvironmentDone::make(IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                                       [&](HRESULT result, ICoreWebView2Environment* made) {
                                         called_back = true;
                                         EXPECT_EQ(result, S_OK);
                                         environment_ = ComPtr<ICoreWebView2Environment>::retain(made);
                                         return S_OK;
                                       });
    ASSERT_EQ(loader()(nullptr, nullptr, nullptr, done), S_OK);
    done->Release();
    // The environment's completion must not run inside the creation call. It has to arrive later,
    // through the message loop.
    EXPECT_FALSE(called_back) << "completed inside the call";
    ASSERT_TRUE(pump_until([&] { return called_back; }));
    bool made = false;
    auto* controller_done = ControllerDone::make(IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                                                 [&](HRESULT result, ICoreWebView2Controller* controller) {
                                                   made = true;
                                                   EXPECT_EQ(result, S_OK);
                                                   controller_ = ComPtr<ICoreWebView2Controller>::retain(controller);
                                                   return S_OK;
                                                 });
    ASSERT_EQ(environment_->CreateCoreWebView2Controller(parent_, controller_done), S_OK);
    controller_done->Release();
    // The double must add the web view's child window to the parent right away, before the
    // controller completes.
    EXPECT_NE(GetWindow(parent_, GW_CHILD), nullptr) << "the web view's window is in the parent at once";
    ASSERT_TRUE(pump_until([&] { return made; }));
    ASSERT_EQ(controller_->get_CoreWebView2(view_.put()), S_OK);
  }

  void TearDown() override { close_web_view(); }

  void close_web_view() {
    // The controller is closed first and then its parent destroyed. After that, the references and
    // the handle are dropped so that a second call does nothing.
    if (controller_) controller_->Close();
    if (parent_) DestroyWindow(parent_);
    view_ = {};
    controller_ = {};
    environment_ = {};
    parent_ = nullptr;
  }

  // Navigates the web view and waits until the document is in: its record.
  json load(const wchar_t* uri) {
    // The sequence number is taken before Navigate, so the "document" entry found later belongs to
    // this navigation.
    std::uint64_t since = next_seq();
    EXPECT_EQ(view_->Navigate(uri), S_OK);
    json document = pumped_entry("document", since);
    EXPECT_FALSE(document.is_null()) << "no document for the navigation";
    return document;
  }

  // The user presses F12 on the document shown: whether the tools opened.
  bool user_opens_devtools() {
    json asked = control({{"cmd", "user_devtools"}});
    EXPECT_EQ(asked.value("ok", false), true) << asked.dump();
    // The wait starts at the "since" value from the answer, so only the devtools attempt this
    // command triggered is found.
    json tried = pumped_entry("devtools", asked.value("since", std::uint64_t{0}), {{"by", "user"}});
    EXPECT_FALSE(tried.is_null());
    return !tried.is_null() && tried["opened"].get<bool>();
  }

  // The result is one more than the highest seq in the journal, or 0 when the journal is empty or
  // missing.
  static std::uint64_t next_seq() {
    std::uint64_t next = 0;
    std::ifstream in{std::filesystem::path(journal_path())};
    for (std::string line; std::getline(in, line);) {
      json entry = json::parse(line, nullptr, false);
      if (entry.is_object()) next = std::max<std::uint64_t>(next, entry["seq"].get<std::uint64_t>() + 1);
    }
    return next;
  }

  HWND parent_ = nullptr;
  ComPtr<ICoreWebView2Environment> environment_;
  ComPtr<ICoreWebView2Controller> controller_;
  ComPtr<ICoreWebView2> view_;
};

TEST_F(Double, CreationNeedsASingleThreadedApartment) {
  // Without COM initialisation the creation fails with CO_E_NOTINITIALIZED. In a multithreaded
  // apartment it fails with RPC_E_CHANGED_MODE.
  EXPECT_EQ(in_new_thread(false, false), CO_E_NOTINITIALIZED);
  EXPECT_EQ(in_new_thread(true, true), RPC_E_CHANGED_MODE);
}

TEST_F(Double, NavigationRaisesTheDocumentedEventsInOrder) {
  make_web_view();
  std::vector<std::string> seen;
  // A single token is overwritten by every registration, since no handler is removed in this test.
  EventRegistrationToken token{};
  auto* starting = Starting::make(IID_ICoreWebView2NavigationStartingEventHandler,
                                  [&](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs*) {
                                    seen.push_back("NavigationStarting");
                                    return S_OK;
                                  });
  view_->add_NavigationStarting(starting, &token);
  // Each handler is released right after registration. From then on, only the web view's reference
  // keeps it alive.
  starting->Release();
  auto* changed = Changed::make(IID_ICoreWebView2SourceChangedEventHandler, [&](ICoreWebView2*, auto*) {
    seen.push_back("SourceChanged");
    return S_OK;
  });
  view_->add_SourceChanged(changed, &token);
  changed->Release();
  auto* loading = Loading::make(IID_ICoreWebView2ContentLoadingEventHandler, [&](ICoreWebView2*, auto*) {
    seen.push_back("ContentLoading");
    return S_OK;
  });
  view_->add_ContentLoading(loading, &token);
  loading->Release();
  auto* history = History::make(IID_ICoreWebView2HistoryChangedEventHandler, [&](ICoreWebView2*, IUnknown*) {
    seen.push_back("HistoryChanged");
    return S_OK;
  });
  view_->add_HistoryChanged(history, &token);
  history->Release();
  using Parsed = Callback<ICoreWebView2DOMContentLoadedEventHandler, ICoreWebView2*,
                          ICoreWebView2DOMContentLoadedEventArgs*>;
  ComPtr<ICoreWebView2_2> second;
  // DOMContentLoaded is only on ICoreWebView2_2, so the handler is registered through that
  // interface.
  ASSERT_EQ(view_->QueryInterface(IID_ICoreWebView2_2, reinterpret_cast<void**>(second.put())), S_OK);
  auto* parsed = Parsed::make(IID_ICoreWebView2DOMContentLoadedEventHandler, [&](ICoreWebView2*, auto*) {
    seen.push_back("DOMContentLoaded");
    return S_OK;
  });
  second->add_DOMContentLoaded(parsed, &token);
  parsed->Release();
  auto* completed = Completed::make(IID_ICoreWebView2NavigationCompletedEventHandler,
                                    [&](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs* args) {
                                      BOOL success = FALSE;
                                      args->get_IsSuccess(&success);
                                      seen.push_back(success ? "NavigationCompleted" : "NavigationFailed");
                                      return S_OK;
                                    });
  view_->add_NavigationCompleted(completed, &token);
  completed->Release();

  ASSERT_EQ(view_->Navigate(L"https://www.example.com/"), S_OK);
  // Navigate must return before any event is raised. All six events must then arrive from the
  // message loop, in the order listed.
  EXPECT_TRUE(seen.empty()) << "an event inside Navigate";
  ASSERT_TRUE(pump_until([&] { return seen.size() == 6; }));
  EXPECT_EQ(seen, (std::vector<std::string>{"NavigationStarting", "SourceChanged", "ContentLoading", "HistoryChanged",
                                            "DOMContentLoaded", "NavigationCompleted"}));
}

TEST_F(Double, ACancelledNavigationKeepsThePage) {
  make_web_view();
  EventRegistrationToken token{};
  auto* starting = Starting::make(IID_ICoreWebView2NavigationStartingEventHandler,
                                  [&](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
                                    // The handler returns put_Cancel's HRESULT, so a failed cancel
                                    // becomes the handler's result.
                                    return args->put_Cancel(TRUE);
                                  });
  view_->add_NavigationStarting(starting, &token);
  starting->Release();
  bool done = false;
  COREWEBVIEW2_WEB_ERROR_STATUS status{};
  BOOL success = TRUE;
  auto* completed = Completed::make(IID_ICoreWebView2NavigationCompletedEventHandler,
                                    [&](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs* args) {
                                      args->get_IsSuccess(&success);
                                      args->get_WebErrorStatus(&status);
                                      done = true;
                                      return S_OK;
                                    });
  view_->add_NavigationCompleted(completed, &token);
  completed->Release();
  ASSERT_EQ(view_->Navigate(L"https://www.example.com/"), S_OK);
  ASSERT_TRUE(pump_until([&] { return done; }));
  // The cancelled navigation completes as a failure with OPERATION_CANCELED, and the source stays
  // at about:blank, the page that was shown before.
  EXPECT_FALSE(success);
  EXPECT_EQ(status, COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED);
  LPWSTR source = nullptr;
  ASSERT_EQ(view_->get_Source(&source), S_OK);
  EXPECT_STREQ(source, L"about:blank");
  CoTaskMemFree(source);
}

TEST_F(Double, SettingsStartAllOn) {
  make_web_view();
  ComPtr<ICoreWebView2Settings> settings;
  ASSERT_EQ(view_->get_Settings(settings.put()), S_OK);
  BOOL value = FALSE;
  settings->get_AreDevToolsEnabled(&value);
  EXPECT_TRUE(value);
  settings->get_IsWebMessageEnabled(&value);
  EXPECT_TRUE(value);
  settings->get_IsScriptEnabled(&value);
  EXPECT_TRUE(value);
}

template <class I>
HRESULT ask(IUnknown* object, const IID& iid) {
  // Only the HRESULT matters here. Any interface obtained is released when `answer` goes out of
  // scope.
  ComPtr<I> answer;
  return object->QueryInterface(iid, reinterpret_cast<void**>(answer.put()));
}

// A runtime of the SDK's version answers every interface of the header up
// to the newest of each kind; what the double does not implement says
// E_NOTIMPL and is recorded. An older runtime (the variant) lacks an
// interface and every later one made from it.
TEST_F(Double, TheSdksInterfacesAnswerAndAnOlderRuntimeLacksTheLaterOnes) {
  make_web_view();
  ComPtr<ICoreWebView2Settings> settings;
  ASSERT_EQ(view_->get_Settings(settings.put()), S_OK);
  EXPECT_EQ(ask<ICoreWebView2_2>(view_.get(), IID_ICoreWebView2_2), S_OK);
  EXPECT_EQ(ask<ICoreWebView2_22>(view_.get(), IID_ICoreWebView2_22), S_OK);
  EXPECT_EQ(ask<ICoreWebView2_28>(view_.get(), IID_ICoreWebView2_28), S_OK);
  EXPECT_EQ(ask<ICoreWebView2Controller4>(controller_.get(), IID_ICoreWebView2Controller4), S_OK);
  EXPECT_EQ(ask<ICoreWebView2Settings9>(settings.get(), IID_ICoreWebView2Settings9), S_OK);
  EXPECT_EQ(ask<ICoreWebView2Environment15>(environment_.get(), IID_ICoreWebView2Environment15), S_OK);
  // Not the web view's: refused.
  EXPECT_EQ(ask<ICoreWebView2Controller>(view_.get(), IID_ICoreWebView2Controller), E_NOINTERFACE);

  // The web view's environment is the one that made it.
  ComPtr<ICoreWebView2_2> second;
  ASSERT_EQ(view_->QueryInterface(IID_ICoreWebView2_2, reinterpret_cast<void**>(second.put())), S_OK);
  ComPtr<ICoreWebView2Environment> its;
  ASSERT_EQ(second->get_Environment(its.put()), S_OK);
  // The raw pointers are compared, which confirms that get_Environment returns the very object the
  // test created.
  EXPECT_EQ(static_cast<void*>(its.get()), static_cast<void*>(environment_.get()));

  // A method the double lacks.
  ComPtr<ICoreWebView2_8> eighth;
  ASSERT_EQ(view_->QueryInterface(IID_ICoreWebView2_8, reinterpret_cast<void**>(eighth.put())), S_OK);
  std::uint64_t since = next_seq();
  BOOL muted = FALSE;
  // The interface is answered but the method returns E_NOTIMPL. The journal records the call under
  // "ICoreWebView2_8::get_IsMuted".
  EXPECT_EQ(eighth->get_IsMuted(&muted), E_NOTIMPL);
  EXPECT_FALSE(pumped_entry("not_implemented", since, {{"method", "ICoreWebView2_8::get_IsMuted"}}).is_null());

  // An older runtime, without controller options.
  ASSERT_EQ(control({{"cmd", "variants"}, {"set", {{"refuse_interfaces", {"ICoreWebView2Environment10"}}}}})["ok"], true);
  EXPECT_EQ(ask<ICoreWebView2Environment9>(environment_.get(), IID_ICoreWebView2Environment9), S_OK);
  EXPECT_EQ(ask<ICoreWebView2Environment10>(environment_.get(), IID_ICoreWebView2Environment10), E_NOINTERFACE);
  EXPECT_EQ(ask<ICoreWebView2Environment15>(environment_.get(), IID_ICoreWebView2Environment15), E_NOINTERFACE);
  // Setting the variant to null clears the list, so later tests see the full runtime again.
  ASSERT_EQ(control({{"cmd", "variants"}, {"set", {{"refuse_interfaces", nullptr}}}})["ok"], true);
}

// The deprecated filter sees the main frame and the iframes of its origin;
// one with DOCUMENT among its request source kinds sees every frame.
TEST_F(Double, AFilterWithSourceKindsSeesCrossOriginFrames) {
  make_web_view();
  using Requested = Callback<ICoreWebView2WebResourceRequestedEventHandler, ICoreWebView2*,
                             ICoreWebView2WebResourceRequestedEventArgs*>;
  std::vector<COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS> kinds;
  EventRegistrationToken token{};
  auto* requested = Requested::make(IID_ICoreWebView2WebResourceRequestedEventHandler,
                                    [&](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
                                      ComPtr<ICoreWebView2WebResourceRequestedEventArgs2> newer;
                                      COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS kind{};
                                      if (SUCCEEDED(args->QueryInterface(IID_ICoreWebView2WebResourceRequestedEventArgs2,
                                                                         reinterpret_cast<void**>(newer.put()))) &&
                                          SUCCEEDED(newer->get_RequestedSourceKind(&kind))) {
                                        kinds.push_back(kind);
                                      }
                                      return S_OK;
                                    });
  view_->add_WebResourceRequested(requested, &token);
  requested->Release();
  load(L"https://www.example.com/");
  auto cross_origin_request = [&] {
    json asked = control({{"cmd", "resource"}, {"uri", "https://cdn.example.net/x.js"}, {"frame", "cross_origin_frame"}});
    return pumped_entry("resource", asked.value("since", std::uint64_t{0}), {{"uri", "https://cdn.example.net/x.js"}});
  };
  ASSERT_EQ(view_->AddWebResourceRequestedFilter(L"https://cdn.example.net/*", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL),
            S_OK);
  // The plain filter does not reach a cross-origin frame, so the request is not intercepted and
  // the handler does not run.
  EXPECT_EQ(cross_origin_request()["intercepted"], false);
  ComPtr<ICoreWebView2_22> newer;
  ASSERT_EQ(view_->QueryInterface(IID_ICoreWebView2_22, reinterpret_cast<void**>(newer.put())), S_OK);
  ASSERT_EQ(newer->AddWebResourceRequestedFilterWithRequestSourceKinds(
                L"https://cdn.example.net/*", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL,
                COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_DOCUMENT),
            S_OK);
  // Once a filter with DOCUMENT among its source kinds is added, the same request is intercepted.
  // The handler has run only this once, so `kinds` holds exactly one entry.
  EXPECT_EQ(cross_origin_request()["intercepted"], true);
  EXPECT_EQ(kinds, std::vector<COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS>{
                       COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_DOCUMENT});
}

// A settings change reaches the document of the next top-level navigation
// (the interface's description); the variant "settings_at_once" is the
// other reading, a runtime that applies AreDevToolsEnabled when set. The
// property reads back as set at once either way.
TEST_F(Double, ASettingReachesTheNextDocumentOrWithTheVariantAtOnce) {
  struct Reading {
    const char* name;
    json at_once;
    // f12_after_off is whether F12 still opens the developer tools on the document that was shown
    // when the setting was turned off.
    bool f12_after_off;  // on the document shown when the setting went off
  };
  const Reading readings[] = {
      {"from the next top-level navigation", json::array(), true},
      {"AreDevToolsEnabled at once", json::array({"AreDevToolsEnabled"}), false},
  };
  for (const Reading& reading : readings) {
    SCOPED_TRACE(reading.name);
    // The variant is set before the web view is created, so each reading uses a fresh web view
    // that applies it.
    ASSERT_EQ(control({{"cmd", "variants"}, {"set", {{"settings_at_once", reading.at_once}}}}).value("ok", false),
              true);
    make_web_view();
    ComPtr<ICoreWebView2Settings> settings;
    ASSERT_EQ(view_->get_Settings(settings.put()), S_OK);
    EXPECT_EQ(load(L"https://www.example.com/")["settings"]["AreDevToolsEnabled"], true);
    EXPECT_TRUE(user_opens_devtools());
    // The property reads back FALSE right away. Whether F12 is refused on the current document
    // depends on the reading, but from the next document on it is refused in both readings.
    ASSERT_EQ(settings->put_AreDevToolsEnabled(FALSE), S_OK);
    BOOL value = TRUE;
    settings->get_AreDevToolsEnabled(&value);
    EXPECT_FALSE(value);
    EXPECT_EQ(user_opens_devtools(), reading.f12_after_off);
    EXPECT_EQ(load(L"https://www.example.com/next")["settings"]["AreDevToolsEnabled"], false);
    EXPECT_FALSE(user_opens_devtools());
    // The web view is closed inside the loop, so the second reading starts with a new environment,
    // controller and web view.
    close_web_view();
  }
  // The variant is reset to null so it does not carry over into later tests.
  control({{"cmd", "variants"}, {"set", {{"settings_at_once", nullptr}}}});
}

// A change made while a navigation runs (after its NavigationStarting)
// waits for the navigation after it: web messages turned off while a
// document loads still reach that document (M7: the setting is read when a
// new document loads).
TEST_F(Double, AChangeDuringANavigationWaitsForTheNextOne) {
  make_web_view();
  ComPtr<ICoreWebView2Settings> settings;
  ASSERT_EQ(view_->get_Settings(settings.put()), S_OK);
  EventRegistrationToken token{};
  auto* loading = Loading::make(IID_ICoreWebView2ContentLoadingEventHandler, [&](ICoreWebView2*, auto*) {
    // The setting is switched off during ContentLoading, which comes after NavigationStarting.
    // That is why the document being loaded still has web messages enabled.
    return settings->put_IsWebMessageEnabled(FALSE);
  });
  view_->add_ContentLoading(loading, &token);
  loading->Release();
  EXPECT_EQ(load(L"https://www.example.com/")["settings"]["IsWebMessageEnabled"], true);
  // Posting to the first document still succeeds. The document of the next navigation refuses with
  // E_ACCESSDENIED.
  EXPECT_EQ(view_->PostWebMessageAsJson(L"{}"), S_OK);
  EXPECT_EQ(load(L"https://www.example.com/next")["settings"]["IsWebMessageEnabled"], false);
  EXPECT_EQ(view_->PostWebMessageAsJson(L"{}"), E_ACCESSDENIED);
}

// The creation fails with E_ABORT when the parent window is destroyed
// before it finished; destroyed by DestroyWindow, the completion handler
// runs before DestroyWindow returns, and only then.
TEST_F(Double, ADestroyedParentAbortsTheCreationInsideDestroyWindow) {
  // Only the environment from make_web_view is used below. The controller created here is made in
  // a separate parent window.
  make_web_view();  // the environment
  HWND parent = CreateWindowExW(0, L"STATIC", L"parent", WS_OVERLAPPEDWINDOW, 0, 0, 400, 300, nullptr, nullptr,
                                GetModuleHandleW(nullptr), nullptr);
  bool inside_destroy = false;
  std::vector<std::pair<HRESULT, bool>> calls;  // result, whether inside DestroyWindow
  auto* aborted = ControllerDone::make(IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                                       [&](HRESULT result, ICoreWebView2Controller* controller) {
                                         calls.emplace_back(result, inside_destroy);
                                         EXPECT_EQ(controller, nullptr);
                                         return S_OK;
                                       });
  ASSERT_EQ(environment_->CreateCoreWebView2Controller(parent, aborted), S_OK);
  aborted->Release();
  // The flag is true only while DestroyWindow runs, so each entry in `calls` records whether the
  // completion arrived inside that call.
  inside_destroy = true;
  DestroyWindow(parent);
  inside_destroy = false;
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].first, E_ABORT);
  // The completion must come with E_ABORT, a null controller, and exactly once, before
  // DestroyWindow returns.
  EXPECT_TRUE(calls[0].second) << "not before DestroyWindow returned";
  // A later creation completes after the aborted one's turn of the loop:
  // by then no second call came.
  HWND other = CreateWindowExW(0, L"STATIC", L"other", WS_OVERLAPPEDWINDOW, 0, 0, 400, 300, nullptr, nullptr,
                               GetModuleHandleW(nullptr), nullptr);
  ComPtr<ICoreWebView2Controller> made;
  auto* done = ControllerDone::make(IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                                    [&](HRESULT result, ICoreWebView2Controller* controller) {
                                      EXPECT_EQ(result, S_OK);
                                      made = ComPtr<ICoreWebView2Controller>::retain(controller);
                                      return S_OK;
                                    });
  ASSERT_EQ(environment_->CreateCoreWebView2Controller(other, done), S_OK);
  done->Release();
  ASSERT_TRUE(pump_until([&] { return static_cast<bool>(made); }));
  // By the time the later creation completes, the aborted creation's turn of the loop has passed,
  // and it still has only one call.
  EXPECT_EQ(calls.size(), 1u);
  made->Close();
  DestroyWindow(other);
}

TEST_F(Double, ContractViolationsAreRecorded) {
  make_web_view();
  // Violations already in the journal are counted first, so that only the ones this test causes
  // are compared.
  std::size_t before = journal("violation").size();
  // From another thread.
  HRESULT other = S_OK;
  std::thread([&] {
    LPWSTR source = nullptr;
    other = view_->get_Source(&source);
  }).join();
  // A call from another thread is refused with RPC_E_WRONG_THREAD.
  EXPECT_EQ(other, RPC_E_WRONG_THREAD);
  // One Release too many.
  ICoreWebView2Settings* settings = nullptr;
  ASSERT_EQ(view_->get_Settings(&settings), S_OK);
  // get_Settings handed out exactly one reference, so the second Release is one too many. It is
  // reported rather than freeing the object.
  settings->Release();
  settings->Release();
  // A message loop inside a handler.
  bool done = false;
  EventRegistrationToken token{};
  auto* starting = Starting::make(IID_ICoreWebView2NavigationStartingEventHandler,
                                  [&](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs*) {
                                    MSG message;
                                    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
                                    done = true;
                                    return S_OK;
                                  });
  view_->add_NavigationStarting(starting, &token);
  starting->Release();
  ASSERT_EQ(view_->Navigate(L"about:blank"), S_OK);
  ASSERT_TRUE(pump_until([&] { return done; }));
  std::vector<std::string> what;
  auto violations = journal("violation");
  for (std::size_t i = before; i < violations.size(); ++i) what.push_back(violations[i]["what"]);
  EXPECT_EQ(what, (std::vector<std::string>{"engine call from another thread", "released more often than referenced",
                                            "message loop run inside a handler"}));
}

TEST(UriFilter, CanonicalPercentEncodingIsUpperCaseWithUnreservedDecoded) {
  using wrenfold::webview2_double::normalise_percent_encoding;
  // Unreserved characters are decoded, whatever the case of their hex digits: %7e and %7E become
  // ~, %41 becomes A, %2d becomes -, %5F becomes _, %2e becomes '.'.
  EXPECT_EQ(normalise_percent_encoding(L"/%7e%7E%41%2d%5F%2e"), L"/~~A-_.");
  // Escapes of reserved or non-ASCII bytes stay encoded, but their hex digits are upper-cased, so
  // %e9 becomes %E9 and %2f becomes %2F.
  EXPECT_EQ(normalise_percent_encoding(L"?m=%e9%98%85%2f%26"), L"?m=%E9%98%85%2F%26");
  // Malformed escapes, such as non-hex digits or a trailing % with only one digit, are left
  // unchanged.
  EXPECT_EQ(normalise_percent_encoding(L"%zz%4"), L"%zz%4");
}

TEST(UriFilter, MatchesTheWholeNormalisedUri) {
  using wrenfold::webview2_double::glob_matches;
  using wrenfold::webview2_double::normalise_uri;
  // Normalisation lower-cases the host and drops the default port 80, so the URI matches. Without
  // a path, the URI is given "/" and matches the same pattern.
  EXPECT_TRUE(glob_matches(L"http://wrenfold.invalid/*", normalise_uri(L"http://WRENFOLD.invalid:80/a?b#c")));
  EXPECT_TRUE(glob_matches(L"http://wrenfold.invalid/*", normalise_uri(L"http://wrenfold.invalid")));
  EXPECT_FALSE(glob_matches(L"*example", normalise_uri(L"https://example.com/?query#example")));
  EXPECT_FALSE(glob_matches(L"*example", normalise_uri(L"https://example")));
  // In a pattern, ? matches exactly one character and \* matches only a literal asterisk.
  EXPECT_TRUE(glob_matches(L"https://a?c/\\*", L"https://abc/*"));
  EXPECT_FALSE(glob_matches(L"https://a?c/\\*", L"https://abc/x"));
}

}  // namespace
