// The child processes of the test drivers on Linux: posix_spawn, pipes and poll.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "support/uci_driver_process.h"

// Handed to posix_spawn so that the engine inherits the test's environment.
extern char** environ;

// A descriptor of -1 means there is no such pipe, or it is closed already. Once reaped is set the
// system may give pid to another process, so it must not be signalled or waited for again.
// exitCode stays -1 unless the process exited normally.
struct ChildProcess {
  pid_t pid = -1;
  int toChild = -1;
  int fromChild = -1;
  bool reaped = false;
  int exitCode = -1;
};

namespace {

// Spawns argv with the file actions given; on success the child's pid goes to child.
bool spawn(ChildProcess* child, const std::vector<std::string>& argv, posix_spawn_file_actions_t* actions) {
  // posix_spawn wants pointers to writable text, so the arguments are copied; store has to live
  // until the call returns. The first one must be a path, as PATH is not searched.
  std::vector<std::string> store = argv;
  std::vector<char*> args;
  for (std::string& a : store) args.push_back(a.data());
  args.push_back(nullptr);
  return posix_spawn(&child->pid, args[0], actions, nullptr, args.data(), environ) == 0;
}

}  // namespace

// Standard output and standard error share one pipe, so the reader gets both in the order they
// were written.
ChildProcess* child_start_piped(const std::vector<std::string>& argv) {
  int in[2], out[2];
  if (pipe(in) != 0) return nullptr;
  if (pipe(out) != 0) {
    close(in[0]), close(in[1]);
    return nullptr;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, out[1], 2);
  // If the engine kept its own copy of the writing end of its input, it would never see that input
  // end.
  posix_spawn_file_actions_addclose(&actions, in[1]);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  auto* child = new ChildProcess;
  bool started = spawn(child, argv, &actions);
  posix_spawn_file_actions_destroy(&actions);
  // The parent gives up the engine's ends. With out[1] still open here, child_read could never see
  // the end of the output.
  close(in[0]);
  close(out[1]);
  if (!started) {
    close(in[1]), close(out[0]);
    delete child;
    return nullptr;
  }
  child->toChild = in[1];
  child->fromChild = out[0];
  // A write to an engine that has died must fail, not kill the test.
  signal(SIGPIPE, SIG_IGN);
  return child;
}

// No pipes are made, so both descriptors stay -1: child_write returns false and child_read returns
// -1 for such a child.
ChildProcess* child_start_with_files(const std::vector<std::string>& argv, const std::string& inPath,
                                     const std::string& outPath, const std::string& errPath) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, inPath.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  auto* child = new ChildProcess;
  bool started = spawn(child, argv, &actions);
  posix_spawn_file_actions_destroy(&actions);
  if (!started) {
    delete child;
    return nullptr;
  }
  return child;
}

bool child_write(ChildProcess* child, const char* data, size_t size) {
  if (child->toChild < 0) return false;
  size_t done = 0;
  // A pipe may take only part of the data at a time, so the rest is offered again until all is
  // written or a write fails.
  while (done < size) {
    ssize_t n = write(child->toChild, data + done, size - done);
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

// The engine sees the end of its input. Setting -1 makes a second call harmless and stops
// child_release from closing a number that may have been reused.
void child_close_input(ChildProcess* child) {
  if (child->toChild >= 0) close(child->toChild);
  child->toChild = -1;
}

// Returns the number of bytes read, 0 when nothing came in time, and -1 once the output has ended;
// UciDriver::read_line relies on telling the last two apart.
long child_read(ChildProcess* child, char* buf, size_t size, int timeoutMs) {
  if (child->fromChild < 0) return -1;
  pollfd pfd = {child->fromChild, POLLIN, 0};
  if (poll(&pfd, 1, timeoutMs) <= 0) return 0;
  ssize_t n = read(child->fromChild, buf, size);
  if (n <= 0) {
    close(child->fromChild);
    child->fromChild = -1;
    return -1;
  }
  return long(n);
}

// Checks at least once, so a timeout of 0 asks without waiting. The result is stored because a
// process can be reaped only once; later calls answer from it at once.
bool child_wait(ChildProcess* child, int timeoutMs, int* exitCode) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!child->reaped) {
    int status;
    if (waitpid(child->pid, &status, WNOHANG) == child->pid) {
      child->reaped = true;
      // An engine that returns 3 gives 3; one ended by a signal gives -1.
      child->exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  *exitCode = child->exitCode;
  return true;
}

void child_kill(ChildProcess* child) {
  if (child->reaped) return;
  kill(child->pid, SIGKILL);
  // Waits for the killed process so that no zombie is left behind.
  waitpid(child->pid, nullptr, 0);
  child->reaped = true;
  child->exitCode = -1;
}

// Ends a process that is still running, so no engine outlives its handle. Null is accepted, which
// lets the driver's destructor run after a failed start.
void child_release(ChildProcess* child) {
  if (!child) return;
  child_kill(child);
  if (child->toChild >= 0) close(child->toChild);
  if (child->fromChild >= 0) close(child->fromChild);
  delete child;
}

// Linux programs already end lines with a plain newline, so there is nothing to convert.
void child_plain_newlines(std::string*) {}

long child_current_process_id() { return long(getpid()); }
