/*
 * Prints the command names, the hand order and what the processor supports. Help reads the joined
 * table, this group's rows included, so it can run only once the table is built. The hand order
 * and the instruction set are printed without a report end.
 */
#include "frontend/commands/command_groups.h"

#include <algorithm>
#include <string_view>

#include "cards/combos.h"
#include "frontend/commands/report_end.h"
#include "frontend/output.h"
#include "frontend/startup/cpu_info.h"

namespace skarvel::frontend {

namespace {

// Every command name but the qk7_ aliases, sorted.
void Help(const std::vector<std::string>&) {
  std::vector<std::string_view> names;
  for (const CommandRow& row : CommandTable()) {
    std::string_view name = row.name;
    if (!name.starts_with("qk7_")) names.push_back(name);
  }
  std::stable_sort(names.begin(), names.end());
  // A string_view need not end in a null character, so the precision passes its length to the
  // format.
  for (std::string_view name : names) PrintOut("%.*s\n", static_cast<int>(name.size()), name.data());
  PrintReportEnd();
}

void ShowHandOrder(const std::vector<std::string>&) {
  PrintOut("%.*s\n", static_cast<int>(cards::hand_order.size()), cards::hand_order.data());
}

void GetInstructionSet(const std::vector<std::string>&) {
#if SKARVEL_AVX512
  // An AVX-512 build answers from its compile-time setting without asking the processor.
  PrintOut("AVX-512\n");
#else
  // The widest set is tested first, as a processor with AVX2 also has AVX; SSE3 is the untested
  // fallback.
  PrintOut("%s\n", CPUHasAVX2() ? "AVX2" : CPUHasAVX() ? "AVX" : "SSE3");
#endif
}

void ShowCpuInfo(const std::vector<std::string>&) {
  PrintCPUFeatures();
  PrintReportEnd();
}

constexpr CommandRow kRows[] = {
    {"show_hand_order", ShowHandOrder, 1},
    {"qk7_get_instruction_set", GetInstructionSet, 1},
    {"get_instruction_set", GetInstructionSet, 1},
    {"show_cpu_info", ShowCpuInfo, 1},
    {"help", Help, 1},
};

}  // namespace

std::span<const CommandRow> InfoCommands() { return kRows; }

}  // namespace skarvel::frontend
