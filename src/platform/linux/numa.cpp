// NUMA on Linux: the topology from the kernel's device tree, thread binding with the affinity call, and
// node-local memory through an explicit memory policy (or first touch where the policy is refused).
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/mempolicy.h>
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"

static_assert(MaxCpus <= CPU_SETSIZE, "a node's processors must fit the affinity set");

namespace {

// Where the kernel describes its nodes and processors.
constexpr const char* SystemDeviceTree = "/sys/devices/system";
// Node numbers the kernel can hand out; also the width of the node mask given to the memory policy.
constexpr int MaxNumaNodes = 1024;
constexpr int PathSize = 4096;
// Large enough for the longest processor list of MaxCpus processors ("0,2,4,...").
constexpr int FileSize = 8192;

bool fail(char* err, size_t errSize, const char* fmt, ...) __attribute__((format(printf, 3, 4)));

bool fail(char* err, size_t errSize, const char* fmt, ...) {
  if (err && errSize) {
    va_list args;
    va_start(args, fmt);
    vsnprintf(err, errSize, fmt, args);
    va_end(args);
  }
  return false;
}

// Reads a whole small file into buf as a zero-terminated text. Returns false with errno set when the file
// cannot be read, or with errno = EFBIG when it does not fit.
bool read_text(const char* path, char* buf, size_t bufSize) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  size_t len = 0;
  for (;;) {
    if (len + 1 >= bufSize) {
      close(fd);
      errno = EFBIG;
      return false;
    }
    ssize_t got = read(fd, buf + len, bufSize - 1 - len);
    if (got < 0) {
      if (errno == EINTR) continue;
      int saved = errno;
      close(fd);
      errno = saved;
      return false;
    }
    if (got == 0) break;
    len += size_t(got);
  }
  close(fd);
  buf[len] = '\0';
  // The kernel ends its values with a newline; it carries no meaning.
  while (len > 0 && (buf[len - 1] == '\n' || buf[len - 1] == ' ')) buf[--len] = '\0';
  return true;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads a decimal number at *s, advancing past it. Values beyond limit are refused rather than wrapped.
bool parse_number(const char** s, long limit, long* out) {
  if (!is_digit(**s)) return false;
  long v = 0;
  while (is_digit(**s)) {
    v = v * 10 + (**s - '0');
    if (v > limit) return false;
    ++*s;
  }
  *out = v;
  return true;
}

enum CpuListResult { CpuListOk, CpuListMalformed, CpuListTooLarge };

// A processor list such as "0-7,16-23". The empty list is valid: the node has memory but no processors.
CpuListResult parse_cpulist(const char* s, uint64_t* cpus) {
  std::memset(cpus, 0, sizeof(uint64_t) * (MaxCpus / 64));
  if (!*s) return CpuListOk;
  // Numbers are read up to a bound far beyond MaxCpus so that a large one is told apart from garbage.
  constexpr long Bound = 1L << 30;
  for (;;) {
    long first, last;
    if (!parse_number(&s, Bound, &first)) return CpuListMalformed;
    last = first;
    if (*s == '-') {
      ++s;
      if (!parse_number(&s, Bound, &last) || last < first) return CpuListMalformed;
    }
    if (last >= MaxCpus) return CpuListTooLarge;
    for (long c = first; c <= last; ++c) cpus[c / 64] |= uint64_t(1) << (c % 64);
    if (!*s) return CpuListOk;
    if (*s != ',') return CpuListMalformed;
    ++s;
  }
}

// A whole file holding one integer (package and core identifiers; some systems report -1).
bool read_int_file(const char* path, long* out, char* err, size_t errSize) {
  char buf[64];
  if (!read_text(path, buf, sizeof buf)) return fail(err, errSize, "cannot read %s: %s", path, strerror(errno));
  const char* s = buf;
  bool negative = *s == '-';
  if (negative) ++s;
  if (!parse_number(&s, 1L << 30, out) || *s) return fail(err, errSize, "%s: not a number", path);
  if (negative) *out = -*out;
  return true;
}

// Counts the physical cores among a node's processors: hyper-threads of one core share the pair
// (package, core); core identifiers repeat from one package to the next, so the pair is the key.
bool count_physical_cores(const char* root, const uint64_t* cpus, int* count, char* err, size_t errSize) {
  int64_t keys[MaxCpus];
  int n = 0;
  char path[PathSize];
  for (int c = 0; c < MaxCpus; ++c) {
    if (!(cpus[c / 64] >> (c % 64) & 1)) continue;
    long package, core;
    snprintf(path, sizeof path, "%s/cpu/cpu%d/topology/physical_package_id", root, c);
    if (!read_int_file(path, &package, err, errSize)) return false;
    snprintf(path, sizeof path, "%s/cpu/cpu%d/topology/core_id", root, c);
    if (!read_int_file(path, &core, err, errSize)) return false;
    keys[n++] = int64_t(package) * (int64_t(1) << 32) + int64_t(core);
  }
  std::sort(keys, keys + n);
  *count = int(std::unique(keys, keys + n) - keys);
  return true;
}

// The processors this process may run on: those of its main thread, which the engine never binds (a
// search thread binds only itself). False when the system does not say.
bool process_cpus(cpu_set_t* set) { return sched_getaffinity(getpid(), sizeof *set, set) == 0; }

// Collects the numbers of the node<N> directories below dir, in increasing order.
bool list_nodes(const char* dir, int* numbers, int* count, char* err, size_t errSize) {
  DIR* d = opendir(dir);
  if (!d) return fail(err, errSize, "cannot read %s: %s", dir, strerror(errno));
  *count = 0;
  bool ok = true;
  while (const dirent* e = readdir(d)) {
    const char* s = e->d_name;
    if (std::strncmp(s, "node", 4) != 0 || !is_digit(s[4])) continue;  // has_cpu, online, power, ...
    s += 4;
    long number;
    if (!parse_number(&s, MaxNumaNodes - 1, &number) || *s || *count == MaxNumaNodes) {
      ok = fail(err, errSize, "%s/%s: node number beyond the supported %d", dir, e->d_name, MaxNumaNodes - 1);
      break;
    }
    numbers[(*count)++] = int(number);
  }
  closedir(d);
  if (!ok) return false;
  if (*count == 0) return fail(err, errSize, "%s: no NUMA node found", dir);
  std::sort(numbers, numbers + *count);
  return true;
}

}  // namespace

