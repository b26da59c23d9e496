// The status page as the web engine runs it: desktop states from the query,
// the update display, the buttons and their command calls, and its look.
#include <chrono>
#include <fstream>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "status_page_harness.h"

namespace wrenfold::test {
namespace {

using nlohmann::json;

// The texts the page shows when the query carries no message or an empty one; the tests compare
// against them exactly.
constexpr const char* kLoadingDefault = "首次启动需要加载 OCR 组件，可能需要数秒。";
constexpr const char* kErrorDefault = "未知错误。";

// The query as the shell writes it: application/x-www-form-urlencoded.
std::string form_encode(const std::string& text) {
  // Upper-case digits, so a byte such as '&' (0x26) is written as "%26".
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  // Iterating as unsigned char keeps bytes of 0x80 and above positive, so multi-byte UTF-8 text is
  // escaped byte by byte with correct nibbles.
  for (unsigned char c : text) {
    // Letters, digits and * - . _ pass through unchanged; everything else except space is escaped,
    // e.g. "1+1=2" becomes "1%2B1%3D2".
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' ||
        c == '-' || c == '.' || c == '_') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      // Space becomes '+', so "a b" is sent as "a+b"; the page must turn '+' back into a space.
      out += '+';
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// Both values are encoded, so a message holding "&desktop_state=loading" stays inside the message
// parameter.
std::string state_query(const std::string& state, const std::string& message) {
  return "?desktop_state=" + form_encode(state) + "&message=" + form_encode(message);
}

// A JavaScript literal for `value`.
std::string js(const json& value) { return value.dump(); }

// What a freshly loaded page shows without any query.
json initial_view() {
  // The loading section shown with its default text, the error section hidden with no text, no
  // update result, no cancel button and an enabled check button.
  return {{"loading", true},
          {"error", false},
          {"loadingMessage", kLoadingDefault},
          {"errorMessage", ""},
          {"result", false},
          {"resultText", ""},
          {"cancel", false},
          {"checkDisabled", false}};
}

// Uses JSON merge patch: keys in the patch replace those in the base, and a null value in the
// patch would remove the key instead of setting it, so patches here only hold booleans and
// strings.
json patched(json base, const json& patch) {
  base.merge_patch(patch);
  return base;
}

// Passing nullptr as total gives a JSON null total, which the page treats like an unknown size.
json record(const std::string& phase, json downloaded, json total) {
  return {{"downloaded", std::move(downloaded)}, {"phase", phase}, {"total", std::move(total)}};
}

// Every test in this fixture is skipped, not failed, when no X display is set.
class StatusPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const std::string reason = StatusPage::unavailable_reason(); !reason.empty()) {
      GTEST_SKIP() << reason;
    }
  }

  // Loads the page; with the full bridge, also completes the subscription
  // and answers update_status with `status` (when not null).
  std::unique_ptr<StatusPage> open(BridgeKind bridge, const std::string& query = "",
                                   const json& status = {{"phase", "idle"}}) {
    // Returns null whenever the page did not load or the subscription step timed out; each test
    // asserts on the pointer before using it.
    auto page = std::make_unique<StatusPage>(bridge, query);
    if (!page->loaded()) return nullptr;
    // A null status leaves the subscription and the status request to the test itself, which then
    // drives them step by step.
    if (bridge == BridgeKind::full && !status.is_null()) {
      page->run("window.__bridge.settleListen(true)");
      // The page asks for update_status only after the listen promise resolves, so the call has to
      // be waited for before it can be settled.
      if (!page->wait_for("window.__bridge.open('update_status') === 1")) return nullptr;
      page->run("window.__bridge.settle('update_status', true, " + js(status) + ")");
    }
    return page;
  }

  static void click(StatusPage& page, const std::string& id) {
    // js() turns the id into a quoted JavaScript string literal.
    page.run("document.getElementById(" + js(id) + ").click()");
  }

  // Fires one progress event at the page's handler.
  static void progress(StatusPage& page, const json& payload) {
    // Exactly one handler must run, so a page that subscribed twice, or not at all, fails here.
    EXPECT_EQ(page.eval("window.__bridge.fire('desktop-update-progress', " + js(payload) + ")"), 1);
  }

  // The page's view once it equals `expected`, or the last one seen when it
  // did not get there in time.
  static json view_when(StatusPage& page, const json& expected) {
    // Polls for up to 10 s because failure answers are handled in promise callbacks after settle
    // returns; returning the last view lets EXPECT_EQ print the difference.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    json view = page.view();
    while (view != expected && std::chrono::steady_clock::now() < deadline) view = page.view();
    return view;
  }
};

// ---------------------------------------------------------------------------
// Desktop state from the query

struct QueryCase {
  std::string name;
  std::string query;
  json expected;  // patch over initial_view()
};

// Makes gtest print the case name instead of the raw bytes of the struct.
void PrintTo(const QueryCase& c, std::ostream* os) { *os << c.name; }

class DesktopStateQuery : public StatusPageTest, public ::testing::WithParamInterface<QueryCase> {};

