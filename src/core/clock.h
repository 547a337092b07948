// The engine's millisecond clock. It is monotonic: adjusting the machine's time of day never moves it,
// so no time limit can expire early or late because of a clock change.
#pragma once

#include <chrono>
#include <cstdint>

using TimePoint = int64_t;

inline TimePoint now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
