// The line that announces where a search thread is bound: the node's index on systems without
// processor groups, the system's node number and the group on Windows with groups.
#include <gtest/gtest.h>

#include <string>

#include "engine/numa.h"

namespace {

TEST(NumaBindingLine, NamesTheNodeOrItsNumberAndGroup) {
  NumaNode nodes[2] = {};
  nodes[0].osNumber = 0;
  nodes[1].osNumber = 5;
  const struct {
    int group;  // of both nodes
    int threadIdx, node;
    const char* line;
  } cases[] = {
      {-1, 0, 0, "info string Binding thread 0 to node 0."},
      {-1, 17, 1, "info string Binding thread 17 to node 1."},
      {0, 3, 0, "info string Binding thread 3 to node 0 in group 0."},
      {2, 9, 1, "info string Binding thread 9 to node 5 in group 2."},
  };
  for (const auto& c : cases) {
    nodes[0].group = nodes[1].group = c.group;
    NumaTopology topo{2, nodes};
    char line[128];
    numa_binding_line(&topo, c.threadIdx, c.node, line, sizeof line);
    EXPECT_EQ(std::string(line), c.line);
  }
}

}  // namespace
