// show_metadata on synthetic version-11 files, and dump_tree's files read back by a parser
// of the tests' own.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "cards/board_tables.h"
#include "engine/game_tree.h"
#include "engine/settings.h"
#include "unit/frontend/tree_file_fixture.h"

namespace skarvel::frontend {
namespace {

using skarvel::testing::ByteSink;

// A version-11 tree file as far as show_metadata reads it: the head, filler, then the
// information lines.
std::vector<uint8_t> MetadataFile(int32_t version, const std::vector<std::string>& lines, size_t filler = 100,
                                  int32_t count = -1) {
  // Fields are written in file order without padding. A count of -1 means the true number of
  // lines; any other value is written as given, so a test can make the file promise more lines
  // than it holds.
  ByteSink out;
  out.PutBytes("QK7:", 4);
  out.Put<int32_t>(version);
  for (int k = 0; k < 12; ++k) out.Put<uint8_t>(0xEE);  // tree flag, settings: skipped
  // Cards are stored as a bit mask, so the typed order is lost: Td9d6h comes back in the report as
  // 9d Td 6h. The zero mask below stands for no river card.
  out.Put<uint64_t>(cards::ParseCards("Td9d6h"));
  out.Put<uint64_t>(cards::ParseCards("Qc"));
  out.Put<uint64_t>(0);
  for (double pot : {10.0, 20.0, 150.5}) out.Put(pot);
  // Every seventh combo gets a weight, 0.5 for player 0 and 1 for player 1, so swapped players or
  // a wrong combo order show up in the report.
  for (int p = 0; p < 2; ++p)
    for (int c = 0; c < cards::kComboCount; ++c) out.Put<double>(c % 7 == 0 ? 0.5 * (p + 1) : 0.0);
  for (size_t k = 0; k < filler; ++k) out.Put<uint8_t>(static_cast<uint8_t>(k));
  out.Put<int32_t>(count >= 0 ? count : static_cast<int32_t>(lines.size()));
  for (const std::string& line : lines) {
    out.Put<int32_t>(static_cast<int32_t>(line.size()));
    out.PutBytes(line.data(), line.size());
  }
  return out.bytes;
}

// Works on its own copy, so the caller's bytes keep their length.
std::vector<uint8_t> Cut(std::vector<uint8_t> bytes, size_t size) {
  bytes.resize(size);
  return bytes;
}

// The report of the file above, as the format lays it out.
std::string ExpectedReport(const std::vector<std::string>& lines, int stack) {
  std::string report = "r\nROOT\n9d Td 6h Qc \n10 20 150.5 \n1 children\nflags: INCOMPLETE_TREE ISOMORPHISM_ON \n\n" +
                       std::to_string(stack) + "\n";
  // Player 1's range is printed first although the file stores player 0's first.
  for (int p : {1, 0}) {
    for (int h = 0; h < cards::kComboCount; ++h) {
      // The file is in combo order but the report is in hand order, so each printed place is
      // mapped back to its combo before the weight is worked out.
      const int c = cards::hand_order_to_combo[h];
      report += (h ? " " : "") + std::string(c % 7 == 0 ? (p ? "1" : "0.5") : "0");
    }
    if (p == 1) report += " \n";
  }
  report += " ";
  for (const std::string& line : lines) report += "\n" + line;
  return report + "\n";
}

using ShowMetadataTest = TreeFileTest;

TEST_F(ShowMetadataTest, PrintsTheHeadAndInformationLinesIpRangeFirst) {
  PreviousState();
  const std::string before = Fingerprint();
  // The stack line checks that blanks before the number and words after it are ignored, giving
  // -35. The last line would come out garbled if it were ever used as a format string.
  const std::vector<std::string> lines = {"#Type#flop", "#EffectiveStacks#  -35 chips", "%d and %s stay text"};
  const std::string path = Save(MetadataFile(11, lines));
  EXPECT_TRUE(SameText(Run({"show_metadata", path}), ExpectedReport(lines, -35) + "show_metadata ok!\n"));
  // "#Type#" inside the filler's first bytes of the tail: the section is the first whose
  // count and first length lie within the bytes read.
  std::vector<uint8_t> bytes = MetadataFile(11, lines, 9000);
  // With 9000 bytes of filler the last 8192 bytes begin inside it. The false marker sits 2 bytes
  // into them, but its count and first length need the 8 bytes before it, so they would start 6
  // bytes too early and the marker must be passed over.
  const size_t tail = bytes.size() - 8192;
  std::memcpy(bytes.data() + tail + 2, "#Type#", 6);
  EXPECT_TRUE(SameText(Run({"show_metadata", Save(bytes)}), ExpectedReport(lines, -35) + "show_metadata ok!\n"));
  // Without an #EffectiveStacks# line the reported stack is 0.
  EXPECT_EQ(Run({"show_metadata", Save(MetadataFile(11, {"#Type#x"}))}), ExpectedReport({"#Type#x"}, 0) + "show_metadata ok!\n");
  EXPECT_TRUE(SameText(Fingerprint(), before)) << "show_metadata only reads";
}

// After every refusal the fingerprint must equal the one taken at the start, so a failed read
// cannot leave part of the file's situation behind.
TEST_F(ShowMetadataTest, RefusalsChangeNothing) {
  PreviousState();
  const std::string before = Fingerprint();
  struct Case {
    std::vector<uint8_t> bytes;
    std::string error;
  };
  std::vector<uint8_t> dump = MetadataFile(11, {"#Type#x"});
  // Only the four leading bytes change, to those of a dump file, so the refusal can come from
  // nothing else.
  std::memcpy(dump.data(), "SKV:", 4);
  // The case with a count of 3 holds a single line, so reading the second runs off the end. The
  // cut at 300 bytes falls inside the ranges, which start at byte 68 (4 + 4 + 12 + 24 + 24).
  const std::vector<Case> cases = {
      {dump, "invalid file (not Skarvel?)"},
      {MetadataFile(12, {"#Type#x"}), "unsupported data format, update to latest version"},
      {MetadataFile(10, {"#Type#x"}), "no metadata included, data format too old"},
      {MetadataFile(-3, {"#Type#x"}), "no metadata included, data format too old"},
      {MetadataFile(11, {"#Typo#x"}), "no metadata found"},
      {MetadataFile(11, {"#Type#x"}, 100, 3), "corrupt data (data ends early)"},
      {Cut(MetadataFile(11, {}), 300), "file is truncated"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Run({"show_metadata", Save(c.bytes)}), "ERROR: show_metadata " + c.error + "\n");
    EXPECT_TRUE(SameText(Fingerprint(), before)) << c.error;
  }
  // A stack that is no number, or one too large for an int32, is reported without the command's
  // name, unlike the refusals above.
  EXPECT_EQ(Run({"show_metadata", Save(MetadataFile(11, {"#Type#x", "#EffectiveStacks#abc"}))}), "ERROR: Invalid value\n");
  EXPECT_EQ(Run({"show_metadata", Save(MetadataFile(11, {"#Type#x", "#EffectiveStacks#99999999999"}))}),
            "ERROR: Invalid value\n");
  EXPECT_TRUE(SameText(Fingerprint(), before));
}

// --- dump files ---

class DumpReader {
 public:
  // Reads the whole file at once; a file that cannot be opened leaves no bytes, and the first Get
  // then reports it.
  explicit DumpReader(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    bytes_.assign(std::istreambuf_iterator<char>(file), {});
  }
  // Copies the next value byte by byte, as fields are packed and may be unaligned. Past the end it
  // records a failure and returns zero, but still advances, so AtEnd stays false afterwards.
  template <class T>
  T Get() {
    T value{};
    EXPECT_LE(at_ + sizeof(T), bytes_.size());
    if (at_ + sizeof(T) <= bytes_.size()) std::memcpy(&value, bytes_.data() + at_, sizeof(T));
    at_ += sizeof(T);
    return value;
  }
  std::string Text(size_t n) {
    std::string text(bytes_.begin() + at_, bytes_.begin() + at_ + n);
    at_ += n;
    return text;
  }
  bool AtEnd() const { return at_ == bytes_.size(); }

