/*
 * Hands out a one-row table that routes load_script to LoadScript and accepts any word count.
 */
#include "frontend/commands/command_groups.h"

#include "frontend/command_sources.h"

namespace skarvel::frontend {

namespace {

constexpr CommandRow kRows[] = {
    {"load_script", LoadScript, kAnyWordCount},
};

}  // namespace

std::span<const CommandRow> ScriptCommands() { return kRows; }

}  // namespace skarvel::frontend
