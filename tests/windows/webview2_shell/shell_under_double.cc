/*
 * Starts the staged shell with a per-run folder and environment, then drives the engine double
 * over a named pipe the double creates. Each command is one JSON line written and one JSON line
 * read back. The constructor sets winebrowser's lists, notes the hand-off log's size, launches the
 * shell with stderr sent to a file, connects the pipe and can wait for the reader document. Most
 * later methods build on send or read files in the run folder. The destructor kills the shell and
 * its core if they still run, and deletes the folder only when no test has failed.
 */
#include "shell_under_double.h"

#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "double_test_paths.h"

namespace wrenfold::test::webview2 {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Converts UTF-8 to UTF-16 in two passes, the mirror of narrow in the dialog helpers.
std::wstring wide(const std::string& text) {
  if (text.empty()) return {};
  int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), length);
  return out;
}

// Reads the whole file as bytes. A file that cannot be opened yields an empty string.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The test's environment with `changes` set (names compared without case).
std::wstring environment_block(const std::vector<std::pair<std::wstring, std::wstring>>& changes) {
  // Copies every current entry except those a change names, then appends all changes. Each changed
  // variable therefore appears once, with its new value.
  std::vector<std::wstring> entries;
  wchar_t* current = GetEnvironmentStringsW();
  for (wchar_t* entry = current; *entry; entry += wcslen(entry) + 1) {
    std::wstring text = entry;
    bool replaced = false;
    for (auto& [name, value] : changes) {
      // Compares the name plus its "=", so a change to "PATH" drops "Path=..." but keeps
      // "PATHEXT=...".
      if (_wcsnicmp(text.c_str(), (name + L"=").c_str(), name.size() + 1) == 0) replaced = true;
    }
    if (!replaced) entries.push_back(text);
  }
  FreeEnvironmentStringsW(current);
  for (auto& [name, value] : changes) entries.push_back(name + L"=" + value);
  std::wstring block;
  for (auto& entry : entries) {
    block += entry;
    block.push_back(L'\0');
  }
  // Each entry ends in one null and the block in a second, as CreateProcessW expects of an
  // environment block.
  block.push_back(L'\0');
  return block;
}

// Shared by every ShellRun in this test process, so two runs started in the same tick still get
// different names.
std::atomic<int> run_counter{0};

// Makes the desktop stand-ins winebrowser's only browser and mail program
// in this Wine prefix. Left to its own lists, winebrowser tries
// /usr/bin/open (xdg-utils' xdg-open) before xdg-email for mailto: and
// the first xdg-open on PATH for web pages, so a machine with xdg-utils
// would open the real desktop's programs and the record would miss them.
// Every run writes the same values: runs that overlap agree.
void name_the_desktop_stand_ins() {
  const std::wstring folder = kDesktopStandIns;
  const std::pair<const wchar_t*, std::wstring> lists[] = {{L"Browsers", folder + L"/xdg-open"},
                                                           {L"Mailers", folder + L"/xdg-email"}};
  for (const auto& [name, program] : lists) {
    // The key is created if absent. The size is in bytes and counts the terminating null.
    LSTATUS status = RegSetKeyValueW(HKEY_CURRENT_USER, L"Software\\Wine\\WineBrowser", name, REG_SZ, program.c_str(),
                                     static_cast<DWORD>((program.size() + 1) * sizeof(wchar_t)));
    EXPECT_EQ(status, ERROR_SUCCESS) << "cannot set winebrowser's list " << (name == lists[0].first ? "Browsers" : "Mailers");
  }
}

}  // namespace

std::string token_of(const std::string& reader_url) {
  auto at = reader_url.find("token=");
  // substr stops at the string's end, so a shorter token comes back whole.
  return at == std::string::npos ? std::string() : reader_url.substr(at + 6, 64);
}

std::vector<std::string> files_holding(const std::filesystem::path& folder, const std::string& text) {
  std::vector<std::string> found;
  std::error_code error;
  // The error_code overloads stop the walk and set error instead of throwing; the EXPECT after the
  // loop reports it.
  for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    if (!it->is_regular_file()) continue;
    std::ifstream in(it->path(), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.find(text) != std::string::npos) found.push_back(it->path().string());
  }
  EXPECT_FALSE(error) << "cannot read all of " << folder.string() << ": " << error.message();
  return found;
}

bool process_running(DWORD process_id) {
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, process_id);
  if (!process) return false;
  // A zero-length wait that times out means the process object is not signalled, i.e. still
  // running. A process that cannot be opened counts as ended.
  bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
  CloseHandle(process);
  return running;
}

