/*
 * Tests claim_single_instance, which either makes the caller the running instance, listening on a
 * socket, or hands the caller's arguments and working folder to the instance already running. The
 * SingleInstance fixture points XDG_RUNTIME_DIR at a fresh folder, so the socket is created there
 * under the app id. Later starts run in the child fixture's own process with the claim command and
 * print "primary" or "second"; a primary fixture prints every message it receives as a "start:"
 * line. Messages for a primary in this process land in an Inbox, which guards them with a mutex
 * and condition variable because the callback may run on another thread.
 */
#include "platform/single_instance.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>

#include "lib/instance/instance_message_codec.h"
#include "platform/process.h"
#include "posix_test_support.h"

namespace wrenfold::platform {
namespace {

using namespace std::chrono_literals;
using test::EnvOverride;
using test::LineReader;
using test::read_all;
using test::TempFolder;

// The app id names the socket file and the fallback folder, so every claim in these tests competes
// for the same socket.
const std::string kAppId = "com.harlowmede.wrenfoldreader.test";

// Collects what the running instance's callback receives.
class Inbox {
 public:
  // The callback captures this Inbox by pointer, so the Inbox must outlive the claim holding it;
  // each message is stored and waiting readers are woken.
  std::function<void(const instance::InstanceMessage&)> callback() {
    return [this](const instance::InstanceMessage& message) {
      std::lock_guard hold(lock_);
      messages_.push_back(message);
      arrived_.notify_all();
    };
  }
  // Returns the oldest message not yet taken, waiting up to `limit`; taken_ indexes messages_, so
  // each message comes out once, in arrival order, and nullopt means none came in time.
  std::optional<instance::InstanceMessage> next(std::chrono::milliseconds limit = 10s) {
    std::unique_lock hold(lock_);
    if (!arrived_.wait_for(hold, limit, [&] { return taken_ < messages_.size(); })) return std::nullopt;
    return messages_[taken_++];
  }
  // Counts every message received, whether taken or not.
  std::size_t count() {
    std::lock_guard hold(lock_);
    return messages_.size();
  }

