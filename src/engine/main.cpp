// Entry point: the banner, the shared tables, one engine and its command loop.
#include <cstdlib>

#include "engine/engine.h"
#include "engine/startup.h"
#include "engine/uci.h"

int main(int argc, char** argv) {
  {
    Output console;
    print_engine_info(&console, 0);
  }
  engine_init_tables();
  Engine* eng = engine_create();
  if (!eng) {
    std::fprintf(stderr, "Out of memory for the engine.\n");
    return 1;
  }
  const int code = uci_loop(eng, argc, argv);
  engine_destroy(eng);
  // Not a return: in the WebAssembly build main may have been resumed from the JavaScript event loop,
  // where a returned code reaches nobody.
  std::exit(code);
}
