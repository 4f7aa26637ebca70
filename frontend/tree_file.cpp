#include "frontend/tree_file.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

#include "cards/card_mask.h"
#include "cards/combos.h"
#include "cards/hand_settings.h"
#include "engine/compression_pair.h"
#include "engine/game_tree.h"
#include "engine/settings.h"
#include "engine/solver_thread.h"
#include "engine/traverse/averaging.h"
#include "engine/tree_file/river_stream_check.h"
#include "engine/tree_file/solver_header.h"
#include "engine/tree_file/tree_strategies.h"
#include "frontend/accuracy.h"
#include "frontend/compression.h"
#include "frontend/line_tree.h"
#include "frontend/output.h"
#include "frontend/situation.h"
#include "frontend/text_utils.h"
#include "frontend/tree_build.h"
#include "frontend/tree_info.h"
#include "frontend/tree_state.h"
#include "storage/io/binary_writer.h"
#include "storage/io/board_tables_writer.h"
#include "storage/io/io_exception.h"
#include "storage/io/regular_file.h"
#include "storage/io/safe_file_writer.h"
#include "storage/io/stored_file.h"
#include "storage/io/tree_file_head.h"

namespace skarvel::frontend {

namespace {

using storage::LineNode;
using storage::TreeFileHead;

constexpr const char* kUnsupportedVersion = "unsupported data format, update to latest version";
constexpr const char* kNoRiverSumsOrTruncated =
    "file holds no river strategy sums or is truncated: enable_river_strategy 0 loads it without them";

// --- Checks of the head: each field as the command that sets it checks it ---

bool IsPermutation(const std::array<uint8_t, 9>& order) {
  bool seen[9] = {};
  for (uint8_t category : order) {
    if (category > 8 || seen[category]) return false;
    seen[category] = true;
  }
  return true;
}

bool HasCardBelow(cards::CardMask mask, int low_rank) {
  for (int card = 0; card < cards::kCardCount; ++card)
    if ((mask >> card & 1) && cards::CardRank(card) < low_rank) return true;
  return false;
}

bool IsBoard(const cards::BoardCards& board) {
  constexpr cards::CardMask kDeck = (cards::CardMask{1} << cards::kCardCount) - 1;
  const cards::CardMask all = board.flop | board.turn | board.river;
  if ((all & ~kDeck) != 0) return false;
  if (cards::CardCount(board.flop) != 3 || cards::CardCount(board.turn) > 1 || cards::CardCount(board.river) > 1)
    return false;
  if (board.river != 0 && board.turn == 0) return false;
  return cards::CardCount(all) == 3 + cards::CardCount(board.turn) + cards::CardCount(board.river);
}

// set_pot takes integers within int32.
bool IsPotValue(double value) {
  return std::isfinite(value) && value == std::trunc(value) && value >= INT32_MIN && value <= INT32_MAX;
}

void CheckHead(const TreeFileHead& head) {
  if (head.low_rank > cards::kMaxLowRank) ThrowCommandError("invalid low card");
  if (head.must_use_hole_cards > cards::kMaxMustUseHoleCards) ThrowCommandError("invalid hole-card rule");
  if (!IsPermutation(head.hand_type_order)) ThrowCommandError("invalid hand type order");
  if (!IsBoard(head.board)) ThrowCommandError("invalid board");
  if (HasCardBelow(head.board.flop | head.board.turn | head.board.river, head.low_rank))
    ThrowCommandError("invalid card");
  for (double value : head.pot_values)
    if (!IsPotValue(value)) ThrowCommandError("invalid pot");
}

int StartStreetOf(const cards::BoardCards& board) { return board.river != 0 ? 3 : board.turn != 0 ? 2 : 1; }

// --- The line tree ---

// Splices the deal markers out of the subtree in slot (whose parent is `parent`).
void Splice(std::unique_ptr<LineNode>& slot, LineNode* parent) {
  while (slot->player < 0 && !slot->children.empty()) {
    if (slot->children.size() > 1) ThrowCommandError("invalid line");
    std::unique_ptr<LineNode> child = std::move(slot->children.begin()->second);
    child->parent = parent;
    slot = std::move(child);  // the marker goes; its child takes its key
  }
  for (auto& [key, child] : slot->children) Splice(child, slot.get());
}

// --- The situation of the file, in force while its tree is built ---

// Puts the file's settings, board, pot, ranges and lines in force, and the previous
// ones back when it ends without Commit.
class SituationSwap {
 public:
  SituationSwap(const TreeFileHead& head, std::unique_ptr<LineNode> root)
      : board_(input_board), pot_{pot_values[0], pot_values[1], pot_values[2]},
        ranges_{player_ranges[0], player_ranges[1]}, low_rank_(cards::low_rank.load()),
        rule_(cards::must_use_hole_cards.load()) {
    std::copy_n(cards::hand_type_order.begin(), order_.size(), order_.begin());
    try {
      cards::SetLowRank(head.low_rank);
      cards::SetMustUseHoleCards(head.must_use_hole_cards);
      cards::SetHandTypeOrder(head.hand_type_order);
      lines_ = ExchangeSchematicTree(std::move(root));
      swapped_ = true;
      input_board = head.board;
      SetPot(head.pot_values);
      // The ranges are cleaned as set_range cleans them, under the file's low card.
      for (int p = 0; p < 2; ++p) player_ranges[p] = CleanRange(head.ranges[p]);
    } catch (...) {
      Restore();
      throw;
    }
  }
  ~SituationSwap() {
    if (!committed_) Restore();
  }
  SituationSwap(const SituationSwap&) = delete;
  SituationSwap& operator=(const SituationSwap&) = delete;

