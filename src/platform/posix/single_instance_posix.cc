// One running instance per user through a Unix-domain socket.
//
// The running instance listens on <runtime folder>/<app id>.sock and serves
// its peers side by side on one thread (non-blocking sockets, one poll), each
// with its own time limit. A later start connects, sends its arguments and
// working folder (see instance_message_codec.h), closes its sending side and
// waits for a one-byte acknowledgement, all within one time limit. Deciding who runs (connect, remove a dead socket file,
// bind, listen) happens under an exclusive lock on <app id>.lock next to the
// socket, so that simultaneous first starts leave exactly one running
// instance.
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <deque>
#include <thread>
#include <vector>

#include "platform/folders.h"
#include "lib/instance/instance_message_codec.h"
#include "platform/posix/unique_fd.h"
#include "platform/single_instance.h"
#include "platform/system_error.h"

namespace wrenfold::platform {

namespace {

using posix::UniqueFd;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kMaxMessageBytes = std::size_t{1} << 20;
constexpr char kAcknowledgement = 0x06;
constexpr int kClaimAttempts = 3;
constexpr int kListenBacklog = 64;
// Accepted per round of the serving loop, so that reading the peers already
// accepted is never starved by a flood of new connections.
constexpr int kAcceptsPerRound = 64;
// How long the guard waits for the claim lock when it removes the socket.
constexpr std::chrono::seconds kReleaseLockLimit{2};

// Where the socket lives: $XDG_RUNTIME_DIR (private to the user by
// definition), else a folder of our own in the temporary folder that must be
// a real folder owned by this user and closed to everybody else.
Result<std::filesystem::path> socket_folder(const std::string& app_id) {
  std::optional<std::string> runtime = environment_variable("XDG_RUNTIME_DIR");
  if (runtime && !runtime->empty() && runtime->front() == '/') return std::filesystem::path(*runtime);

  std::filesystem::path folder = temp_folder() / (app_id + "-" + std::to_string(getuid()));
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return fail(last_system_error_text());
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0) return fail(last_system_error_text());
  if (!S_ISDIR(info.st_mode) || info.st_uid != getuid() || (info.st_mode & 077) != 0)
    return fail("single-instance folder " + folder.string() + " is not a private folder of this user");
  return folder;
}

bool valid_app_id(const std::string& app_id) {
  return !app_id.empty() && app_id != "." && app_id != ".." &&
         app_id.find_first_of(std::string_view("/\0", 2)) == std::string::npos;
}

int remaining_ms(Clock::time_point deadline) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<decltype(left)>(left, 0, INT_MAX));
}

std::string seconds_text(std::chrono::milliseconds limit) {
  if (limit.count() % 1000 == 0) return std::to_string(limit.count() / 1000) + " s";
  return std::to_string(limit.count()) + " ms";
}

// Holds the exclusive claim lock while it lives. The lock is held only for
// short steps, so waiting for it is bounded: a process that keeps it longer
// makes the start fail rather than hang.
class ClaimLock {
 public:
  static Result<ClaimLock> take(const std::filesystem::path& path, Clock::time_point deadline,
                                const std::string& too_late) {
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600));
    if (!fd) return fail(last_system_error_text());
    for (;;) {
      if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) return ClaimLock(std::move(fd));
      if (errno == EINTR) continue;
      if (errno != EWOULDBLOCK) return fail(last_system_error_text());
      // flock offers nothing to wait on with a time limit; look again shortly.
      int left = remaining_ms(deadline);
      if (left == 0) return fail(too_late);
      ::poll(nullptr, 0, std::min(left, 10));
    }
  }
  void release() { fd_.reset(); }

 private:
  explicit ClaimLock(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
};

Result<UniqueFd> new_socket() {
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return fail(last_system_error_text());
  return fd;
}

sockaddr_un address_of(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::copy(path.native().begin(), path.native().end(), address.sun_path);  // length checked by the caller
  return address;
}

bool peer_is_this_user(int fd) {
  ucred credentials{};
  socklen_t size = sizeof credentials;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0 && size == sizeof credentials &&
         credentials.uid == getuid();
}

