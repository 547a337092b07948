// Test entry point: the engine's tables are built once, exactly as at program start-up.
#include <gtest/gtest.h>

#include "engine/startup.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  engine_init_tables();
  return RUN_ALL_TESTS();
}