TEST_P(DesktopStateQuery, ShowsTheNamedSection) {
  const QueryCase& c = GetParam();
  // The full bridge answers update_status with idle, so the update part of the view stays as in
  // initial_view and only the query decides the sections.
  auto page = open(BridgeKind::full, c.query);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->view(), patched(initial_view(), c.expected)) << "query: " << c.query;
}

// Only the exact lowercase states loading and error show a section; any other value, including an
// empty one or "Error", hides both and keeps the default texts. With a repeated key the first
// value is used, so "error" wins over the later "loading". The lambda names each case after its
// name field.
INSTANTIATE_TEST_SUITE_P(
    Page, DesktopStateQuery,
    ::testing::Values(
        QueryCase{"NoQuery", "", json::object()},
        QueryCase{"MessageWithoutState", "?message=abc", json::object()},
        QueryCase{"LoadingWithoutMessage", "?desktop_state=loading", json::object()},
        QueryCase{"LoadingEmptyMessage", "?desktop_state=loading&message=", json::object()},
        QueryCase{"LoadingWithMessage", state_query("loading", "更新已验证，正在安装并重新启动…"),
                  {{"loadingMessage", "更新已验证，正在安装并重新启动…"}}},
        QueryCase{"ErrorWithoutMessage", "?desktop_state=error",
                  {{"loading", false}, {"error", true}, {"errorMessage", kErrorDefault}}},
        QueryCase{"ErrorEmptyMessage", "?desktop_state=error&message=",
                  {{"loading", false}, {"error", true}, {"errorMessage", kErrorDefault}}},
        QueryCase{"ErrorWithMessage", state_query("error", "阅读器核心返回了无效的启动地址。"),
                  {{"loading", false}, {"error", true}, {"errorMessage", "阅读器核心返回了无效的启动地址。"}}},
        QueryCase{"UnknownStateHidesBoth", state_query("paused", "abc"),
                  {{"loading", false}, {"error", false}}},
        QueryCase{"StateIsCaseSensitive", "?desktop_state=Error&message=abc",
                  {{"loading", false}, {"error", false}}},
        QueryCase{"EmptyStateHidesBoth", "?desktop_state=&message=abc",
                  {{"loading", false}, {"error", false}}},
        QueryCase{"FirstStateWins", "?desktop_state=error&desktop_state=loading&message=x",
                  {{"loading", false}, {"error", true}, {"errorMessage", "x"}}}),
    [](const auto& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// Messages arrive unchanged through form encoding

struct MessageCase {
  std::string name;
  std::string encoded;  // the message part of the query
  std::string shown;
};

void PrintTo(const MessageCase& c, std::ostream* os) { *os << c.name; }

class MessageDecoding : public StatusPageTest, public ::testing::WithParamInterface<MessageCase> {};

// childElementCount of 0 shows the message was inserted as text, never parsed into elements.
TEST_P(MessageDecoding, ErrorSectionShowsTheDecodedText) {
  const MessageCase& c = GetParam();
  auto page = open(BridgeKind::full, "?desktop_state=error&message=" + c.encoded);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->eval("document.getElementById('error-message').textContent"), c.shown);
  EXPECT_EQ(page->eval("document.getElementById('error-message').childElementCount"), 0);
}

// The expected text is the message itself, so each case checks the round trip through form_encode
// and the page's decoding.
MessageCase encoded(std::string name, const std::string& message) {
  return {std::move(name), form_encode(message), message};
}

// The hand-written cases use encodings form_encode never produces: "%20" and '+' both become a
// space, lowercase hex digits decode like uppercase ones while "%2b" is a literal plus, and
// unescaped UTF-8 passes through as it is.
INSTANTIATE_TEST_SUITE_P(
    Page, MessageDecoding,
    ::testing::Values(
        encoded("Spaces", "core exited with code 1"),
        encoded("AmpersandAndEquals", "a&b=c&desktop_state=loading"),
        encoded("PlusSign", "1+1=2"),
        encoded("Percent", "100% %20 done"),
        encoded("Chinese", "核心服务启动失败：系统找不到指定的文件。 (os error 2)"),
        encoded("ChinesePath", "阅读器核心已退出。可点击下方按钮重新启动；详见 logs/core.log。"),
        encoded("Markup", "<b>x</b><img src=x onerror=\"window.__bridge.errors.push('ran')\">"),
        MessageCase{"PercentTwentyIsSpace", "a%20b+c", "a b c"},
        MessageCase{"LowerCaseHex", "%e4%b8%ad%2b", "中+"},
        MessageCase{"RawUtf8", "中文 消息", "中文 消息"}),
    [](const auto& info) { return info.param.name; });

// The error text, the check answer and the restart failure all go through the same text path; an
// empty errors list shows the onerror handler in the rejected text never ran.
TEST_F(StatusPageTest, MarkupInMessagesStaysText) {
  auto page = open(BridgeKind::full, state_query("error", "<b>x</b>"));
  ASSERT_TRUE(page);
  // innerHTML shows the angle brackets as entities only when the message was set as a text node.
  EXPECT_EQ(page->eval("document.getElementById('error-message').innerHTML"), "&lt;b&gt;x&lt;/b&gt;");

  click(*page, "update-check");
  page->run("window.__bridge.settle('check_update', true, '<i>found</i>')");
  ASSERT_TRUE(page->wait_for("document.getElementById('update-result').textContent === '<i>found</i>'"));
  EXPECT_EQ(page->eval("document.getElementById('update-result').childElementCount"), 0);

  click(*page, "retry");
  page->run("window.__bridge.settle('restart_core', false, '<img src=x onerror=\"window.__bridge.errors.push(1)\">')");
  ASSERT_TRUE(page->wait_for("!document.getElementById('error').hidden"));
  EXPECT_EQ(page->eval("document.getElementById('error-message').childElementCount"), 0);
  EXPECT_EQ(page->eval("window.__bridge.errors"), json::array());
}

// ---------------------------------------------------------------------------
// Update display

struct DisplayCase {
  std::string name;
  json record;
  std::string text;
  json bar;  // the progress bar: [value, max], "indeterminate" or "hidden"
};

// The progress bar as bar_of() reports it.
json bar_of(StatusPage& page) {
  return page.eval(R"JS(((bar) => bar.hidden ? 'hidden'
      : bar.hasAttribute('value') ? [bar.value, bar.max] : 'indeterminate')(document.getElementById('update-progress')))JS");
}

