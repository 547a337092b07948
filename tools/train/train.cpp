// vireo_train: trains the evaluation network on the data generator's records and exports it for the
// engine. tools/train/README.md has the flags and examples; docs/network.md the network and its file.
#include <atomic>
#include <csignal>
#include <cstdio>
#include <new>
#include <string>

#include "engine/startup.h"
#include "platform/platform.h"
#include "train/trainer.h"

namespace {

std::atomic<bool> stopRequested{false};
void on_signal(int) { stopRequested = true; }

const char* Usage =
    "usage: vireo_train --data FILE... --out NET [--hidden 256|512|768|1024] [--king-buckets 1|2|4|8|16]\n"
    "                   [--mirror yes|no] [--buckets B] [--activation clipped|squared] [--epochs E]\n"
    "                   [--batch N] [--lr X] [--warmup F] [--lr-end F] [--optimizer adam|adamw] [--weight-decay X] [--k CP]\n"
    "                   [--lam X] [--holdout F] [--max-score CP] [--min-ply P] [--limit N] [--window N]\n"
    "                   [--seed S] [--init NET] [--threads T] [--checkpoint FILE] [--checkpoint-minutes M]\n"
    "                   [--max-steps N]\n"
    "       vireo_train --resume --out NET [--threads T] [--max-steps N]   (or --checkpoint FILE)\n"
    "See tools/train/README.md.\n";

}  // namespace

int main(int argc, char** argv) {
  open_missing_standard_streams();  // else a file opened later takes a closed stream's place
  if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
    std::fputs(Usage, stdout);
    return 0;
  }
  TrainOptions o;
  std::string error;
  if (!train_parse_args(argc, argv, &o, &error)) {
    std::fprintf(stderr, "vireo_train: %s\n%s", error.c_str(), Usage);
    return 2;
  }
  engine_init_tables();
  fail_writes_past_size_limit();
  std::signal(SIGINT, on_signal);
  std::signal(SIGTERM, on_signal);
  // The standard library's containers report a lack of memory only by throwing: said here, not aborted
  // on. What is on disk is what the last write left (a write is renamed into place only when whole).
  try {
    return train_run(o, &stopRequested, stdout, stderr);
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "vireo_train: out of memory\n");
    return 1;
  }
}
