// One running instance per user through a named mutex and a named pipe.
//
// The running instance creates the mutex Local\<app id>-<user SID> and keeps
// it for its life, and listens on the pipe \\.\pipe\<app id>-<user SID>,
// made as the pipe's first instance, local clients only, open to the
// current user only. A later start that finds the mutex opens the pipe,
// checks that the process serving it runs as the same user, lets it take the
// foreground, sends its arguments and working folder (a 4-byte little-endian
// length, then the bytes of instance_message_codec.h) and waits for a
// one-byte acknowledgement.
#include <windows.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <thread>

#include "lib/instance/instance_message_codec.h"
#include "platform/single_instance.h"
#include "platform/system_error.h"
#include "platform/windows/current_user.h"
#include "platform/windows/single_instance_names.h"
#include "platform/windows/unique_handle.h"
#include "platform/windows/wide_text.h"

namespace wrenfold::platform {

namespace windows {

std::wstring instance_mutex_name(std::string_view app_id, std::string_view user_sid) {
  return L"Local\\" + to_wide(app_id) + L"-" + to_wide(user_sid);
}

std::wstring instance_pipe_name(std::string_view app_id, std::string_view user_sid) {
  return L"\\\\.\\pipe\\" + to_wide(app_id) + L"-" + to_wide(user_sid);
}

}  // namespace windows

namespace {

using windows::UniqueHandle;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kMaxMessageBytes = std::size_t{1} << 20;
// How long the running instance gives one peer to send its message.
constexpr std::chrono::milliseconds kPeerSendLimit{2000};
constexpr char kAcknowledgement = 0x06;
constexpr int kClaimAttempts = 3;
constexpr DWORD kPipeBuffer = 64 * 1024;

bool valid_app_id(const std::string& app_id) {
  // Pipe names stop at 256 characters; a backslash would make a path.
  return !app_id.empty() && app_id.size() <= 128 &&
         app_id.find_first_of(std::string_view("\\/\0", 3)) == std::string::npos;
}

DWORD remaining_ms(Clock::time_point deadline) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<DWORD>(std::clamp<decltype(left)>(left, 0, INFINITE - 1));
}

enum class Io { done, failed, timed_out, stopped };

// One overlapped read or write on `handle`, waited for at most until
// `deadline`, or until `stop` (may be null) is set. An unfinished operation
// is cancelled before this returns.
Io finish_io(HANDLE handle, OVERLAPPED& operation, BOOL started, Clock::time_point deadline, HANDLE stop,
             DWORD& transferred) {
  if (!started && GetLastError() != ERROR_IO_PENDING) return Io::failed;
  std::array<HANDLE, 2> events{operation.hEvent, stop};
  DWORD rc = WaitForMultipleObjects(stop ? 2 : 1, events.data(), FALSE, remaining_ms(deadline));
  if (rc == WAIT_OBJECT_0) return GetOverlappedResult(handle, &operation, &transferred, FALSE) ? Io::done : Io::failed;
  CancelIoEx(handle, &operation);
  GetOverlappedResult(handle, &operation, &transferred, TRUE);
  return rc == WAIT_OBJECT_0 + 1 ? Io::stopped : Io::timed_out;
}

Io read_exactly(HANDLE handle, char* data, std::size_t size, Clock::time_point deadline, HANDLE stop) {
  UniqueHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!event) return Io::failed;
  while (size > 0) {
    OVERLAPPED operation{};
    operation.hEvent = event.get();
    DWORD got = 0;
    BOOL started = ReadFile(handle, data, static_cast<DWORD>(size), nullptr, &operation);
    Io io = finish_io(handle, operation, started, deadline, stop, got);
    if (io != Io::done) return io;
    if (got == 0) return Io::failed;
    data += got;
    size -= got;
  }
  return Io::done;
}

Io write_exactly(HANDLE handle, const char* data, std::size_t size, Clock::time_point deadline) {
  UniqueHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!event) return Io::failed;
  while (size > 0) {
    OVERLAPPED operation{};
    operation.hEvent = event.get();
    DWORD put = 0;
    BOOL started = WriteFile(handle, data, static_cast<DWORD>(size), nullptr, &operation);
    Io io = finish_io(handle, operation, started, deadline, nullptr, put);
    if (io != Io::done) return io;
    if (put == 0) return Io::failed;
    data += put;
    size -= put;
  }
  return Io::done;
}

// True when process `pid` runs as the user `sid`.
bool runs_as(ULONG pid, const std::vector<BYTE>& sid) {
  UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process) return false;
  auto user = windows::process_user_sid(process.get());
  return user && windows::same_sid(*user, sid);
}

