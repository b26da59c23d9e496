/*
 * Copies a core's output into the core log with its token masked. The stdout pump reads lines
 * until a READY line or its deadline, builds the reader URL, records its origin in the shared
 * CoreOrigin and navigates the main window; it then reads on until output ends, clears the origin
 * and shows an error page unless a stop or an update explains the end. The stderr pump only logs
 * lines until its stream ends.
 */
#include "core/output_pump.h"

#include "core/launch_token.h"
#include "core/line_reader.h"
#include "core/ready_handshake.h"
#include "services/core_log.h"
#include "services/desktop_state.h"

namespace wrenfold::core {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kReadyFailureMessage = "阅读器核心启动超时或提前退出。详见 logs/core.log。";
constexpr const char* kBadAddressMessage = "阅读器核心返回了无效的启动地址。";
constexpr const char* kNavigationFailedMessage = "阅读器页面打开失败，请重新启动核心。";
constexpr const char* kCoreExitedMessage = "阅读器核心已退出。可点击下方按钮重新启动；详见 logs/core.log。";

// Logs one stdout line with the token hidden and returns it stripped (token
// not hidden; valid until the next read); nothing at the end of output or a
// failed read. The line is not copied on its way to the log.
std::optional<std::string_view> log_line(const Result<std::optional<std::string_view>>& line,
                                         const std::string& token) {
  // A failed read and the end of output both give nothing, so callers stop the same way; the
  // failure's text is not logged.
  if (!line || !*line) return std::nullopt;
  std::string_view stripped = strip_stdout_line(**line);
  services::append_core_log_masked("[stdout] ", stripped, token, kTokenOmitted);
  return stripped;
}

std::optional<std::string_view> read_logged_line(LineReader& reader, const std::string& token) {
  return log_line(reader.next_line_view(), token);
}

enum class AfterReady { keep_pumping, end_pump };

AfterReady handle_ready_address(const PumpContext& context, std::string_view address, const std::string& token) {
  auto reader_url = build_reader_url(address, token);
  if (!reader_url) {
    services::append_core_log(reader_url.error());
    services::show_desktop_state(context.shell, services::kStateError, kBadAddressMessage);
    return AfterReady::end_pump;
  }
  // The origin is recorded before navigation is sent, and stays recorded if sending fails.
  context.origin.set(reader_url->origin);
  services::append_core_log("navigating webview to reader (launch credential omitted)");
  Status sent;
  const bool found = context.shell.with_main_window([&](webview::Window& window) {
    sent = window.navigate(reader_url->url);
    if (!sent) return;
    services::append_core_log("native reader navigation sent");
    if (auto shown = window.show(); shown) {
      services::append_core_log("window shown");
    } else {
      services::append_core_log("window show FAILED: " + shown.error());
    }
    (void)window.set_focus();
  });
  // A missing main window is only logged: the pump keeps reading and no error page is shown.
  if (!found) {
    services::append_core_log("get_webview_window(main) returned None at READY");
    return AfterReady::keep_pumping;
  }
  if (!sent) {
    // The error text goes through hide_token like every logged line, so the token does not reach
    // the log.
    services::append_core_log("native reader navigation FAILED: " + hide_token(sent.error(), token));
    services::show_desktop_state(context.shell, services::kStateError, kNavigationFailedMessage);
    return AfterReady::end_pump;
  }
  return AfterReady::keep_pumping;
}

// The awaiting-READY phase. The deadline is tested before every line and
// also ends a wait for a core that prints nothing at all.
AfterReady await_ready(const PumpContext& context, LineReader& reader, const std::string& token, Clock::time_point deadline) {
  while (Clock::now() < deadline) {
    auto line = log_line(reader.next_line_view(deadline), token);
    if (!line) break;
    if (auto address = ready_address(*line)) return handle_ready_address(context, *address, token);
  }
  // After a requested stop no READY is expected, so the pump ends without an error page.
  if (!context.stop_requested.load()) {
    services::append_core_log("core never printed READY (timeout or early exit)");
    services::show_desktop_state(context.shell, services::kStateError, kReadyFailureMessage);
  }
  return AfterReady::end_pump;
}

}  // namespace

void run_stderr_pump(std::string token, platform::ReadPipe errors) {
  LineReader reader(std::move(errors));
  for (;;) {
    auto line = reader.next_line_view();
    if (!line || !*line) break;
    services::append_core_log_masked("[stderr] ", strip_stderr_line(**line), token, kTokenOmitted);
  }
}

void run_stdout_pump(const PumpContext& context, std::string token, platform::ReadPipe output,
                     std::uint32_t pid, std::chrono::milliseconds ready_limit) {
  // The deadline is fixed before the reader exists, so the READY wait counts from the call, not
  // from the first byte.
  const auto deadline = Clock::now() + ready_limit;
  LineReader reader(std::move(output));
  if (await_ready(context, reader, token, deadline) == AfterReady::end_pump) return;

  // After READY each line is only logged; the loop ends at the end of output or on a failed read.
  while (read_logged_line(reader, token)) {
  }
  context.origin.clear();
  // Without an update_installing function only the stop flag decides.
  const bool expected = context.stop_requested.load() || (context.update_installing && context.update_installing());
  if (!expected) {
    services::append_core_log("core pid " + std::to_string(pid) + " exited while the app was running");
    services::show_desktop_state(context.shell, services::kStateError, kCoreExitedMessage);
  }
}

}  // namespace wrenfold::core
