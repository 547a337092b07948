// Pipes, posix_spawn and poll for the UCI process driver.
#include "support/uci_driver.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

extern char** environ;

namespace {

long long now_ms_steady() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

bool UciDriver::start(const std::vector<std::string>& args) {
  int in[2], out[2];
  if (pipe(in) != 0) return false;
  if (pipe(out) != 0) {
    close(in[0]), close(in[1]);
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, out[1], 2);
  posix_spawn_file_actions_addclose(&actions, in[1]);
  posix_spawn_file_actions_addclose(&actions, out[0]);

  std::vector<std::string> argvStore;
  argvStore.push_back(VIREO_BINARY);
  for (const std::string& a : args) argvStore.push_back(a);
  std::vector<char*> argv;
  for (std::string& a : argvStore) argv.push_back(a.data());
  argv.push_back(nullptr);

  int rc = posix_spawn(&pid, VIREO_BINARY, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(in[0]);
  close(out[1]);
  if (rc != 0) {
    close(in[1]), close(out[0]);
    pid = -1;
    return false;
  }
  toChild = in[1];
  fromChild = out[0];
  // A write to an engine that has died must fail, not kill the test.
  signal(SIGPIPE, SIG_IGN);
  return true;
}

void UciDriver::send(const std::string& line) {
  if (toChild < 0) return;
  std::string text = line + "\n";
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(toChild, text.data() + done, text.size() - done);
    if (n <= 0) return;
    done += size_t(n);
  }
}

void UciDriver::close_input() {
  if (toChild >= 0) close(toChild);
  toChild = -1;
}

bool UciDriver::read_line(std::string* line, int timeoutMs) {
  long long deadline = now_ms_steady() + timeoutMs;
  for (;;) {
    size_t nl = pending.find('\n');
    if (nl != std::string::npos) {
      *line = pending.substr(0, nl);
      pending.erase(0, nl + 1);
      seen.push_back(*line);
      return true;
    }
    if (fromChild < 0) return false;
    long long left = deadline - now_ms_steady();
    if (left <= 0) return false;
    pollfd pfd = {fromChild, POLLIN, 0};
    int r = poll(&pfd, 1, int(left));
    if (r <= 0) continue;
    char buf[65536];
    ssize_t n = read(fromChild, buf, sizeof buf);
    if (n <= 0) {
      close(fromChild);
      fromChild = -1;
      if (!pending.empty()) {
        *line = pending;
        pending.clear();
        seen.push_back(*line);
        return true;
      }
      return false;
    }
    pending.append(buf, size_t(n));
  }
}

bool UciDriver::expect(const std::string& prefix, int timeoutMs, std::string* line, std::vector<std::string>* before) {
  long long deadline = now_ms_steady() + timeoutMs;
  std::string l;
  for (;;) {
    long long left = deadline - now_ms_steady();
    if (left <= 0 || !read_line(&l, int(left))) return false;
    if (l.compare(0, prefix.size(), prefix) == 0) {
      if (line) *line = l;
      return true;
    }
    if (before) before->push_back(l);
  }
}

bool UciDriver::silent(const std::string& prefix, int timeoutMs) {
  std::string l;
  return !expect(prefix, timeoutMs, &l);
}

int UciDriver::wait_exit(int timeoutMs) {
  if (pid < 0) return -1;
  long long deadline = now_ms_steady() + timeoutMs;
  for (;;) {
    int status;
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) {
      pid = -1;
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    if (now_ms_steady() > deadline) return -1;
    // Keep draining the output so that the engine never blocks on a full pipe.
    std::string l;
    if (!read_line(&l, 10)) usleep(1000);
  }
}

void UciDriver::kill_now() {
  if (pid > 0) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    pid = -1;
  }
}

UciDriver::~UciDriver() {
  kill_now();
  if (toChild >= 0) close(toChild);
  if (fromChild >= 0) close(fromChild);
}
