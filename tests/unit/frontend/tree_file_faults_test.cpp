// Every byte of a tree file is untrusted: each damaged field, a file cut at any offset and
// flipped bytes give an "ERROR: load_tree" line, and the previous tree, lines, settings,
// board, pot, ranges, rake and information lines stay as they were.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "engine/node_board.h"
#include "engine/settings.h"
#include "engine/traverse/river_storage_walk.h"
#include "eval/float_buffer.h"
#include "frontend/node_path.h"
#include "frontend/server_mode.h"
#include "frontend/text_utils.h"
#include "net/tcp/command_server.h"
#include "storage/compressed_river_storage.h"
#include "storage/river_storage.h"
#include "storage/storage_unit.h"
#include "storage/turn_storage.h"
#include "unit/frontend/tree_file_fixture.h"
#include "unit/net/net_test_support.h"

namespace skarvel::frontend {
namespace {

struct Fixture {
  std::vector<uint8_t> bytes;
  TreeFileOffsets offsets;
};

// A river root of FlopSituation's tree, on a turn card: what a query there opens.
constexpr const char* kRiverRootPath = "r:0:c:c:Qs:c:c:2h";

class TreeFileFaultsTest : public TreeFileTest {
 protected:
  // A river tree solved a little, with split values from a best-response pass.
  Fixture RiverFile(const TreeFileOptions& options) {
    RiverSituation();
    BuildWithVersion(options.version, kCompressionNone);
    Solve(4);
    Run({"calc_results"});
    Run({"add_info_line", "#Type#river"});
    Fixture fixture;
    fixture.bytes = skarvel::testing::WriteTreeFile(options, &fixture.offsets);
    return fixture;
  }

  // A small turn tree solved a little, with split values from a best-response pass.
  static void SolvedTurnTree(int32_t version) {
    Run(RangeWords("OOP", {"AA", "KK", "76s"}));
    Run(RangeWords("IP", {"JJ", "AKs", "33"}));
    Run({"set_board", "Td", "9d", "6h", "Qc"});
    AddLines({"0 0 0 0", "0 0 30 30"});
    BuildWithVersion(version, kCompressionNone);
    Solve(4);
    Run({"calc_results"});
  }

  Fixture TurnFile(const TreeFileOptions& options) {
    SolvedTurnTree(options.version);
    Fixture fixture;
    fixture.bytes = skarvel::testing::WriteTreeFile(options, &fixture.offsets);
    return fixture;
  }

  // A turn tree that forgot its rivers: saved strategies in a coded section.
  Fixture ForgottenTurnFile(const TreeFileOptions& options) {
    TurnSituation();
    BuildWithVersion(options.version, kCompressionNone);
    Solve(6);
    EXPECT_EQ(Run({"forget", "rivers"}), "forget ok!\n");
    Fixture fixture;
    fixture.bytes = skarvel::testing::WriteTreeFile(options, &fixture.offsets);
    return fixture;
  }

  // The river root of FlopSituation's tree that kRiverRootPath names, and its turn index.
  static std::pair<engine::GameNode*, int32_t> RiverRoot() {
    engine::GameTree& tree = *engine::game_tree;
    const NodeRef ref = ParseNodePath(kRiverRootPath);
    engine::GameNode& root = tree.nodes[GameNodeIndex(*ref.node)];
    EXPECT_EQ(root.street, 3);
    EXPECT_LT(root.parent_node->street, 3);
    return {&root, engine::LookupBoardIndices(tree, ref.turn_card, -1).turn};
  }

  // The lock a query on the river root takes: its turn index's at the turn root above.
  static std::mutex& RiverRootLock() {
    auto [node, turn] = RiverRoot();
    while (node->parent_node != nullptr && node->parent_node->street >= 2) node = node->parent_node;
    return node->turn_mutexes[turn];
  }

  // Sets a 32-bit river strategy sum (a tree of data version 9 at a coded level) in the
  // coded streams of the tree in memory: at the river root, on its first board, the first
  // action's sum of the hand whose second action has the largest sum (a negative sum there
  // gives a negative share).
  static void PlantRiverSum(float value) {
    engine::GameTree& tree = *engine::game_tree;
    const auto [root, turn] = RiverRoot();
    engine::OpenRiverStorages(tree, *root, turn, true, true);
    auto* sums = dynamic_cast<storage::CompressedRiverStorage*>(root->average_storage.get());
    const int32_t* row = sums ? sums->OpenIntRow(turn, 0, 0) : nullptr;
    EXPECT_NE(row, nullptr) << "32-bit sums";
    if (row) {
      const int32_t n = sums->HandCount(turn, 0);
      const int32_t* second = sums->OpenIntRow(turn, 0, 1);
      eval::FloatBuffer values(n);
      values.EnsureAllocated(true);
      for (int32_t h = 0; h < n; ++h) values.data[h] = static_cast<float>(row[h]);
      values.data[std::max_element(second, second + n) - second] = value;
      EXPECT_TRUE(sums->SetActionValues(turn, 0, 0, values));
    }
    engine::CloseAllRiverStorages(tree, *root, turn, true);
  }