void PrintTo(const DisplayCase& c, std::ostream* os) { *os << c.name; }

class UpdateDisplay : public StatusPageTest, public ::testing::WithParamInterface<DisplayCase> {};

// The error state from the query stays shown while the update area follows the event; the check
// button is disabled for every phase listed below, and cancel shows only while downloading.
TEST_P(UpdateDisplay, FollowsProgressEvents) {
  const DisplayCase& c = GetParam();
  auto page = open(BridgeKind::full, "?desktop_state=error&message=x");
  ASSERT_TRUE(page);
  progress(*page, c.record);
  const bool downloading = c.record["phase"] == "downloading";
  EXPECT_EQ(page->view(), patched(initial_view(), {{"loading", false},
                                                   {"error", true},
                                                   {"errorMessage", "x"},
                                                   {"result", true},
                                                   {"resultText", c.text},
                                                   {"cancel", downloading},
                                                   {"checkDisabled", true}}))
      << "record: " << c.record;
  EXPECT_EQ(bar_of(*page), c.bar) << "record: " << c.record;
}

// The same records, answered through update_status instead of an event; the wait is needed because
// the answer is applied in a promise callback.
TEST_P(UpdateDisplay, FollowsTheStatusAnswer) {
  const DisplayCase& c = GetParam();
  auto page = open(BridgeKind::full, "", c.record);
  ASSERT_TRUE(page);
  ASSERT_TRUE(page->wait_for("!document.getElementById('update-result').hidden"));
  const json view = page->view();
  EXPECT_EQ(view["resultText"], c.text);
  EXPECT_EQ(view["cancel"], c.record["phase"] == "downloading");
  EXPECT_EQ(view["checkDisabled"], true);
  EXPECT_EQ(bar_of(*page), c.bar);
}

// Percentages round down and cap at 100: 999 of 1000 shows 99, 1500 of 1000 shows 100, and
// 4294967295 of 8589934592, just under one half, shows 49. With a total that is null, zero or
// absent, the size is shown in megabytes with one decimal, 1572864 bytes being 1.5 MB and 10485761
// bytes 10.0 MB, and the bar goes indeterminate. Unknown phases, including the inherited name
// toString, get the generic text.
INSTANTIATE_TEST_SUITE_P(
    Page, UpdateDisplay,
    ::testing::Values(
        DisplayCase{"Percent99", record("downloading", 999, 1000), "更新下载 99%", json::array({99, 100})},
        DisplayCase{"PercentCappedAt100", record("downloading", 1500, 1000), "更新下载 100%", json::array({100, 100})},
        DisplayCase{"PercentComplete", record("downloading", 1000, 1000), "更新下载 100%", json::array({100, 100})},
        DisplayCase{"PercentZero", record("downloading", 0, 1000), "更新下载 0%", json::array({0, 100})},
        DisplayCase{"PercentIsExact", record("downloading", 29, 100), "更新下载 29%", json::array({29, 100})},
        DisplayCase{"PercentLargeSizes", record("downloading", 4294967295LL, 8589934592LL), "更新下载 49%", json::array({49, 100})},
        DisplayCase{"MegabytesTotalNull", record("downloading", 1572864, nullptr), "更新下载 1.5 MB", "indeterminate"},
        DisplayCase{"MegabytesTotalZero", record("downloading", 1572864, 0), "更新下载 1.5 MB", "indeterminate"},
        DisplayCase{"MegabytesTotalAbsent", {{"downloaded", 1572864}, {"phase", "downloading"}},
                    "更新下载 1.5 MB", "indeterminate"},
        DisplayCase{"MegabytesZero", record("downloading", 0, nullptr), "更新下载 0.0 MB", "indeterminate"},
        DisplayCase{"MegabytesOneDigit", record("downloading", 10 * 1048576 + 1, nullptr), "更新下载 10.0 MB", "indeterminate"},
        DisplayCase{"Checking", record("checking", 0, nullptr), "正在检查更新…", "hidden"},
        DisplayCase{"Verifying", record("verifying", 0, nullptr), "正在验证更新…", "hidden"},
        DisplayCase{"Installing", record("installing", 0, nullptr), "正在安装更新…", "hidden"},
        DisplayCase{"UnknownPhase", record("unpacking", 0, nullptr), "正在更新…", "hidden"},
        DisplayCase{"InheritedName", record("toString", 0, nullptr), "正在更新…", "hidden"}),
    [](const auto& info) { return info.param.name; });

