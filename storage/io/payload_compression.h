// The binary payloads between a master and its workers travel as one zstd frame
// each (level 3), whose header records the content size.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <vector>

namespace skarvel::storage {

// A payload that is no valid zstd frame, lacks its content size, holds more than
// the receiver takes, or a failure inside zstd.
class PayloadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The zstd frame of the whole input.
std::vector<uint8_t> CompressBytes(const std::vector<uint8_t>& input);
// The content of the zstd frame in input, which must record its content size and
// hold at most max_content_bytes; throws PayloadError otherwise.
std::vector<uint8_t> DecompressBytes(const std::vector<uint8_t>& input, uint64_t max_content_bytes);

}  // namespace skarvel::storage