  void Commit() { committed_ = true; }

 private:
  void Restore() {
    input_board = board_;
    SetPot(pot_);
    for (int p = 0; p < 2; ++p) player_ranges[p] = ranges_[p];
    cards::SetLowRank(low_rank_);
    cards::SetMustUseHoleCards(rule_);
    cards::SetHandTypeOrder(order_);
    if (swapped_) ExchangeSchematicTree(std::move(lines_));
    swapped_ = false;
  }

  static void SetPot(const double (&values)[3]) {
    pot_values[0] = values[0];
    pot_values[1] = values[1];
    std::atomic_ref<double>(pot_values[2]).store(values[2], std::memory_order_relaxed);
  }

  cards::BoardCards board_;
  double pot_[3];
  std::optional<cards::PlayerRange> ranges_[2];
  int low_rank_;
  int rule_;
  cards::HandTypeOrderBytes order_{};
  std::unique_ptr<LineNode> lines_;
  bool swapped_ = false;
  bool committed_ = false;
};

// One reading of a tree file, as one that holds river strategy sums or as one that
// holds none.
struct Reading {
  engine::RiverSumsReading river_sums;
  storage::DataFault fault = storage::DataFault::kNone;  // what a failure said of the file's bytes
  bool read_whole = false;  // every field was read (up to the file's end where checked)
  bool only_check = false;  // read the file, install nothing

