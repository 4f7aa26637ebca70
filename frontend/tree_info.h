// The tree information lines: free text lines that travel with a tree in tree files
// and that show_tree_info prints, with their file section:
//   int32 count, then per line int32 length and that many bytes (no terminator).
#pragma once

#include <string>
#include <vector>

#include "storage/io/binary_reader.h"
#include "storage/io/binary_writer.h"

namespace skarvel::frontend {

extern std::vector<std::string> tree_info_lines;

// The lines of the section, leaving tree_info_lines alone; a count of 0 or less
// reads nothing more, a length of 0 or less gives an empty line. Reader errors
// propagate.
std::vector<std::string> ReadInfoLineSection(storage::BinaryReader& reader);
void WriteInfoLines(storage::BinaryWriter& writer);

// Opens the file named by words[1] for reading and closes it again; returns the
// name. The open failure (IOException) passes to the caller.
std::string CheckReadableFile(const std::vector<std::string>& words);

}  // namespace skarvel::frontend
