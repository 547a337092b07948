// One whole run of the engine with its standard streams in scratch files; the process itself comes
// from the system's part of the drivers (uci_driver_process.h).
#include "support/run_engine.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/uci_driver_process.h"

namespace {

std::string temp_path(const char* tag) {
  static int counter = 0;
  char name[128];
  std::snprintf(name, sizeof name, "vireo_run_%ld_%d_%s", child_current_process_id(), counter++, tag);
  std::error_code ec;
  std::filesystem::path dir = std::filesystem::temp_directory_path(ec);
  return (ec ? std::filesystem::path(".") : dir).append(name).string();
}

std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

}  // namespace

EngineRun run_engine(const std::string& input, const std::vector<std::string>& args, int timeoutMs) {
  EngineRun result;
  std::string inPath = temp_path("in"), outPath = temp_path("out"), errPath = temp_path("err");
  {
    std::ofstream f(inPath, std::ios::binary);
    f << input;
  }
  std::vector<std::string> argv{VIREO_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  ChildProcess* child = child_start_with_files(argv, inPath, outPath, errPath);
  if (child) {
    int code;
    if (child_wait(child, timeoutMs, &code))
      result.exitCode = code;
    else
      result.timedOut = true;
    child_release(child);
  }
  result.out = slurp(outPath);
  result.err = slurp(errPath);
  child_plain_newlines(&result.out);
  child_plain_newlines(&result.err);
  std::remove(inPath.c_str()), std::remove(outPath.c_str()), std::remove(errPath.c_str());
  return result;
}
