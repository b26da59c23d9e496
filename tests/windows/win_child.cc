// A small Windows program the backend tests start as a real child process.
// Its arguments are actions, run in order:
//   print TEXT           TEXT and a line feed on standard output
//   eprint TEXT          TEXT and a line feed on standard error
//   args                 one line "arg: X" per argument after this action
//                        (the rest of the command line), then ends with 0
//   echo-stdin           copies standard input to standard output until its end
//   wait-stdin-eof       reads standard input until its end, keeps nothing
//   grandchild           starts this program again with "sleep-forever",
//                        letting it inherit every inheritable handle, and
//                        prints "grandchild: PID"
//   sleep-forever        sleeps until terminated
//   exit CODE            ends with CODE (decimal, or 0x-hex)
//   write-file FILE ARGS...
//                        writes its arguments after FILE, one per line, to
//                        FILE (written aside, then renamed), then ends with 0
//   claim APP_ID DIR ARGS...
//                        claims the single instance with ARGS and working
//                        folder DIR; prints "second" and ends with 0 when
//                        turned away; prints "primary", then one line per
//                        later start ("start: DIR|ARG|ARG...") until its
//                        standard input ends; "error: TEXT" and code 3 on
//                        failure
// Without an exit action it ends with 0 after the last action.
#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/single_instance.h"
#include "platform/windows/wide_text.h"

namespace {

using wrenfold::platform::win::to_utf8;
using wrenfold::platform::win::to_wide;

std::mutex output_lock;

void write_handle(DWORD which, std::string_view text) {
  std::lock_guard lock(output_lock);
  HANDLE handle = GetStdHandle(which);
  while (!text.empty()) {
    DWORD written = 0;
    if (!WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) || written == 0) return;
    text.remove_prefix(written);
  }
}

void out(std::string_view line) { write_handle(STD_OUTPUT_HANDLE, std::string(line) + "\n"); }

std::string read_stdin_until_end(bool keep) {
  std::string all;
  char buffer[65536];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &got, nullptr) || got == 0) return all;
    if (keep) all.append(buffer, got);
  }
}

int start_grandchild() {
  wchar_t self[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring command = L"\"" + std::wstring(self, n) + L"\" sleep-forever";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  if (!CreateProcessW(self, command.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &startup,
                      &started)) {
    out("error: grandchild " + std::to_string(GetLastError()));
    return 3;
  }
  CloseHandle(started.hThread);
  CloseHandle(started.hProcess);
  out("grandchild: " + std::to_string(started.dwProcessId));
  return 0;
}

int claim(const std::string& app_id, const std::string& folder, std::vector<std::string> args) {
  std::mutex start_lock;
  bool announced = false;
  std::vector<std::string> early;
  wrenfold::platform::InstanceMessage self{std::move(args), folder};
  auto guard = wrenfold::platform::claim_single_instance(app_id, self, [&](const auto& message) {
    std::string line = "start: " + message.working_folder;
    for (const std::string& arg : message.args) line += "|" + arg;
    std::lock_guard hold(start_lock);
    if (announced) {
      out(line);
    } else {
      early.push_back(line);
    }
  });
  if (!guard) {
    out("error: " + guard.error());
    return 3;
  }
  if (!*guard) {
    out("second");
    return 0;
  }
  {
    std::lock_guard hold(start_lock);
    announced = true;
    out("primary");
    for (const std::string& line : early) out(line);
  }
  read_stdin_until_end(false);
  guard->reset();
  return 0;
}

}  // namespace

int main() {
  // The arguments as UTF-8, whatever the code page.
  int argc = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &argc);
  std::vector<std::string> argv;
  for (int k = 0; k < argc; ++k) argv.push_back(to_utf8(wide[k]));
  LocalFree(wide);

  for (std::size_t i = 1; i < argv.size(); ++i) {
    const std::string& action = argv[i];
    auto next = [&]() -> std::string {
      if (i + 1 >= argv.size()) {
        out("error: missing value");
        std::exit(2);
      }
      return argv[++i];
    };
    if (action == "print") {
      out(next());
    } else if (action == "eprint") {
      write_handle(STD_ERROR_HANDLE, next() + "\n");
    } else if (action == "args") {
      for (std::size_t k = i + 1; k < argv.size(); ++k) out("arg: " + argv[k]);
      return 0;
    } else if (action == "echo-stdin") {
      write_handle(STD_OUTPUT_HANDLE, read_stdin_until_end(true));
    } else if (action == "wait-stdin-eof") {
      read_stdin_until_end(false);
    } else if (action == "grandchild") {
      if (int rc = start_grandchild(); rc != 0) return rc;
    } else if (action == "sleep-forever") {
      for (;;) Sleep(INFINITE);
    } else if (action == "exit") {
      return static_cast<int>(std::stoul(next(), nullptr, 0));
    } else if (action == "write-file") {
      const std::string file = next();
      const std::wstring aside = to_wide(file + ".part");
      {
        std::ofstream stream(std::filesystem::path(aside), std::ios::binary);
        for (std::size_t k = i + 1; k < argv.size(); ++k) stream << argv[k] << "\n";
        if (!stream.flush()) return 4;
      }
      return MoveFileExW(aside.c_str(), to_wide(file).c_str(), MOVEFILE_REPLACE_EXISTING) ? 0 : 4;
    } else if (action == "claim") {
      const std::string app_id = next();
      const std::string folder = next();
      return claim(app_id, folder, std::vector<std::string>(argv.begin() + static_cast<std::ptrdiff_t>(i) + 1, argv.end()));
    } else {
      out("error: unknown action " + action);
      return 2;
    }
  }
  return 0;
}
