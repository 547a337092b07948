// A scratch copy of the kernel's system device tree, for feeding fake NUMA topologies to the reader
// and to the engine's start-up; removed again when it goes out of scope.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "support/scratch.h"

// A scratch system device tree laid out as the kernel does: node/node<N>/cpulist and
// cpu/cpu<K>/topology/{physical_package_id,core_id}, with the kernel's non-node entries beside them.
struct FakeTree {
  std::filesystem::path root;

  FakeTree() {
    root = scratch_name("vireo-topology");
    std::filesystem::create_directories(root);
  }
  ~FakeTree() {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
  void write(const std::string& rel, const std::string& text) const {
    std::filesystem::path p = root / rel;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p) << text;
  }
  void node(int n, const std::string& cpulist) const {
    write("node/online", "0-63\n");
    write("node/has_cpu", "0-63\n");
    write("node/node" + std::to_string(n) + "/cpulist", cpulist + "\n");
  }
  void cpu(int k, int package, int core) const {
    std::string dir = "cpu/cpu" + std::to_string(k) + "/topology/";
    write(dir + "physical_package_id", std::to_string(package) + "\n");
    write(dir + "core_id", std::to_string(core) + "\n");
  }
  // Processors first..last, with package and core given by the processor number.
  void cpus(int first, int last, const std::function<int(int)>& package, const std::function<int(int)>& core) const {
    for (int k = first; k <= last; ++k) cpu(k, package(k), core(k));
  }
};