// Idle neither clears nor hides the last text; it only hides cancel and enables the check button
// again.
TEST_F(StatusPageTest, IdleKeepsTheLastTextAndVisibility) {
  auto page = open(BridgeKind::full, "?desktop_state=error");
  ASSERT_TRUE(page);
  progress(*page, record("downloading", 999, 1000));
  progress(*page, record("idle", 0, nullptr));
  EXPECT_EQ(page->view(), patched(initial_view(), {{"loading", false},
                                                   {"error", true},
                                                   {"errorMessage", kErrorDefault},
                                                   {"result", true},
                                                   {"resultText", "更新下载 99%"},
                                                   {"cancel", false},
                                                   {"checkDisabled", false}}));
}

// Unlike an idle event after a download, an idle first answer never shows the result.
TEST_F(StatusPageTest, IdleStatusLeavesTheResultHidden) {
  auto page = open(BridgeKind::full, "?desktop_state=error", record("idle", 0, nullptr));
  ASSERT_TRUE(page);
  EXPECT_EQ(page->view(), patched(initial_view(), {{"loading", false}, {"error", true}, {"errorMessage", kErrorDefault}}));
}

// Each event sets the buttons and the bar from its own fields alone: 10 of 20 gives [50, 100], 15
// of 20 gives [75, 100], and a download without a total goes back to indeterminate.
TEST_F(StatusPageTest, PhasesDriveTheButtons) {
  auto page = open(BridgeKind::full, "?desktop_state=error");
  ASSERT_TRUE(page);
  struct Step {
    json record;
    bool cancel;
    bool disabled;
    json bar;
  };
  const std::vector<Step> steps = {
      {record("checking", 0, nullptr), false, true, "hidden"},
      {record("downloading", 0, nullptr), true, true, "indeterminate"},
      {record("downloading", 10, 20), true, true, json::array({50, 100})},
      {record("downloading", 10, nullptr), true, true, "indeterminate"},
      {record("downloading", 15, 20), true, true, json::array({75, 100})},
      {record("verifying", 0, nullptr), false, true, "hidden"},
      {record("idle", 0, nullptr), false, false, "hidden"},
      {record("installing", 0, nullptr), false, true, "hidden"},
      {record("downloading", 5, nullptr), true, true, "indeterminate"},
      {record("idle", 0, nullptr), false, false, "hidden"},
  };
  for (const Step& step : steps) {
    progress(*page, step.record);
    const json view = page->view();
    EXPECT_EQ(view["cancel"], step.cancel) << step.record;
    EXPECT_EQ(view["checkDisabled"], step.disabled) << step.record;
    EXPECT_EQ(bar_of(*page), step.bar) << step.record;
  }
}

// ---------------------------------------------------------------------------
// Subscription at load

TEST_F(StatusPageTest, AsksForTheStatusOnlyOnceSubscribed) {
  // With a null status the subscription is left open, so the log shows only the listen call and no
  // update_status request yet.
  auto page = open(BridgeKind::full, "", nullptr);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->eval("window.__bridge.log"), json::array({"listen:desktop-update-progress"}));

  page->run("window.__bridge.settleListen(true)");
  ASSERT_TRUE(page->wait_for("window.__bridge.open('update_status') === 1"));
  EXPECT_EQ(page->eval("window.__bridge.log"),
            json::array({"listen:desktop-update-progress", "invoke:update_status"}));

  page->run("window.__bridge.settle('update_status', true, " + js(record("checking", 0, nullptr)) + ")");
  ASSERT_TRUE(page->wait_for("!document.getElementById('update-result').hidden"));
  EXPECT_EQ(page->view()["resultText"], "正在检查更新…");
}

struct SwallowCase {
  std::string name;
  std::string listen_answer;  // settles the subscription
  std::string status_answer;  // settles update_status, when it is asked
  json log;                   // the bridge's log afterwards
};

void PrintTo(const SwallowCase& c, std::ostream* os) { *os << c.name; }

class SubscriptionFailure : public StatusPageTest, public ::testing::WithParamInterface<SwallowCase> {};

// A rejected listen means update_status is never asked; a rejected or non-record status answer is
// ignored. In every case the error section from the query stays as it was and nothing reaches the
// rejection or error recorders.
TEST_P(SubscriptionFailure, IsSwallowedSilently) {
  const SwallowCase& c = GetParam();
  auto page = open(BridgeKind::full, "?desktop_state=error&message=x", nullptr);
  ASSERT_TRUE(page);
  page->run(c.listen_answer);
  if (!c.status_answer.empty()) {
    ASSERT_TRUE(page->wait_for("window.__bridge.open('update_status') === 1"));
    page->run(c.status_answer);
  }
  EXPECT_EQ(page->unhandled_rejections(), json::array());
  EXPECT_EQ(page->eval("window.__bridge.errors"), json::array());
  EXPECT_EQ(page->eval("window.__bridge.log"), c.log);
  EXPECT_EQ(page->view(), patched(initial_view(), {{"loading", false}, {"error", true}, {"errorMessage", "x"}}));
}

