// Seeds from the targets themselves: started with SKARVEL_FUZZ_SEEDS=<dir>, a
// target writes inputs of its layout made from real data (encoder output, frames,
// requests of its tree) into dir before fuzzing. Run with -runs=0 to only write.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace skarvel::fuzz {

// The seed directory, or null when none was asked for.
inline const char* SeedDirectory() { return std::getenv("SKARVEL_FUZZ_SEEDS"); }

inline void WriteSeed(const std::string& name, const std::vector<uint8_t>& bytes) {
  const char* directory = SeedDirectory();
  if (directory == nullptr) return;
  const std::string path = std::string(directory) + "/" + name;
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return;
  std::fwrite(bytes.data(), 1, bytes.size(), file);
  std::fclose(file);
}

// Values as a river storage holds them: mostly small, some zeros, a few large.
template <class T>
std::vector<T> SolverLikeRow(std::mt19937& random, int32_t n) {
  std::vector<T> row(n);
  for (T& v : row) {
    const uint32_t r = random();
    v = static_cast<T>(r % 3 == 0 ? 0 : r % 7 == 0 ? random() : random() % 200);
  }
  return row;
}

}  // namespace skarvel::fuzz
