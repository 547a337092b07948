// Entry point: start-up, the command loop, shutdown.
#include "engine/startup.h"
#include "engine/uci.h"

int main(int argc, char** argv) {
  engine_startup();
  int code = uci_loop(argc, argv);
  engine_shutdown();
  return code;
}