  // Loads bytes from `path`; the load must fail with an error line of load_tree and change
  // nothing. Returns the error line.
  std::string ExpectRefused(const std::string& path, const std::vector<uint8_t>& bytes, size_t size,
                            const std::string& before) {
    Overwrite(path, bytes.data(), size);
    const std::string output = Run({"load_tree", path});
    EXPECT_EQ(output.rfind("ERROR: load_tree ", 0), 0u) << output;
    EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 1) << output;
    EXPECT_TRUE(SameText(Fingerprint(), before));
    return output;
  }
};

using Mutation = std::function<void(std::vector<uint8_t>&, const TreeFileOffsets&)>;

struct FieldCase {
  const char* name;
  Mutation mutate;
  const char* error;  // the reason after "ERROR: load_tree "
};

template <class T>
Mutation Set(size_t TreeFileOffsets::*field, size_t delta, T value) {
  return [=](std::vector<uint8_t>& bytes, const TreeFileOffsets& offsets) {
    std::memcpy(bytes.data() + offsets.*field + delta, &value, sizeof value);
  };
}

Mutation Both(Mutation first, Mutation second) {
  return [=](std::vector<uint8_t>& bytes, const TreeFileOffsets& offsets) {
    first(bytes, offsets);
    second(bytes, offsets);
  };
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr uint64_t kTd = uint64_t{1} << 21, k9d = uint64_t{1} << 20, k6h = uint64_t{1} << 30;

TEST_F(TreeFileFaultsTest, EachDamagedFieldIsRefusedAndChangesNothing) {
  const Fixture river = RiverFile({});
  const Fixture turn = TurnFile({});
  const Fixture slow = TurnFile({.version = 5});
  const Fixture coded16 =
      ForgottenTurnFile({.fast_layout = false, .codec_id = 2, .codec_id_strategies = storage::kFastCodecId});
  const size_t root_fields = 4 * 4 + 3 * 8;  // a line record's fields before its child count
  const std::vector<FieldCase> cases = {
      {"dump file magic", [](auto& b, auto&) { std::memcpy(b.data(), "SKV:", 4); }, "invalid file"},
      {"version 12", [](auto& b, auto&) { b[4] = 12; }, "unsupported data format, update to latest version"},
      {"low card", Set<uint8_t>(&TreeFileOffsets::low_rank, 0, 5), "invalid low card"},
      {"hole-card rule", Set<uint8_t>(&TreeFileOffsets::rule, 0, 3), "invalid hole-card rule"},
      {"order repeats", Set<uint8_t>(&TreeFileOffsets::order, 1, 0), "invalid hand type order"},
      {"order past 8", Set<uint8_t>(&TreeFileOffsets::order, 8, 9), "invalid hand type order"},
      {"card 52", Set<uint64_t>(&TreeFileOffsets::flop, 0, kTd | k9d | k6h | (uint64_t{1} << 52)), "invalid board"},
      {"card 63", Set<uint64_t>(&TreeFileOffsets::turn, 0, uint64_t{1} << 63), "invalid board"},
      {"two flop cards", Set<uint64_t>(&TreeFileOffsets::flop, 0, kTd | k9d), "invalid board"},
      {"four flop cards", Set<uint64_t>(&TreeFileOffsets::flop, 0, kTd | k9d | k6h | 1), "invalid board"},
      {"two turn cards", Set<uint64_t>(&TreeFileOffsets::turn, 0, 3), "invalid board"},
      {"river without turn", Both(Set<uint64_t>(&TreeFileOffsets::turn, 0, 0), Set<uint64_t>(&TreeFileOffsets::river, 0, 1 << 10)),
       "invalid board"},
      {"turn on the flop", Set<uint64_t>(&TreeFileOffsets::turn, 0, kTd), "invalid board"},
      {"board below the low card", Both(Set<uint8_t>(&TreeFileOffsets::low_rank, 0, 1), Set<uint64_t>(&TreeFileOffsets::turn, 0, 1)),
       "invalid card"},
      {"pot NaN", Set<double>(&TreeFileOffsets::pot, 16, kNaN), "invalid pot"},
      {"pot not whole", Set<double>(&TreeFileOffsets::pot, 16, 100.5), "invalid pot"},
      {"pot past int32", Set<double>(&TreeFileOffsets::pot, 0, 1e12), "invalid pot"},
      {"negative weight", Set<double>(&TreeFileOffsets::ranges, 8, -1.0), "invalid weight"},
      {"infinite weight", Set<double>(&TreeFileOffsets::ranges, 10608 + 16, HUGE_VAL), "invalid weight"},
      {"root on a later street", Set<int32_t>(&TreeFileOffsets::lines, 4, 1), "invalid line"},
      {"root player 2", Set<int32_t>(&TreeFileOffsets::lines, 0, 2), "invalid line"},
      {"too many children", Set<int32_t>(&TreeFileOffsets::lines, root_fields, 5000),
       "corrupt data (too many line children)"},
      {"forgotten flop", Set<int32_t>(&TreeFileOffsets::forgotten_street, 0, 1), "invalid forgotten street"},
      {"forgotten street 9", Set<int32_t>(&TreeFileOffsets::forgotten_street, 0, 9), "invalid forgotten street"},
      {"rake rate 2", Set<float>(&TreeFileOffsets::rake, 0, 2.0f), "invalid rake"},
      {"negative rake cap", Set<float>(&TreeFileOffsets::rake, 4, -1.0f), "invalid rake"},
      {"compression level 6", Set<int32_t>(&TreeFileOffsets::level, 0, 6), "invalid compression level"},
      {"compression level -1", Set<int32_t>(&TreeFileOffsets::level, 0, -1), "invalid compression level"},
      {"negative iterations", Set<int32_t>(&TreeFileOffsets::iterations, 0, -1), "corrupt data (iteration count -1)"},
      {"split array count", Set<int32_t>(&TreeFileOffsets::first_split_count, 0, 5),
       "corrupt data (split array of 5 values, board of "},
      {"huge split array count", Set<int32_t>(&TreeFileOffsets::first_split_count, 0, INT32_MAX),
       "corrupt data (split array of 2147483647 values, board of "},
      {"value array size", Set<int32_t>(&TreeFileOffsets::sizes, 0, 7), "corrupt data (split array of 7 values"},
      {"fast block length 0", Set<int16_t>(&TreeFileOffsets::values, 1, 0), "corrupt data (saved fast block length 0)"},
      {"fast block length 9000", Set<int16_t>(&TreeFileOffsets::values, 1, 9000),
       "corrupt data (saved fast block length 9000)"},
      {"fast block length -1", Set<int16_t>(&TreeFileOffsets::values, 1, -1), "corrupt data (saved fast block length -1)"},
  };
  PreviousState();
  const std::string before = Fingerprint();
  const std::string path = Save({});
  for (const FieldCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes = turn.bytes;
    c.mutate(bytes, turn.offsets);
    const std::string error = ExpectRefused(path, bytes, bytes.size(), before);
    EXPECT_EQ(error.rfind(std::string("ERROR: load_tree ") + c.error, 0), 0u) << error;
  }
  // A river tree forgets nothing: it has no split subgames below its root.
  for (int32_t street : {2, 3}) {
    std::vector<uint8_t> bytes = river.bytes;
    Patch<int32_t>(bytes, river.offsets.forgotten_street, street);
    EXPECT_EQ(ExpectRefused(path, bytes, bytes.size(), before), "ERROR: load_tree invalid forgotten street\n");
  }

  // A fast block whose code ends before its length: one byte too many.
  {
    std::vector<uint8_t> bytes = turn.bytes;
    const size_t at = turn.offsets.values + 1;
    int16_t length;
    std::memcpy(&length, bytes.data() + at, 2);
    ASSERT_GT(length, 0);
    Patch<int16_t>(bytes, at, static_cast<int16_t>(length + 1));
    bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at + 2 + length), 0);
    EXPECT_EQ(ExpectRefused(path, bytes, bytes.size(), before), "ERROR: load_tree corrupt data (saved fast block code)\n");
  }
  // The slow layout: a channel longer than the rest of the file (the data ends inside
  // it, as in a file cut short), an unknown codec.
  {
    std::vector<uint8_t> bytes = slow.bytes;
    Patch<uint64_t>(bytes, slow.offsets.values, uint64_t{1} << 40);
    EXPECT_EQ(ExpectRefused(path, bytes, bytes.size(), before), "ERROR: load_tree file is truncated\n");
    bytes = slow.bytes;
    Patch<uint8_t>(bytes, slow.offsets.values + 8, 7);
    EXPECT_EQ(ExpectRefused(path, bytes, bytes.size(), before), "ERROR: load_tree corrupt data (saved section codec)\n");
  }
  // Saved strategies coded with a codec that has no 16-bit blocks.
  EXPECT_EQ(ExpectRefused(path, coded16.bytes, coded16.bytes.size(), before),
            "ERROR: load_tree corrupt data (saved block width not decodable by its codec)\n");

