// Speed and size of the block codecs on rows of a solver: solves the flop spot at "medium" for a
// number of iterations, takes every river row (regrets and 16-bit strategy sums) in the order a
// subtree's stream holds them, and codes them with each codec: MB/s of 16-bit row data coded and
// decoded, and bytes per value.
//
// Usage: codec_bench [ITERATIONS (default 100)]
#include <omp.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "cards/combos.h"
#include "cards/hand_eval.h"
#include "engine/game_tree.h"
#include "engine/settings.h"
#include "engine/solver_pass.h"
#include "engine/solver_thread.h"
#include "engine/storage_alloc.h"
#include "engine/traverse/averaging.h"
#include "engine/traverse/river_storage_walk.h"
#include "frontend/interpreter.h"
#include "frontend/output.h"
#include "frontend/text_utils.h"
#include "storage/codec/block_codec.h"
#include "storage/compressed_river_storage.h"
#include "storage/compressed_storage_stream.h"
#include "storage/fast_storage_stream.h"

namespace {

using namespace skarvel;
using namespace skarvel::bench;
using Clock = std::chrono::steady_clock;

// The values are a copy, so they outlive the opened storage. The reference is an index into the
// same chain and points to an earlier row, which lets a decoder rebuild the rows in order.
struct Row {
  std::vector<uint16_t> values;
  int reference;  // index of the row coded against, -1 for none
};

using Chain = std::vector<Row>;

// The rows of the coded storages below each river-street root for every sixth turn card: one
// chain per root, turn card, kind and player, in block order, as the solver's streams hold them.
void CollectRows(engine::GameTree& tree, std::vector<Chain>& regret_chains, std::vector<Chain>& sum_chains) {
  for (engine::GameNode& node : tree.nodes) {
    // Only the first river decision below the turn starts a walk. Deeper ones are reached from it,
    // and starting there as well would collect their rows twice.
    if (!node.IsDecision() || node.street != 3 || node.parent_node == nullptr || node.parent_node->street != 2) continue;
    const int32_t turns = static_cast<int32_t>(tree.board_tables->turn_hand_counts.size());
    // With 49 turn records this visits 0, 6, ..., 48, nine of them.
    for (int32_t turn = 0; turn < turns; turn += 6) {
      // The row pointers read below are used only between this call and the matching close, which
      // gets the same turn and flags.
      engine::OpenRiverStorages(tree, node, turn, true, true);
      Chain chains[2][2];  // kind, player
      std::vector<engine::GameNode*> pending{&node};
      while (!pending.empty()) {
        engine::GameNode* n = pending.back();
        pending.pop_back();
        if (!n->IsDecision()) continue;
        for (auto* storage : {n->regret_storage.get(), n->average_storage.get()}) {
          // The cast also gives null for a node without a storage, so missing and differently
          // stored tables are skipped alike.
          auto* coded = dynamic_cast<storage::CompressedRiverStorage*>(storage);
          if (coded == nullptr || !coded->IsOpen(turn)) continue;
          Chain& out = chains[storage == n->regret_storage.get() ? 0 : 1][n->player];
          const storage::RiverLayout& layout = coded->Layout();
          // Rivers run inside actions, so the row before this one belongs to the same action on
          // the previous river, the one it may be coded against.
          for (int32_t a = 0; a < layout.action_count; ++a)
            for (int32_t j = 0; j < layout.subtrees[turn].node_count; ++j) {
              const int32_t hands = coded->HandCount(turn, j);
              const uint16_t* row = coded->OpenShortRow(turn, j, a);
              // The reference must have at least as many values as the row. With hand counts 1000,
              // 990, 995 the second row refers to the first, but the third has none because 995 >
              // 990. The index is taken before the push: with 7 rows in the chain, the new row is
              // number 7 and refers to 6.
              const bool referenced = j > 0 && hands <= coded->HandCount(turn, j - 1);
              out.push_back({std::vector<uint16_t>(row, row + hands), referenced ? int(out.size()) - 1 : -1});
            }
        }
        // Children are pushed last to first, so the stack hands them back first to last and the
        // walk is in preorder.
        for (auto it = n->children.rbegin(); it != n->children.rend(); ++it) pending.push_back(&tree.nodes[*it]);
      }
      engine::CloseRiverStorages(tree, node, turn, true, true);
      for (int p = 0; p < 2; ++p) {
        if (!chains[0][p].empty()) regret_chains.push_back(std::move(chains[0][p]));
        if (!chains[1][p].empty()) sum_chains.push_back(std::move(chains[1][p]));
      }
    }
  }
}

// Rates are in millions of bytes of 16-bit data per second, for the 32-bit codecs too.
// Uncompressed rows would take 2.0 bytes per value.
struct Result {
  double encode_mbs, decode_mbs, bytes_per_value;
};

// One stream per chain, as the storages keep them: a write pass and a read pass of every chain,
// repeated for about 0.5 s.
template <class Stream>
Result MeasureStreams(const std::vector<Chain>& chains, int64_t values) {
  std::vector<std::unique_ptr<storage::StorageStreamInterface>> streams;
  std::vector<std::vector<std::vector<uint16_t>>> out(chains.size());
  for (size_t c = 0; c < chains.size(); ++c) {
    streams.push_back(std::make_unique<Stream>(storage::kStreamByteLimit));
    // The output rows get their full size here, so that the timed read pass allocates nothing for
    // them.
    for (const Row& row : chains[c]) out[c].emplace_back(row.values.size());
  }
  double encode = 0, decode = 0;
  int passes = 0;
  // At least two passes run, even when the first alone takes longer than half a second.
  while (encode + decode < 0.5 || passes < 2) {
    auto start = Clock::now();
    for (size_t c = 0; c < chains.size(); ++c) {
      const Chain& rows = chains[c];
      streams[c]->BeginWrite();
      for (const Row& row : rows)
        streams[c]->WriteBlock16(row.values.data(), row.reference >= 0 ? rows[row.reference].values.data() : nullptr,
                                 int32_t(row.values.size()));
      if (!streams[c]->EndWrite()) std::printf("write pass failed\n");
    }
    encode += Seconds(Clock::now() - start);
    start = Clock::now();
    for (size_t c = 0; c < chains.size(); ++c) {
      const Chain& rows = chains[c];
      streams[c]->BeginRead();
      // The reference is the row decoded earlier in this pass, not the source row, as a real
      // reader would have it. The order must therefore be that of writing, and one wrong row can
      // spoil the rows that depend on it.
      for (size_t k = 0; k < rows.size(); ++k)
        streams[c]->ReadBlock16(out[c][k].data(), rows[k].reference >= 0 ? out[c][rows[k].reference].data() : nullptr,
                                int32_t(rows[k].values.size()));
      streams[c]->EndRead();
    }
    decode += Seconds(Clock::now() - start);
    ++passes;
  }
  int64_t coded = 0;
  for (size_t c = 0; c < chains.size(); ++c) {
    // The coded size is that of one pass, as each write pass codes the same rows again, so it is
    // divided by the values alone.
    coded += streams[c]->CodedBytes();
    for (size_t k = 0; k < chains[c].size(); ++k)
      if (out[c][k] != chains[c][k].values) std::printf("chain %zu row %zu decoded wrong\n", c, k);
  }
  // Two bytes per value and pass: 1,000,000 values in 5 passes are 10 MB, and 0.02 s of coding
  // would give 500 MB/s.
  const double mb = 2.0 * double(values) * passes / 1e6;
  return {mb / encode, mb / decode, double(coded) / double(values)};
}

// Channels in memory for the codecs that only code 32-bit blocks.
struct Channels {
  // Writes append to a channel and reads advance its own position, so the channels can be read
  // back independently of each other.
  std::vector<uint8_t> bytes[storage::kChannelCount];
  size_t at[storage::kChannelCount] = {};
  // The codec calls back through plain function pointers; the void pointer carries the Channels
  // object.
  static bool Write(void* c, int k, const void* p, size_t n) {
    auto& b = static_cast<Channels*>(c)->bytes[k];
    b.insert(b.end(), static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + n);
    return true;
  }
  static bool Read(void* c, int k, void* d, size_t n) {
    auto* self = static_cast<Channels*>(c);
    // A request beyond the end fails without copying or moving the position. The subtraction can't
    // wrap, because the position never passes the size.
    if (self->bytes[k].size() - self->at[k] < n) return false;
    std::memcpy(d, self->bytes[k].data() + self->at[k], n);
    self->at[k] += n;
    return true;
  }
};

Result MeasureCodec32(int codec, const std::vector<Chain>& chains, int64_t values) {
  std::vector<Row> rows;  // one section of every chain's rows, references shifted along
  for (const Chain& chain : chains) {
    const int offset = int(rows.size());
    // A reference moves with its chain: after a first chain of 100 rows, reference 4 of the second
    // becomes 104. Rows without one keep -1, so no row refers to another chain.
    for (const Row& row : chain) rows.push_back({row.values, row.reference >= 0 ? row.reference + offset : -1});
  }
  std::vector<std::vector<int32_t>> wide(rows.size()), out(rows.size());
  for (size_t k = 0; k < rows.size(); ++k) {
    // Widening keeps the values 0 to 65535 as they are; it happens before the clock starts.
    wide[k].assign(rows[k].values.begin(), rows[k].values.end());
    out[k].resize(wide[k].size());
  }
  double encode = 0, decode = 0;
  int passes = 0;
  size_t coded = 0;
  while (encode + decode < 0.5 || passes < 2) {
    // Each pass needs fresh channels: appending to the old ones would add to the coded size and
    // leave the read positions at the earlier data. Their growth is part of the encoding time, as
    // is creating the compressor.
    Channels channels;
    auto start = Clock::now();
    auto compressor = storage::CreateCompressor(codec, nullptr, nullptr, &Channels::Write, &channels, nullptr);
    for (size_t k = 0; k < rows.size(); ++k)
      compressor->CompressBlock32(wide[k].data(), rows[k].reference >= 0 ? wide[rows[k].reference].data() : nullptr,
                                  int32_t(wide[k].size()));
    compressor->Finish();
    encode += Seconds(Clock::now() - start);
    start = Clock::now();
    // The decompressor isn't told which codec wrote the data; it gets only the channels.
    auto decompressor = storage::CreateDecompressor(&Channels::Read, &channels);
    for (size_t k = 0; k < rows.size(); ++k)
      decompressor->DecompressBlock32(out[k].data(), rows[k].reference >= 0 ? out[rows[k].reference].data() : nullptr,
                                      int32_t(out[k].size()));
    decode += Seconds(Clock::now() - start);
    coded = 0;
    for (const auto& channel : channels.bytes) coded += channel.size();
    ++passes;
  }
  // Only the last pass is compared, outside the timed spans.
  for (size_t k = 0; k < rows.size(); ++k)
    if (out[k] != wide[k]) std::printf("row %zu decoded wrong\n", k);
  const double mb = 2.0 * double(values) * passes / 1e6;
  return {mb / encode, mb / decode, double(coded) / double(values)};
}

void Report(const char* kind, const std::vector<Chain>& chains) {
  int64_t values = 0;
  size_t rows = 0;
  for (const Chain& chain : chains) {
    rows += chain.size();
    for (const Row& row : chain) values += int64_t(row.values.size());
  }
  std::printf("%s: %zu streams, %zu rows, %lld values\n", kind, chains.size(), rows, static_cast<long long>(values));
  struct Named {
    const char* name;
    Result result;
  };
  // The initialisers are evaluated in order, so the measurements run one after another, and the
  // lines are printed once all four are done.
  const Named results[] = {
      {"fast packed streams (level 1)", MeasureStreams<storage::FastStorageStream>(chains, values)},
      {"FSE channel streams (level 2)", MeasureStreams<storage::CompressedStorageStream>(chains, values)},
      {"fast codec (32-bit blocks)", MeasureCodec32(storage::kFastCodecId, chains, values)},
      {"range coder (32-bit blocks)", MeasureCodec32(storage::kRangeCodecId, chains, values)},
  };
  for (const Named& n : results)
    std::printf("  %-30s encode %8.1f MB/s  decode %8.1f MB/s  %.3f bytes per value\n", n.name,
                n.result.encode_mbs, n.result.decode_mbs, n.result.bytes_per_value);
}

}  // namespace