std::vector<Json> of_kind(const Json& entries, const std::string& kind) {
  std::vector<Json> out;
  // A non-array, such as a null from a failed send, gives no entries instead of an iteration over
  // something else.
  if (!entries.is_array()) return out;
  for (const Json& entry : entries) {
    if (entry.value("kind", "") == kind) out.push_back(entry);
  }
  return out;
}

void expect_no_violations(const Json& entries) {
  for (const Json& violation : of_kind(entries, "violation")) ADD_FAILURE() << "engine contract: " << violation.dump();
}

bool wait_until(const std::function<bool()>& check, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  // check runs before the deadline is looked at, so a condition that already holds returns true
  // even with a zero limit.
  while (!check()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    Sleep(50);
  }
  return true;
}

void end_core(ShellRun& run) {
  DWORD core = run.core_process_id();
  // An ASSERT failure returns from this function, so nothing is terminated when no core was found.
  ASSERT_NE(core, 0u);
  HANDLE handle = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, core);
  ASSERT_TRUE(handle);
  TerminateProcess(handle, 3);
  WaitForSingleObject(handle, 30000);
  CloseHandle(handle);
}

ShellRun::ShellRun(RunOptions options) {
  // Process id, counter and tick count together keep folders and pipe names apart for parallel
  // test processes and quick successive runs.
  std::string name = std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++run_counter) + "-" +
                     std::to_string(GetTickCount64());
  folder_ = fs::path(kRunsFolder) / name;
  fs::create_directories(folder_ / "data");
  pipe_name_ = L"\\\\.\\pipe\\wrenfold-webview2-double-" + wide(name);

  // The double takes its pipe, journal path and variants from these. LOCALAPPDATA puts the shell's
  // data in the run folder, which core_log reads.
  std::vector<std::pair<std::wstring, std::wstring>> environment = {
      {L"LOCALAPPDATA", (folder_ / "data").wstring()},
      {L"WRENFOLD_WEBVIEW2_DOUBLE_PIPE", pipe_name_},
      {L"WRENFOLD_WEBVIEW2_DOUBLE_JOURNAL", (folder_ / "journal.jsonl").wstring()},
      {L"WRENFOLD_WEBVIEW2_DOUBLE_VARIANTS", wide(options.variants.dump())},
  };
  for (auto& extra : options.environment) environment.push_back(extra);
  name_the_desktop_stand_ins();
  // What the desktop stand-ins recorded before this run is not this run's.
  handoff_start_ = read_text(kHandoffLog).size();
  std::wstring block = environment_block(environment);

  // The path is quoted so a path with spaces stays one argument. CreateProcessW may write into its
  // command buffer, hence the mutable string.
  std::wstring command = L"\"" + std::wstring(kStageShell) + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  // What the shell writes to its standard error (the failures it logs)
  // goes to a file of the run: only that handle is inherited, and the
  // test's copy is closed once the shell has it.
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  // CREATE_ALWAYS empties any leftover log. The inheritable attributes let the handle pass to the
  // shell; if creation fails, the shell starts with its default handles and nothing is inherited.
  HANDLE errors = CreateFileW((folder_ / "shell-stderr.log").c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              &inheritable, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (errors != INVALID_HANDLE_VALUE) {
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdError = errors;
  }
  // Wine now and then refuses a process start with an internal error
  // (1359) that the next attempt does not meet (seen on a loaded CI
  // machine); any other refusal, or a third, fails the test.
  for (int attempt = 1;; ++attempt) {
    // CREATE_UNICODE_ENVIRONMENT is required because the block is UTF-16.
    if (CreateProcessW(nullptr, command.data(), nullptr, nullptr, errors != INVALID_HANDLE_VALUE,
                       CREATE_UNICODE_ENVIRONMENT, block.data(), nullptr, &startup, &process_)) {
      break;
    }
    const DWORD error = GetLastError();
    // Retries at once, up to three attempts in all.
    if (error == ERROR_INTERNAL_ERROR && attempt < 3) continue;
    if (errors != INVALID_HANDLE_VALUE) CloseHandle(errors);
    ADD_FAILURE() << "cannot start the shell: error " << error << " (attempt " << attempt << ")";
    // process_ stays zeroed, so the destructor and wait_exit leave the process alone.
    return;
  }
  if (errors != INVALID_HANDLE_VALUE) CloseHandle(errors);
  // Without connect, pipe_ stays invalid and every send fails the test.
  if (!options.connect) return;
  connect();
  if (options.wait_for_reader) {
    // Matches the first document entry whose uri starts with the loopback HTTP prefix.
    Json document = wait_for({{"kind", "document"}, {"uri", {{"$prefix", "http://127.0.0.1:"}}}});
    if (document.is_null()) {
      ADD_FAILURE() << "the reader page never became the document; core log:\n" << core_log();
      return;
    }
    reader_url_ = document["uri"].get<std::string>();
  }
}