  // A NaN rake is no rake, as the rake settings read it.
  std::vector<uint8_t> bytes = turn.bytes;
  Patch<float>(bytes, turn.offsets.rake, std::numeric_limits<float>::quiet_NaN());
  Overwrite(path, bytes.data(), bytes.size());
  EXPECT_EQ(Run({"load_tree", path}), "load_tree ok!\n");
  EXPECT_FALSE(engine::RakeOn());
  EXPECT_EQ(engine::RakeRate(), 0.0f);
}

// The float storages (flop and turn units, river rows at compression "none") hold regrets,
// which the update floors at zero, and strategy sums, which add non-negative amounts: a
// file whose value is NaN, infinite or negative is refused and changes nothing. Values at
// the ends of the range those hold load as they stand.
TEST_F(TreeFileFaultsTest, NegativeOrNonFiniteStoredValuesAreRefused) {
  struct Kind {
    const char* name;
    std::function<void()> situation;
    int street;  // of the node the value is planted in
    std::function<bool(storage::StorageInterface*)> is_kind;
  };
  const auto unit = [](storage::StorageInterface* s) { return dynamic_cast<storage::StorageUnit*>(s) != nullptr; };
  const auto turn = [](storage::StorageInterface* s) { return dynamic_cast<storage::TurnStorage*>(s) != nullptr; };
  const auto river = [](storage::StorageInterface* s) { return dynamic_cast<storage::RiverStorage*>(s) != nullptr; };
  const std::vector<Kind> kinds = {
      {"flop unit", [] { FlopSituation(); }, 1, unit},
      {"turn unit", [] { TurnSituation(); }, 2, turn},
      {"river float in a turn tree", [] { TurnSituation(); }, 3, river},
      {"river float in a river tree", [] { RiverSituation(); }, 3, river},
  };
  constexpr float kInf = std::numeric_limits<float>::infinity();
  constexpr float kLeast = std::numeric_limits<float>::denorm_min();
  const std::vector<std::pair<const char*, float>> refused = {{"NaN", std::numeric_limits<float>::quiet_NaN()},
                                                              {"+inf", kInf},
                                                              {"-inf", -kInf},
                                                              {"-0.25", -0.25f},
                                                              {"-least", -kLeast}};
  // -0 is what set_strategy keeps for a weight of "-0".
  const std::vector<std::pair<const char*, float>> kept = {
      {"0", 0.0f}, {"-0", -0.0f}, {"least", kLeast}, {"largest", std::numeric_limits<float>::max()}};

  struct Planted {
    std::string name;
    std::vector<uint8_t> bytes;
  };
  std::vector<Planted> refused_files, kept_files;
  for (const Kind& kind : kinds) {
    kind.situation();
    BuildWithVersion(11, kCompressionNone);
    Solve(4);
    engine::GameNode* node = nullptr;
    for (engine::GameNode& candidate : engine::game_tree->nodes)
      if (!node && candidate.IsDecision() && candidate.street == kind.street) node = &candidate;
    ASSERT_NE(node, nullptr) << kind.name;
    for (const bool sums : {false, true}) {
      storage::StorageInterface* storage = sums ? node->average_storage.get() : node->regret_storage.get();
      ASSERT_TRUE(kind.is_kind(storage)) << kind.name << (sums ? " sums" : " regrets");
      // The last hand of the node's first board, last action; the row's other hands hold zeros.
      const int32_t n = storage->HandCount(0, 0), action = node->ActionCount() - 1;
      eval::FloatBuffer row(n);
      row.EnsureAllocated(true);
      const auto plant = [&](const char* name, float value) {
        row.data[n - 1] = value;
        EXPECT_TRUE(storage->SetActionValues(0, 0, action, row));
        return Planted{std::string(kind.name) + (sums ? " sums " : " regrets ") + name,
                       skarvel::testing::WriteTreeFile({})};
      };
      for (const auto& [name, value] : refused) refused_files.push_back(plant(name, value));
      for (const auto& [name, value] : kept) kept_files.push_back(plant(name, value));
    }
    ReleaseTree();
    ClearLines();
  }

  PreviousState();
  const std::string before = Fingerprint();
  const std::string path = Save({});
  for (const Planted& file : refused_files) {
    SCOPED_TRACE(file.name);
    EXPECT_EQ(ExpectRefused(path, file.bytes, file.bytes.size(), before),
              "ERROR: load_tree corrupt data (negative or non-finite regret or strategy sum)\n");
  }
  // A kept value comes back bit for bit: the loaded tree writes the same file.
  for (const Planted& file : kept_files) {
    SCOPED_TRACE(file.name);
    Overwrite(path, file.bytes.data(), file.bytes.size());
    ASSERT_EQ(Run({"load_tree", path}), "load_tree ok!\n");
    EXPECT_TRUE(skarvel::testing::WriteTreeFile({}) == file.bytes);
  }
}

