// TODO(#5): placeholder until the tablebase code lands: no table is ever registered.
#include "tablebases/tbprobe.h"

// Holds the search-wide probe settings as globals, which TB_rank_root_moves resets from its
// arguments; both probes report failure through *success, so their returned 0 is no draw verdict.
int TB_MaxCardinality = 0;
int TB_Cardinality = 0;
int TB_ProbeDepth = 0;
int TB_UseRule50 = 1;
int TB_RootInTB = 0;

void TB_init(const char*) {}

int TB_probe_wdl(Position*, int* success) {
  *success = 0;
  return 0;
}

int TB_probe_dtz(Position*, int* success) {
  *success = 0;
  return 0;
}

void TB_rank_root_moves(Position*, ExtMove* list, int count, int probeLimit, int use50MoveRule, int probeDepth) {
  TB_RootInTB = 0;
  TB_Cardinality = probeLimit < TB_MaxCardinality ? probeLimit : TB_MaxCardinality;
  TB_UseRule50 = use50MoveRule;
  // With TB_MaxCardinality 0 and probeLimit 6, 6 < 0 fails and the depth becomes 0.
  TB_ProbeDepth = probeLimit < TB_MaxCardinality ? probeDepth : 0;
  for (int i = 0; i < count; i++) list[i].value = 0;
}