INSTANTIATE_TEST_SUITE_P(
    Page, SubscriptionFailure,
    ::testing::Values(
        SwallowCase{"ListenRejected", "window.__bridge.settleListen(false, 'event not allowed')", "",
                    {"listen:desktop-update-progress"}},
        SwallowCase{"StatusRejected", "window.__bridge.settleListen(true)",
                    "window.__bridge.settle('update_status', false, '无法读取更新状态。')",
                    {"listen:desktop-update-progress", "invoke:update_status"}},
        SwallowCase{"StatusAnswerNotARecord", "window.__bridge.settleListen(true)",
                    "window.__bridge.settle('update_status', true, null)",
                    {"listen:desktop-update-progress", "invoke:update_status"}}),
    [](const auto& info) { return info.param.name; });

// Without listen the page subscribes to nothing and does not ask update_status either, yet its
// buttons still invoke commands.
TEST_F(StatusPageTest, WithoutEventFacilityNothingIsSubscribed) {
  auto page = open(BridgeKind::invoke_only, "?desktop_state=error");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->unhandled_rejections(), json::array());
  EXPECT_EQ(page->eval("window.__bridge.log"), json::array());

  click(*page, "update-check");
  EXPECT_EQ(page->eval("window.__bridge.log"), json::array({"invoke:check_update"}));
}

// ---------------------------------------------------------------------------
// Buttons

// ---------------------------------------------------------------------------
// Announcements: live regions and the focus

// Each text that changes sits in exactly one live region (status, or alert
// for the error), which stays rendered whatever the state, so that a screen
// reader has it before the text changes.
TEST_F(StatusPageTest, ChangingTextsAreInLiveRegions) {
  // For each id: its id, how many live ancestors it has counting itself, the role of the nearest
  // one, and whether that region is rendered and not hidden from assistive technology.
  const json expected = json::parse(R"J([["loading-message",1,"status",true],
      ["error-message",1,"alert",true],["update-result",1,"status",true]])J");
  // The three queries show the loading section, the error section, and neither, so the regions
  // must stay rendered even when their section is hidden.
  for (const std::string& query : {std::string(), state_query("error", "x"), state_query("other", "")}) {
    auto page = open(BridgeKind::full, query, record("downloading", 1, 2));
    ASSERT_TRUE(page);
    EXPECT_EQ(page->eval(R"JS(['loading-message', 'error-message', 'update-result'].map((id) => {
      const roots = [];
      for (let e = document.getElementById(id); e; e = e.parentElement) {
        if (e.matches('[role=status], [role=alert], [aria-live]')) roots.push(e);
      }
      const root = roots[0];
      return [id, roots.length, root ? root.getAttribute('role') : null,
              root ? getComputedStyle(root).display !== 'none' && !root.closest('[aria-hidden=true]') : false];
    }))JS"),
              expected)
        << "query: " << query;
  }
}

// A live region reads its text again when it is replaced, even by the same
// text: a progress event that does not change the text changes nothing.
TEST_F(StatusPageTest, LiveTextIsWrittenOnlyWhenItChanges) {
  // 450 of 1000 shows 45%; 459 still rounds down to 45% and the same error state is set again, so
  // no mutation may be recorded, while 460 gives 46% and exactly one.
  auto page = open(BridgeKind::full, state_query("error", "x"), record("downloading", 450, 1000));
  ASSERT_TRUE(page);
  ASSERT_TRUE(page->wait_for("document.getElementById('update-result').textContent === '更新下载 45%'"));
  page->run(R"JS(window.__changed = 0;
    window.__changes = new MutationObserver((records) => { window.__changed += records.length; });
    for (const id of ['loading-live', 'error-live', 'update-live']) {
      window.__changes.observe(document.getElementById(id),
                               { subtree: true, childList: true, characterData: true });
    })JS");
  // Adds records already delivered to the observer callback to those still queued, then resets the
  // count for the next check.
  const std::string taken =
      "(() => { const n = window.__changed + window.__changes.takeRecords().length; window.__changed = 0; return n; })()";
  progress(*page, record("downloading", 450, 1000));
  progress(*page, record("downloading", 459, 1000));
  page->run("window.__desktopState('error', 'x')");
  EXPECT_EQ(page->eval(taken), 0);
  progress(*page, record("downloading", 460, 1000));
  EXPECT_EQ(page->eval(taken), 1);
  EXPECT_EQ(page->view()["resultText"], "更新下载 46%");
}