// Split records bring each player's reach into a subgame, which the solver keeps finite and
// never negative, and the last best-response values, which it keeps finite. From version 4 on
// reach is stored in int16 150ths (a negative one is refused) and values in whole hundredths
// (always finite); older files store floats (versions 2 and 3) or doubles (0 and 1), refused
// for a NaN, infinite or negative reach or a NaN or infinite value, a double past the float
// range included. A reach of 0, -0, the least or the largest float and values of any sign load,
// and the loaded tree writes the same file.
TEST_F(TreeFileFaultsTest, NegativeOrNonFiniteSplitReachAndValuesAreRefused) {
  constexpr float kInf = std::numeric_limits<float>::infinity();
  constexpr float kLeast = std::numeric_limits<float>::denorm_min(), kMax = std::numeric_limits<float>::max();
  const std::string kReach = "ERROR: load_tree corrupt data (negative or non-finite split reach)\n";
  const std::string kValue = "ERROR: load_tree corrupt data (non-finite split value)\n";
  struct Planted {
    std::string name;
    std::vector<uint8_t> bytes;
    std::string error;  // empty: the file loads
    int32_t version;
  };
  std::vector<Planted> files;
  for (const int32_t version : {11, 3, 1}) {
    SolvedTurnTree(version);
    // A record of a river root whose six arrays all hold values.
    engine::SplitCardState* entry = nullptr;
    for (engine::GameNode& node : engine::game_tree->nodes) {
      if (entry || !node.split_states || node.street != 3) continue;
      for (int32_t e = 0; e < engine::kTurnCards && !entry; ++e) {
        engine::SplitCardState& state = node.split_states[e];
        bool full = true;
        for (const eval::FloatBuffer* array : {&state.reach[0], &state.reach[1], &state.values[0], &state.values[1],
                                               &state.best_values[0], &state.best_values[1]})
          full = full && array->HasData() && array->count > 0;
        if (full) entry = &state;
      }
    }
    ASSERT_NE(entry, nullptr) << version;
    const auto plant = [&](const std::string& name, eval::FloatBuffer& array, float value, const std::string& error) {
      float& slot = array.data[array.count - 1];
      const float kept = slot;
      slot = value;
      files.push_back({"version " + std::to_string(version) + " " + name, skarvel::testing::WriteTreeFile({.version = version}),
                       error, version});
      slot = kept;
    };
    for (int p = 0; p < 2; ++p) {
      const std::string reach = "reach " + std::to_string(p) + " ";
      if (version >= 4) {
        plant(reach + "-0.25", entry->reach[p], -0.25f, kReach);
        plant(reach + "-218", entry->reach[p], -218.0f, kReach);
        plant(reach + "0", entry->reach[p], 0.0f, "");
        plant(reach + "218", entry->reach[p], 218.0f, "");
        continue;
      }
      for (const auto& [name, value] : std::vector<std::pair<const char*, float>>{
               {"NaN", std::numeric_limits<float>::quiet_NaN()}, {"+inf", kInf}, {"-inf", -kInf}, {"-0.25", -0.25f},
               {"-least", -kLeast}})
        plant(reach + name, entry->reach[p], value, kReach);
      for (const auto& [name, value] : std::vector<std::pair<const char*, float>>{
               {"0", 0.0f}, {"-0", -0.0f}, {"least", kLeast}, {"largest", kMax}})
        plant(reach + name, entry->reach[p], value, "");
    }
    if (version < 4) {
      for (int k = 0; k < 4; ++k) {
        eval::FloatBuffer& array = k < 2 ? entry->values[k] : entry->best_values[k - 2];
        const std::string values = (k < 2 ? "values " : "best values ") + std::to_string(k % 2) + " ";
        for (const auto& [name, value] : std::vector<std::pair<const char*, float>>{
                 {"NaN", std::numeric_limits<float>::quiet_NaN()}, {"+inf", kInf}, {"-inf", -kInf}})
          plant(values + name, array, value, kValue);
        for (const auto& [name, value] : std::vector<std::pair<const char*, float>>{
                 {"-12.5", -12.5f}, {"-largest", -kMax}, {"largest", kMax}})
          plant(values + name, array, value, "");
      }
    }
    if (version == 1) {
      // Doubles that no float holds, put in place of a marker the record's reach and values
      // were given (the one double of its value in the file).
      for (auto [name, array, error] : std::vector<std::tuple<const char*, eval::FloatBuffer*, std::string>>{
               {"reach 1e300", &entry->reach[0], kReach}, {"value 1e300", &entry->values[0], kValue}}) {
        float& slot = array->data[array->count - 1];
        const float kept = slot;
        slot = 1234.5677f;
        std::vector<uint8_t> bytes = skarvel::testing::WriteTreeFile({.version = 1});
        slot = kept;
        const double marker = 1234.5677f;
        std::vector<size_t> found;
        for (size_t at = 0; at + 8 <= bytes.size(); ++at)
          if (std::memcmp(bytes.data() + at, &marker, 8) == 0) found.push_back(at);
        ASSERT_EQ(found.size(), 1u) << name;
        Patch<double>(bytes, found[0], 1e300);
        files.push_back({std::string("version 1 ") + name, bytes, error, 1});
      }
    }
    ReleaseTree();
    ClearLines();
  }

  PreviousState();
  const std::string before = Fingerprint();
  const std::string path = Save({});
  int refused = 0, kept = 0;
  for (const Planted& file : files) {
    if (file.error.empty()) continue;
    SCOPED_TRACE(file.name);
    EXPECT_EQ(ExpectRefused(path, file.bytes, file.bytes.size(), before), file.error);
    ++refused;
  }
  for (const Planted& file : files) {
    if (!file.error.empty()) continue;
    SCOPED_TRACE(file.name);
    Overwrite(path, file.bytes.data(), file.bytes.size());
    ASSERT_EQ(Run({"load_tree", path}), "load_tree ok!\n");
    EXPECT_TRUE(skarvel::testing::WriteTreeFile({.version = file.version}) == file.bytes);
    ++kept;
  }
  EXPECT_EQ(refused, 2 * 2 + 2 * 5 * 2 + 4 * 3 * 2 + 2);
  EXPECT_EQ(kept, 2 * 2 + 2 * 4 * 2 + 4 * 3 * 2);
}