 private:
  std::mutex lock_;
  std::condition_variable arrived_;
  std::vector<instance::InstanceMessage> messages_;
  std::size_t taken_ = 0;
};

// A later (or first) start in a process of its own: the child fixture.
struct Start {
  SpawnedChild child;
  // Members are built in declaration order, so lines is made after child and reads its output
  // pipe.
  LineReader lines{child.output};
  explicit Start(SpawnedChild spawned) : child(std::move(spawned)) {}
};

// Runs the fixture as claim, the app id, the folder, then `args`; the folder given here is the
// working folder the later start reports. A failed spawn aborts for the same reason as in the
// other tests.
std::unique_ptr<Start> start_fixture(const std::filesystem::path& working_folder, std::vector<std::string> args) {
  std::vector<std::string> all{"claim", kAppId, working_folder.string()};
  all.insert(all.end(), args.begin(), args.end());
  auto spawned = spawn_with_pipes(test::child_fixture(), all);
  EXPECT_TRUE(spawned) << spawned.error();
  if (!spawned) std::abort();
  return std::make_unique<Start>(std::move(*spawned));
}

// value_or(std::nullopt) folds a failed try_wait into the empty case, so both a failure and a
// still-running status come out as "<running>".
std::string exit_text(ChildProcess& process) {
  if (!process.wait()) return "<wait failed>";
  return process.try_wait().value_or(std::nullopt).value_or("<running>");
}

class SingleInstance : public ::testing::Test {
 protected:
  TempFolder runtime_;
  // Built after runtime_ so it can name that folder; members are destroyed in reverse, so the
  // variable is restored before the folder is removed.
  EnvOverride xdg_{"XDG_RUNTIME_DIR", runtime_.path().string()};
  std::filesystem::path socket_path() const { return runtime_ / (kAppId + ".sock"); }
};

// Counts this process's open descriptors; the iterator's own descriptor is present in every count
// and cancels out in a comparison.
std::size_t open_descriptor_count() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

TEST_F(SingleInstance, ALaterStartHandsItsArgumentsAndFolderToTheRunningOne) {
  // Counted before the claim, so the end can show that the claim, its socket and the finished
  // later start left no descriptor behind.
  const std::size_t descriptors_before = open_descriptor_count();
  Inbox inbox;
  // A non-null guard means this process became the running instance and listens on the socket.
  auto guard = claim_single_instance(kAppId, {{"first"}, "/"}, inbox.callback());
  ASSERT_TRUE(guard) << guard.error();
  ASSERT_NE(*guard, nullptr);
  EXPECT_TRUE(std::filesystem::is_socket(socket_path()));

  TempFolder work;
  const auto folder = work / "work folder";
  std::filesystem::create_directory(folder);
  // The empty argument and the one with spaces must arrive intact.
  auto second = start_fixture(folder, {"--foo", "a b c", ""});
  // "second" means the later start handed its message over and stepped aside, ending with code 0.
  EXPECT_EQ(second->lines.next(), "second");
  EXPECT_EQ(exit_text(second->child.process), "exit code: 0");

  auto message = inbox.next();
  ASSERT_TRUE(message);
  EXPECT_EQ(message->args, (std::vector<std::string>{"--foo", "a b c", ""}));
  EXPECT_EQ(message->working_folder, folder.string());

  // Once the running instance lets go, the next start runs.
  guard->reset();
  // Resetting the guard removes the socket file, so the next start finds nobody and becomes
  // primary.
  EXPECT_FALSE(std::filesystem::exists(socket_path()));
  // The later start's pipes close with it here, before the descriptors are counted again.
  second.reset();
  EXPECT_EQ(open_descriptor_count(), descriptors_before);
  auto next = start_fixture(folder, {});
  EXPECT_EQ(next->lines.next(), "primary");
  // The new primary keeps running until its input closes.
  next->child.input.close();
  EXPECT_EQ(exit_text(next->child.process), "exit code: 0");
}

TEST_F(SingleInstance, TurnedAwayWhenAnotherProcessRuns) {
  TempFolder work;
  auto first = start_fixture(work.path(), {});
  ASSERT_EQ(first->lines.next(), "primary");

  bool called = false;
  auto guard = claim_single_instance(kAppId, {{"x", "y z"}, "/some/folder"}, [&](const auto&) { called = true; });
  ASSERT_TRUE(guard) << guard.error();
  // A null guard without error means a running instance took the message and this start should not
  // run; the callback belongs to an instance never started, so it stays uncalled.
  EXPECT_EQ(*guard, nullptr);
  // The primary fixture prints the working folder followed by each argument, joined with '|'.
  EXPECT_EQ(first->lines.next(), "start: /some/folder|x|y z");

  // A message beyond the size the running instance accepts is not sent.
  auto oversized = claim_single_instance(kAppId, {{std::string(2 << 20, 'a')}, "/"}, [](const auto&) {});
  ASSERT_FALSE(oversized);
  EXPECT_EQ(oversized.error(), "instance message is too large");

  first->child.input.close();
  EXPECT_EQ(read_all(first->child.output), "");
  EXPECT_EQ(exit_text(first->child.process), "exit code: 0");
  EXPECT_FALSE(called);
}

TEST_F(SingleInstance, ASocketLeftByAKilledInstanceIsReplaced) {
  TempFolder work;
  auto killed = start_fixture(work.path(), {});
  ASSERT_EQ(killed->lines.next(), "primary");
  // Killed with signal 9, the fixture has no chance to remove its socket.
  ASSERT_TRUE(killed->child.process.terminate());
  EXPECT_EQ(exit_text(killed->child.process), "signal: 9");
  ASSERT_TRUE(std::filesystem::is_socket(socket_path()));  // left behind

  Inbox inbox;
  // The claim must notice that nobody listens on the old socket and take its place instead of
  // handing over to a dead instance.
  auto guard = claim_single_instance(kAppId, {{}, "/"}, inbox.callback());
  ASSERT_TRUE(guard) << guard.error();
  ASSERT_NE(*guard, nullptr);
  auto second = start_fixture(work.path(), {"again"});
  EXPECT_EQ(second->lines.next(), "second");
  auto message = inbox.next();
  ASSERT_TRUE(message);
  EXPECT_EQ(message->args, std::vector<std::string>{"again"});
}

TEST_F(SingleInstance, AForeignFileInPlaceOfTheSocketIsNotRemoved) {
  // A regular file at the socket's path.
  std::ofstream(socket_path()) << "not a socket";
  auto guard = claim_single_instance(kAppId, {{}, "/"}, [](const auto&) {});
  ASSERT_FALSE(guard);
  EXPECT_EQ(guard.error(), socket_path().string() + " exists and is not a socket");
  // The claim failed without deleting the file.
  EXPECT_TRUE(std::filesystem::is_regular_file(socket_path()));
}

TEST_F(SingleInstance, SimultaneousFirstStartsLeaveExactlyOneRunning) {
  TempFolder work;
  constexpr int kStarts = 5;
  std::vector<std::unique_ptr<Start>> starts;
  // All five starts run at once and race for the claim.
  for (int i = 0; i < kStarts; ++i) starts.push_back(start_fixture(work.path(), {"start " + std::to_string(i)}));

  Start* primary = nullptr;
  int turned_away = 0;
  // Each start prints one line first, and exactly one of them may say "primary".
  for (auto& start : starts) {
    auto line = start->lines.next();
    ASSERT_TRUE(line);
    if (*line == "primary") {
      EXPECT_EQ(primary, nullptr) << "two running instances";
      primary = start.get();
    } else {
      EXPECT_EQ(*line, "second");
      ++turned_away;
    }
  }
  ASSERT_NE(primary, nullptr);
  EXPECT_EQ(turned_away, kStarts - 1);
  // The primary prints one "start:" line for each turned-away start, in whatever order they
  // arrived.
  for (int i = 0; i < turned_away; ++i) {
    auto line = primary->lines.next();
    ASSERT_TRUE(line);
    EXPECT_TRUE(line->starts_with("start: " + work.path().string() + "|start ")) << *line;
  }
  primary->child.input.close();
  // The primary ends once its input closes; the turned-away starts have already ended.
  for (auto& start : starts) EXPECT_EQ(exit_text(start->child.process), "exit code: 0");
}

TEST_F(SingleInstance, AStuckPeerNeitherBlocksLaterStartsNorTheShutdown) {
  Inbox inbox;
  auto guard = claim_single_instance(kAppId, {{}, "/"}, inbox.callback());
  ASSERT_TRUE(guard && *guard);

  // Opens a raw connection to the socket and leaves it open after a partial write, so the running
  // instance's read from that peer never completes.
  auto connect_stuck_peer = [&] {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket_path().c_str(), sizeof address.sun_path - 1);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::write(fd, "\x01\x00", 2), 2);  // a message that never ends
    return fd;
  };

