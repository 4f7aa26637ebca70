/*
 * Checks SHA-1 digests against fixed values and the system's sha1sum. Digest hashes a text in one
 * call, and the piecewise, stream and file routes must give that same result. Comparing it with
 * sha1sum, where that runs, also catches a mistake common to all routes.
 */
#include "net/sha1_digest.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/temp_dir.h"

namespace skarvel::net {
namespace {

std::string Digest(const std::string& text) {
  Sha1Digest digest;
  digest.Update(text);
  return digest.Final();
}

// The digest of the file computed by the system's sha1sum, or empty without it.
std::string Sha1sum(const std::string& path) {
  // The path stands in single quotes, so it must not contain one itself.
  std::FILE* pipe = ::popen(("sha1sum '" + path + "' 2>/dev/null").c_str(), "r");
  if (pipe == nullptr) return {};
  char text[41] = {};
  const size_t got = std::fread(text, 1, 40, pipe);
  ::pclose(pipe);
  return got == 40 ? std::string(text, 40) : std::string();
}

TEST(Sha1DigestTest, StandardTestMessages) {
  EXPECT_EQ(Digest(""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  EXPECT_EQ(Digest("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(Digest("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
  EXPECT_EQ(Digest(std::string(1000000, 'a')), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
}

// Lengths around the one- and two-block padding limits, fed whole, in pieces and
// from files, against sha1sum.
TEST(Sha1DigestTest, PaddingBoundariesMatchSha1sumInAnyPieces) {
  const skarvel::testing::TempDir dir;
  const std::string path = dir.File("text");
  // Padding adds at least 9 bytes: 55 + 9 fills one 64-byte block, 56 needs a second, and 119 + 9
  // fills two.
  for (size_t length : {1, 55, 56, 57, 63, 64, 65, 119, 120, 128, 1000}) {
    std::string text(length, '\0');
    for (size_t i = 0; i < length; ++i) text[i] = static_cast<char>(i * 31 + 7);
    const std::string whole = Digest(text);
    Sha1Digest pieces;
    // 13 does not divide 64, so pieces straddle block edges: the fifth holds bytes 52 to 64.
    for (size_t i = 0; i < length; i += 13) pieces.Update(text.substr(i, 13));
    EXPECT_EQ(pieces.Final(), whole) << length;
    std::istringstream stream(text);
    Sha1Digest streamed;
    streamed.Update(stream);
    EXPECT_EQ(streamed.Final(), whole) << length;

    // The temporary stream closes at the end of this statement, so the text is flushed before the
    // file is read.
    std::ofstream(path, std::ios::binary) << text;
    EXPECT_EQ(Sha1Digest::FromFile(path), whole) << length;
    const std::string reference = Sha1sum(path);
    if (!reference.empty()) {
      EXPECT_EQ(whole, reference) << length;
    }
  }
  std::filesystem::remove(path);
  EXPECT_THROW(Sha1Digest::FromFile(path), std::runtime_error);
}

}  // namespace
}  // namespace skarvel::net