// Files of version 9 and earlier keep coded river strategy sums in 32-bit rows. A sum is
// never negative: a stream that decodes to one is damaged, and the file is refused at the
// load, which decodes every stream once; the same file with the sum at 0 answers as the
// solved tree.
TEST_F(TreeFileFaultsTest, NegativeThirtyTwoBitRiverSumsAreRefusedAtTheLoad) {
  FlopSituation();
  BuildWithVersion(9, kCompressionHigh);  // river sums in entropy-coded streams
  Solve(4);
  PlantRiverSum(0.0f);
  const std::vector<uint8_t> zero = skarvel::testing::WriteTreeFile({.version = 9});
  const std::string answers = Answers({"r:0", kRiverRootPath});
  PlantRiverSum(-1.0f);
  const std::vector<uint8_t> negative = skarvel::testing::WriteTreeFile({.version = 9});

  OtherSituation();
  const std::string before = Fingerprint();
  const std::string path = Save({});
  EXPECT_EQ(ExpectRefused(path, negative, negative.size(), before),
            "ERROR: load_tree corrupt data (river storage stream data)\n");
  Overwrite(path, zero.data(), zero.size());
  ASSERT_EQ(Run({"load_tree", path}), "load_tree ok!\n");
  EXPECT_TRUE(SameText(Answers({"r:0", kRiverRootPath}), answers));
}

// A query whose open of a river subtree fails (here on a stream of the tree in memory that
// decodes to a negative sum) leaves its turn card's lock free: the next query on that turn
// card fails the same way, and a solve runs, instead of waiting for the lock for good.
TEST_F(TreeFileFaultsTest, AFailedOpenLeavesNoLockTaken) {
  FlopSituation();
  BuildWithVersion(9, kCompressionHigh);
  Solve(4);
  PlantRiverSum(-1.0f);
  const std::string damaged = "ERROR: show_strategy river storage data damaged\n";
  ASSERT_EQ(Run({"show_strategy", kRiverRootPath}), damaged);

  // On another thread, so that a wait for the lock fails the test instead of hanging it.
  std::promise<std::string> ended;
  std::future<std::string> output = ended.get_future();
  std::thread again([&] { ended.set_value(Run({"show_strategy", kRiverRootPath})); });
  if (output.wait_for(std::chrono::seconds(120)) != std::future_status::ready) {
    ADD_FAILURE() << "the next query waits for the lock of the failed one";
    RiverRootLock().unlock();  // taken on this thread by the failed query
    again.join();
    return;  // the next query may have left it taken in turn
  }
  again.join();
  EXPECT_EQ(output.get(), damaged);
  // The solve decodes no strategy sums before averaging begins: it goes on.
  const std::string solve = Run({"go", "1", "steps", "block"});
  EXPECT_NE(solve.find("go ok!"), std::string::npos) << solve;
}

