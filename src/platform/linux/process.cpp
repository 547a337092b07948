// Child processes on Linux: posix_spawn with pipes or files for the standard streams, poll for reads
// with a time limit; and the regular-file test that opens without blocking.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "platform/platform.h"

extern char** environ;

struct ChildProcess {
  pid_t pid = -1;
  int toChild = -1;
  int fromChild = -1;
  bool reaped = false;
  int exitCode = -1;
};

namespace {

ChildProcess* spawn(const char* const* argv, posix_spawn_file_actions_t* actions) {
  // Where the spawn cannot report a failed exec (under a user-mode emulator the child is created first
  // and only then fails to run the program), a missing program would look started: test it first.
  if (access(argv[0], X_OK) != 0) return nullptr;
  auto* child = new ChildProcess;
  // posix_spawn takes the argument strings as non-const for historical reasons; it does not write them.
  if (posix_spawn(&child->pid, argv[0], actions, nullptr, const_cast<char* const*>(argv), environ) != 0) {
    delete child;
    return nullptr;
  }
  return child;
}

void close_fd(int* fd) {
  if (*fd >= 0) close(*fd);
  *fd = -1;
}

}  // namespace

ChildProcess* child_start_piped(const char* const* argv, ChildErrors errors) {
  // Close-on-exec, so that a child started by another thread at the same moment does not inherit these
  // ends and keep this child's input open; the copies made for the child as its streams stay open.
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0) return nullptr;
  if (pipe2(out, O_CLOEXEC) != 0) {
    close(in[0]), close(in[1]);
    return nullptr;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  if (errors == CHILD_ERRORS_MERGED)
    posix_spawn_file_actions_adddup2(&actions, out[1], 2);
  else
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  ChildProcess* child = spawn(argv, &actions);
  posix_spawn_file_actions_destroy(&actions);
  close(in[0]);
  close(out[1]);
  if (!child) {
    close(in[1]), close(out[0]);
    return nullptr;
  }
  child->toChild = in[1];
  child->fromChild = out[0];
  signal(SIGPIPE, SIG_IGN);
  return child;
}

ChildProcess* child_start_with_files(const char* const* argv, const char* inPath, const char* outPath,
                                     const char* errPath) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, inPath, O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outPath, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, errPath, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ChildProcess* child = spawn(argv, &actions);
  posix_spawn_file_actions_destroy(&actions);
  return child;
}

bool child_write(ChildProcess* child, const char* data, size_t size) {
  if (child->toChild < 0) return false;
  size_t done = 0;
  while (done < size) {
    ssize_t n = write(child->toChild, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

void child_close_input(ChildProcess* child) { close_fd(&child->toChild); }

long child_read(ChildProcess* child, char* buf, size_t size, int timeoutMs) {
  if (child->fromChild < 0) return -1;
  pollfd pfd = {child->fromChild, POLLIN, 0};
  if (poll(&pfd, 1, timeoutMs < 0 ? 0 : timeoutMs) <= 0) return 0;
  ssize_t n = read(child->fromChild, buf, size);
  if (n < 0 && errno == EINTR) return 0;
  if (n <= 0) {
    close_fd(&child->fromChild);
    return -1;
  }
  return long(n);
}

bool child_wait(ChildProcess* child, int timeoutMs, int* exitCode) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!child->reaped) {
    int status;
    if (waitpid(child->pid, &status, WNOHANG) == child->pid) {
      child->reaped = true;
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
  waitpid(child->pid, nullptr, 0);
  child->reaped = true;
  child->exitCode = -1;
}

void child_release(ChildProcess* child) {
  if (!child) return;
  child_kill(child);
  close_fd(&child->toChild);
  close_fd(&child->fromChild);
  delete child;
}

size_t child_plain_newlines(char*, size_t size) { return size; }

long current_process_id() { return long(getpid()); }

FILE* open_regular_file(const char* path, bool* notRegular) {
  bool unused;
  if (!notRegular) notRegular = &unused;
  *notRegular = false;
  // Without O_NONBLOCK, opening a FIFO waits for a writer; the flag is dropped again for the reads.
  int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    // A directory cannot be opened for reading on every system; it is still no regular file.
    struct stat st;
    *notRegular = stat(path, &st) == 0 && !S_ISREG(st.st_mode);
    return nullptr;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    *notRegular = true;
    return nullptr;
  }
  int flags = fcntl(fd, F_GETFL);
  FILE* f = flags >= 0 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0 ? fdopen(fd, "r") : nullptr;
  if (!f) close(fd);
  return f;
}
