// Scratch names (files or folders) for tests: suites of several builds may run on one machine at
// once, so a fixed name in the shared temporary folder could be written by two tests at the same time.
#pragma once

#include <gtest/gtest.h>

#include <random>
#include <string>

inline std::string scratch_name(const std::string& stem) {
  return ::testing::TempDir() + stem + "-" + std::to_string(std::random_device{}());
}
