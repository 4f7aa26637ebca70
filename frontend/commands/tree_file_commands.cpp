#include "frontend/commands/command_groups.h"

#include "engine/game_tree.h"
#include "engine/solver_thread.h"
#include "frontend/output.h"
#include "frontend/server_mode.h"
#include "frontend/tree_file.h"
#include "frontend/tree_state.h"

namespace skarvel::frontend {

namespace {

// load_tree <file>: the tree file's situation, tree and solver state replace the current
// ones. In server mode the file is the one the client sent with its last file frame (the
// word is not read), read through the descriptor that stored it, whatever its name
// leads to now; once it has loaded, the file is let go, which removes it. A failed load
// keeps it for another try.
void LoadTree(const std::vector<std::string>& words) {
  if (command_server == nullptr) {
    LoadTreeFile(words[1]);
  } else {
    LoadReceivedTreeFile(command_server->LastReceivedFile());
    command_server->ForgetReceivedFile();
  }
  PrintOk(words);
}

// show_metadata <file>: the head and information lines of a version-11 tree file as a
// node report. Unlike a load it leaves the tree, lines and settings as they are: it
// only reads.
void ShowMetadata(const std::vector<std::string>& words) {
  if (command_server != nullptr) ThrowCommandError("remote server not supported");
  AppendOutput(MetadataReport(words[1]));
  PrintOk(words);
}

// dump_tree <file> [ignored words]: the dump file of the built tree.
void DumpTree(const std::vector<std::string>& words) {
  if (words.size() < 2) ThrowBadArguments(words);
  RequireTree();
  // The tree's river strategies, as its storages were made: enable_river_strategy
  // applies to the next ones.
  if (!engine::game_tree->river_strategy) ThrowCommandError("dump_strategy not supported when no river strategy");
  WriteDumpFile(words[1]);
  PrintOk(words);
}

constexpr CommandRow kRows[] = {
    {"load_tree", LoadTree, 2, kForwarded | kRefusedWhileSolving},
    {"show_metadata", ShowMetadata, 2, kRefusedWhileSolving},  // it only reads
    {"dump_tree", DumpTree, kAnyWordCount, kRefusedWhileSolving},
};

}  // namespace

std::span<const CommandRow> TreeFileCommands() { return kRows; }

}  // namespace skarvel::frontend