 private:
  std::vector<char> bytes_;
  size_t at_ = 0;
};

// A line and its children by amount (clang refuses a std::pair of a type that is
// not complete yet, as a pair of DumpLine inside DumpLine would be).
struct DumpChild;
struct DumpLine {
  int32_t player, street, raises, index;
  double amount, committed[2];
  std::vector<DumpChild> children;
};
struct DumpChild {
  double key;
  DumpLine line;
};

// Reads one line and, by recursion, everything below it: the fixed fields, the number of children,
// then each child's amount followed by the child itself.
DumpLine ReadLine(DumpReader& in) {
  // The order of the reads is the order of the file: a braced list is evaluated from left to
  // right, which the arguments of an ordinary function call are not.
  DumpLine line{in.Get<int32_t>(), in.Get<int32_t>(), in.Get<int32_t>(), in.Get<int32_t>(), in.Get<double>(),
                {in.Get<double>(), in.Get<double>()}, {}};
  const int32_t count = in.Get<int32_t>();
  for (int32_t k = 0; k < count; ++k) {
    const double key = in.Get<double>();
    line.children.push_back({key, ReadLine(in)});
  }
  return line;
}

// Walks the dump and the live tree together. Sizes are compared first, so a child missing from the
// dump is noticed as well as one too many; keys are looked up exactly, as both sides hold the same
// doubles.
void ExpectSameLines(const DumpLine& dumped, const LineNode& node) {
  EXPECT_EQ(dumped.player, node.player);
  EXPECT_EQ(dumped.street, node.street_offset);
  EXPECT_EQ(dumped.raises, node.bet_count);
  EXPECT_EQ(dumped.index, node.node_index);
  EXPECT_EQ(dumped.amount, node.amount);
  EXPECT_EQ(dumped.committed[0], node.committed[0]);
  EXPECT_EQ(dumped.committed[1], node.committed[1]);
  ASSERT_EQ(dumped.children.size(), node.children.size());
  for (const auto& [key, child] : dumped.children) {
    ASSERT_TRUE(node.children.count(key)) << key;
    ExpectSameLines(child, *node.children.at(key));
  }
}

// A hand count followed by one position for each combo, the layout shared by the flop, turn and
// river tables.
struct DumpedList {
  uint16_t count;
  std::vector<int16_t> positions;
};

DumpedList ReadList(DumpReader& in) {
  DumpedList list{in.Get<uint16_t>(), {}};
  for (int c = 0; c < cards::kComboCount; ++c) list.positions.push_back(in.Get<int16_t>());
  return list;
}

void ExpectList(const DumpedList& dumped, size_t hands, const cards::ComboPositions& positions) {
  EXPECT_EQ(dumped.count, hands);
  EXPECT_EQ(dumped.positions, positions);
}

// Counts the children by their "child " entries in the command's output, which gives a figure
// obtained independently of the dump.
int CountChildren(const std::string& path) {
  DispatchCommand({"show_children", path});
  const std::string output = TakeOutput();
  int children = 0;
  for (size_t at = output.find("child "); at != std::string::npos; at = output.find("child ", at + 1)) ++children;
  return children;
}

using DumpTreeTest = TreeFileTest;

TEST_F(DumpTreeTest, DumpFileHoldsTheBuiltTreeAndItsBoardTables) {
  FlopSituation();
  // Sets the pot of 80 that the dump is expected to hold, with nothing put in by either player.
  Run({"set_pot", "0", "0", "80"});
  BuildWithVersion(11, kCompressionNone);
  Run({"set_pot", "0", "0", "999"});  // after the build: the dump keeps the built tree's pot
  // Saving no bytes serves to get a path; dump_tree then overwrites that empty file.
  const std::string path = Save({});
  ASSERT_EQ(Run({"dump_tree", path, "ignored", "words"}), "dump_tree ok!\n");

  DumpReader in(path);
  EXPECT_EQ(in.Text(4), "SKV:");
  EXPECT_EQ(in.Get<int32_t>(), 1);
  EXPECT_EQ(in.Get<uint8_t>(), 0);
  EXPECT_EQ(in.Get<uint8_t>(), 0);
  for (int k = 0; k < 9; ++k) EXPECT_EQ(in.Get<uint8_t>(), k);
  EXPECT_EQ(in.Get<uint64_t>(), tree_record.spot.board.flop);
  EXPECT_EQ(in.Get<uint64_t>(), 0u);
  EXPECT_EQ(in.Get<uint64_t>(), 0u);
  EXPECT_EQ(in.Get<double>(), 0);
  EXPECT_EQ(in.Get<double>(), 0);
  EXPECT_EQ(in.Get<double>(), 80);
  // ASSERT stops at the first wrong weight, since one misplaced byte would otherwise fail for
  // every combo that follows.
  for (int p = 0; p < 2; ++p)
    for (int c = 0; c < cards::kComboCount; ++c) ASSERT_EQ(in.Get<double>(), tree_record.spot.ranges[p][c]);
  ExpectSameLines(ReadLine(in), SchematicTree());

  // From here the file nests like the board tables: the flop's list, the number of turns and an
  // index for each card, then for each turn its own list, river count, card indexes and river
  // lists.
  const cards::BoardTables& tables = *engine::game_tree->board_tables;
  ExpectList(ReadList(in), tables.hands.size(), tables.hand_index);
  const uint8_t turns = in.Get<uint8_t>();
  ASSERT_EQ(turns, tables.turns.size());
  EXPECT_EQ(turns, CountChildren("r:0:c:c")) << "one record per turn card without isomorphism";
  // The index is stored in a single byte, so the expected value is narrowed the same way; a -1,
  // for instance, would compare as 255.
  for (int card = 0; card < cards::kCardCount; ++card)
    EXPECT_EQ(in.Get<uint8_t>(), static_cast<uint8_t>(tables.turn_index[card]));
  for (const cards::TurnTables& turn : tables.turns) {
    ExpectList(ReadList(in), turn.hands.size(), turn.hand_index);
    const uint8_t rivers = in.Get<uint8_t>();
    ASSERT_EQ(rivers, turn.rivers.size());
    for (int card = 0; card < cards::kCardCount; ++card)
      EXPECT_EQ(in.Get<uint8_t>(), static_cast<uint8_t>(turn.river_index[card]));
    for (const cards::RiverTables& river : turn.rivers) ExpectList(ReadList(in), river.hands.size(), river.hand_index);
  }
  // Bytes left over would mean that the dump wrote something this reader does not know of.
  EXPECT_TRUE(in.AtEnd());
  // Takes one turn card as a sample and counts its rivers through the command, following check,
  // check, that card, check, check.
  const std::string turn_card = cards::CardsToString(cards::CardBit(tables.turns[5].card));
  EXPECT_EQ(tables.turns[5].rivers.size(), CountChildren("r:0:c:c:" + turn_card + ":c:c"));

  // A dump is for other programs to read: its leading bytes differ from a tree file's, so both
  // readers of tree files turn it away.
  EXPECT_EQ(Run({"load_tree", path}), "ERROR: load_tree invalid file\n");
  EXPECT_EQ(Run({"show_metadata", path}), "ERROR: show_metadata invalid file (not Skarvel?)\n");
}

TEST_F(DumpTreeTest, Refusals) {
  const std::string path = files_.File("refused");
  // The missing path is reported ahead of the missing tree, though neither is there yet.
  EXPECT_EQ(Run({"dump_tree"}), "ERROR: dump_tree incorrect or missing argument\n");
  EXPECT_EQ(Run({"dump_tree", path}), "ERROR: dump_tree missing/incorrect tree\n");
  RiverSituation();
  // The flag is a global that the build reads, so this tree is built without river strategies.
  engine::river_strategy_enabled = false;
  BuildWithVersion(11, kCompressionNone);
  // The tree's river strategies count, not the setting since.
  engine::river_strategy_enabled = true;
  EXPECT_EQ(Run({"dump_tree", path}), "ERROR: dump_tree dump_strategy not supported when no river strategy\n");
  EXPECT_FALSE(std::ifstream(path).good()) << "refused before the file is created";
  // The opposite case: built with river strategies and dumped with the setting off, the tree is
  // accepted.
  BuildWithVersion(11, kCompressionNone);
  engine::river_strategy_enabled = false;
  EXPECT_EQ(Run({"dump_tree", path}), "dump_tree ok!\n");
  // Puts the global back on for the tests that run later in this process.
  engine::river_strategy_enabled = true;
}

}  // namespace
}  // namespace skarvel::frontend
