/*
 * Answers three queries on size: how many nodes the tree has, how much storage it is estimated to
 * take, and how much memory the machine has. The handlers read shared state, the tree record or
 * the meminfo counters, and print their result directly. The table at the end ties each command
 * word to its handler, and TreeSizeCommands hands that table out.
 */
#include "frontend/commands/command_groups.h"

#include <sys/sysinfo.h>

#include <cmath>
#include <cstdint>
#include <optional>

#include "engine/storage_alloc.h"
#include "frontend/commands/report_end.h"
#include "frontend/compression.h"
#include "frontend/line_tree.h"
#include "frontend/meminfo.h"
#include "frontend/node_count.h"
#include "frontend/output.h"
#include "frontend/tree_state.h"

namespace skarvel::frontend {

namespace {

// Storage factor of each level (none .. fast) by the flop's suit count.
constexpr double kLevelFactors[3][6] = {
    {1.0, 0.54, 0.41, 0.35, 0.25, 0.68},
    {1.0, 0.53, 0.39, 0.33, 0.25, 0.68},
    {1.0, 0.51, 0.36, 0.32, 0.24, 0.68},
};

void NodeCount(const std::vector<std::string>&) {
  RequireTree();
  PrintNodeCounts(CountLineNodes(SchematicTree(), tree_record.spot.start_street), tree_record.spot.start_street);
  PrintReportEnd();
}

// The tree's storage in megabytes at the applied compression level.
void EstimateSchematicTree(const std::vector<std::string>&) {
  // Counters are copied only when a tree is present, so no tree and no counters end in the same
  // n/a line.
  const std::optional<engine::MemoryCounters> counters =
      TreePresent() ? engine::CopyMemoryCounters() : std::nullopt;
  if (!counters) {
    PrintOut("estimated tree size: n/a\n");
    return;
  }
  const uint64_t bytes = counters->bytes[1] + counters->bytes[2] + counters->bytes[3];
  double factor = 1.0;
  // A level outside none..fast, such as auto at -1, has no column in the table and keeps factor
  // 1.0.
  if (tree_record.compression >= kCompressionNone && tree_record.compression <= kCompressionFast) {
    const int suits = FlopSuitCount(tree_record.spot.board.flop);
    const int row = suits < 1 ? 0 : suits > 3 ? 2 : suits - 1;
    factor = kLevelFactors[row][tree_record.compression];
  }
  // Scaling by 2^-20 turns bytes into megabytes and the cast drops the fraction: 1 GiB at medium
  // on a two-suit flop is 1024 x 0.39 = 399.36, printed as 399.
  PrintOut("estimated tree size: %lld MB\n", static_cast<long long>(std::ldexp(double(bytes), -20) * factor));
}

void ShowMemory(const std::vector<std::string>&) {
  ReadMeminfo();
  struct sysinfo info {};
  sysinfo(&info);
  // The zeroed struct leaves the unit at 0 if sysinfo fails; 1 then stands in.
  const uint64_t unit = info.mem_unit > 0 ? info.mem_unit : 1;
  const uint64_t total = uint64_t(info.totalram) * unit;
  const uint64_t available = (meminfo_buffers_kb + meminfo_cached_kb) * 1024 + uint64_t(info.freeram) * unit;
  PrintOut("Total Physical Memory: %d MB\n", static_cast<int>(total >> 20));
  PrintOut("Available Phys Memory: %d MB\n", static_cast<int>(available >> 20));
  PrintReportEnd();
}

constexpr CommandRow kRows[] = {
    {"node_count", NodeCount, 1},
    {"estimate_schematic_tree", EstimateSchematicTree, 1},
    {"show_memory", ShowMemory, 1},
};

}  // namespace

std::span<const CommandRow> TreeSizeCommands() { return kRows; }

}  // namespace skarvel::frontend
