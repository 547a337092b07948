// The trainer's program: a refused flag's exit code and message, and SIGTERM during a run, which ends it
// with a checkpoint that a resume goes on from.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/platform.h"

namespace {

std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Runs a shell script in dir; its exit code and output (both streams).
int shell(const std::string& dir, const std::string& script, std::string* out) {
  const std::string log = dir + "/shell.log";
  const char* argv[] = {"/bin/sh", "-c", script.c_str(), nullptr};
  ChildProcess* child = child_start_with_files(argv, "/dev/null", log.c_str(), log.c_str());
  int code = -1;
  if (child) {
    if (!child_wait(child, 120000, &code)) child_kill(child), child_wait(child, 5000, &code);
    child_release(child);
  }
  *out = slurp(log);
  return code;
}

}  // namespace

TEST(TrainerProgram, RefusesAFlagAndStopsOnSigterm) {
#ifndef VIREO_TRAIN_BINARY
  GTEST_SKIP() << "the trainer's program is not started from a cross-compiled test";
#else
  const std::string dir = (std::filesystem::temp_directory_path() /
                           ("vireo_train_cli_" + std::to_string(current_process_id()))).string();
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const std::string train = VIREO_TRAIN_BINARY;
  const std::string data = std::string(VIREO_SOURCE_DIR) + "/tests/data/train/games.bin";
  std::string out;
  EXPECT_EQ(shell(dir, "'" + train + "' --data '" + data + "' --out net.nnue --buckets 17", &out), 2);
  EXPECT_NE(out.find("vireo_train: --buckets: '17' is not a whole number from 1 to 16"), std::string::npos) << out;

  // A long run, stopped once its first epoch has written the network.
  const std::string run = "cd '" + dir + "' && '" + train + "' --data '" + data +
                          "' --out net.nnue --hidden 256 --epochs 1000000 --batch 64 & pid=$!; i=0; "
                          "while [ ! -f '" + dir + "/net.nnue' ] && [ $i -lt 600 ]; do sleep 0.1; i=$((i+1)); done; "
                          "kill -TERM $pid; wait $pid; echo \"exit $?\"";
  EXPECT_EQ(shell(dir, run, &out), 0);
  EXPECT_NE(out.find("exit 3"), std::string::npos) << out;
  EXPECT_NE(out.find("checkpoint net.nnue.ckpt written"), std::string::npos) << out;
  EXPECT_NE(out.find("--resume goes on"), std::string::npos) << out;
  EXPECT_EQ(shell(dir, "cd '" + dir + "' && '" + train + "' --out net.nnue --resume --max-steps 2", &out), 0) << out;
  EXPECT_NE(out.find("stopped after 2 steps"), std::string::npos) << out;

  // The run's files are where it was started: a resume from another folder neither trains on that
  // folder's files nor replaces its network.
  const std::string elsewhere = "cd '" + dir + "' && mkdir -p x y && cp '" + data + "' x/d.bin && cp '" + data +
                                "' y/d.bin && echo mine > y/n.nnue && cd x && '" + train +
                                "' --data d.bin --out n.nnue --hidden 256 --epochs 1 --batch 256 --max-steps 1 && "
                                "cd ../y && '" + train + "' --checkpoint ../x/n.nnue.ckpt --resume";
  EXPECT_EQ(shell(dir, elsewhere, &out), 0) << out;
  EXPECT_TRUE(slurp(dir + "/y/n.nnue") == "mine\n") << "the other folder's network was replaced";
  EXPECT_NE(slurp(dir + "/x/n.nnue").size(), 0u);

  // A FIFO where a file is read -- the log, the network to start from, the checkpoint -- is refused at
  // once (opening one without a writer blocks, and a signal does not end the wait).
  const std::string cases[][2] = {
      {"f1.bin.games", "--data f1.bin --out f1.nnue --hidden 256"},
      {"f2.nnue", "--data f2.bin --out f2x.nnue --hidden 256 --init f2.nnue"},
      {"f3.nnue.ckpt", "--out f3.nnue --resume"},
  };
  for (const auto& [fifo, args] : cases) {
    const std::string script = "cd '" + dir + "' && cp '" + data + "' f1.bin && cp '" + data + "' f2.bin && mkfifo " +
                               fifo + " && timeout -s KILL 20 '" + train + "' " + args;
    EXPECT_EQ(shell(dir, script, &out), 1) << fifo << ": " << out;
    EXPECT_NE(out.find(fifo + ": not a regular file"), std::string::npos) << out;
  }

  // Standard output or error sent into one of the run's files is refused before anything is written:
  // exit 2, the file as it was, the refusal on the other stream.
  const std::string into[][2] = {
      {"net.nnue.ckpt", "--out net.nnue --resume --max-steps 1 >> net.nnue.ckpt"},
      {"net.nnue", "--out net.nnue --resume --max-steps 1 2>> net.nnue"},
      {"s1.bin", "--data s1.bin --out s1.nnue --hidden 256 --max-steps 1 >> s1.bin"},
      {"net.nnue", "--data s1.bin --out s2.nnue --hidden 256 --init net.nnue --max-steps 1 >> net.nnue"},
      {"s3.nnue.ckpt.lock", "--data s1.bin --out s3.nnue --hidden 256 --max-steps 1 2>> s3.nnue.ckpt.lock"},
  };
  for (const auto& [file, args] : into) {
    const std::string script = "cd '" + dir + "' && cp -n '" + data + "' s1.bin; touch " + file + "; cp " + file +
                               " before; '" + train + "' " + args + "; echo \"exit $?\"; cmp -s before " + file +
                               " && echo same";
    EXPECT_EQ(shell(dir, script, &out), 0) << args;
    EXPECT_NE(out.find("a file of this run"), std::string::npos) << args << ": " << out;
    EXPECT_NE(out.find("exit 2\nsame\n"), std::string::npos) << args << ": " << out;
  }

  // A file-size limit met by the checkpoint is a write that fails: a one-line message naming the
  // reason and exit 1, no half-written file, and the checkpoint written before the network, so that
  // the run's files are ones the same command (here: none yet) or --resume goes on from.
  const std::string command = "'" + train + "' --data '" + data +
                              "' --out lim.nnue --hidden 256 --king-buckets 1 --epochs 1 --batch 256";
  const std::string limited = "cd '" + dir + "' && (ulimit -f 1000 && exec " + command + "); echo \"exit $?\"; "
                              "ls | grep -c part";
  EXPECT_EQ(shell(dir, limited, &out), 1) << out;  // grep counts no file
  EXPECT_NE(out.find("lim.nnue.ckpt.vireo_train-part: write failed (File too large)"), std::string::npos) << out;
  EXPECT_NE(out.find("exit 1\n0\n"), std::string::npos) << out;
  EXPECT_EQ(shell(dir, "cd '" + dir + "' && " + command, &out), 0) << out;
  EXPECT_NE(slurp(dir + "/lim.nnue").size(), 0u);

  // Too little memory for the network asked for: a message and exit 1, not an abort. (The
  // sanitizers reserve more address space than the limit allows, so their builds cannot be run under it.)
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  const std::string small = "cd '" + dir + "' && ulimit -v 400000 && exec '" + train + "' --data '" + data +
                            "' --out big.nnue --hidden 1024 --king-buckets 8 --epochs 1";
  EXPECT_EQ(shell(dir, small, &out), 1) << out;
  EXPECT_NE(out.find("vireo_train: out of memory"), std::string::npos) << out;
#endif
  std::filesystem::remove_all(dir);
#endif
}
