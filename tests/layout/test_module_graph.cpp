// The module graph of src/: each folder includes only folders below it in one order, only a few
// folders reach the platform layer (and only through its header), and no file outside the platform
// layer includes an operating-system header.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The order of the README's layout table: a module may include itself and the modules before it.
const std::vector<std::string> ModuleOrder = {"core",   "platform",   "position", "movegen",
                                              "eval",   "tablebases", "search",   "engine"};
// The modules that use the operating system's services, through platform/platform.h alone.
const std::set<std::string> PlatformUsers = {"platform", "tablebases", "search", "engine"};

// The headers of the C++ standard library and the compiler's instruction intrinsics; every other
// angle-bracket include is taken for an operating-system header.
const std::set<std::string> PortableHeaders = {
    "algorithm", "array", "atomic", "bit", "bitset", "cassert", "cctype", "cerrno", "cfloat", "charconv",
    "chrono", "cinttypes", "climits", "cmath", "compare", "condition_variable", "cstdarg", "cstddef",
    "cstdint", "cstdio", "cstdlib", "cstring", "ctime", "deque", "exception", "filesystem", "fstream",
    "functional", "initializer_list", "iomanip", "ios", "iosfwd", "iostream", "istream", "iterator",
    "limits", "list", "map", "memory", "mutex", "new", "numeric", "optional", "ostream", "queue",
    "random", "ratio", "set", "shared_mutex", "span", "sstream", "stdexcept", "string", "string_view",
    "system_error", "thread", "tuple", "type_traits", "unordered_map", "unordered_set", "utility",
    "variant", "vector", "immintrin.h", "arm_neon.h", "wasm_simd128.h"};

int rank_of(const std::string& module) {
  for (size_t i = 0; i < ModuleOrder.size(); i++)
    if (ModuleOrder[i] == module) return int(i);
  return -1;
}

// The reasons the include lines of one file break the graph; file is its path below src/.
std::vector<std::string> violations(const std::string& file, const std::string& text) {
  std::vector<std::string> out;
  std::string module = file.substr(0, file.find('/'));
  int rank = rank_of(module);
  if (rank < 0) out.push_back(file + ": not in a module folder");
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    size_t at = line.find_first_not_of(" \t");
    if (at == std::string::npos || line.compare(at, 8, "#include") != 0) continue;
    size_t open = line.find_first_of("\"<", at + 8);
    if (open == std::string::npos) continue;
    size_t close = line.find(line[open] == '"' ? '"' : '>', open + 1);
    std::string target = line.substr(open + 1, close - open - 1);
    std::string where = file + ": " + line.substr(at);
    if (line[open] == '<') {
      if (module != "platform" && !PortableHeaders.count(target))
        out.push_back(where + " (operating-system header outside src/platform)");
      continue;
    }
    std::string to = target.substr(0, target.find('/'));
    int toRank = target.find('/') == std::string::npos ? -1 : rank_of(to);
    if (toRank < 0)
      out.push_back(where + " (not a module header)");
    else if (toRank > rank)
      out.push_back(where + " (points up the module order)");
    else if (to == "platform" && module != "platform" && (!PlatformUsers.count(module) || target != "platform/platform.h"))
      out.push_back(where + " (the platform layer is reached through platform/platform.h by its users only)");
  }
  return out;
}

}  // namespace

TEST(ModuleGraph, CheckerCatchesEveryKindOfBadInclude) {
  struct Case {
    const char* file;
    const char* text;
    bool ok;
  } cases[] = {
      {"search/search.cpp", "#include \"eval/evaluate.h\"\n#include <cstdio>\n", true},
      {"search/search.cpp", "#include \"engine/threads.h\"\n", false},
      {"position/fen.cpp", "  #include \"movegen/movegen.h\"\n", false},
      {"eval/evaluate.cpp", "#include \"platform/platform.h\"\n", false},
      {"engine/uci.cpp", "#include \"platform/linux/detail.h\"\n", false},
      {"engine/uci.cpp", "#include \"platform/platform.h\"\n", true},
      {"engine/options.cpp", "#include <strings.h>\n", false},
      {"platform/linux/file.cpp", "#include <sys/mman.h>\n#include \"platform/platform.h\"\n", true},
      {"core/types.h", "#include \"types.h\"\n", false},
      {"misc/x.cpp", "", false},
  };
  for (const Case& c : cases) EXPECT_EQ(violations(c.file, c.text).empty(), c.ok) << c.file << "\n" << c.text;
}

TEST(ModuleGraph, SourcesIncludeOnlyDownwards) {
  namespace fs = std::filesystem;
  const fs::path src = fs::path(VIREO_SOURCE_DIR) / "src";
  ASSERT_TRUE(fs::is_directory(src)) << src;
  int files = 0;
  std::vector<std::string> all;
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(src)) {
    if (!e.is_regular_file()) continue;
    std::string ext = e.path().extension().string();
    if (ext != ".h" && ext != ".cpp") continue;
    std::ifstream in(e.path());
    std::stringstream text;
    text << in.rdbuf();
    for (const std::string& v : violations(fs::relative(e.path(), src).generic_string(), text.str())) all.push_back(v);
    files++;
  }
  EXPECT_GT(files, 50);
  std::string report;
  for (const std::string& v : all) report += v + "\n";
  EXPECT_TRUE(all.empty()) << report;
}
