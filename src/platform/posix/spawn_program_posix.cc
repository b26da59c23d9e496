/*
 * Starts child programs through posix_spawn and makes the pipes handed to them. make_pipe creates
 * close-on-exec ends and lifts any end that lands on 0, 1 or 2 above them through above_stdio.
 * spawn_program checks the path and arguments and builds a null-terminated argv that points into
 * the caller's strings. It then fills FileActions with the stream redirections and the closing of
 * every descriptor above 2, and Attributes with the signal setup and an optional new session,
 * before the single posix_spawn call.
 */
#include "platform/posix/spawn_program.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "platform/system_error.h"

// The process's current environment, handed unchanged to the child.
extern char** environ;

namespace wrenfold::platform::posix {

namespace {

// Owns a file-actions object; ok_ records whether init succeeded, so the destructor only destroys
// an initialised object, and copying is deleted so no object is destroyed twice.
class FileActions {
 public:
  FileActions() { ok_ = posix_spawn_file_actions_init(&actions_) == 0; }
  ~FileActions() {
    if (ok_) posix_spawn_file_actions_destroy(&actions_);
  }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  bool ok() const { return ok_; }
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
  bool ok_ = false;
};

// The same ownership pattern as FileActions, for spawn attributes.
class Attributes {
 public:
  Attributes() { ok_ = posix_spawnattr_init(&attributes_) == 0; }
  ~Attributes() {
    if (ok_) posix_spawnattr_destroy(&attributes_);
  }
  Attributes(const Attributes&) = delete;
  Attributes& operator=(const Attributes&) = delete;
  bool ok() const { return ok_; }
  posix_spawnattr_t* get() { return &attributes_; }

 private:
  posix_spawnattr_t attributes_;
  bool ok_ = false;
};

// A C string ends at its first NUL, so "a\0b" would reach the child as "a".
bool holds_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// Moves `fd` above 2 when it sits on a standard stream number.
Result<UniqueFd> above_stdio(UniqueFd fd) {
  // The dup2 actions run in order, so a source on a low number could be overwritten first: with
  // stdio {5, 0, -1}, dup2(5, 0) replaces fd 0 before dup2(0, 1) reads it. F_DUPFD_CLOEXEC takes
  // the lowest free number of at least 3 and keeps close-on-exec.
  if (fd.get() > STDERR_FILENO) return fd;
  int moved = fcntl(fd.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  if (moved < 0) return fail(last_system_error_text());
  return UniqueFd(moved);
}

}  // namespace

Result<std::pair<UniqueFd, UniqueFd>> make_pipe() {
  int ends[2];
  // O_CLOEXEC is set as the pipe is made, so no other spawn can inherit it in between.
  if (pipe2(ends, O_CLOEXEC) != 0) return fail(last_system_error_text());
  UniqueFd read_end(ends[0]);
  UniqueFd write_end(ends[1]);
  auto read_moved = above_stdio(std::move(read_end));
  if (!read_moved) return fail(read_moved.error());
  auto write_moved = above_stdio(std::move(write_end));
  if (!write_moved) return fail(write_moved.error());
  return std::pair<UniqueFd, UniqueFd>(std::move(*read_moved), std::move(*write_moved));
}

Result<pid_t> spawn_program(const std::filesystem::path& program, const std::vector<std::string>& args,
                            const SpawnPlan& plan) {
  const std::string& program_text = program.native();
  // An empty path is reported as a missing file.
  if (program_text.empty()) return fail(system_error_text(ENOENT));
  // A NUL byte would silently cut the text short on its way to the program.
  if (holds_nul(program_text)) return fail("program path contains a NUL character");
  // Two extra slots hold the program path and the terminating nullptr. The pointers borrow from
  // parameters that outlive the spawn; posix_spawn does not write through them despite the
  // const_cast.
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(program_text.c_str()));
  for (const std::string& arg : args) {
    if (holds_nul(arg)) return fail("argument contains a NUL character");
    argv.push_back(const_cast<char*>(arg.c_str()));
  }
  argv.push_back(nullptr);

  FileActions actions;
  Attributes attributes;
  // A failed init of either object is reported as out of memory.
  if (!actions.ok() || !attributes.ok()) return fail(system_error_text(ENOMEM));

  int rc = 0;
  // The loop stops at the first failure. A negative source opens /dev/null, read-only for input
  // and write-only for output and error.
  for (int target = 0; target < 3 && rc == 0; ++target) {
    int source = plan.stdio[static_cast<std::size_t>(target)];
    if (source >= 0) {
      rc = posix_spawn_file_actions_adddup2(actions.get(), source, target);
    } else {
      rc = posix_spawn_file_actions_addopen(actions.get(), target, "/dev/null",
                                            target == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);
    }
  }
  // Nothing else reaches the child, close-on-exec or not.
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(actions.get(), STDERR_FILENO + 1);

  // Blocked signals and ignored SIGPIPE would otherwise carry into the program through exec; the
  // flags below make both sets take effect.
  sigset_t empty;
  sigemptyset(&empty);
  sigset_t to_default;
  sigemptyset(&to_default);
  sigaddset(&to_default, SIGPIPE);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (plan.new_session) flags |= POSIX_SPAWN_SETSID;
  if (rc == 0) rc = posix_spawnattr_setsigmask(attributes.get(), &empty);
  if (rc == 0) rc = posix_spawnattr_setsigdefault(attributes.get(), &to_default);
  if (rc == 0) rc = posix_spawnattr_setflags(attributes.get(), flags);
  // rc holds the first failure from building the actions or attributes.
  if (rc != 0) return fail(system_error_text(rc));

  // The C library starts the child without copying this process's memory
  // and returns the reason when the program could not be executed.
  pid_t pid = 0;
  rc = posix_spawn(&pid, program_text.c_str(), actions.get(), attributes.get(), argv.data(), environ);
  if (rc != 0) return fail(system_error_text(rc));
  return pid;
}

}  // namespace wrenfold::platform::posix