  // Failed on the file's bytes where a reading the other way reads otherwise: at or
  // after the first river sums, before the whole file was read.
  bool FailedAtTheRiverSums() const {
    return river_sums.reached && !read_whole && fault != storage::DataFault::kNone;
  }
};

// Runs the engine's reading of the solver state; its failures become the
// command's errors.
void ReadSolverState(engine::GameTree& tree, const engine::SolverHeader& header, storage::BinaryReader& reader,
                     bool tree_flag, Reading& reading) {
  try {
    engine::LoadSolverState(tree, header, reader, tree_flag, reading.river_sums);
  } catch (const std::bad_alloc&) {
    ThrowCommandError("out of memory");
  } catch (const std::runtime_error& error) {
    // The 16-bit storages refuse data of a newer level with "ERROR: incompatible data".
    reading.fault = storage::DataFault::kMalformed;
    std::string_view text = error.what();
    if (text.rfind("ERROR: ", 0) == 0) text.remove_prefix(7);
    ThrowCommandError(text);
  } catch (const std::logic_error& error) {
    reading.fault = storage::DataFault::kMalformed;
    ThrowCommandError(error.what());
  }
}

void LoadFrom(storage::FileReader& reader, Reading& reading) {
  if (!storage::ReadMagic(reader, storage::kTreeFileMagic)) ThrowCommandError("invalid file");
  reader.version = reader.ReadValue<int32_t>();
  if (reader.version > storage::kNewestTreeFileVersion) ThrowCommandError(kUnsupportedVersion);
  const TreeFileHead head = storage::ReadTreeFileHead(reader);
  CheckHead(head);

  auto root = std::make_unique<LineNode>();
  storage::ReadLineNode(*root, reader);
  Splice(root, nullptr);
  if (root->street_offset != 0) ThrowCommandError("invalid line");

  const engine::SolverHeader header = engine::ReadSolverHeader(reader);
  if (const char* fault = engine::SolverHeaderFault(header, StartStreetOf(head.board))) ThrowCommandError(fault);
  const int32_t level = reader.ReadValue<int32_t>();
  if (level < kCompressionNone || level > kCompressionFast) ThrowCommandError("invalid compression level");

  SituationSwap situation(head, std::move(root));
  PendingBuild build((header.flags & engine::kIsomorphismOn) != 0);
  // The file's version picks the storage classes, so it is set before they are made.
  build.Tree().data_version = reader.version;
  build.ApplyCompressionLevel(level);
  ReadSolverState(build.Tree(), header, reader, head.tree_flag, reading);
  std::vector<std::string> info_lines;
  if (reader.version >= 7) info_lines = ReadInfoLineSection(reader);
  // Read as a file that holds river sums or as one that holds none, where either may
  // be taken, it must end here.
  const bool either_way = !engine::river_strategy_enabled.load() || !reading.river_sums.in_file;
  if (either_way && reader.BytesLeft() != 0 && reader.BytesLeft() != storage::BinaryReader::kUnknownBytesLeft) {
    reading.fault = storage::DataFault::kMalformed;
    ThrowCommandError("corrupt data (bytes after the tree)");
  }
  // A damaged coded river stream fails the load (as data of the file, which a reading
  // the other way may take otherwise), not the first query or solve that decodes it.
  if (!reading.only_check) engine::CheckRiverStreams(build.Tree());
  reading.read_whole = true;
  if (reading.only_check) return;
  // A master and its workers compare what they loaded by the whole file's content.
  const uint64_t origin = reader.ContentDigest();

  TreeFileMarks marks{head.tree_flag, std::move(info_lines)};
  if (header.has_rake) {
    auto value = [](float x) { return std::isnan(x) ? 0.0 : static_cast<double>(x); };
    marks.rake_rate = value(header.rake_rate);
    marks.rake_cap = value(header.rake_cap);
  }
  build.Install(level, std::move(marks));
  engine::game_tree->origin_digest = origin;
  situation.Commit();
  engine::GameTree& tree = *engine::game_tree;
  tree.storage_iteration.store(tree.iterations, std::memory_order_relaxed);
  UpdateAccuracy();
  // A file keeps no averaging delay: every process that loads it takes the same one,
  // as go takes it for a new tree, whatever solve ran here before.
  tree.averaging_delay = engine::ChooseAveragingDelay(tree);
}

// --- show_metadata ---

constexpr size_t kMetadataTail = 8192;
constexpr std::string_view kTypeLine = "#Type#";
constexpr std::string_view kStackLine = "#EffectiveStacks#";

void AppendRange(std::string& text, const cards::PlayerRange& range) {
  char number[64];
  for (int h = 0; h < cards::kComboCount; ++h) {
    std::snprintf(number, sizeof number, h == 0 ? "%g" : " %g", range[cards::hand_order_to_combo[h]]);
    text += number;
  }
}

// Fields 1 to 10 of the dump file: the hand settings are those the tree's card
// tables were built with, beside them, and the lines those it was built from.
void WriteDump(storage::BinaryWriter& writer) {
  const cards::BoardTables* tables = engine::game_tree ? engine::game_tree->board_tables.get() : nullptr;
  const cards::HandRules rules = tables ? tables->rules : cards::CurrentHandRules();
  writer.WriteBytes(storage::kDumpFileMagic, sizeof storage::kDumpFileMagic);
  writer.WriteValue<int32_t>(storage::kDumpFileVersion);
  writer.WriteValue(static_cast<uint8_t>(rules.low_rank));
  writer.WriteValue(static_cast<uint8_t>(rules.must_use_hole_cards));
  writer.WriteBytes(rules.hand_type_order.data(), rules.hand_type_order.size());
  writer.WriteValue<uint64_t>(tree_record.spot.board.flop);
  writer.WriteValue<uint64_t>(tree_record.spot.board.turn);
  writer.WriteValue<uint64_t>(tree_record.spot.board.river);
  for (double value : tree_record.spot.pot_values) writer.WriteValue(value);
  for (const cards::PlayerRange& range : tree_record.spot.ranges) writer.WriteBytes(range.data(), sizeof(double) * range.size());
  storage::WriteLineNode(BuiltTreeLines(), writer);
  storage::WriteBoardTables(tables, writer);
}


// A file holds river strategy sums when the tree it was written from kept them, and
// nothing in it says which. It is read as one that holds them (read past when the new
// tree keeps none). A reading that fails on the file's bytes at or after the first
// river sums, where the two kinds of file part, is followed by one as a file that
// holds none (the new tree's river sums then start empty). The first reading's error
// stands when neither fits; any other failure is told after one reading.
template <class Open>
void LoadEitherWay(Open open) {
  Reading with_sums;
  std::exception_ptr first;
  try {
    LoadFrom(*open(), with_sums);
    return;
  } catch (const storage::IOException& error) {
    with_sums.fault = error.fault;
    if (!with_sums.FailedAtTheRiverSums()) throw;
    first = std::current_exception();
  } catch (const std::runtime_error&) {
    if (!with_sums.FailedAtTheRiverSums()) throw;
    first = std::current_exception();
  }
  // A file that ran out where the sums would go on may be a file with sums cut short
  // there, whose bytes can read as a whole file without them. River strategies on
  // take the sums of every file that holds them: such a file is refused, naming
  // the setting that takes it without them.
  Reading without_sums;
  without_sums.river_sums.in_file = false;
  without_sums.only_check =
      engine::river_strategy_enabled.load() && with_sums.fault == storage::DataFault::kEndsEarly;
  try {
    LoadFrom(*open(), without_sums);
  } catch (const storage::IOException&) {
    std::rethrow_exception(first);
  } catch (const std::runtime_error&) {
    std::rethrow_exception(first);
  }
  if (without_sums.only_check) ThrowCommandError(kNoRiverSumsOrTruncated);
}

}  // namespace

void SpliceDealMarkers(std::unique_ptr<LineNode>& root) { Splice(root, nullptr); }

void LoadTreeFile(const std::string& path) {
  try {
    // Both readings read the file opened here, whatever its name leads to meanwhile.
    const storage::RegularFile file = storage::OpenRegularFile(path);
    LoadEitherWay([&] { return storage::ReadFromStart(file.fd); });
  } catch (const storage::IOException& error) {
    ThrowCommandError(error.message);
  }
}

void LoadReceivedTreeFile(const storage::ReceivedFile& received) {
  if (!received.failure.empty()) ThrowCommandError("the received file was not stored: " + received.failure);
  try {
    if (!received.file) throw storage::FileError(storage::kOpenFailed, ENOENT);
    LoadEitherWay([&] { return received.file->OpenReader(); });
  } catch (const storage::IOException& error) {
    ThrowCommandError(error.message);
  }
}

std::string MetadataReport(const std::string& path) {
  try {
    std::unique_ptr<storage::FileReader> reader = storage::OpenFileReader(path);
    if (!storage::ReadMagic(*reader, storage::kTreeFileMagic)) ThrowCommandError("invalid file (not Skarvel?)");
    reader->version = reader->ReadValue<int32_t>();
    if (reader->version > storage::kNewestTreeFileVersion) ThrowCommandError(kUnsupportedVersion);
    if (reader->version != storage::kNewestTreeFileVersion)
      ThrowCommandError("no metadata included, data format too old");
    const TreeFileHead head = storage::ReadTreeFileHead(*reader);

    const std::vector<uint8_t> tail = reader->ReadLastBytes(kMetadataTail);
    // The section starts 8 bytes before its first line (its count and the line's
    // length): take the first "#Type#" with room for them inside the bytes read.
    const std::string_view bytes(reinterpret_cast<const char*>(tail.data()), tail.size());
    const size_t found = bytes.find(kTypeLine, 8);
    if (found == std::string_view::npos) ThrowCommandError("no metadata found");
    const std::vector<uint8_t> section(tail.begin() + static_cast<std::ptrdiff_t>(found - 8), tail.end());
    storage::MemoryReader section_reader(section);
    const std::vector<std::string> lines = ReadInfoLineSection(section_reader);

    int32_t stack = 0;
    std::string collected = " ";
    for (const std::string& line : lines) {
      collected += "\n" + line;
      if (line.rfind(kStackLine, 0) == 0) stack = ParseLeadingInt32(line.substr(kStackLine.size()));
    }

    std::string report = "r\nROOT\n" + cards::CardsToString(head.board.flop);
    if (head.board.turn != 0) report += " " + cards::CardsToString(head.board.turn);
    if (head.board.river != 0) report += " " + cards::CardsToString(head.board.river);
    char line[128];
    std::snprintf(line, sizeof line, " \n%g %g %g \n1 children\nflags: INCOMPLETE_TREE ISOMORPHISM_ON \n\n%d\n",
                  head.pot_values[0], head.pot_values[1], head.pot_values[2], stack);
    report += line;
    AppendRange(report, head.ranges[1]);
    report += " \n";
    AppendRange(report, head.ranges[0]);
    report += collected + "\n";
    return report;
  } catch (const storage::IOException& error) {
    ThrowCommandError(error.message);
  }
}

void WriteDumpFile(const std::string& path) {
  try {
    // A file the program may replace is written apart and renamed over the old one
    // when complete, so a dump that fails part-way keeps what it held. A file written
    // in place gets its space first, so a full file system leaves it as it was.
    storage::CountingWriter size;
    WriteDump(size);
    storage::SafeFileWriter file(path);
    file.Reserve(size.bytes_written);
    WriteDump(file);
    file.Commit();
  } catch (const storage::IOException& error) {
    ThrowCommandError(error.message);
  }
}

}  // namespace skarvel::frontend