// The later start's side: hand `self` over and wait for the running
// instance to take it.
Status hand_over(HANDLE pipe, const instance::InstanceMessage& self, const std::vector<BYTE>& user_sid,
                 Clock::time_point deadline) {
  ULONG server = 0;
  if (!GetNamedPipeServerProcessId(pipe, &server) || !runs_as(server, user_sid))
    return fail("the running instance belongs to another user");
  // The running instance brings its window to the front; let it.
  AllowSetForegroundWindow(server);

  auto bytes = instance::encode_instance_message(self);
  if (!bytes) return fail(bytes.error());
  if (bytes->size() > kMaxMessageBytes) return fail("instance message is too large");
  const auto size = static_cast<std::uint32_t>(bytes->size());
  std::string framed{static_cast<char>(size & 0xFF), static_cast<char>((size >> 8) & 0xFF),
                     static_cast<char>((size >> 16) & 0xFF), static_cast<char>(size >> 24)};
  framed += *bytes;

  if (write_exactly(pipe, framed.data(), framed.size(), deadline) != Io::done)
    return fail("the running instance did not take this start's message");
  char answer = 0;
  if (read_exactly(pipe, &answer, 1, deadline, nullptr) != Io::done || answer != kAcknowledgement)
    return fail("the running instance did not acknowledge this start");
  return {};
}

Result<UniqueHandle> create_pipe_instance(const std::wstring& name, windows::OwnerOnlySecurity& security, bool first) {
  DWORD open_mode = PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0);
  HANDLE pipe = CreateNamedPipeW(name.c_str(), open_mode,
                                 PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                                 PIPE_UNLIMITED_INSTANCES, kPipeBuffer, kPipeBuffer, 0, security.attributes());
  if (pipe == INVALID_HANDLE_VALUE) return fail(last_system_error_text());
  return UniqueHandle(pipe);
}

// What the listening thread works with; shared with the guard so that the
// thread may outlive a guard destroyed from within the callback.
struct Listener {
  std::wstring pipe_name;
  windows::OwnerOnlySecurity security;
  std::vector<BYTE> user_sid;
  UniqueHandle pipe;   // the instance waiting for the next peer
  UniqueHandle mutex;  // closed after the pipe, when the listener ends
  UniqueHandle stop;   // manual-reset event; set when the guard goes
  std::function<void(const instance::InstanceMessage&)> on_second_start;

  enum class Outcome { next, stop };

  // Waits for a peer on `pipe`. False when asked to stop.
  bool wait_for_peer(bool& connected) {
    connected = false;
    UniqueHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!event) return WaitForSingleObject(stop.get(), 100) != WAIT_OBJECT_0;
    OVERLAPPED operation{};
    operation.hEvent = event.get();
    if (ConnectNamedPipe(pipe.get(), &operation)) {
      connected = true;
      return true;
    }
    DWORD error = GetLastError();
    if (error == ERROR_PIPE_CONNECTED) {
      connected = true;
      return true;
    }
    if (error == ERROR_NO_DATA) {  // the peer came and went already
      DisconnectNamedPipe(pipe.get());
      return true;
    }
    if (error != ERROR_IO_PENDING) {
      // Out of resources: back off instead of spinning.
      return WaitForSingleObject(stop.get(), 100) != WAIT_OBJECT_0;
    }
    DWORD ignored = 0;
    Io io = finish_io(pipe.get(), operation, FALSE, Clock::now() + std::chrono::hours(24 * 365), stop.get(), ignored);
    if (io == Io::stopped) return false;
    connected = io == Io::done;
    if (!connected) DisconnectNamedPipe(pipe.get());
    return true;
  }

  Outcome serve(HANDLE peer) {
    // Peers of other users are dropped without an answer.
    ULONG client = 0;
    if (!GetNamedPipeClientProcessId(peer, &client) || !runs_as(client, user_sid)) return Outcome::next;

    const auto deadline = Clock::now() + kPeerSendLimit;
    unsigned char header[4] = {};
    Io io = read_exactly(peer, reinterpret_cast<char*>(header), sizeof header, deadline, stop.get());
    if (io == Io::stopped) return Outcome::stop;
    if (io != Io::done) return Outcome::next;
    const std::uint32_t size = header[0] | (header[1] << 8) | (header[2] << 16) | (std::uint32_t{header[3]} << 24);
    if (size > kMaxMessageBytes) return Outcome::next;
    std::string bytes(size, '\0');
    io = read_exactly(peer, bytes.data(), bytes.size(), deadline, stop.get());
    if (io == Io::stopped) return Outcome::stop;
    if (io != Io::done) return Outcome::next;
    auto message = instance::decode_instance_message(bytes);
    if (!message) return Outcome::next;
    if (write_exactly(peer, &kAcknowledgement, 1, deadline) != Io::done) return Outcome::next;
    // Unread bytes vanish when the pipe is disconnected: wait (briefly) for
    // the peer to take the answer and close its end.
    char ignored = 0;
    if (read_exactly(peer, &ignored, 1, Clock::now() + kPeerSendLimit, stop.get()) == Io::stopped)
      return Outcome::stop;
    DisconnectNamedPipe(peer);
    try {
      on_second_start(*message);
    } catch (...) {
      // The callback's failure stays on this thread; the listener goes on.
    }
    return Outcome::next;
  }

  void run() {
    for (;;) {
      bool connected = false;
      if (!wait_for_peer(connected)) break;
      if (!connected) continue;
      // The next instance exists before this one is served, so that the
      // name never lapses while this instance runs.
      UniqueHandle peer = std::move(pipe);
      if (auto next = create_pipe_instance(pipe_name, security, false)) pipe = std::move(*next);
      Outcome outcome = serve(peer.get());
      if (!pipe) {
        DisconnectNamedPipe(peer.get());
        pipe = std::move(peer);
      }
      if (outcome == Outcome::stop) break;
    }
    // First the pipe, then the mutex: a later start that finds no mutex can
    // then make the pipe's first instance.
    pipe.reset();
    mutex.reset();
  }
};

