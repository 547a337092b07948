// Kernel agreement check for builds whose tests cannot run here (aarch64 under qemu): random weights and
// accumulators through the build's vector kernels and the plain ones; any mismatch fails. See README.md.
#include <cstdio>
#include <random>
#include "eval/nnue_kernels.h"
int main() {
  constexpr int H = 256;
  alignas(64) static int16_t w[768 * H], src[H], dst1[H], dst2[H], w2[2 * H], us[H], them[H];
  std::mt19937 rng(1);
  int bad = 0;
  for (int round = 0; round < 2000; round++) {
    for (auto& x : w) x = int16_t(rng());
    for (int i = 0; i < H; i++) src[i] = int16_t(rng()), us[i] = int16_t(rng() % 700 - 200), them[i] = int16_t(rng() % 700 - 200);
    for (auto& x : w2) x = int16_t(int(rng() % 1017) - 508);
    int add[2] = {int(rng() % 768), int(rng() % 768)}, sub[2] = {int(rng() % 768), int(rng() % 768)};
    int na = 1 + rng() % 2, ns = rng() % 3;
    nnue_kernels::add_rows(dst1, src, w, add, na, sub, ns, H);
    nnue_kernels::add_rows_scalar(dst2, src, w, add, na, sub, ns, H);
    for (int i = 0; i < H; i++) bad += dst1[i] != dst2[i];
    bad += nnue_kernels::output(us, them, w2, 12345, H, 255) != nnue_kernels::output_scalar(us, them, w2, 12345, H, 255);
    if (round == 0 && w[0] == 0) break;
  }
  std::printf("%s: %d mismatches\n", nnue_kernels::SimdName, bad);
  return bad != 0;
}