// The fuzz seed of a small coded flop tree, with one bit flipped inside an entropy-coded
// river stream, where only decoding finds it: the load is refused, and the solved tree in
// memory stays and answers as before.
TEST_F(TreeFileFaultsTest, ADamagedRiverStreamNeverReplacesTheTree) {
  std::ifstream seed(SKARVEL_SOURCE_DIR "/tests/fuzz/corpus/tree_file/flop_level2", std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(seed)), {});
  ASSERT_GT(bytes.size(), 40000u);
  bytes.erase(bytes.begin());  // the fuzz target's selector byte
  const std::string sound = Save(bytes);
  bytes[39841] ^= 0x80;
  const std::string damaged = Save(bytes);

  PreviousState();
  const std::string before = Fingerprint();
  const std::string answers = Answers({"r:0", "r:0:c"});
  EXPECT_EQ(Run({"load_tree", damaged}), "ERROR: load_tree corrupt data (river storage stream data)\n");
  EXPECT_TRUE(SameText(Fingerprint(), before));
  EXPECT_TRUE(SameText(Answers({"r:0", "r:0:c"}), answers));
  // As the fuzzer wrote it, the file loads and answers.
  ASSERT_EQ(Run({"load_tree", sound}), "load_tree ok!\n");
  EXPECT_EQ(Run({"calc_results"}).find("ERROR"), std::string::npos);
}

// Single bits flipped across the coded river storages of small flop files (only flop trees
// keep them), in fast packed and in entropy-coded streams, with 16-bit and 32-bit sums:
// each file either loads and then answers every query and solves on without an error, or
// is refused at the load, and the tree in memory stays and answers as before. None loads
// and fails the first operation that decodes its streams.
TEST_F(TreeFileFaultsTest, FlippedRiverStreamBitsLoadAndAnswerOrAreRefused) {
  constexpr int kFlips = 40;
  struct Case {
    const char* what;
    int level;
    int version;
  };
  const Case cases[] = {
      {"fast packed streams", kCompressionMedium, 11},
      {"entropy-coded streams", kCompressionMax, 11},
      {"entropy-coded 32-bit sums", kCompressionHigh, 9},
  };
  int loaded = 0, refused = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FlopSituation();
    BuildWithVersion(c.version, c.level);
    Solve(4);
    Fixture fixture;
    fixture.bytes = skarvel::testing::WriteTreeFile({.version = c.version}, &fixture.offsets);
    const size_t first = fixture.offsets.coded_river, last = fixture.offsets.sizes;
    ASSERT_GT(first, 0u);
    ASSERT_GT(last, first + kFlips);
    const std::string path = Save({});
    PreviousState();
    std::string before = Fingerprint();
    std::string answers = Answers({"r:0"});
    for (int k = 0; k < kFlips; ++k) {
      const size_t at = first + (last - first) * k / kFlips + k % 7;
      SCOPED_TRACE(::testing::Message() << "bit " << k % 8 << " of byte " << at);
      std::vector<uint8_t> bytes = fixture.bytes;
      bytes[at] ^= static_cast<uint8_t>(1 << (k % 8));
      Overwrite(path, bytes.data(), bytes.size());
      const std::string output = Run({"load_tree", path});
      if (output != "load_tree ok!\n") {
        ++refused;
        EXPECT_EQ(output.rfind("ERROR: load_tree ", 0), 0u) << output;
        EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 1) << output;
        EXPECT_TRUE(SameText(Fingerprint(), before));
        EXPECT_TRUE(SameText(Answers({"r:0"}), answers));
        continue;
      }
      ++loaded;
      // show_stats opens every storage of every river subtree.
      for (const char* line : {"calc_results", "show_stats", "show_strategy r:0", "go 1 steps block"}) {
        const std::string answer = Run(TokenizeLine(line));
        EXPECT_EQ(answer.find("ERROR"), std::string::npos) << line << ": " << answer;
      }
      PreviousState();
      before = Fingerprint();
      answers = Answers({"r:0"});
    }
    ReleaseTree();
    ClearLines();
  }
  EXPECT_GT(loaded, 0);
  EXPECT_GT(refused, 0);
}

// A file cut anywhere: every offset past the ranges of a version-11 file (a stride inside
// the head, and past the ranges of the older layouts).
TEST_F(TreeFileFaultsTest, FilesCutAtAnyOffsetAreRefused) {
  const std::vector<Fixture> fixtures = {RiverFile({}), RiverFile({.version = 5}), RiverFile({.version = 1})};
  PreviousState();
  const std::string before = Fingerprint();
  const std::string path = Save({});
  for (size_t f = 0; f < fixtures.size(); ++f) {
    const Fixture& fixture = fixtures[f];
    const size_t past_ranges = fixture.offsets.lines;
    const size_t stride = f == 0 ? 1 : 11;
    for (size_t size = 0; size < fixture.bytes.size(); size += size < past_ranges ? 509 : stride) {
      SCOPED_TRACE(::testing::Message() << "cut at " << size << " of " << fixture.bytes.size());
      ExpectRefused(path, fixture.bytes, size, before);
      if (::testing::Test::HasFailure()) return;
    }
  }
}

