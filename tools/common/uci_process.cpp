// The child-process engine driver shared by the tools.
#include "uci_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <strings.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

// True means only that the fork succeeded. When path cannot be run, the child exits with 127 and
// the caller learns of it from the end of output in uci_read_line.
bool uci_start(UciProcess* e, const std::string& path) {
  int toChild[2], fromChild[2];
  if (pipe(toChild)) return false;
  if (pipe(fromChild)) {
    close(toChild[0]), close(toChild[1]);
    return false;
  }
  pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    dup2(toChild[0], 0);
    dup2(fromChild[1], 1);
    int devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, 2);
    // If the child kept its copy of the write end, its own input would never reach end of file.
    close(toChild[1]), close(fromChild[0]);
    execl(path.c_str(), path.c_str(), static_cast<char*>(nullptr));
    // _exit skips the exit handlers and stdio buffers copied from the parent, which would
    // otherwise run or be written twice.
    _exit(127);
  }
  // With the parent's copy of the write end closed, read reports end of output once the child is
  // gone.
  close(toChild[0]), close(fromChild[1]);
  e->pid = pid, e->in = toChild[1], e->out = fromChild[0];
  e->buffer.clear();
  return true;
}

bool uci_send(UciProcess* e, const std::string& line) {
  std::string s = line + "\n";
  const char* p = s.data();
  size_t left = s.size();
  while (left) {
    ssize_t n = write(e->in, p, left);
    if (n <= 0) return false;
    p += n, left -= size_t(n);
  }
  return true;
}

// Buffered lines come first, even past the deadline. A read that brings "a\nb\nc" yields "a", then
// "b" on the next call without polling; "c" stays buffered until its newline arrives.
bool uci_read_line(UciProcess* e, std::string* line, TimePoint deadline) {
  for (;;) {
    size_t nl = e->buffer.find('\n');
    if (nl != std::string::npos) {
      line->assign(e->buffer, 0, nl);
      e->buffer.erase(0, nl + 1);
      return true;
    }
    TimePoint now = now_ms();
    if (now >= deadline) return false;
    pollfd pfd{e->out, POLLIN, 0};
    int r = poll(&pfd, 1, int(deadline - now));
    // A timeout or an interrupted poll goes round again, and the check above decides whether time
    // is left.
    if (r <= 0) continue;
    char buf[4096];
    ssize_t n = read(e->out, buf, sizeof buf);
    if (n <= 0) return false;
    e->buffer.append(buf, size_t(n));
  }
}

bool uci_wait_for(UciProcess* e, const std::string& prefix, TimePoint deadline, std::string* found,
                  void (*onLine)(const std::string&, void*), void* ctx) {
  std::string line;
  while (uci_read_line(e, &line, deadline)) {
    if (line.rfind(prefix, 0) == 0) {
      if (found) *found = line;
      return true;
    }
    if (onLine) onLine(line, ctx);
  }
  return false;
}

bool uci_exited(UciProcess* e) {
  if (e->pid < 0) return true;
  int status;
  // Zero means still running. A child reaped by an earlier call gives -1, so the answer stays
  // true.
  return waitpid(e->pid, &status, WNOHANG) != 0;
}

void uci_stop(UciProcess* e) {
  if (e->pid < 0) return;
  uci_send(e, "quit");
  close(e->in);
  TimePoint deadline = now_ms() + 2000;
  int status;
  // Ends at once with -1 when uci_exited has already reaped the child.
  while (waitpid(e->pid, &status, WNOHANG) == 0) {
    if (now_ms() > deadline) {
      kill(e->pid, SIGKILL);
      waitpid(e->pid, &status, 0);
      break;
    }
    usleep(10000);
  }
  close(e->out);
  e->pid = -1;
}

bool parse_engine_option(const char* s, EngineOption* o) {
  const char* eq = std::strchr(s, '=');
  // The first '=' splits, so "A=b=c" gives name "A" and value "b=c"; an empty name is refused.
  if (!eq || eq == s) return false;
  o->name.assign(s, size_t(eq - s));
  o->value = eq + 1;
  return true;
}

bool read_option_list(UciProcess* e, std::vector<std::string>* names) {
  uci_send(e, "uci");
  std::string line;
  for (TimePoint deadline = now_ms() + 10000; uci_read_line(e, &line, deadline);) {
    if (line == "uciok") return true;
    if (line.rfind("option name ", 0) == 0) {
      size_t end = line.find(" type ");
      // In "option name Hash type spin" the name starts at 12 and " type " at 16, giving the four
      // letters "Hash".
      names->push_back(line.substr(12, end == std::string::npos ? std::string::npos : end - 12));
    }
  }
  return false;
}

bool engine_offers_options(const std::string& path, const std::vector<EngineOption>& wanted,
                           const std::string& label) {
  if (wanted.empty()) return true;
  UciProcess e;
  std::vector<std::string> offered;
  if (!uci_start(&e, path) || !read_option_list(&e, &offered)) {
    std::fprintf(stderr, "%s (%s) does not answer \"uci\"\n", label.c_str(), path.c_str());
    // After a failed start pid is still -1 and this does nothing.
    uci_stop(&e);
    return false;
  }
  uci_stop(&e);
  for (const EngineOption& o : wanted) {
    bool found = false;
    for (const std::string& name : offered) found = found || !strcasecmp(name.c_str(), o.name.c_str());
    if (!found) {
      std::fprintf(stderr, "%s (%s) has no option \"%s\"\n", label.c_str(), path.c_str(), o.name.c_str());
      return false;
    }
  }
  return true;
}

void send_engine_options(UciProcess* e, const std::vector<EngineOption>& options) {
  // Sent in the order given, without waiting for any reply.
  for (const EngineOption& o : options) uci_send(e, "setoption name " + o.name + " value " + o.value);
}
