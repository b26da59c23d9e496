#include "core/output_pump.h"

#include "core/core_flags.h"
#include "core/core_origin.h"
#include "core/launch_token.h"
#include "core/line_reader.h"
#include "core/ready_handshake.h"
#include "services/core_log.h"
#include "services/desktop_state.h"
#include "update/update_flags.h"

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
  if (!line || !*line) return std::nullopt;
  std::string_view stripped = strip_stdout_line(**line);
  shell::append_core_log_masked("[stdout] ", stripped, token, kTokenOmitted);
  return stripped;
}

std::optional<std::string_view> read_logged_line(LineReader& reader, const std::string& token) {
  return log_line(reader.next_line_view(), token);
}

enum class AfterReady { keep_pumping, end_pump };

AfterReady handle_ready_address(shell::App& app, std::string_view address, const std::string& token) {
  auto reader_url = build_reader_url(address, token);
  if (!reader_url) {
    shell::append_core_log(reader_url.error());
    shell::show_desktop_state(app, shell::kStateError, kBadAddressMessage);
    return AfterReady::end_pump;
  }
  set_current_core_origin(reader_url->origin);
  shell::append_core_log("navigating webview to reader (launch credential omitted)");
  platform::Window* window = app.main_window();
  if (window == nullptr) {
    shell::append_core_log("get_webview_window(main) returned None at READY");
    return AfterReady::keep_pumping;
  }
  if (auto sent = window->navigate(reader_url->url); !sent) {
    shell::append_core_log("native reader navigation FAILED: " + hide_token(sent.error(), token));
    shell::show_desktop_state(app, shell::kStateError, kNavigationFailedMessage);
    return AfterReady::end_pump;
  }
  shell::append_core_log("native reader navigation sent");
  if (auto shown = window->show(); shown) {
    shell::append_core_log("window shown");
  } else {
    shell::append_core_log("window show FAILED: " + shown.error());
  }
  (void)window->set_focus();
  return AfterReady::keep_pumping;
}

// The awaiting-READY phase. The deadline is tested before every line and
// also ends a wait for a core that prints nothing at all.
AfterReady await_ready(shell::App& app, LineReader& reader, const std::string& token, Clock::time_point deadline) {
  while (Clock::now() < deadline) {
    auto line = log_line(reader.next_line_view(deadline), token);
    if (!line) break;
    if (auto address = ready_address(*line)) return handle_ready_address(app, *address, token);
  }
  if (!stop_requested().load()) {
    shell::append_core_log("core never printed READY (timeout or early exit)");
    shell::show_desktop_state(app, shell::kStateError, kReadyFailureMessage);
  }
  return AfterReady::end_pump;
}

}  // namespace

void run_stderr_pump(std::string token, platform::ReadPipe errors) {
  LineReader reader(std::move(errors));
  for (;;) {
    auto line = reader.next_line_view();
    if (!line || !*line) break;
    shell::append_core_log_masked("[stderr] ", strip_stderr_line(**line), token, kTokenOmitted);
  }
}

void run_stdout_pump(shell::App& app, std::string token, platform::ReadPipe output, std::uint32_t pid,
                     std::chrono::milliseconds ready_limit) {
  const auto deadline = Clock::now() + ready_limit;
  LineReader reader(std::move(output));
  if (await_ready(app, reader, token, deadline) == AfterReady::end_pump) return;

  while (read_logged_line(reader, token)) {
  }
  clear_current_core_origin();
  if (!stop_requested().load() && !update::update_installing().load()) {
    shell::append_core_log("core pid " + std::to_string(pid) + " exited while the app was running");
    shell::show_desktop_state(app, shell::kStateError, kCoreExitedMessage);
  }
}

}  // namespace wrenfold::core