// A newly shown error section puts the focus on its first action, which the
// error's text describes; an error already shown keeps the focus where it is.
TEST_F(StatusPageTest, ShownErrorFocusesRetry) {
  // The first error focuses retry; a repeated error while it is shown leaves the focus on
  // update-check; a failed retry passes through the loading view, so the error is shown anew and
  // retry gets the focus again.
  const std::string focused = "document.activeElement ? document.activeElement.id : ''";
  auto page = open(BridgeKind::full, state_query("error", "x"));
  ASSERT_TRUE(page);
  EXPECT_EQ(page->eval(focused), "retry");
  EXPECT_EQ(page->eval("document.getElementById('retry').getAttribute('aria-describedby')"), "error-message");
  page->run("document.getElementById('update-check').focus(); window.__desktopState('error', 'y')");
  EXPECT_EQ(page->eval(focused), "update-check");
  click(*page, "retry");
  page->run("window.__bridge.settle('restart_core', false, 'no core')");
  ASSERT_TRUE(page->wait_for("!document.getElementById('error').hidden"));
  EXPECT_EQ(page->eval(focused), "retry");
  EXPECT_EQ(page->view()["errorMessage"], "重新启动失败：no core");
}

// The click switches to the loading view at once, before restart_core is settled, and the hidden
// error text keeps its old value.
TEST_F(StatusPageTest, RetryShowsLoadingBeforeTheAnswer) {
  auto page = open(BridgeKind::full, state_query("error", "阅读器核心已退出。"));
  ASSERT_TRUE(page);
  click(*page, "retry");
  EXPECT_EQ(page->eval("window.__bridge.open('restart_core')"), 1);
  const json loading = patched(initial_view(), {{"errorMessage", "阅读器核心已退出。"}});
  EXPECT_EQ(page->view(), loading);

  // A successful restart leaves the loading view as it is and causes no unhandled rejection.
  page->run("window.__bridge.settle('restart_core', true, null)");
  EXPECT_EQ(page->unhandled_rejections(), json::array());
  EXPECT_EQ(page->view(), loading);
}

struct FailureCase {
  std::string name;
  std::string button;
  std::string command;
  std::string rejection;  // JavaScript expression
  json expected;          // patch over the error view
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class ButtonFailure : public StatusPageTest, public ::testing::WithParamInterface<FailureCase> {};

// The error section shown with `message`, everything else as in initial_view.
json error_view(const std::string& message) {
  return patched(initial_view(), {{"loading", false}, {"error", true}, {"errorMessage", message}});
}

// Asserting that exactly one call is open makes sure the click reached invoke before settle;
// otherwise settle would find no call and return false.
TEST_P(ButtonFailure, ShowsTheFailureText) {
  const FailureCase& c = GetParam();
  auto page = open(BridgeKind::full, state_query("error", "old"));
  ASSERT_TRUE(page);
  click(*page, c.button);
  ASSERT_EQ(page->eval("window.__bridge.open(" + js(c.command) + ")"), 1);
  page->run("window.__bridge.settle(" + js(c.command) + ", false, " + c.rejection + ")");
  const json expected = patched(error_view("old"), c.expected);
  EXPECT_EQ(view_when(*page, expected), expected);
  EXPECT_EQ(page->unhandled_rejections(), json::array());
}

// A string rejection is shown as it is and an Error object by its message. Retry and check
// failures get their own prefix; a cancel failure gets none and, with no earlier progress, leaves
// the result hidden while still setting its text.
INSTANTIATE_TEST_SUITE_P(
    Page, ButtonFailure,
    ::testing::Values(
        FailureCase{"RetryText", "retry", "restart_core", "'核心服务启动失败：端口被占用'",
                    {{"errorMessage", "重新启动失败：核心服务启动失败：端口被占用"}}},
        FailureCase{"RetryErrorObject", "retry", "restart_core", "new Error('boom')",
                    {{"errorMessage", "重新启动失败：boom"}}},
        FailureCase{"CheckText", "update-check", "check_update", "'更新检查正在进行，请稍候。'",
                    {{"result", true}, {"resultText", "更新检查失败：更新检查正在进行，请稍候。"}}},
        FailureCase{"CheckErrorObject", "update-check", "check_update", "new Error('boom')",
                    {{"result", true}, {"resultText", "更新检查失败：boom"}}},
        FailureCase{"CheckCallerRefused", "update-check", "check_update", "'更新入口仅供当前阅读器使用。'",
                    {{"result", true}, {"resultText", "更新检查失败：更新入口仅供当前阅读器使用。"}}},
        FailureCase{"CancelLeavesResultHidden", "update-cancel", "cancel_update", "'当前没有可取消的下载。'",
                    {{"result", false}, {"resultText", "当前没有可取消的下载。"}}}),
    [](const auto& info) { return info.param.name; });

// The checking text appears synchronously on click, before the answer; the success answer is then
// shown as it is.
TEST_F(StatusPageTest, CheckShowsProgressThenTheAnswer) {
  auto page = open(BridgeKind::full, "?desktop_state=error");
  ASSERT_TRUE(page);
  click(*page, "update-check");
  json view = page->view();
  EXPECT_EQ(view["result"], true);
  EXPECT_EQ(view["resultText"], "正在检查更新…");
  EXPECT_EQ(page->eval("window.__bridge.open('check_update')"), 1);

  page->run("window.__bridge.settle('check_update', true, '当前已是最新版本。')");
  ASSERT_TRUE(page->wait_for("document.getElementById('update-result').textContent === '当前已是最新版本。'"));
  EXPECT_EQ(page->view()["result"], true);
}

// After a 99% event, a successful cancel leaves the text to later progress events, while a failed
// cancel shows its reason; cancel stays visible because the phase is still downloading.
TEST_F(StatusPageTest, CancelDuringDownload) {
  auto page = open(BridgeKind::full, "?desktop_state=error");
  ASSERT_TRUE(page);
  progress(*page, record("downloading", 999, 1000));
  click(*page, "update-cancel");
  EXPECT_EQ(page->eval("window.__bridge.open('cancel_update')"), 1);

  // Success changes nothing; the progress events do.
  page->run("window.__bridge.settle('cancel_update', true, '正在取消下载…')");
  EXPECT_EQ(page->unhandled_rejections(), json::array());
  EXPECT_EQ(page->view()["resultText"], "更新下载 99%");

  click(*page, "update-cancel");
  page->run("window.__bridge.settle('cancel_update', false, '无法取消下载，请重试。')");
  ASSERT_TRUE(page->wait_for("document.getElementById('update-result').textContent === '无法取消下载，请重试。'"));
  const json view = page->view();
  EXPECT_EQ(view["result"], true);
  EXPECT_EQ(view["cancel"], true);
}

// No entry ends in " with arguments", so each command is invoked with its name alone; clicking the
// hidden cancel button still fires its handler.
TEST_F(StatusPageTest, CommandsCarryNoArguments) {
  auto page = open(BridgeKind::full, "?desktop_state=error");
  ASSERT_TRUE(page);
  click(*page, "update-check");
  click(*page, "update-cancel");
  click(*page, "retry");
  EXPECT_EQ(page->eval("window.__bridge.log"),
            json::array({"listen:desktop-update-progress", "invoke:update_status", "invoke:check_update",
                         "invoke:cancel_update", "invoke:restart_core"}));
}

// ---------------------------------------------------------------------------
// No script bridge at all

TEST_F(StatusPageTest, WithoutBridgeEveryButtonFails) {
  // Without window.wrenfoldShell every command fails with the same reason, arriving after the
  // checking text, hence the wait on that text changing.
  auto page = open(BridgeKind::none, "?desktop_state=error&message=x");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->eval("typeof window.wrenfoldShell"), "undefined");