  int stuck = connect_stuck_peer();
  TempFolder work;
  // The later start must get through while the stuck peer still holds its connection.
  auto second = start_fixture(work.path(), {"after the stuck one"});
  EXPECT_EQ(second->lines.next(), "second");
  auto message = inbox.next();
  ASSERT_TRUE(message);
  EXPECT_EQ(message->args, std::vector<std::string>{"after the stuck one"});
  ::close(stuck);

  stuck = connect_stuck_peer();
  guard->reset();  // returns although a peer is in the middle of a message
  ::close(stuck);
  // Neither stuck peer's partial message reached the callback; only the later start's message did.
  EXPECT_EQ(inbox.count(), 1u);
}

// A client connection to the socket at `path`; -1 when it cannot connect.
int connect_to(const std::filesystem::path& path, bool non_blocking = false) {
  // A non-blocking socket makes connect fail at once when the listen queue is full instead of
  // waiting.
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | (non_blocking ? SOCK_NONBLOCK : 0), 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  // The socket is closed on failure, so callers only keep connected descriptors.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Closes every collected connection when a case ends, also when an ASSERT leaves early.
struct OpenConnections {
  std::vector<int> fds;
  ~OpenConnections() {
    for (int fd : fds) ::close(fd);
  }
};

TEST_F(SingleInstance, SilentAndFloodingPeersNeitherDelayNorLetThroughALaterStart) {
  struct Case {
    const char* name;
    int silent;           // connected, sending nothing
    int half_messages;    // connected, sending the start of a message only
  };
  const Case cases[] = {
      {"six silent peers", 6, 0},
      {"a flood of 200 connections", 150, 50},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Inbox inbox;
    // A peer gets a minute: served one after the other, the silent ones
    // alone would outlast the later start's 10 s.
    SingleInstanceLimits limits;
    limits.peer_send = 60s;
    auto guard = claim_single_instance(kAppId, {{}, "/"}, inbox.callback(), limits);
    ASSERT_TRUE(guard && *guard);

    OpenConnections peers;
    // The first c.silent connections send nothing; the rest send a partial message, the same two
    // bytes as in the stuck-peer test.
    for (int i = 0; i < c.silent + c.half_messages; ++i) {
      int fd = connect_to(socket_path());
      ASSERT_GE(fd, 0) << "connection " << i;
      if (i >= c.silent) {
        EXPECT_EQ(::write(fd, "\x01\x00", 2), 2);
      }
      peers.fds.push_back(fd);
    }

    TempFolder work;
    auto second = start_fixture(work.path(), {"through the crowd"});
    EXPECT_EQ(second->lines.next(), "second");
    // The later start must succeed although all these connections stay open, some with unfinished
    // messages.
    EXPECT_EQ(exit_text(second->child.process), "exit code: 0");
    auto message = inbox.next();
    ASSERT_TRUE(message);
    EXPECT_EQ(message->args, std::vector<std::string>{"through the crowd"});

    // And once more, with the crowd still there.
    auto third = claim_single_instance(kAppId, {{"third"}, "/"}, [](const auto&) {});
    ASSERT_TRUE(third) << third.error();
    EXPECT_EQ(*third, nullptr);
    message = inbox.next();
    ASSERT_TRUE(message);
    EXPECT_EQ(message->args, std::vector<std::string>{"third"});
    // The reset must return with peers still connected; their descriptors close only when `peers`
    // leaves scope afterwards.
    guard->reset();
  }
}

TEST_F(SingleInstance, ALaterStartThatCannotHandOverEndsInsteadOfRunning) {
  // Stand-ins for a running instance that holds the claim but does not take
  // the message: nobody accepts, so connections wait in the queue.
  struct Case {
    const char* name;
    bool fill_queue;  // further connects block instead of being queued
  };
  const Case cases[] = {
      {"queued, never answered", false},
      {"queue full, connect waits", true},
  };
  // answer bounds how long a later start waits for the running instance; 300 ms keeps each case
  // short.
  SingleInstanceLimits limits;
  limits.answer = 300ms;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the socket left by the previous case, so bind can create it again.
    std::filesystem::remove(socket_path());
    int holder = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket_path().c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // A backlog of 0 leaves room for so few connections that the loop below soon fills the queue;
    // with 16 the claim's connect is queued but never accepted.
    ASSERT_EQ(::listen(holder, c.fill_queue ? 0 : 16), 0);
    OpenConnections queued;
    if (c.fill_queue) {
      // Connects until one fails, which happens once the queue is full; the claim's own connect
      // then has to wait.
      for (int fd; (fd = connect_to(socket_path(), true)) >= 0;) queued.fds.push_back(fd);
      ASSERT_FALSE(queued.fds.empty());
    }

    bool called = false;
    auto later = claim_single_instance(kAppId, {{"later"}, "/"}, [&](const auto&) { called = true; }, limits);
    // The claim must report the silence as an error instead of deciding nobody runs and taking
    // over the socket.
    ASSERT_FALSE(later) << "a later start became the running instance";
    EXPECT_EQ(later.error(), "the running instance did not answer within 300 ms");
    EXPECT_TRUE(std::filesystem::is_socket(socket_path())) << "the running instance's socket was replaced";
    EXPECT_FALSE(called);
    ::close(holder);
  }
}

