// Tree files and dump files as the front end reads and writes them.
//
// A load reads and checks every field of the file before anything changes: the
// file's situation (settings, board, pot, ranges, lines) is put in force only for
// the build of the new tree, which is prepared apart from the current one and
// filled from the file. Only when all of it has succeeded do the tree, the lines,
// the settings, board, pot, ranges, rake and information lines take the file's
// values; a failed load leaves every one of them as it was.
#pragma once

#include <string>

#include "storage/io/line_node.h"
#include "storage/io/stored_file.h"

namespace skarvel::frontend {

// Reads a tree file and makes it the current tree and situation. Every fault of
// the file is an error of the command (ERROR: <command> <reason>).
void LoadTreeFile(const std::string& path);
// The same for the file a client sent, read through its descriptor (see StoredFile).
// Its errors besides the file's own: "the received file was not stored: <reason>"
// when the last file frame's body could not be stored, and, as for a missing file,
// "can't open file (errno 2)" when no file frame came since the last load.
void LoadReceivedTreeFile(const storage::ReceivedFile& received);

// The report of show_metadata on a version-11 tree file; changes nothing.
std::string MetadataReport(const std::string& path);

// Writes the dump file of the built tree to path (the tree must exist).
void WriteDumpFile(const std::string& path);

// Takes the deal markers (nodes of a negative player, which only files bring) out
// of a line tree: a marker with one child gives its place to the child; one with
// several children is refused ("invalid line"). The root may be replaced.
void SpliceDealMarkers(std::unique_ptr<storage::LineNode>& root);

}  // namespace skarvel::frontend