// A file that ends inside a field says so, whatever the field and the river strategy
// setting, and changes nothing; show_metadata says the same of a file cut in its head. So
// does a file that ends inside a stored length's data: a saved section's channel, and the
// coded river storages of a flop file (their lock records, stream sizes and stream bytes,
// fast packed and entropy-coded).
TEST_F(TreeFileFaultsTest, AFileCutShortIsTruncated) {
  SolvedTurnTree(11);
  Run({"add_info_line", "#Type#turn"});
  Fixture turn, slow;
  turn.bytes = skarvel::testing::WriteTreeFile({}, &turn.offsets);
  slow.bytes = skarvel::testing::WriteTreeFile({.fast_layout = false}, &slow.offsets);
  const TreeFileOffsets& at = turn.offsets;
  struct Cut {
    const Fixture* file;
    std::string field;
    size_t size;
  };
  std::vector<Cut> cuts = {
      {&turn, "nothing", 0},
      {&turn, "magic", 2},
      {&turn, "version", 4},
      {&turn, "version's last byte", 7},
      {&turn, "tree flag", at.tree_flag},
      {&turn, "hand type order", at.order + 4},
      {&turn, "turn card", at.turn + 3},
      {&turn, "pot", at.pot + 9},
      {&turn, "ranges", at.ranges + 5000},
      {&turn, "lines", at.lines + 10},
      {&turn, "solver header", at.header + 6},
      {&turn, "rake", at.rake + 2},
      {&turn, "compression level", at.level + 1},
      {&turn, "iteration count", at.iterations + 3},
      {&turn, "split record", at.first_split_count + 2},
      {&turn, "value sizes", at.sizes + 5},
      {&turn, "coded values", at.values + 4},
      {&turn, "information lines", at.info + 6},
      {&turn, "last byte", turn.bytes.size() - 1},
  };
  // The first channel of the slow layout's values: its length after the layout flag.
  uint64_t channel = 0;
  std::memcpy(&channel, slow.bytes.data() + slow.offsets.values + 1, sizeof channel);
  ASSERT_GT(channel, 1u);
  cuts.push_back({&slow, "saved channel", slow.offsets.values + 9 + channel / 2});
  cuts.push_back({&slow, "saved channel's first byte", slow.offsets.values + 9});

  std::vector<Fixture> coded(2);
  for (size_t f = 0; f < coded.size(); ++f) {
    FlopSituation();
    BuildWithVersion(11, f == 0 ? kCompressionMedium : kCompressionMax);
    Solve(3);
    coded[f].bytes = skarvel::testing::WriteTreeFile({}, &coded[f].offsets);
    const TreeFileOffsets& river = coded[f].offsets;
    const std::string name = f == 0 ? "fast packed river storage" : "entropy-coded river storage";
    ASSERT_GT(river.coded_river, 0u);
    // Across the first coded storage, then across all of them up to the value sizes.
    for (int k = 0; k < 12; ++k)
      cuts.push_back({&coded[f], name + " (first, part " + std::to_string(k) + ")",
                      river.coded_river + 1 + (river.coded_river_end - river.coded_river - 1) * k / 12});
    for (int k = 0; k < 12; ++k)
      cuts.push_back({&coded[f], name + " (part " + std::to_string(k) + ")",
                      river.coded_river_end + (river.sizes - river.coded_river_end) * k / 12});
  }

  PreviousState();
  const std::string before = Fingerprint();
  const std::string path = Save({});
  for (const bool river_strategy : {true, false}) {
    engine::river_strategy_enabled = river_strategy;
    for (const Cut& cut : cuts) {
      SCOPED_TRACE(::testing::Message() << "cut in the " << cut.field << " at " << cut.size
                                        << (river_strategy ? "" : ", river strategies off"));
      ASSERT_LT(cut.size, cut.file->bytes.size());
      EXPECT_EQ(ExpectRefused(path, cut.file->bytes, cut.size, before), "ERROR: load_tree file is truncated\n");
      if (cut.size < at.lines) {
        EXPECT_EQ(Run({"show_metadata", path}), "ERROR: show_metadata file is truncated\n");
      }
    }
  }
  EXPECT_TRUE(SameText(Fingerprint(), before));
}

TEST_F(TreeFileFaultsTest, CutsOfCodedAndForgottenFilesAreRefused) {
  std::vector<Fixture> fixtures = {ForgottenTurnFile({}), ForgottenTurnFile({.fast_layout = false})};
  FlopSituation();
  BuildWithVersion(11, kCompressionMedium);
  Solve(3);
  fixtures.push_back({});
  fixtures.back().bytes = skarvel::testing::WriteTreeFile({}, &fixtures.back().offsets);
  PreviousState();
  const std::string before = Fingerprint();
  const std::string path = Save({});
  for (const Fixture& fixture : fixtures) {
    const size_t size = fixture.bytes.size();
    for (size_t cut = fixture.offsets.lines; cut < size; cut += 1 + (size - fixture.offsets.lines) / 80) {
      SCOPED_TRACE(::testing::Message() << "cut at " << cut << " of " << size);
      ExpectRefused(path, fixture.bytes, cut, before);
      if (::testing::Test::HasFailure()) return;
    }
  }
}