// Makes every later blocking connect, send and receive on `fd` give up at
// `deadline` (EAGAIN). False when the deadline has passed.
bool limit_blocking_calls(int fd, Clock::time_point deadline) {
  int left = remaining_ms(deadline);
  if (left == 0) return false;
  const timeval limit{static_cast<time_t>(left / 1000), static_cast<suseconds_t>((left % 1000) * 1000)};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  return true;
}

// The later start's side, once connected: hand `self` over and wait for
// the running instance to take it, all before `deadline`.
Status hand_over(int fd, const std::string& bytes, Clock::time_point deadline, const std::string& too_late) {
  if (!peer_is_this_user(fd)) return fail("the running instance belongs to another user");
  std::string_view rest = bytes;
  while (!rest.empty()) {
    if (!limit_blocking_calls(fd, deadline)) return fail(too_late);
    ssize_t n = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return fail(too_late);
      return fail("the running instance did not take this start's message: " + last_system_error_text());
    }
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  ::shutdown(fd, SHUT_WR);

  char answer = 0;
  for (;;) {
    if (!limit_blocking_calls(fd, deadline)) return fail(too_late);
    ssize_t n = ::recv(fd, &answer, 1, 0);
    if (n == 1 && answer == kAcknowledgement) return {};
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return fail(too_late);
    return fail("the running instance refused this start's message");
  }
}

// What the listening thread works with; shared with the guard so that the
// thread may outlive a guard destroyed from within the callback.
struct Listener {
  UniqueFd socket;
  UniqueFd wake;  // eventfd; readable once the guard asks the thread to end
  std::function<void(const instance::InstanceMessage&)> on_second_start;
  SingleInstanceLimits limits;

  // One connected peer whose message is not complete yet.
  struct Peer {
    UniqueFd fd;
    std::string bytes;
    Clock::time_point deadline;
  };

  enum class Progress { waiting, done };

  // Reads what `peer` has sent so far. Done when the message is complete
  // (then answered and handed to the callback) or the peer is to be
  // dropped (an error, too many bytes, a message that does not decode).
  Progress read_from(Peer& peer) const {
    char chunk[16384];
    for (;;) {
      ssize_t n = ::read(peer.fd.get(), chunk, sizeof chunk);
      if (n < 0) {
        if (errno == EINTR) continue;
        return (errno == EAGAIN || errno == EWOULDBLOCK) ? Progress::waiting : Progress::done;
      }
      if (n == 0) break;
      if (peer.bytes.size() + static_cast<std::size_t>(n) > kMaxMessageBytes) return Progress::done;
      peer.bytes.append(chunk, static_cast<std::size_t>(n));
    }
    auto message = instance::decode_instance_message(peer.bytes);
    if (!message) return Progress::done;
    const char answer = kAcknowledgement;
    if (::send(peer.fd.get(), &answer, 1, MSG_NOSIGNAL | MSG_DONTWAIT) != 1) return Progress::done;
    peer.fd.reset();
    try {
      on_second_start(*message);
    } catch (...) {
      // The callback's failure stays on this thread; the listener goes on.
    }
    return Progress::done;
  }