class PipeInstanceGuard final : public SingleInstanceGuard {
 public:
  explicit PipeInstanceGuard(std::shared_ptr<Listener> listener) : listener_(std::move(listener)) {}

  Status start() {
    try {
      thread_ = std::thread([listener = listener_] { listener->run(); });
    } catch (...) {
      return fail("cannot start the single-instance listener thread");
    }
    return {};
  }

  ~PipeInstanceGuard() override {
    if (!thread_.joinable()) return;
    SetEvent(listener_->stop.get());
    // Destroyed from within the callback: the thread ends by itself and
    // keeps what it uses alive through its own share of the listener.
    if (thread_.get_id() == std::this_thread::get_id()) {
      thread_.detach();
    } else {
      thread_.join();
    }
  }

 private:
  std::shared_ptr<Listener> listener_;
  std::thread thread_;
};

}  // namespace

Result<std::unique_ptr<SingleInstanceGuard>> claim_single_instance(
    const std::string& app_id, const instance::InstanceMessage& self,
    std::function<void(const instance::InstanceMessage&)> on_second_start, const SingleInstanceLimits& limits) {
  if (!valid_app_id(app_id)) return fail("invalid application identifier");
  auto user_sid = windows::current_user_sid();
  if (!user_sid) return fail(user_sid.error());
  auto user = windows::sid_text(*user_sid);
  if (!user) return fail(user.error());
  const std::wstring mutex_name = windows::instance_mutex_name(app_id, *user);
  const std::wstring pipe_name = windows::instance_pipe_name(app_id, *user);
  auto security = windows::OwnerOnlySecurity::make();
  if (!security) return fail(security.error());

  for (int attempt = 0; attempt < kClaimAttempts; ++attempt) {
    UniqueHandle mutex(CreateMutexW(security->attributes(), FALSE, mutex_name.c_str()));
    if (!mutex) return fail(last_system_error_text());
    if (GetLastError() != ERROR_ALREADY_EXISTS) {
      auto pipe = create_pipe_instance(pipe_name, *security, true);
      if (!pipe) return fail("the single-instance pipe is taken: " + pipe.error());
      auto listener = std::make_shared<Listener>();
      listener->pipe_name = pipe_name;
      listener->security = std::move(*security);
      listener->user_sid = *user_sid;
      listener->pipe = std::move(*pipe);
      listener->mutex = std::move(mutex);
      listener->stop = UniqueHandle(CreateEventW(nullptr, TRUE, FALSE, nullptr));
      if (!listener->stop) return fail(last_system_error_text());
      listener->on_second_start = std::move(on_second_start);
      auto guard = std::make_unique<PipeInstanceGuard>(std::move(listener));
      if (Status started = guard->start(); !started) return fail(started.error());
      return std::unique_ptr<SingleInstanceGuard>(std::move(guard));
    }
    // Another instance holds the mutex; only it keeps the object alive.
    mutex.reset();

    const auto deadline = Clock::now() + limits.answer;
    for (;;) {
      UniqueHandle pipe(CreateFileW(pipe_name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr));
      if (pipe) {
        if (Status handed = hand_over(pipe.get(), self, *user_sid, deadline); !handed) return fail(handed.error());
        return std::unique_ptr<SingleInstanceGuard>();
      }
      DWORD error = GetLastError();
      if (Clock::now() >= deadline) return fail("the running instance did not answer");
      if (error == ERROR_PIPE_BUSY) {
        WaitNamedPipeW(pipe_name.c_str(), std::min<DWORD>(remaining_ms(deadline), 500));
        continue;
      }
      if (error != ERROR_FILE_NOT_FOUND) return fail(system_error_text(static_cast<int>(error)));
      // No pipe yet (the running instance is starting) or any more (it is
      // ending): wait for one or the other.
      UniqueHandle running(OpenMutexW(SYNCHRONIZE, FALSE, mutex_name.c_str()));
      if (!running) break;  // it has ended: claim again
      Sleep(20);
    }
  }
  return fail("could not claim the single instance: the running instance neither answers nor ends");
}

}  // namespace wrenfold::platform
