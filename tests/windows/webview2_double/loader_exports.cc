// The two exports of WebView2Loader.dll the program calls.
//
// Variants (WRENFOLD_WEBVIEW2_DOUBLE_VARIANTS, a JSON object):
//   "refuse_interfaces": [NAME...]  QueryInterface refuses these and every
//                                 later interface made from them (an older
//                                 runtime); the other variants are read
//                                 where they apply (web_view.h, engine.h)
//   "runtime": "missing"          no runtime: the version query fails with
//                                 HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)
//   "environment_failure": {"code": HRESULT, "mode": "return" | "handler" | "both_sync"}
//                                 how creation reports a failure (not
//                                 documented): the return value only, the
//                                 handler only (later, from the loop), or
//                                 both with the handler run before returning
#include <windows.h>
#include <objbase.h>

#include "com_object.h"
#include "engine.h"
#include "web_view.h"

using nlohmann::json;
using namespace wrenfold::webview2_double;

namespace {

// What the program asked for through the options object, read through the
// documented interfaces it answers to.
json read_options(ICoreWebView2EnvironmentOptions* options) {
  // Without an options object the report holds JSON null rather than an empty object, so a test
  // can tell absent options from options with nothing set.
  if (!options) return nullptr;
  json read = json::object();
  // Takes a member-function pointer so the three string getters share one path: a value is
  // recorded only when the getter succeeds, a null string is recorded as an empty string, and the
  // caller's copy is freed with CoTaskMemFree.
  auto text = [&](const char* name, HRESULT (STDMETHODCALLTYPE ICoreWebView2EnvironmentOptions::*get)(LPWSTR*)) {
    LPWSTR value = nullptr;
    if (SUCCEEDED((options->*get)(&value))) read[name] = value ? narrow(value) : "";
    if (value) CoTaskMemFree(value);
  };
  text("AdditionalBrowserArguments", &ICoreWebView2EnvironmentOptions::get_AdditionalBrowserArguments);
  text("Language", &ICoreWebView2EnvironmentOptions::get_Language);
  text("TargetCompatibleBrowserVersion", &ICoreWebView2EnvironmentOptions::get_TargetCompatibleBrowserVersion);
  BOOL flag = FALSE;
  // A getter that fails leaves its key out of the report rather than recording a default.
  if (SUCCEEDED(options->get_AllowSingleSignOnUsingOSPrimaryAccount(&flag))) {
    read["AllowSingleSignOnUsingOSPrimaryAccount"] = flag != FALSE;
  }
  json answered = json::array();
  // A generic lambda with an explicit template parameter, so each call names the newer options
  // interface through .operator()<I>. The name goes into the answered list only when
  // QueryInterface succeeds with a non-null pointer, and that pointer is released after use.
  auto query = [&]<class I>(const IID& iid, const char* name, auto&& use) {
    I* newer = nullptr;
    if (SUCCEEDED(options->QueryInterface(iid, reinterpret_cast<void**>(&newer))) && newer) {
      answered.push_back(name);
      use(newer);
      newer->Release();
    }
  };
  query.operator()<ICoreWebView2EnvironmentOptions2>(IID_ICoreWebView2EnvironmentOptions2, "ICoreWebView2EnvironmentOptions2",
                                                   [&](auto* o) {
                                                     BOOL v = FALSE;
                                                     if (SUCCEEDED(o->get_ExclusiveUserDataFolderAccess(&v)))
                                                       read["ExclusiveUserDataFolderAccess"] = v != FALSE;
                                                   });
  query.operator()<ICoreWebView2EnvironmentOptions3>(IID_ICoreWebView2EnvironmentOptions3, "ICoreWebView2EnvironmentOptions3",
                                                   [&](auto* o) {
                                                     BOOL v = FALSE;
                                                     if (SUCCEEDED(o->get_IsCustomCrashReportingEnabled(&v)))
                                                       read["IsCustomCrashReportingEnabled"] = v != FALSE;
                                                   });
  query.operator()<ICoreWebView2EnvironmentOptions4>(IID_ICoreWebView2EnvironmentOptions4, "ICoreWebView2EnvironmentOptions4",
                                                   [&](auto* o) {
                                                     // Only the count of custom scheme registrations is
                                                     // recorded; each returned registration is released
                                                     // and the array is freed, since the getter hands
                                                     // both to the caller.
                                                     UINT32 count = 0;
                                                     ICoreWebView2CustomSchemeRegistration** list = nullptr;
                                                     if (SUCCEEDED(o->GetCustomSchemeRegistrations(&count, &list))) {
                                                       read["CustomSchemeRegistrations"] = count;
                                                       for (UINT32 i = 0; i < count; ++i) {
                                                         if (list && list[i]) list[i]->Release();
                                                       }
                                                       if (list) CoTaskMemFree(list);
                                                     }
                                                   });
  query.operator()<ICoreWebView2EnvironmentOptions5>(IID_ICoreWebView2EnvironmentOptions5, "ICoreWebView2EnvironmentOptions5",
                                                   [&](auto* o) {
                                                     BOOL v = FALSE;
                                                     if (SUCCEEDED(o->get_EnableTrackingPrevention(&v)))
                                                       read["EnableTrackingPrevention"] = v != FALSE;
                                                   });
  query.operator()<ICoreWebView2EnvironmentOptions6>(IID_ICoreWebView2EnvironmentOptions6, "ICoreWebView2EnvironmentOptions6",
                                                   [&](auto* o) {
                                                     BOOL v = FALSE;
                                                     if (SUCCEEDED(o->get_AreBrowserExtensionsEnabled(&v)))
                                                       read["AreBrowserExtensionsEnabled"] = v != FALSE;
                                                   });
  query.operator()<ICoreWebView2EnvironmentOptions7>(IID_ICoreWebView2EnvironmentOptions7, "ICoreWebView2EnvironmentOptions7",
                                                   [&](auto* o) {
                                                     COREWEBVIEW2_CHANNEL_SEARCH_KIND kind{};
                                                     if (SUCCEEDED(o->get_ChannelSearchKind(&kind)))
                                                       read["ChannelSearchKind"] = static_cast<int>(kind);
                                                     COREWEBVIEW2_RELEASE_CHANNELS channels{};
                                                     if (SUCCEEDED(o->get_ReleaseChannels(&channels)))
                                                       read["ReleaseChannels"] = static_cast<int>(channels);
                                                   });
  query.operator()<ICoreWebView2EnvironmentOptions8>(IID_ICoreWebView2EnvironmentOptions8, "ICoreWebView2EnvironmentOptions8",
                                                   [&](auto* o) {
                                                     COREWEBVIEW2_SCROLLBAR_STYLE style{};
                                                     if (SUCCEEDED(o->get_ScrollBarStyle(&style)))
                                                       read["ScrollBarStyle"] = static_cast<int>(style);
                                                   });
  // Lists the newer interfaces the options object answered, in the order they were queried.
  read["interfaces"] = answered;
  return read;
}

// Accepts only single-threaded apartments. An uninitialized thread gives CO_E_NOTINITIALIZED, and
// a multithreaded apartment gives RPC_E_CHANGED_MODE. A thread that never initialized COM, in a
// process that has an MTA, shows up as a neutral apartment with the implicit-MTA qualifier and is
// treated as uninitialized.
HRESULT apartment_check() {
  APTTYPE type{};
  APTTYPEQUALIFIER qualifier{};
  HRESULT got = CoGetApartmentType(&type, &qualifier);
  if (got == CO_E_NOTINITIALIZED) return CO_E_NOTINITIALIZED;
  if (FAILED(got)) return got;
  if (type == APTTYPE_MTA) return RPC_E_CHANGED_MODE;
  if (type == APTTYPE_NA && qualifier == APTTYPEQUALIFIER_IMPLICIT_MTA) return CO_E_NOTINITIALIZED;
  return S_OK;
}

}  // namespace

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE GetAvailableCoreWebView2BrowserVersionString(
    PCWSTR browser_folder, LPWSTR* version) {
  Engine& engine = Engine::get();
  engine.start_once();
  // The call is recorded before the out pointer is checked, so a call with a null version pointer
  // still appears in the record.
  engine.record().add("call", {{"method", "GetAvailableCoreWebView2BrowserVersionString"},
                               {"browser_folder", browser_folder ? json(narrow(browser_folder)) : json(nullptr)}});
  if (!version) return E_POINTER;
  *version = nullptr;
  // With the variant "runtime" set to "missing", *version stays null and the lookup fails;
  // otherwise the variant "browser_version", or its default, is returned.
  if (engine.variant("runtime", "installed") == "missing") return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  *version = co_string(wide(engine.variant("browser_version", "130.0.2849.80").get<std::string>()));
  return S_OK;
}

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR browser_folder, PCWSTR user_data_folder, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  Engine& engine = Engine::get();
  engine.start_once();
  // The apartment is checked before anything else; a refusal is recorded as "environment_refused"
  // without the options and returned directly, so the handler is never called.
  HRESULT apartment = apartment_check();
  json entry = {{"browser_folder", browser_folder ? json(narrow(browser_folder)) : json(nullptr)},
                {"user_data_folder", user_data_folder ? json(narrow(user_data_folder)) : json(nullptr)},
                {"apartment", hresult_hex(apartment)}};
  if (FAILED(apartment)) {
    engine.record().add("environment_refused", entry);
    return apartment;
  }
  entry["options"] = read_options(options);
  // A null handler returns E_POINTER without the call being recorded.
  if (!handler) return E_POINTER;
  // The first call that gets this far binds the UI thread; a later call from any other thread is
  // recorded as a violation and gets RPC_E_WRONG_THREAD.
  engine.bind_ui_thread();
  if (GetCurrentThreadId() != engine.ui_thread()) {
    engine.record().violation("engine call from another thread",
                              {{"method", "CreateCoreWebView2EnvironmentWithOptions"}});
    return RPC_E_WRONG_THREAD;
  }

  json failure = engine.variant("environment_failure", nullptr);
  // A missing runtime fails with ERROR_FILE_NOT_FOUND in "return" mode. An "environment_failure"
  // object overrides both the code and the mode, with E_FAIL when it has no code. For example,
  // {"mode": "handler"} alone gives E_FAIL: this call returns S_OK, and the handler is invoked
  // later from the loop with E_FAIL and no environment.
  HRESULT code = engine.variant("runtime", "installed") == "missing" ? HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) : S_OK;
  std::string mode = "return";
  if (failure.is_object()) {
    code = static_cast<HRESULT>(failure.value("code", std::int64_t{E_FAIL}));
    mode = failure.value("mode", "return");
  }
  entry["result"] = hresult_hex(code);
  // Each call that gets this far is recorded with its result before any handler runs.
  engine.record().add("environment", entry);
  if (FAILED(code)) {
    if (mode == "return") return code;
    if (mode == "both_sync") {
      // Runs the handler inside this call, before the failure is returned.
      engine.dispatch("CreateCoreWebView2EnvironmentCompletedHandler", [&] { handler->Invoke(code, nullptr); });
      return code;
    }
    auto held = std::make_shared<Held<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>>(
        handler, "CreateCoreWebView2EnvironmentCompletedHandler");
    // The step keeps the handler held until it has run on the UI thread, then resets the holder;
    // the call itself reports S_OK.
    engine.post([held, code] {
      Engine::get().dispatch("CreateCoreWebView2EnvironmentCompletedHandler", [&] { (*held)->Invoke(code, nullptr); });
      held->reset();
    });
    return S_OK;
  }

  // The environment is made now but reaches the program only through the queued handler; a null
  // user data folder becomes an empty path.
  auto* environment = new Environment(user_data_folder ? user_data_folder : L"");
  auto held = std::make_shared<Held<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>>(
      handler, "CreateCoreWebView2EnvironmentCompletedHandler");
  engine.post([held, environment] {
    // As in the failure path, the handler is invoked later from the message loop through dispatch
    // and then reset, never from inside this call.
    Engine::get().dispatch("CreateCoreWebView2EnvironmentCompletedHandler", [&] { (*held)->Invoke(S_OK, environment); });
    held->reset();
  });
  return S_OK;
}
