// Whether two names lead to one file, for the tools' checks that a run never reads what it writes,
// nor reads one file twice.
#pragma once

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

// The same file where both exist (a hard link, a link), else the same path once links, "." and ".."
// are resolved: a file still to be made, or a dangling link to it.
inline bool same_file(const std::string& a, const std::string& b) {
  std::error_code ec;
  if (std::filesystem::equivalent(a, b, ec) && !ec) return true;
  auto resolved = [](std::filesystem::path p) {
    std::error_code e;
    for (int hops = 0; hops < 40 && std::filesystem::is_symlink(p, e); hops++) {
      std::filesystem::path to = std::filesystem::read_symlink(p, e);
      if (e) break;
      p = to.is_relative() ? p.parent_path() / to : to;
    }
    std::filesystem::path whole = std::filesystem::absolute(p, e);
    std::filesystem::path canonical = std::filesystem::weakly_canonical(whole, e);
    return (e ? whole : canonical).lexically_normal();
  };
  return resolved(a) == resolved(b);
}

// Where a file just made through the name path lies: the name itself, or the file its links lead to.
// Empty when it cannot be told.
inline std::string made_file_path(const std::string& path) {
  std::error_code ec;
  std::filesystem::path at = std::filesystem::canonical(path, ec);
  return ec ? std::string() : at.string();
}

// Whether standard output (1) or error (2) writes into the file at path, by the file's identity (a
// redirection such as ">> run.log 2>&1"). Told where the system names a process's open files
// (/proc/self/fd); elsewhere false.
inline bool standard_stream_is_file(int stream, const std::string& path) {
  std::error_code ec;
  const std::filesystem::path open = "/proc/self/fd/" + std::to_string(stream);
  return std::filesystem::is_regular_file(open, ec) && std::filesystem::equivalent(open, path, ec) && !ec;
}

// The folders that exist of a list as the engine's tables path takes it, split on ';' (one folder is a
// list of one).
inline std::vector<std::string> folders_of(const std::string& dirs) {
  std::vector<std::string> folders;
  for (size_t at = 0; at <= dirs.size();) {
    const size_t end = std::min(dirs.find(';', at), dirs.size());
    std::string dir = dirs.substr(at, end - at);
    at = end + 1;
    std::error_code ec;
    if (!dir.empty() && std::filesystem::is_directory(dir, ec)) folders.push_back(std::move(dir));
  }
  return folders;
}
