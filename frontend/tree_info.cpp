#include "frontend/tree_info.h"

#include <algorithm>
#include <cstdint>

namespace skarvel::frontend {

constinit std::vector<std::string> tree_info_lines;

namespace {
// Line texts are read piecewise, so a corrupt length meets the end of the data
// before it can ask for a huge block.
constexpr int32_t kReadPiece = 1 << 16;
}  // namespace

std::vector<std::string> ReadInfoLineSection(storage::BinaryReader& reader) {
  std::vector<std::string> lines;
  const int32_t count = reader.ReadValue<int32_t>();
  for (int32_t i = 0; i < count; ++i) {
    const int32_t length = reader.ReadValue<int32_t>();
    std::string line;
    for (int32_t done = 0; done < length;) {
      const int32_t piece = std::min(kReadPiece, length - done);
      line.resize(size_t(done) + size_t(piece));
      reader.ReadBytes(line.data() + done, size_t(piece));
      done += piece;
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

void WriteInfoLines(storage::BinaryWriter& writer) {
  writer.WriteValue(static_cast<int32_t>(tree_info_lines.size()));
  for (const std::string& line : tree_info_lines) {
    writer.WriteValue(static_cast<int32_t>(line.size()));
    if (!line.empty()) writer.WriteBytes(line.data(), line.size());
  }
}

std::string CheckReadableFile(const std::vector<std::string>& words) {
  const std::string& name = words.at(1);
  storage::OpenFileReader(name);
  return name;
}

}  // namespace skarvel::frontend
