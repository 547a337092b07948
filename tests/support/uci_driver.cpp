// The UCI process driver: lines out of the engine's merged output, with time limits. The process and
// its pipes come from the system's part (uci_driver_linux.cpp, uci_driver_windows.cpp).
#include "support/uci_driver.h"

#include <chrono>

#include "support/uci_driver_process.h"

namespace {

// The steady clock never jumps, so setting the system time cannot stretch or shorten a time limit.
long long now_ms_steady() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// After a failed start child is null; send then does nothing, and read_line and wait_exit report
// failure.
bool UciDriver::start(const std::vector<std::string>& args) {
  std::vector<std::string> argv{VIREO_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  child = child_start_piped(argv);
  return child != nullptr;
}

void UciDriver::send(const std::string& line) {
  if (!child) return;
  std::string text = line + "\n";
  child_write(child, text.data(), text.size());
}

void UciDriver::close_input() {
  if (child) child_close_input(child);
}

// One read may bring several lines or part of one, so pending keeps what has not been handed out:
// with "a\nb" the call returns "a" and leaves "b". A complete line already in pending is returned
// even when timeoutMs is 0.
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
    if (!child) return false;
    long long left = deadline - now_ms_steady();
    if (left <= 0) return false;
    char buf[65536];
    long n = child_read(child, buf, sizeof buf, int(left));
    // Nothing came within the time left; the next round checks the deadline.
    if (n == 0) continue;
    // The output has ended. A last line without a newline is still handed out once, and the call
    // after that returns false.
    if (n < 0) {
      if (pending.empty()) return false;
      *line = pending;
      pending.clear();
      seen.push_back(*line);
      return true;
    }
    pending.append(buf, size_t(n));
  }
}

// One deadline covers the whole wait, so a stream of other lines cannot prolong it. Lines that do
// not match are consumed, and go to before if it is given.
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

// Waits out the full time unless a matching line arrives or the output ends; an ended output
// counts as silent. The lines read meanwhile are consumed.
bool UciDriver::silent(const std::string& prefix, int timeoutMs) {
  std::string l;
  return !expect(prefix, timeoutMs, &l);
}

int UciDriver::wait_exit(int timeoutMs) {
  if (!child) return -1;
  long long deadline = now_ms_steady() + timeoutMs;
  for (;;) {
    int code;
    // The output stays readable after the end.
    if (child_wait(child, 0, &code)) return code;
    if (now_ms_steady() > deadline) return -1;
    // Keep draining the output so that the engine never blocks on a full pipe.
    std::string l;
    // Once the output has ended read_line returns at once, and this short wait keeps the loop from
    // spinning. An exit noticed here is remembered by the child and returned in the next round.
    if (!read_line(&l, 10)) child_wait(child, 1, &code);
  }
}

void UciDriver::kill_now() {
  if (child) child_kill(child);
}

UciDriver::~UciDriver() { child_release(child); }
