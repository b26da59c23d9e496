/*
 * Exercises spawn_with_pipes and ChildProcess against the child fixture, a program that carries
 * out its arguments as a list of commands such as print, eprint, exit and list-fds. Each test
 * spawns through spawn_fixture, talks to the child over the three pipes of the returned
 * SpawnedChild, and checks the text that exit_text_after_wait builds from wait followed by
 * try_wait. Several checks look past the API into /proc, through process_state or by counting this
 * process's open descriptors, to show that children are reaped and descriptors closed. Output is
 * read before waiting, because a child that writes more than a pipe holds blocks until someone
 * reads.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "posix_test_support.h"

namespace wrenfold::platform {
namespace {

using test::child_fixture;
using test::eventually;
using test::LineReader;
using test::ProcessState;
using test::process_state;
using test::read_all;
using test::TempFolder;

// ASSERT cannot return from a function that has a result, so a failed spawn is reported through
// EXPECT and then ends the whole run with abort; every caller goes on to use the child's pipes.
SpawnedChild spawn_fixture(const std::vector<std::string>& args) {
  auto child = spawn_with_pipes(child_fixture(), args);
  EXPECT_TRUE(child) << child.error();
  if (!child) std::abort();
  return std::move(*child);
}

// Reaps the child with wait, then reads the stored status through try_wait, turning each failure
// into a marked text so the comparing EXPECT shows what went wrong; a try_wait that still reports
// running after wait gives "<still running>".
std::string exit_text_after_wait(ChildProcess& process) {
  auto waited = process.wait();
  if (!waited) return "<wait failed: " + waited.error() + ">";
  auto status = process.try_wait();
  if (!status) return "<try_wait failed: " + status.error() + ">";
  return status->value_or("<still running>");
}

TEST(SpawnWithPipes, CarriesAllThreeStreamsAndTheExitCode) {
  // The fixture writes "hello\n" to standard output, "oops\n" to standard error and 300000
  // generated bytes, then exits with code 7.
  SpawnedChild child = spawn_fixture({"print", "hello", "eprint", "oops", "print-bytes", "300000", "exit", "7"});
  EXPECT_GT(child.process.pid(), 0u);
  const std::string out = read_all(child.output);  // larger than a pipe buffer
  // Standard error is read only after standard output has ended, which works because the child
  // writes just five bytes there, far less than a pipe holds.
  const std::string err = read_all(child.errors);
  // 6 bytes of "hello\n" plus the 300000 generated ones; the generated part begins with the digits
  // 0 to 9 repeating.
  ASSERT_EQ(out.size(), 6u + 300000u);
  EXPECT_EQ(out.substr(0, 6), "hello\n");
  EXPECT_EQ(out.substr(6, 12), "012345678901");
  EXPECT_EQ(err, "oops\n");
  EXPECT_EQ(exit_text_after_wait(child.process), "exit code: 7");
}

TEST(SpawnWithPipes, StandardInputReachesTheChild) {
  SpawnedChild child = spawn_fixture({"echo-stdin"});
  std::string data;
  // Builds at least 1 << 20 = 1048576 bytes of numbered lines, more than a pipe holds in either
  // direction.
  for (int i = 0; data.size() < (1 << 20); ++i) data += "line " + std::to_string(i) + "\n";
  std::string echoed;
  // The echo is read on a second thread: with this much data, writing everything before reading
  // would leave both processes blocked on full pipes.
  std::thread reader([&] { echoed = read_all(child.output); });
  ASSERT_TRUE(child.input.write_all(data));
  // Closing the input gives the child end of file, which ends echo-stdin and lets the reader
  // thread reach the end of output.
  child.input.close();
  reader.join();
  EXPECT_EQ(echoed, data);
  EXPECT_EQ(exit_text_after_wait(child.process), "exit code: 0");
}

TEST(SpawnWithPipes, ArgumentsArriveOneByOneWithTheProgramAsArgv0) {
  // print-argv0 makes the child print its argv[0] first; the other arguments hold spaces, quotes,
  // a backslash, an empty string and an option-like word, each of which must arrive unchanged and
  // unsplit.
  SpawnedChild child = spawn_fixture({"print-argv0", "print", "a b \"c\" \\d", "print", "", "print", "--data-dir"});
  EXPECT_EQ(read_all(child.output),
            "argv0: " + child_fixture().string() + "\na b \"c\" \\d\n\n--data-dir\n");
  EXPECT_EQ(exit_text_after_wait(child.process), "exit code: 0");
}

TEST(SpawnWithPipes, ExecutionFailuresCarryTheSystemText) {
  TempFolder folder;
  const auto not_executable = folder / "not-executable";
  // The script is valid but lacks execute permission, so exec fails on permission and not on
  // format.
  std::ofstream(not_executable) << "#!/bin/sh\nexit 0\n";
  ::chmod(not_executable.c_str(), 0644);
  const auto windows_program = folder / "installer.exe";
  // Marked executable, but its contents are no format the system runs, so exec fails with a format
  // error.
  std::ofstream(windows_program) << "MZ\x90\x00 not an ELF file";
  ::chmod(windows_program.c_str(), 0755);

  struct Case {
    std::filesystem::path program;
    const char* error;
  };
  // Each case pairs a program with the exact text expected: the system's message followed by the
  // error number; a folder counts as not executable.
  const Case cases[] = {
      {folder / "missing", "No such file or directory (os error 2)"},
      {not_executable, "Permission denied (os error 13)"},
      {folder.path(), "Permission denied (os error 13)"},
      {windows_program, "Exec format error (os error 8)"},
  };
  for (const Case& c : cases) {
    auto child = spawn_with_pipes(c.program, {});
    ASSERT_FALSE(child) << c.program;
    EXPECT_EQ(child.error(), c.error) << c.program;
  }
  // The std::string constructor with a length keeps the NUL inside the argument, which exec's C
  // strings could not carry, so the spawn refuses it before anything starts.
  auto with_nul = spawn_with_pipes(child_fixture(), {std::string("a\0b", 3)});
  ASSERT_FALSE(with_nul);
  EXPECT_EQ(with_nul.error(), "argument contains a NUL character");
}

TEST(SpawnWithPipes, TheChildInheritsOnlyItsThreeStreams) {
  // Descriptors this process leaves inheritable must not reach the child.
  int plain = ::open("/dev/null", O_RDONLY);
  // A pipe made with plain pipe() is not close-on-exec, so its two ends, like `plain`, stay open
  // across exec unless the spawn keeps them from the child.
  int pipe_ends[2];
  ASSERT_EQ(::pipe(pipe_ends), 0);
  SpawnedChild child = spawn_fixture({"list-fds"});
  // list-fds prints the descriptors open in the child; only standard input, output and error may
  // appear.
  EXPECT_EQ(read_all(child.output), "fds: 0 1 2\n");
  EXPECT_EQ(exit_text_after_wait(child.process), "exit code: 0");
  ::close(plain);
  ::close(pipe_ends[0]);
  ::close(pipe_ends[1]);
}

TEST(SpawnWithPipes, WorksWhenTheShellRunsWithoutStandardStreams) {
  // A GUI program may start with 0, 1 and 2 closed; new pipes then take
  // those numbers and must still land on the right streams of the child.
  pid_t helper = ::fork();
  ASSERT_GE(helper, 0);
  // The forked helper closes its standard streams and runs the whole scenario; each failing step
  // ends it with its own code from 10 to 14, so a nonzero status tells which step went wrong.
  if (helper == 0) {
    ::close(0);
    ::close(1);
    ::close(2);
    auto child = spawn_with_pipes(child_fixture(), {"print", "out", "eprint", "err", "echo-stdin", "list-fds"});
    // _exit skips the exit handlers and test framework teardown the helper inherited from the
    // parent through fork.
    if (!child) ::_exit(10);
    if (!child->input.write_all("in\n")) ::_exit(11);
    child->input.close();
    // echo-stdin copies the "in\n" written above, so it appears between the print output and the
    // descriptor list.
    if (read_all(child->output) != "out\nin\nfds: 0 1 2\n") ::_exit(12);
    if (read_all(child->errors) != "err\n") ::_exit(13);
    ::_exit(child->process.wait() ? 0 : 14);
  }
  int status = 0;
  // The parent requires a normal exit with code 0, meaning every step inside the helper passed.
  ASSERT_EQ(::waitpid(helper, &status, 0), helper);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(WritePipe, WritingToAChildThatClosedItsInputIsAnError) {
  // close-stdin closes the child's end of its input before "ready" is printed, and the child then
  // stays alive, so the write fails on a closed reader and not on an ended process.
  SpawnedChild child = spawn_fixture({"close-stdin", "print", "ready", "sleep-forever"});
  LineReader lines(child.output);
  // Waiting for "ready" ensures the input is already closed when the write starts.
  ASSERT_EQ(lines.next(), "ready");

  // Writing to a pipe with no reader raises SIGPIPE, whose default action would end this test
  // process; the write must instead return the error.
  auto written = child.input.write_all(std::string(200000, 'x'));
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "Broken pipe (os error 32)");
  // The signal the write raised is neither pending nor left blocked.
  sigset_t pending, mask;
  ASSERT_EQ(::sigpending(&pending), 0);
  EXPECT_EQ(::sigismember(&pending, SIGPIPE), 0);
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, nullptr, &mask), 0);
  EXPECT_EQ(::sigismember(&mask, SIGPIPE), 0);

  // The child sleeps forever, so only terminate ends it, and the exit text then reports signal 9.
  ASSERT_TRUE(child.process.terminate());
  EXPECT_EQ(exit_text_after_wait(child.process), "signal: 9");
}

TEST(ChildProcess, TryWaitTellsRunningFromEnded) {
  // wait-stdin-eof keeps the child running until its input reaches end of file; the exit command
  // then ends it with code 3.
  SpawnedChild child = spawn_fixture({"wait-stdin-eof", "exit", "3"});
  // Right after the spawn the child still waits on its input, so try_wait succeeds with an empty
  // status.
  auto running = child.process.try_wait();
  ASSERT_TRUE(running) << running.error();
  EXPECT_EQ(*running, std::nullopt);

  child.input.close();
  std::optional<std::string> ended;
  // The child ends some time after its input closes, so try_wait is polled until it reports a
  // status.
  ASSERT_TRUE(eventually([&] {
    auto status = child.process.try_wait();
    if (status && *status) ended = *status;
    return ended.has_value();
  }));
  EXPECT_EQ(*ended, "exit code: 3");
  // Asking again gives the same answer; the child is reaped only once.
  EXPECT_EQ(child.process.try_wait().value(), "exit code: 3");
  // A reaped child has left /proc, while an unreaped one would still show as a zombie.
  EXPECT_EQ(process_state(child.process.pid()), ProcessState::gone);
}

TEST(ChildProcess, ExitStatusTexts) {
  struct Case {
    std::vector<std::string> args;
    bool terminate;
    const char* text;
  };
  // Exits report their code, deaths by signal report the signal number; raise makes the child send
  // itself the given signal, and sleep-forever can only end through terminate.
  const Case cases[] = {
      {{"exit", "0"}, false, "exit code: 0"},
      {{"exit", "255"}, false, "exit code: 255"},
      {{"raise", "15"}, false, "signal: 15"},
      {{"raise", "10"}, false, "signal: 10"},
      {{"sleep-forever"}, true, "signal: 9"},
  };
  for (const Case& c : cases) {
    SpawnedChild child = spawn_fixture(c.args);
    if (c.terminate) {
      ASSERT_TRUE(child.process.terminate());
    }
    EXPECT_EQ(exit_text_after_wait(child.process), c.text) << c.args[0];
  }
}

TEST(ChildProcess, TerminatingAnEndedChildKeepsItsExitCode) {
  SpawnedChild child = spawn_fixture({"exit", "5"});
  // The waiter observes the exit without reaping, so the child is still a zombie when terminate is
  // called on it.
  auto waiter = ProcessWaiter::open(child.process.pid());
  ASSERT_TRUE(waiter);
  ASSERT_TRUE(waiter->wait_for_exit(std::chrono::seconds(10)));
  // Ended but not yet reaped: killing it is no error and changes nothing.
  EXPECT_TRUE(child.process.terminate());
  // The status still comes from the exit, not from the kill attempt.
  EXPECT_EQ(exit_text_after_wait(child.process), "exit code: 5");
  // Once reaped, the pid may belong to someone else: nothing is signalled.
  EXPECT_TRUE(child.process.terminate());
}

TEST(ChildProcess, ReleasingNeverKillsAndLeavesNoZombie) {
  // pid and input live outside the block, so the test can watch and end the child after its
  // SpawnedChild is destroyed.
  std::uint32_t pid = 0;
  WritePipe input;
  {
    SpawnedChild child = spawn_fixture({"wait-stdin-eof"});
    pid = child.process.pid();
    // Moving the input out keeps the child's standard input open, so the child is still waiting
    // when its owner is destroyed at the end of this block.
    input = std::move(child.input);
  }
  // Released while running: it goes on.
  EXPECT_EQ(process_state(pid), ProcessState::running);
  // Closing the input lets the released child exit; reaching gone shows it did not stay a zombie
  // although nothing owns it any more.
  input.close();
  EXPECT_TRUE(eventually([&] { return process_state(pid) == ProcessState::gone; }));

  // Released after it ended: reaped on the spot.
  SpawnedChild ended = spawn_fixture({"exit", "0"});
  pid = ended.process.pid();
  auto waiter = ProcessWaiter::open(pid);
  // The waiter confirms the exit without reaping, so /proc shows a zombie until the ChildProcess
  // is released.
  ASSERT_TRUE(waiter && waiter->wait_for_exit(std::chrono::seconds(10)));
  EXPECT_EQ(process_state(pid), ProcessState::zombie);
  { ChildProcess released = std::move(ended.process); }
  EXPECT_EQ(process_state(pid), ProcessState::gone);
}

// Counts the entries of /proc/self/fd; the iterator's own descriptor is open during every count,
// so it cancels out when two counts are compared.
std::size_t open_descriptor_count() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

TEST(ChildProcess, NoDescriptorOutlivesItsOwner) {
  // Each block below opens and releases descriptors in a different way: a finished child, a child
  // dropped while still running, failed spawns and a waiter on this process.
  const std::size_t before = open_descriptor_count();
  {
    SpawnedChild child = spawn_fixture({"print", "x"});
    read_all(child.output);
    ASSERT_TRUE(child.process.wait());
  }
  {
    // This child is dropped unreaped, with its output pipe unread.
    SpawnedChild child = spawn_fixture({"wait-stdin-eof"});
    child.input.close();
  }
  // Both failed launches must close whatever they opened before reporting the error.
  EXPECT_FALSE(spawn_with_pipes("/nonexistent/program", {}));
  EXPECT_FALSE(start_detached("/nonexistent/program", ""));
  {
    auto waiter = ProcessWaiter::open(static_cast<std::uint32_t>(::getpid()));
    ASSERT_TRUE(waiter);
  }
  EXPECT_EQ(open_descriptor_count(), before);
}

TEST(ChildProcess, MovedFromAndEmptyObjectsFailCleanly) {
  // A default ChildProcess has pid 0, and every operation on it fails instead of acting on some
  // process.
  ChildProcess empty;
  EXPECT_EQ(empty.pid(), 0u);
  EXPECT_FALSE(empty.try_wait());
  EXPECT_FALSE(empty.wait());
  EXPECT_FALSE(empty.terminate());

  SpawnedChild child = spawn_fixture({"exit", "0"});
  ChildProcess moved = std::move(child.process);
  // The move leaves the source empty like a default one, while the target owns the child and can
  // still reap it.
  EXPECT_EQ(child.process.pid(), 0u);
  EXPECT_EQ(exit_text_after_wait(moved), "exit code: 0");
}

}  // namespace
}  // namespace wrenfold::platform