TEST_F(SingleInstance, PeersOfOtherUsersAreIgnored) {
  // Switching to another user's ids needs root.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  Inbox inbox;
  auto guard = claim_single_instance(kAppId, {{}, "/"}, inbox.callback());
  ASSERT_TRUE(guard && *guard);
  // Let another user reach the socket at all.
  ::chmod(runtime_.path().c_str(), 0755);
  ::chmod(socket_path().c_str(), 0777);

  // Encoded before the fork, so the child only has ready bytes to send.
  const std::string bytes = *instance::encode_instance_message({{"from another user"}, "/"});
  pid_t other = ::fork();
  ASSERT_GE(other, 0);
  if (other == 0) {
    const gid_t nobody_group = 65534;
    // setgroups and setresgid come first, while still root, since setresuid drops the right to
    // change them; afterwards every user and group id is the same other value.
    if (::setgroups(1, &nobody_group) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
        ::setresuid(65534, 65534, 65534) != 0)
      ::_exit(10);
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket_path().c_str(), sizeof address.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) ::_exit(11);
    // The running instance may drop the connection before, during or after
    // the message: a failed send, an end of stream or a reset, never an
    // acknowledgement.
    ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
    char answer = 0;
    ::_exit(::read(fd, &answer, 1) == 1 ? 13 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(other, &status, 0), other);
  ASSERT_TRUE(WIFEXITED(status));
  // Exit 0 means the foreign peer connected and got no acknowledgement.
  EXPECT_EQ(WEXITSTATUS(status), 0);

  TempFolder work;
  auto second = start_fixture(work.path(), {"same user"});
  EXPECT_EQ(second->lines.next(), "second");
  auto message = inbox.next();
  ASSERT_TRUE(message);
  EXPECT_EQ(message->args, std::vector<std::string>{"same user"});
  // Only the same user's start was delivered; the foreign message never reached the callback.
  EXPECT_EQ(inbox.count(), 1u);
}