// Flipped bytes past the ranges: a load succeeds (a flipped value is a value) or is
// refused and changes nothing; it never crashes.
TEST_F(TreeFileFaultsTest, FlippedBytesLoadOrAreRefused) {
  for (const TreeFileOptions& options : {TreeFileOptions{}, TreeFileOptions{.version = 5}}) {
    const Fixture fixture = RiverFile(options);
    const std::string good = Save(fixture.bytes);
    const std::string path = Save({});
    ASSERT_EQ(Run({"load_tree", good}), "load_tree ok!\n");
    std::string before = Fingerprint();
    int refused = 0;
    for (size_t at = fixture.offsets.lines; at < fixture.bytes.size(); at += 5) {
      SCOPED_TRACE(::testing::Message() << "flipped at " << at);
      std::vector<uint8_t> bytes = fixture.bytes;
      bytes[at] ^= 0xFF;
      Overwrite(path, bytes.data(), bytes.size());
      const std::string output = Run({"load_tree", path});
      if (output == "load_tree ok!\n") {
        ASSERT_EQ(Run({"load_tree", good}), "load_tree ok!\n");
        before = Fingerprint();
        continue;
      }
      ++refused;
      ASSERT_EQ(output.rfind("ERROR: load_tree ", 0), 0u) << output;
      ASSERT_TRUE(SameText(Fingerprint(), before));
    }
    EXPECT_GT(refused, 0);
    ReleaseTree();
    ClearLines();
  }
}

// Deal markers (a negative player, which only files bring): a marker with one child gives
// its place to the child, one with several is refused.
TEST_F(TreeFileFaultsTest, DealMarkersWithOneChildAreSplicedOut) {
  RiverSituation();
  BuildWithVersion(11, kCompressionNone);
  Solve(3);
  const std::string answers = Answers({"r:0", "r:0:c"});
  const std::string lines = Run({"show_all_lines"});
  // Wrap the root's first child (key 0, the check) in a marker.
  LineNode& root = SchematicTree();
  auto check = std::move(root.children.at(0));
  auto marker = std::make_unique<LineNode>();
  marker->player = -1;
  marker->parent = &root;
  check->parent = marker.get();
  marker->children[0] = std::move(check);
  root.children[0] = std::move(marker);
  const std::string spliced = WriteFile({});

  // A marker with two children: the check and the bet below it.
  LineNode& wrapped = *root.children.at(0);
  wrapped.children[30] = std::make_unique<LineNode>();
  const std::string forked = WriteFile({});

  PreviousState();
  const std::string before = Fingerprint();
  EXPECT_EQ(Run({"load_tree", forked}), "ERROR: load_tree invalid line\n");
  EXPECT_TRUE(SameText(Fingerprint(), before));
  ASSERT_EQ(Run({"load_tree", spliced}), "load_tree ok!\n");
  EXPECT_EQ(Run({"show_all_lines"}), lines);
  EXPECT_EQ(Answers({"r:0", "r:0:c"}), answers);
}

TEST_F(TreeFileFaultsTest, RefusedWhileTheSolverRunsAndForMissingFiles) {
  PreviousState();
  const std::string before = Fingerprint();
  engine::SetSolverRegistered(true);
  for (const char* command : {"load_tree", "show_metadata", "dump_tree"})
    EXPECT_EQ(Run({command, "x"}), std::string("ERROR: ") + command + " Can't do that when solver is running\n");
  engine::SetSolverRegistered(false);
  EXPECT_EQ(Run({"load_tree", "/nonexistent/tree"}), "ERROR: load_tree can't open file (errno 2)\n");
  const std::string empty = Save({});
  EXPECT_EQ(Run({"load_tree", empty}), "ERROR: load_tree file is truncated\n");
  EXPECT_TRUE(SameText(Fingerprint(), before));
}

// In server mode load_tree reads the file the client sent ("skarvel_temp" in the working
// directory, whatever the word says) and removes it after a successful load only;
// show_metadata is refused.
TEST_F(TreeFileFaultsTest, ServerModeLoadsTheStagedFile) {
  const Fixture river = RiverFile({});
  PreviousState();
  const std::string before = Fingerprint();
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  const skarvel::testing::TempDir dir;
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  command_server = net::CreateCommandServer(0, "skarvel_temp").release();
  net::testing::Client client(command_server->Port());
  // The file as a client sends it, received by the server.
  const auto send = [&](const std::vector<uint8_t>& file) {
    std::vector<uint8_t> frame = net::testing::Header(net::MSG_FILE, file.size());
    frame.insert(frame.end(), file.begin(), file.end());
    net::testing::AppendLittleEndian(frame, 9, 4);
    net::testing::Append(frame, "load_tree");
    net::testing::TestThread writer([&] { net::testing::WriteRaw(client.socket, frame); });
    EXPECT_TRUE(command_server->Receive());
    writer.Join();
  };

  EXPECT_EQ(Run({"show_metadata", "any"}), "ERROR: show_metadata remote server not supported\n");
  std::vector<uint8_t> cut(river.bytes.begin(), river.bytes.begin() + river.offsets.iterations);
  send(cut);
  const std::string refused = Run({"load_tree", "ignored"});
  EXPECT_EQ(refused.rfind("ERROR: load_tree ", 0), 0u);
  EXPECT_EQ(refused.find("can't open file"), std::string::npos) << refused;
  EXPECT_TRUE(SameText(Fingerprint(), before));
  EXPECT_TRUE(std::ifstream("skarvel_temp").good()) << "kept after a failed load";
  send(river.bytes);
  EXPECT_EQ(Run({"load_tree", "ignored"}), "load_tree ok!\n");
  EXPECT_FALSE(std::ifstream("skarvel_temp").good()) << "removed after the load";
  EXPECT_EQ(tree_info_lines, std::vector<std::string>{"#Type#river"});

  delete command_server;
  command_server = nullptr;
  ASSERT_EQ(chdir(cwd), 0);
}

}  // namespace
}  // namespace skarvel::frontend