bool numa_read_topology(const char* root, NumaTopology* topo, char* err, size_t errSize) {
  // On this machine only the processors the process may use count (a process started under taskset
  // or in a cpuset); a copied tree describes another machine, whose processors are all its own.
  cpu_set_t allowed;
  bool restricted = !root && process_cpus(&allowed);
  if (!root) root = SystemDeviceTree;
  topo->numNodes = 0;
  topo->nodes = nullptr;
  if (err && errSize) err[0] = '\0';

  char path[PathSize];
  if (snprintf(path, sizeof path, "%s/node", root) >= int(sizeof path) - 64)
    return fail(err, errSize, "topology path too long: %s", root);

  int numbers[MaxNumaNodes];
  int count;
  if (!list_nodes(path, numbers, &count, err, errSize)) return false;

  auto* nodes = static_cast<NumaNode*>(std::calloc(size_t(count), sizeof(NumaNode)));
  if (!nodes) return fail(err, errSize, "out of memory reading the NUMA topology");

  char text[FileSize];
  int kept = 0;
  bool ok = true;
  for (int i = 0; i < count; ++i) {
    NumaNode* node = &nodes[kept];
    snprintf(path, sizeof path, "%s/node/node%d/cpulist", root, numbers[i]);
    if (!read_text(path, text, sizeof text)) {
      ok = fail(err, errSize, "cannot read %s: %s", path, strerror(errno));
      break;
    }
    CpuListResult parsed = parse_cpulist(text, node->cpus);
    if (parsed != CpuListOk) {
      ok = parsed == CpuListMalformed
               ? fail(err, errSize, "%s: malformed processor list", path)
               : fail(err, errSize, "%s: processor number beyond the supported %d", path, MaxCpus - 1);
      break;
    }
    if (restricted)
      for (int c = 0; c < MaxCpus; ++c)
        if (!CPU_ISSET(c, &allowed)) node->cpus[c / 64] &= ~(uint64_t(1) << (c % 64));
    if (!count_physical_cores(root, node->cpus, &node->numPhysicalCores, err, errSize)) {
      ok = false;
      break;
    }
    // A node with memory but no processors (or none this process may use) can hold no thread: leave
    // it out, so that neither the filling of cores nor the round-robin of surplus threads chooses it.
    if (node->numPhysicalCores == 0) continue;
    node->osNumber = numbers[i];
    node->group = -1;
    ++kept;
  }

  if (ok && kept == 0) ok = fail(err, errSize, "%s/node: no NUMA node has processors", root);
  if (!ok) {
    std::free(nodes);
    return false;
  }
  topo->numNodes = kept;
  topo->nodes = nodes;
  return true;
}

bool numa_topology_present(const char* root) {
  if (!root) root = SystemDeviceTree;
  char path[PathSize];
  if (snprintf(path, sizeof path, "%s/node", root) >= int(sizeof path)) return true;
  struct stat st;
  // Anything but a missing entry (a file in its place, a refused look-up) is left to the reader,
  // which reports it.
  return stat(path, &st) == 0 || errno != ENOENT;
}

int numa_bind_thread(const NumaTopology* topo, int node) {
  if (node < 0 || node >= topo->numNodes) return EINVAL;
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int c = 0; c < MaxCpus; ++c)
    if (topo->nodes[node].cpus[c / 64] >> (c % 64) & 1) CPU_SET(c, &set);
  // The kernel would let a thread widen its affinity beyond what the process was given.
  cpu_set_t allowed;
  if (process_cpus(&allowed)) CPU_AND(&set, &set, &allowed);
  if (CPU_COUNT(&set) == 0) return EINVAL;
  return pthread_setaffinity_np(pthread_self(), sizeof set, &set);
}

void* numa_alloc(size_t size) {
  void* mem = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mem == MAP_FAILED) return nullptr;

  // Prefer the node the thread runs on now (it has just been bound to it). Preferred rather than bound:
  // when that node's memory runs out, the pages come from another node instead of failing.
  unsigned cpu, node;
  if (syscall(SYS_getcpu, &cpu, &node, nullptr) == 0 && node < unsigned(MaxNumaNodes)) {
    constexpr int Bits = 8 * sizeof(unsigned long);
    unsigned long mask[MaxNumaNodes / Bits] = {};
    mask[node / Bits] |= 1UL << (node % Bits);
    // The kernel reads one bit fewer than the count it is given. A refusal (no such call, or not
    // allowed in this container) leaves first touch below, which places the pages on this node too.
    syscall(SYS_mbind, mem, size, MPOL_PREFERRED, mask, (unsigned long)MaxNumaNodes + 1, 0U);
  }

  // Touch every page from this thread, so the memory is placed now and a search takes no page faults.
  long pageSize = sysconf(_SC_PAGESIZE);
  if (pageSize <= 0) pageSize = 4096;
  auto* bytes = static_cast<volatile char*>(mem);
  for (size_t i = 0; i < size; i += size_t(pageSize)) bytes[i] = 0;
  return mem;
}

void numa_free(void* mem, size_t size) {
  if (mem) munmap(mem, size);
}