TEST(SingleInstanceFallbackFolder, APrivateFolderInTheTemporaryFolder) {
  TempFolder temp;
  EnvOverride no_runtime("XDG_RUNTIME_DIR", std::nullopt);
  EnvOverride tmpdir("TMPDIR", temp.path().string());
  // With XDG_RUNTIME_DIR removed and TMPDIR pointing at a fresh folder, the claim falls back to a
  // folder inside TMPDIR named by the app id and this user's id.
  const auto folder = temp / (kAppId + "-" + std::to_string(::getuid()));

  {
    auto guard = claim_single_instance(kAppId, {{}, "/"}, [](const auto&) {});
    ASSERT_TRUE(guard) << guard.error();
    ASSERT_NE(*guard, nullptr);
    struct stat info {};
    // lstat, not stat, so a symbolic link would show as a link and not as its target.
    ASSERT_EQ(::lstat(folder.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    // Only the owner may read, write or enter it.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_TRUE(std::filesystem::is_socket(folder / (kAppId + ".sock")));
  }

  // A folder others may enter, or a link in its place, is refused.
  ::chmod(folder.c_str(), 0755);
  // With read and enter rights added for group and others, the existing folder is refused rather
  // than reused.
  auto open_folder = claim_single_instance(kAppId, {{}, "/"}, [](const auto&) {});
  ASSERT_FALSE(open_folder);
  EXPECT_EQ(open_folder.error(), "single-instance folder " + folder.string() + " is not a private folder of this user");

  std::filesystem::remove_all(folder);
  const auto elsewhere = temp / "elsewhere";
  std::filesystem::create_directory(elsewhere);
  ::chmod(elsewhere.c_str(), 0700);
  // The target is private to this user, so the refusal rests on the link alone.
  std::filesystem::create_directory_symlink(elsewhere, folder);
  auto linked = claim_single_instance(kAppId, {{}, "/"}, [](const auto&) {});
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error(), "single-instance folder " + folder.string() + " is not a private folder of this user");
}

}  // namespace
}  // namespace wrenfold::platform
