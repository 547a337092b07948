// Test entry point: the engine's tables are built once, exactly as at program start-up.
#include <gtest/gtest.h>

#include <cstdlib>

#include "engine/startup.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  engine_init_tables();
  // Not a return: in the WebAssembly build main may have been resumed from the JavaScript event loop,
  // where a returned code reaches nobody.
  std::exit(RUN_ALL_TESTS());
}
