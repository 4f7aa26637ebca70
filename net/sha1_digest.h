// SHA-1 digests (FIPS 180-1) of texts, streams and files, as 40 lower-case
// hexadecimal digits.
#pragma once

#include <array>
#include <cstdint>
#include <istream>
#include <string>

namespace skarvel::net {

class Sha1Digest {
 public:
  Sha1Digest() { Reset(); }

  // Back to the standard's initial hash value with nothing fed.
  void Reset();
  void Update(const std::string& text);
  // Feeds the stream's bytes until it ends.
  void Update(std::istream& stream);
  // Pads, hashes the last block or blocks, returns the digest and resets.
  std::string Final();

  // The digest of a file's bytes; throws std::runtime_error when it cannot be read.
  static std::string FromFile(const std::string& path);

 private:
  // The compression function over one 64-byte block of 16 big-endian words.
  void Transform(const std::array<uint32_t, 16>& block);
  void TransformBuffer();

  std::array<uint32_t, 5> state_{};
  std::string buffer_;  // the incomplete block, fewer than 64 bytes
  uint64_t block_count_ = 0;
};

}  // namespace skarvel::net
