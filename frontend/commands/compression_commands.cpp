#include "frontend/commands/command_groups.h"

#include "frontend/compression.h"
#include "frontend/output.h"
#include "frontend/text_utils.h"
#include "frontend/tree_build.h"
#include "frontend/tree_state.h"

namespace skarvel::frontend {

namespace {

// set_compression <auto|none|low|medium|high|max|fast|number>
void SetCompression(const std::vector<std::string>& words) {
  compression_setting = ParseCompressionLevel(words[1]);
  // A built tree takes the new level at once (never while the solver runs: the line
  // is refused before anything changes). A tree with forgotten streets refuses the
  // level: the setting stays stored for the next build, with the error line alone.
  if (TreePresent()) ChooseCompression();
  PrintOk(words);
}

void GetActualCompression(const std::vector<std::string>&) { PrintOut("compression %d\n", tree_record.compression); }

// set_scheduler <0|1>: stored only.
void SetScheduler(const std::vector<std::string>& words) {
  const int value = ParseInt32(words[1]);
  if (value != 0 && value != 1) ThrowBadArguments(words);
  scheduler_setting = value;
  PrintOk(words);
}

constexpr CommandRow kRows[] = {
    {"qk7_set_compression", SetCompression, 2, kForwarded | kRefusedWhileSolving},
    {"set_compression", SetCompression, 2, kForwarded | kRefusedWhileSolving},
    {"qk7_get_actual_compression", GetActualCompression, 1},
    {"get_actual_compression", GetActualCompression, 1},
    {"set_scheduler", SetScheduler, 2},
};

}  // namespace

std::span<const CommandRow> CompressionCommands() { return kRows; }

}  // namespace skarvel::frontend