ShellRun::~ShellRun() {
  if (pipe_ != INVALID_HANDLE_VALUE) CloseHandle(pipe_);
  if (process_.hProcess) {
    // The core's id is looked up while the shell still runs. TerminateProcess does not end child
    // processes, so the core is ended on its own.
    if (WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT) {
      DWORD core = core_process_id();
      TerminateProcess(process_.hProcess, 99);
      WaitForSingleObject(process_.hProcess, 30000);
      if (core) {
        if (HANDLE handle = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, core)) {
          TerminateProcess(handle, 99);
          WaitForSingleObject(handle, 30000);
          CloseHandle(handle);
        }
      }
    }
    CloseHandle(process_.hProcess);
    CloseHandle(process_.hThread);
  }
  // Also checks the whole unit test, so a shared run deleted in TearDownTestSuite keeps its folder
  // if any earlier test failed.
  if (!::testing::Test::HasFailure() && ::testing::UnitTest::GetInstance()->failed_test_count() == 0) {
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }
}

void ShellRun::connect() {
  auto deadline = std::chrono::steady_clock::now() + kPatience;
  for (;;) {
    pipe_ = CreateFileW(pipe_name_.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (pipe_ != INVALID_HANDLE_VALUE) return;
    DWORD error = GetLastError();
    // A busy pipe waits up to 1 s for a free instance and tries again without checking the
    // deadline. Other errors retry every 50 ms until kPatience passes or the shell exits.
    if (error == ERROR_PIPE_BUSY) {
      WaitNamedPipeW(pipe_name_.c_str(), 1000);
      continue;
    }
    if (std::chrono::steady_clock::now() > deadline || WaitForSingleObject(process_.hProcess, 0) == WAIT_OBJECT_0) {
      ADD_FAILURE() << "the engine double's control pipe never came up (error " << error << ")";
      return;
    }
    // The double makes the pipe when the shell loads it: look again soon.
    Sleep(50);
  }
}

std::string ShellRun::read_line() {
  for (;;) {
    // Returns one line per call without its newline. Bytes after it stay in pending_ for the next
    // call.
    auto end = pending_.find('\n');
    if (end != std::string::npos) {
      std::string line = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      return line;
    }
    char chunk[65536];
    DWORD got = 0;
    // A failed read or zero bytes returns an empty string, which send then rejects because it does
    // not parse to an object.
    if (!ReadFile(pipe_, chunk, sizeof chunk, &got, nullptr) || got == 0) return {};
    pending_.append(chunk, got);
  }
}

Json ShellRun::send(const Json& command) {
  if (pipe_ == INVALID_HANDLE_VALUE) {
    ADD_FAILURE() << "no control pipe";
    return Json{{"ok", false}};
  }
  std::string text = command.dump() + "\n";
  DWORD written = 0;
  if (!WriteFile(pipe_, text.data(), static_cast<DWORD>(text.size()), &written, nullptr)) {
    ADD_FAILURE() << "the control pipe broke (the shell ended?)";
    return Json{{"ok", false}};
  }
  std::string line = read_line();
  // Parsing with exceptions off turns bad text into a non-object, which takes the failure branch.
  Json answer = Json::parse(line, nullptr, false);
  if (!answer.is_object()) {
    ADD_FAILURE() << "the control pipe broke (the shell ended?)";
    return Json{{"ok", false}};
  }
  return answer;
}

Json ShellRun::wait_for(const Json& match, std::uint64_t since, std::chrono::milliseconds limit) {
  // The double does the waiting, and read_line blocks until it answers. An answer without "entry"
  // yields null.
  Json answer = send({{"cmd", "wait"}, {"match", match}, {"since", since}, {"timeout_ms", limit.count()}});
  return answer.value("entry", Json(nullptr));
}

Json ShellRun::entries(std::uint64_t since) { return send({{"cmd", "record"}, {"since", since}})["entries"]; }

std::uint64_t ShellRun::next_seq() {
  Json all = entries(0);
  return all.is_array() ? all.size() : 0;
}

Json ShellRun::journal() const {
  Json out = Json::array();
  // Lines that do not parse to objects, such as a partly written last line, are skipped.
  std::istringstream lines(read_text(folder_ / "journal.jsonl"));
  for (std::string line; std::getline(lines, line);) {
    Json entry = Json::parse(line, nullptr, false);
    if (entry.is_object()) out.push_back(entry);
  }
  return out;
}

Json ShellRun::report() { return send({{"cmd", "report"}}); }

void ShellRun::set_variants(const Json& changes) { send({{"cmd", "variants"}, {"set", changes}}); }

std::uint64_t ShellRun::act(const Json& command) {
  Json answer = send(command);
  // A refused action fails the test but still returns. "since" then defaults to 0, so later waits
  // scan the record from its start.
  EXPECT_TRUE(answer.value("ok", false)) << command.dump() << " -> " << answer.dump();
  return answer.value("since", std::uint64_t{0});
}

std::string ShellRun::bridge_message(const std::string& page, Json call, std::uint64_t id) const {
  // call is a copy, so adding the id leaves the caller's JSON unchanged.
  call["id"] = id;
  return Json{{"page", page}, {"call", call}}.dump();
}

Json ShellRun::call(const std::string& source, Json call) {
  std::uint64_t id = new_call_id();
  // The wait only looks at entries from the message's own seq on, and the id ties the reply to
  // this call. Ids start at 1001 because calls_ begins at 1000.
  std::uint64_t since =
      act({{"cmd", "message"}, {"source", source}, {"string", bridge_message(source, std::move(call), id)}});
  Json posted = wait_for({{"kind", "posted"}, {"message", {{"kind", "reply"}, {"id", id}}}}, since);
  return posted.is_null() ? posted : posted["message"];
}

Json ShellRun::invoke(const std::string& source, const std::string& command, Json args) {
  Json request = {{"kind", "invoke"}, {"command", command}};
  // A null args leaves the "args" key out altogether.
  if (!args.is_null()) request["args"] = std::move(args);
  return call(source, std::move(request));
}

std::string ShellRun::reader_origin() const {
  auto slash = reader_url_.find('/', std::string("http://").size());
  return reader_url_.substr(0, slash);
}

HWND ShellRun::window() {
  Json made = wait_for({{"kind", "controller_created"}});
  if (made.is_null()) return nullptr;
  // Uses the first controller_created entry. Its parent handle was recorded as an integer and is
  // turned back into an HWND through uintptr_t.
  return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(made["parent"].get<std::uint64_t>()));
}