  click(*page, "update-check");
  ASSERT_TRUE(page->wait_for("document.getElementById('update-result').textContent !== '正在检查更新…'"));
  EXPECT_EQ(page->view(), patched(error_view("x"), {{"result", true},
                                                    {"resultText", "更新检查失败：shell bridge unavailable"}}));

  click(*page, "update-cancel");
  ASSERT_TRUE(page->wait_for("document.getElementById('update-result').textContent === 'shell bridge unavailable'"));

  click(*page, "retry");
  ASSERT_TRUE(page->wait_for("!document.getElementById('error').hidden"));
  EXPECT_EQ(page->view(), patched(error_view("重新启动失败：shell bridge unavailable"),
                                  {{"result", true}, {"resultText", "shell bridge unavailable"}}));
  EXPECT_EQ(page->unhandled_rejections(), json::array());
  EXPECT_EQ(page->eval("window.__bridge.errors"), json::array());
}

// ---------------------------------------------------------------------------
// Document and look

TEST_F(StatusPageTest, DocumentAndTexts) {
  // Reads the document's metadata, sections, buttons and the order of the panel's children in one
  // evaluation.
  auto page = open(BridgeKind::full);
  ASSERT_TRUE(page);
  const json doc = page->eval(R"JS(({
    title: document.title,
    lang: document.documentElement.lang,
    charset: document.characterSet,
    headings: [...document.querySelectorAll('section')].map((s) => [s.id, s.querySelector('h1').textContent]),
    buttons: [...document.querySelectorAll('button')].map((b) => [b.id, b.textContent, b.className, b.closest('section') ? b.closest('section').id : null]),
    belowSections: [...document.querySelectorAll('.panel > *')].map(
        (e) => e.tagName === 'DIV' ? e.id + ' > ' + [...e.children].map((c) => c.id).join(' ') : e.id),
    resultTag: document.getElementById('update-result').tagName,
    resultCode: document.getElementById('update-result').classList.contains('code'),
    globalSwitcher: typeof window.__desktopState,
    externalResources: document.querySelectorAll('[src], link, iframe, object, embed').length,
  }))JS");
  EXPECT_EQ(doc["title"], "Wrenfold Reader");
  EXPECT_EQ(doc["lang"], "zh-CN");
  EXPECT_EQ(doc["charset"], "UTF-8");
  EXPECT_EQ(doc["headings"], json::parse(R"J([["loading","正在启动阅读器核心…"],["error","阅读器核心出现问题"]])J"));
  EXPECT_EQ(doc["buttons"], json::parse(R"J([["retry","重新启动核心","","error"],)J"
                                        R"J(["update-check","检查更新","secondary","error"],)J"
                                        R"J(["update-cancel","取消更新下载","secondary",null]])J"));
  // The sections and the update text each in their live region, then the
  // download's bar and the cancel button.
  EXPECT_EQ(doc["belowSections"], json::parse(R"J(["loading-live > loading","error-live > error",)J"
                                              R"J("update-live > update-result","update-progress","update-cancel"])J"));
  EXPECT_EQ(doc["resultTag"], "P");
  EXPECT_EQ(doc["resultCode"], true);
  // window.__desktopState is the switcher that other tests call directly.
  EXPECT_EQ(doc["globalSwitcher"], "function");
  EXPECT_EQ(doc["externalResources"], 0);
}