  // Accepts what is waiting, up to one round's worth. False when accepting
  // fails for lack of resources (the caller backs off).
  bool accept_peers(std::deque<Peer>& peers) const {
    for (int i = 0; i < kAcceptsPerRound; ++i) {
      UniqueFd fd(::accept4(socket.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
      if (!fd) {
        int error = errno;
        if (error == EINTR || error == ECONNABORTED) continue;
        return error == EAGAIN || error == EWOULDBLOCK;
      }
      // Peers of other users are dropped without an answer.
      if (!peer_is_this_user(fd.get())) continue;
      Peer peer{std::move(fd), {}, Clock::now() + limits.peer_send};
      // A later start sends its message as soon as it is connected: often it
      // is complete already.
      if (read_from(peer) == Progress::done) continue;
      // The peer waiting longest makes room; only silent or slow peers grow
      // old here.
      if (peers.size() >= std::max<std::size_t>(limits.max_pending_peers, 1)) peers.pop_front();
      peers.push_back(std::move(peer));
    }
    return true;
  }

  void run() const {
    std::deque<Peer> peers;
    std::vector<pollfd> entries;
    for (;;) {
      const auto now = Clock::now();
      std::erase_if(peers, [&](const Peer& peer) { return peer.deadline <= now; });
      int timeout = -1;
      for (const Peer& peer : peers) {
        int left = remaining_ms(peer.deadline);
        timeout = timeout < 0 ? left : std::min(timeout, left);
      }

      entries.assign({{wake.get(), POLLIN, 0}, {socket.get(), POLLIN, 0}});
      for (const Peer& peer : peers) entries.push_back({peer.fd.get(), POLLIN, 0});
      int ready = ::poll(entries.data(), entries.size(), timeout);
      if (ready < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (entries[0].revents != 0) return;

      // Peers first (their slots in `entries` follow the same order), then
      // the new connections.
      std::deque<Peer> waiting;
      for (std::size_t i = 0; i < peers.size(); ++i) {
        if (entries[i + 2].revents != 0 && read_from(peers[i]) == Progress::done) continue;
        waiting.push_back(std::move(peers[i]));
      }
      peers.swap(waiting);
      if (entries[1].revents != 0 && !accept_peers(peers)) {
        // Out of descriptors or memory: back off instead of spinning.
        pollfd wake_only{wake.get(), POLLIN, 0};
        if (::poll(&wake_only, 1, 100) > 0) return;
      }
    }
  }
};

class SocketInstanceGuard final : public SingleInstanceGuard {
 public:
  SocketInstanceGuard(std::shared_ptr<Listener> listener, std::filesystem::path socket_path,
                      std::filesystem::path lock_path, dev_t device, ino_t inode)
      : listener_(std::move(listener)),
        socket_path_(std::move(socket_path)),
        lock_path_(std::move(lock_path)),
        device_(device),
        inode_(inode) {}

  Status start() {
    try {
      thread_ = std::thread([listener = listener_] { listener->run(); });
    } catch (...) {
      return fail("cannot start the single-instance listener thread");
    }
    return {};
  }

  ~SocketInstanceGuard() override {
    // First the file, so that new starts stop finding this instance; only
    // the file this guard made, not one that replaced it meanwhile. Without
    // the lock the file stays; the next start finds nobody listening on it
    // and replaces it.
    if (auto lock = ClaimLock::take(lock_path_, Clock::now() + kReleaseLockLimit, "")) {
      struct stat info {};
      if (::lstat(socket_path_.c_str(), &info) == 0 && info.st_dev == device_ && info.st_ino == inode_)
        ::unlink(socket_path_.c_str());
      lock->release();
    }

    if (thread_.joinable()) {
      const std::uint64_t one = 1;
      while (::write(listener_->wake.get(), &one, sizeof one) < 0 && errno == EINTR) {
      }
      // Destroyed from within the callback: the thread ends by itself and
      // keeps what it uses alive through its own share of the listener.
      if (thread_.get_id() == std::this_thread::get_id()) {
        thread_.detach();
      } else {
        thread_.join();
      }
    }
  }

 private:
  std::shared_ptr<Listener> listener_;
  std::filesystem::path socket_path_;
  std::filesystem::path lock_path_;
  dev_t device_;
  ino_t inode_;
  std::thread thread_;
};

// Where the instances of `app_id` meet: the socket the running one listens
// on and the lock that makes claiming it one start at a time.
struct MeetingPlace {
  std::filesystem::path socket;
  std::filesystem::path lock;
  sockaddr_un address;
};

Result<MeetingPlace> meeting_place(const std::string& app_id) {
  if (!valid_app_id(app_id)) return fail("invalid application identifier");
  auto folder = socket_folder(app_id);
  if (!folder) return fail(folder.error());
  MeetingPlace place{*folder / (app_id + ".sock"), *folder / (app_id + ".lock"), {}};
  if (place.socket.native().size() >= sizeof(sockaddr_un{}.sun_path))
    return fail("single-instance socket path is too long: " + place.socket.string());
  place.address = address_of(place.socket);
  return place;
}

const sockaddr* as_address(const MeetingPlace& place) { return reinterpret_cast<const sockaddr*>(&place.address); }

// What asking for a running instance found.
enum class Asked {
  handed_over,     // one runs and has this start's message
  nobody_listens,  // no instance runs (a socket file it left is gone now)
};

// Connects to the socket; a running instance gets `bytes`.
Result<Asked> ask_running_instance(const MeetingPlace& place, const std::string& bytes, ClaimLock& lock,
                                   Clock::time_point deadline, const std::string& too_late) {
  auto client = new_socket();
  if (!client) return fail(client.error());
  // A running instance whose queue of connections is full makes connect
  // wait; the send time limit bounds that wait.
  if (!limit_blocking_calls(client->get(), deadline)) return fail(too_late);
  int rc;
  do {
    rc = ::connect(client->get(), as_address(place), sizeof place.address);
  } while (rc != 0 && errno == EINTR);
  if (rc == 0) {
    lock.release();
    if (Status handed = hand_over(client->get(), bytes, deadline, too_late); !handed) return fail(handed.error());
    return Asked::handed_over;
  }
  if (errno == EAGAIN || errno == EWOULDBLOCK) return fail(too_late);
  if (errno == ECONNREFUSED) {
    // Nobody listens: the file was left by an instance that ended.
    struct stat info {};
    if (::lstat(place.socket.c_str(), &info) == 0) {
      if (!S_ISSOCK(info.st_mode)) return fail(place.socket.string() + " exists and is not a socket");
      if (::unlink(place.socket.c_str()) != 0 && errno != ENOENT) return fail(last_system_error_text());
    }
  } else if (errno != ENOENT) {
    return fail(last_system_error_text());
  }
  return Asked::nobody_listens;
}

// Becomes the running instance: binds and listens on the socket and starts
// answering later starts. Nothing (no error) when another start bound it
// first: ask again.
Result<std::unique_ptr<SingleInstanceGuard>> start_listening(
    const MeetingPlace& place, ClaimLock& lock, std::function<void(const instance::InstanceMessage&)>& on_second_start,
    const SingleInstanceLimits& limits) {
  auto server = new_socket();
  if (!server) return fail(server.error());
  if (::bind(server->get(), as_address(place), sizeof place.address) != 0) {
    if (errno == EADDRINUSE) return std::unique_ptr<SingleInstanceGuard>();
    return fail(last_system_error_text());
  }
  auto undo = [&place](std::string error) {
    ::unlink(place.socket.c_str());
    return fail(std::move(error));
  };
  struct stat made {};
  if (::lstat(place.socket.c_str(), &made) != 0 || ::listen(server->get(), kListenBacklog) != 0 ||
      ::fcntl(server->get(), F_SETFL, O_NONBLOCK) != 0) {
    return undo(last_system_error_text());
  }
  UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake) return undo(last_system_error_text());
  auto listener = std::make_shared<Listener>();
  listener->socket = std::move(*server);
  listener->wake = std::move(wake);
  listener->on_second_start = std::move(on_second_start);
  listener->limits = limits;
  lock.release();
  auto guard =
      std::make_unique<SocketInstanceGuard>(std::move(listener), place.socket, place.lock, made.st_dev, made.st_ino);
  if (Status started = guard->start(); !started) return fail(started.error());
  return std::unique_ptr<SingleInstanceGuard>(std::move(guard));
}

}  // namespace

Result<std::unique_ptr<SingleInstanceGuard>> claim_single_instance(
    const std::string& app_id, const instance::InstanceMessage& self,
    std::function<void(const instance::InstanceMessage&)> on_second_start, const SingleInstanceLimits& limits) {
  const auto deadline = Clock::now() + limits.answer;
  const std::string too_late = "the running instance did not answer within " + seconds_text(limits.answer);
  auto place = meeting_place(app_id);
  if (!place) return fail(place.error());
  auto bytes = instance::encode_instance_message(self);
  if (!bytes) return fail(bytes.error());
  if (bytes->size() > kMaxMessageBytes) return fail("instance message is too large");

  auto lock = ClaimLock::take(place->lock, deadline, too_late);
  if (!lock) return fail(lock.error());
  for (int attempt = 0; attempt < kClaimAttempts; ++attempt) {
    auto asked = ask_running_instance(*place, *bytes, *lock, deadline, too_late);
    if (!asked) return fail(asked.error());
    if (*asked == Asked::handed_over) return std::unique_ptr<SingleInstanceGuard>();
    auto guard = start_listening(*place, *lock, on_second_start, limits);
    if (!guard || *guard) return guard;
    // Someone else bound the socket first: ask again.
  }
  return fail("could not claim the single instance: the socket is in use but nobody answers");
}

}  // namespace wrenfold::platform