bool ShellRun::window_visible() {
  HWND handle = window();
  return handle && IsWindowVisible(handle);
}

void ShellRun::close_window() { PostMessageW(window(), WM_CLOSE, 0, 0); }

std::optional<DWORD> ShellRun::wait_exit(std::chrono::milliseconds limit) {
  if (!process_.hProcess) return std::nullopt;
  // The exit code is read only after the process is signalled. A timeout or a run that never
  // started gives nothing.
  if (WaitForSingleObject(process_.hProcess, static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0) return std::nullopt;
  DWORD code = 0;
  GetExitCodeProcess(process_.hProcess, &code);
  return code;
}

DWORD ShellRun::core_process_id() const {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return 0;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  DWORD found = 0;
  // Scans all processes for a child of the shell with the core's image name, compared without
  // case. If several match, the last listed wins.
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
    if (entry.th32ParentProcessID == process_.dwProcessId && _wcsicmp(entry.szExeFile, L"wrenfold-reader-core.exe") == 0) {
      found = entry.th32ProcessID;
    }
  }
  CloseHandle(snapshot);
  return found;
}

std::vector<std::string> ShellRun::handoffs() const {
  std::vector<std::string> out;
  std::string all = read_text(kHandoffLog);
  // If the log is now shorter than the start offset, nothing is returned.
  std::istringstream lines(all.size() > handoff_start_ ? all.substr(handoff_start_) : std::string());
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty()) out.push_back(line);
  }
  return out;
}

std::vector<std::string> ShellRun::wait_for_handoffs(std::size_t count, std::chrono::milliseconds limit) const {
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto found = handoffs();
    // At the deadline it returns what it has, even fewer than count, so callers must check the
    // size.
    if (found.size() >= count || std::chrono::steady_clock::now() > deadline) return found;
    // Written by a Linux process the shell's ShellExecuteW started: look again soon.
    Sleep(50);
  }
}

std::string ShellRun::shell_stderr() const { return read_text(folder_ / "shell-stderr.log"); }

std::string ShellRun::core_log() const {
  // This lies under the LOCALAPPDATA the constructor pointed into the run folder.
  return read_text(folder_ / "data" / "WrenfoldReaderDesktopSpike" / "logs" / "core.log");
}

}  // namespace wrenfold::test::webview2