// An empty loading message falls back to the default; an unknown state hides both sections but
// keeps both texts.
TEST_F(StatusPageTest, SwitcherCalledByScript) {
  auto page = open(BridgeKind::full);
  ASSERT_TRUE(page);
  page->run("window.__desktopState('error')");
  EXPECT_EQ(page->view(), error_view(kErrorDefault));
  page->run("window.__desktopState('loading', '正在重新启动')");
  EXPECT_EQ(page->view(), patched(initial_view(), {{"errorMessage", kErrorDefault}, {"loadingMessage", "正在重新启动"}}));
  page->run("window.__desktopState('loading', '')");
  EXPECT_EQ(page->view()["loadingMessage"], kLoadingDefault);
  page->run("window.__desktopState('other', 'ignored')");
  const json view = page->view();
  EXPECT_EQ(view["loading"], false);
  EXPECT_EQ(view["error"], false);
  EXPECT_EQ(view["loadingMessage"], kLoadingDefault);
  EXPECT_EQ(view["errorMessage"], kErrorDefault);
}

// The checking phase disables the check button, which is why its opacity and cursor are checked;
// the injected style sheet comes after the page's own rules.
TEST_F(StatusPageTest, KeyStyles) {
  auto page = open(BridgeKind::full, "?desktop_state=error");
  ASSERT_TRUE(page);
  progress(*page, record("checking", 0, nullptr));
  // A later rule that tries to display hidden elements must not win.
  page->run(
      "const s = document.createElement('style');"
      "s.textContent = '#update-cancel { display: inline-block; } #loading { display: block; }';"
      "document.head.appendChild(s)");
  const json styles = page->eval(R"JS(((css) => ({
    body: [css(document.body).backgroundColor, css(document.body).color, css(document.body).marginTop,
           css(document.body).display, css(document.body).alignItems, css(document.body).justifyContent],
    fullHeight: document.body.getBoundingClientRect().height === window.innerHeight,
    panel: [css(document.querySelector('.panel')).maxWidth, css(document.querySelector('.panel')).textAlign],
    paragraph: [css(document.getElementById('error-message')).color, css(document.getElementById('error-message')).marginBottom],
    code: [css(document.getElementById('update-result')).backgroundColor, css(document.getElementById('update-result')).borderTopLeftRadius,
           css(document.getElementById('update-result')).fontFamily],
    retry: [css(document.getElementById('retry')).backgroundColor, css(document.getElementById('retry')).color,
            css(document.getElementById('retry')).borderTopColor, css(document.getElementById('retry')).borderTopLeftRadius,
            css(document.getElementById('retry')).cursor],
    check: [css(document.getElementById('update-check')).backgroundColor, css(document.getElementById('update-check')).opacity,
            css(document.getElementById('update-check')).cursor],
    hidden: [css(document.getElementById('update-cancel')).display, css(document.getElementById('loading')).display],
  }))((e) => getComputedStyle(e)))JS");
  EXPECT_EQ(styles["body"], json::parse(R"J(["rgb(246, 245, 238)","rgb(48, 77, 64)","0px","flex","center","center"])J"));
  EXPECT_EQ(styles["fullHeight"], true);
  EXPECT_EQ(styles["panel"], json::parse(R"J(["560px","center"])J"));
  EXPECT_EQ(styles["paragraph"], json::parse(R"J(["rgb(90, 107, 96)","24px"])J"));
  EXPECT_EQ(styles["code"], json::parse(R"J(["rgb(238, 233, 221)","6px","Consolas, monospace"])J"));
  // The border is transparent: it shows in forced colours only.
  EXPECT_EQ(styles["retry"], json::parse(R"J(["rgb(48, 77, 64)","rgb(246, 245, 238)","rgba(0, 0, 0, 0)","8px","pointer"])J"));
  // The secondary colour that carries the button's text at 5.2:1.
  EXPECT_EQ(styles["check"], json::parse(R"J(["rgb(90, 107, 96)","0.5","default"])J"));
  EXPECT_EQ(styles["hidden"], json::parse(R"J(["none","none"])J"));
}

// Scans the raw page file as text, so any of these strings fails the test even inside a comment,
// and HTML insertion through innerHTML or insertAdjacentHTML cannot appear anywhere in the page.
TEST(StatusPageFile, LoadsNothingFromOutside) {
  std::ifstream in(WRENFOLD_STATUS_PAGE_FILE, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  const std::string html = text.str();
  ASSERT_FALSE(html.empty());
  for (const char* needle : {"<link", "src=", "href=", "url(", "@import", "innerHTML", "insertAdjacentHTML"}) {
    EXPECT_EQ(html.find(needle), std::string::npos) << needle;
  }
}

}  // namespace
}  // namespace wrenfold::test
