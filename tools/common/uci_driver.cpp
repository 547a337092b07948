// The UCI process driver: lines out of the engine's output, with time limits, over the child
// processes of the platform layer.
#include "common/uci_driver.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "core/clock.h"

// Runs an engine as a child process and talks to it in lines of text. Raw output collects in
// pending, from which read_line cuts single lines; expect, wait_exit, read_search and
// read_option_list are all built on it, so a line one of them consumes is gone for the others.
// start drops the previous child and its unread output before launching the next. The free
// functions speak UCI on top of this: they collect search reports and option names, and send
// option settings.
bool UciDriver::start(const std::vector<std::string>& argv, ChildErrors errors) {
  child_release(child);
  pending.clear();
  std::vector<const char*> args;
  for (const std::string& a : argv) args.push_back(a.c_str());
  args.push_back(nullptr);
  child = argv.empty() ? nullptr : child_start_piped(args.data(), errors);
  return child != nullptr;
}

bool UciDriver::send(const std::string& line) {
  if (!child) return false;
  std::string text = line + "\n";
  return child_write(child, text.data(), text.size());
}

void UciDriver::close_input() {
  if (child) child_close_input(child);
}

bool UciDriver::read_line(std::string* line, int timeoutMs) {
  TimePoint deadline = now_ms() + timeoutMs;
  for (;;) {
    size_t nl = pending.find('\n');
    if (nl != std::string::npos) {
      // An engine built for Windows ends its lines with CR LF; the CR is no part of the line.
      line->assign(pending, 0, nl > 0 && pending[nl - 1] == '\r' ? nl - 1 : nl);
      pending.erase(0, nl + 1);
      return true;
    }
    if (!child) return false;
    TimePoint left = deadline - now_ms();
    if (left <= 0) return false;
    char buf[65536];
    long n = child_read(child, buf, sizeof buf, int(left));
    if (n == 0) continue;
    if (n < 0) {
      // The end of the output also ends a last line that has no newline.
      if (pending.empty()) return false;
      if (pending.back() == '\r') pending.pop_back();
      *line = pending;
      pending.clear();
      return true;
    }
    pending.append(buf, size_t(n));
  }
}

// One deadline covers all the lines together, so a chatty engine can't extend the wait. Lines that
// don't match are consumed and kept only in before; unlike read_line, a timeout of zero fails
// without a look at the buffer.
bool UciDriver::expect(const std::string& prefix, int timeoutMs, std::string* line, std::vector<std::string>* before) {
  TimePoint deadline = now_ms() + timeoutMs;
  std::string l;
  for (;;) {
    TimePoint left = deadline - now_ms();
    if (left <= 0 || !read_line(&l, int(left))) return false;
    if (l.compare(0, prefix.size(), prefix) == 0) {
      if (line) *line = l;
      return true;
    }
    if (before) before->push_back(l);
  }
}

// Also true when the output ends without the prefix. Other lines that arrive meanwhile are lost.
bool UciDriver::silent(const std::string& prefix, int timeoutMs) { return !expect(prefix, timeoutMs); }

// Reads and drops output while waiting, since a child blocked on a full pipe would never get to
// its exit.
int UciDriver::wait_exit(int timeoutMs) {
  if (!child) return -1;
  TimePoint deadline = now_ms() + timeoutMs;
  for (;;) {
    int code;
    // The output stays readable after the end.
    if (child_wait(child, 0, &code)) return code;
    if (now_ms() > deadline) return -1;
    std::string l;
    // Once the output has ended, read_line returns at once; this wait keeps the loop from
    // spinning.
    if (!read_line(&l, 10)) child_wait(child, 1, &code);
  }
}

bool UciDriver::exited() {
  int code;
  return !child || child_wait(child, 0, &code);
}

// Asks first, then closes the input, and kills only if the engine hasn't ended within two seconds.
// Clearing child makes a second call do nothing.
void UciDriver::stop() {
  if (!child) return;
  send("quit");
  close_input();
  if (wait_exit(2000) < 0) kill_now();
  child_release(child);
  child = nullptr;
}

void UciDriver::kill_now() {
  if (child) child_kill(child);
}

UciDriver::~UciDriver() { child_release(child); }

bool parse_info_line(const std::string& line, SearchReport* r) {
  if (line.compare(0, 5, "info ") != 0) return false;
  // Work goes on in a copy, so a line that is refused leaves the report untouched, while fields an
  // accepted line lacks keep their earlier values.
  SearchReport got = *r;
  bool scored = false, firstLine = true;
  std::vector<std::string> words;
  for (size_t at = 0; at < line.size();) {
    size_t end = line.find(' ', at);
    if (end == std::string::npos) end = line.size();
    if (end > at) words.push_back(line.substr(at, end - at));
    at = end + 1;
  }
  // Each keyword needs a word after it, and score needs two. "info depth 12 score cp 35 pv e2e4"
  // sets depth 12 and value 35, then stops at pv.
  for (size_t i = 1; i + 1 < words.size(); i++) {
    const std::string& w = words[i];
    const char* v = words[i + 1].c_str();
    if (w == "pv") break;  // the moves follow
    if (w == "multipv") firstLine = std::atoi(v) == 1;
    else if (w == "depth") got.depth = std::atoi(v);
    else if (w == "seldepth") got.seldepth = std::atoi(v);
    else if (w == "nodes") got.nodes = std::atoll(v);
    else if (w == "score" && i + 2 < words.size() && (words[i + 1] == "cp" || words[i + 1] == "mate")) {
      got.mate = words[i + 1] == "mate";
      got.value = std::atoi(words[i + 2].c_str());
      scored = true;
    }
  }
  // Of several lines of play only the first counts; a line without multipv is taken as the first.
  if (!scored || !firstLine) return false;
  got.scored = true;
  *r = got;
  return true;
}