int main(int argc, char** argv) {
  const int iterations = argc > 1 ? std::atoi(argv[1]) : 100;
  cards::InitComboTables();
  if (!cards::InitEvalTables()) return 1;
  std::string source = __FILE__;
  std::ifstream spot(source.substr(0, source.rfind('/')) + "/spots/flop-td9d6h.txt");
  // A spot that can't be opened gives no lines and so no tree; the program then ends with status 1
  // below.
  for (std::string line; std::getline(spot, line);)
    if (!RunCommand(line)) return 1;
  // Set after the spot's own commands so that they can't replace it, and before the storage is
  // allocated.
  if (!RunCommand("set_compression medium")) return 1;
  engine::GameTree* tree = engine::game_tree;
  if (tree == nullptr) return 1;
  // The iterations are run directly on the engine, not by a console command, so the thread count,
  // the averaging delay and the storage have to be prepared here first.
  omp_set_num_threads(engine::GetSolverThreads());
  tree->averaging_delay = engine::ChooseAveragingDelay(*tree);
  if (!engine::EnsureStorageAllocated(*tree)) return 1;
  for (int k = 0; k < iterations; ++k) engine::RunIteration(*tree);
  std::printf("codec benchmark, %s program: rows of the flop spot at \"medium\" after %d iterations "
              "(every sixth turn card; MB/s of 16-bit row data, one thread)\n",
              SKARVEL_AVX512 ? "AVX-512" : "AVX2", iterations);
  std::vector<Chain> regrets, sums;
  CollectRows(*tree, regrets, sums);
  Report("river regrets", regrets);
  Report("river strategy sums", sums);
  return 0;
}