// Each accepted info line overwrites the one before, so at the return r holds the latest score.
// "bestmove e2e4 ponder e7e5" yields "e2e4". On false, r may still hold what was reported until
// then.
bool read_search(UciDriver* e, int timeoutMs, SearchReport* r) {
  TimePoint deadline = now_ms() + timeoutMs;
  std::string line;
  while (e->read_line(&line, int(deadline - now_ms()))) {
    if (line.compare(0, 9, "bestmove ") == 0) {
      size_t end = line.find(' ', 9);
      r->bestmove = line.substr(9, end == std::string::npos ? std::string::npos : end - 9);
      return true;
    }
    parse_info_line(line, r);
  }
  return false;
}

bool parse_engine_option(const char* s, EngineOption* o, const char** why) {
  const char* eq = std::strchr(s, '=');
  const char* fault = !eq || eq == s ? "is not NAME=VALUE" : nullptr;
  for (const char* c = s; *c && !fault; c++)
    if (static_cast<unsigned char>(*c) < 32 || *c == 127)
      fault = "holds a control character (a newline or CR would reach the engine as a command of its own)";
  if (fault) {
    if (why) *why = fault;
    return false;
  }
  // The engine drops the blanks around the name and before the value (none after it): a tool checks
  // the value the engine will use, not the one typed.
  const char* name = s;
  const char* nameEnd = eq;
  while (name < nameEnd && *name == ' ') name++;
  while (nameEnd > name && nameEnd[-1] == ' ') nameEnd--;
  if (name == nameEnd) {
    if (why) *why = "is not NAME=VALUE";
    return false;
  }
  // The engine ends the name at the first "value" of the line: it would set another option, or this one
  // to another value.
  if (std::string(name, size_t(nameEnd - name)).find("value") != std::string::npos) {
    if (why) *why = "has \"value\" in its name, where the engine's setoption line would end the name";
    return false;
  }
  const char* value = eq + 1;
  while (*value == ' ') value++;
  o->name.assign(name, size_t(nameEnd - name));
  o->value = value;
  return true;
}

namespace {

// The next line before the deadline; false at the deadline, at the end of the output, or soon after
// *stop turns non-zero (where given), so that a stop never waits out an engine that keeps silent.
bool read_line_until(UciDriver* e, std::string* line, TimePoint deadline, const std::atomic<int>* stop) {
  for (;;) {
    if (stop && stop->load()) return false;
    const TimePoint start = now_ms(), left = deadline - start;
    if (left <= 0) return false;
    const int slice = int(stop ? std::min<TimePoint>(left, 50) : left);
    if (e->read_line(line, slice)) return true;
    if (now_ms() - start < slice) return false;  // the output ended
  }
}

}  // namespace

bool read_option_list(UciDriver* e, std::vector<std::string>* names, std::string* idName,
                      const std::atomic<int>* stop) {
  e->send("uci");
  std::string line;
  for (TimePoint deadline = now_ms() + 10000; read_line_until(e, &line, deadline, stop);) {
    if (line == "uciok") return true;
    if (line.rfind("option name ", 0) == 0) {
      size_t end = line.find(" type ");
      names->push_back(line.substr(12, end == std::string::npos ? std::string::npos : end - 12));
    } else if (idName && line.rfind("id name ", 0) == 0) {
      *idName = line.substr(8);
    }
  }
  return false;
}

bool same_option_name(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

bool engine_offers_options(const std::string& path, const std::vector<EngineOption>& wanted,
                           const std::string& label, std::string* why, const std::atomic<int>* stop) {
  UciDriver e;
  std::vector<std::string> offered;
  const std::string engine = label + " (" + path + ")";
  // Errors joined to the output, for this check only: the engine says there why it refuses a value.
  if (!e.start({path}, CHILD_ERRORS_MERGED)) {
    std::error_code ec;
    *why = engine + " cannot be started: " +
           (std::filesystem::exists(path, ec) ? "not a program this system runs" : "no such file");
    return false;
  }
  if (!read_option_list(&e, &offered, nullptr, stop)) {
    *why = engine + " does not answer \"uci\"";
    return false;
  }
  for (const EngineOption& o : wanted) {
    bool found = false;
    for (const std::string& name : offered) found = found || same_option_name(name, o.name);
    if (!found) {
      *why = engine + " has no option \"" + o.name + "\"";
      return false;
    }
  }
  // Each value is set and answered alone: an engine says nothing between a setoption and "readyok"
  // but an "info" line, unless it refuses the value.
  for (const EngineOption& o : wanted) {
    e.send(setoption_line(o));
    e.send("isready");
    std::vector<std::string> said;
    std::string line;
    bool ready = false;
    for (TimePoint deadline = now_ms() + 30000; !ready && read_line_until(&e, &line, deadline, stop);)
      if (line.rfind("readyok", 0) == 0) ready = true;
      else said.push_back(line);
    if (!ready) {
      *why = engine + " does not answer \"isready\" after option \"" + o.name + "\" value \"" + o.value + "\"";
      return false;
    }
    for (const std::string& line : said)
      if (!line.empty() && line.rfind("info", 0) != 0) {
        *why = engine + " refuses option \"" + o.name + "\" value \"" + o.value + "\": " + line;
        return false;
      }
  }
  e.stop();
  return true;
}

std::string setoption_line(const EngineOption& o) { return "setoption name " + o.name + " value " + o.value; }

void send_engine_options(UciDriver* e, const std::vector<EngineOption>& options) {
  for (const EngineOption& o : options) e->send(setoption_line(o));
}
