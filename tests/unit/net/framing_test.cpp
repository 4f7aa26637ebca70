#include "net/tcp/framing.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "support/temp_dir.h"
#include "unit/net/net_test_support.h"
#include "unit/net/process_support.h"

namespace skarvel::net {
namespace {

using testing::Append;
using testing::AppendLittleEndian;
using testing::Bytes;
using testing::Header;
using testing::LoopbackPair;
using testing::ReadRaw;
using testing::WriteRaw;

std::string FileText(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

// Each writer's frame is byte for byte the one built by hand.
TEST(FramingTest, WritersProduceTheHandBuiltBytes) {
  LoopbackPair pair;
  ASSERT_TRUE(WriteTextMessage(pair.a, MSG_NOTICE, "a%b"));
  EXPECT_EQ(ReadRaw(pair.b, 12), Bytes({2, 3, 0, 0, 0, 0, 0, 0, 0, 'a', '%', 'b'}));

  ASSERT_TRUE(WriteTextMessage(pair.a, MSG_COMMAND, ""));
  EXPECT_EQ(ReadRaw(pair.b, 9), Header(0, 0));

  // An empty payload with an empty text: 9 + 4 bytes.
  ASSERT_TRUE(WritePayloadMessage(pair.a, {}, ""));
  std::vector<uint8_t> empty = Header(4, 0);
  AppendLittleEndian(empty, 0, 4);
  EXPECT_EQ(ReadRaw(pair.b, 13), empty);

  // A 70,000-byte text's length follows the payload as four little-endian bytes.
  const std::string long_text(70000, 'x');
  testing::TestThread writer([&] { EXPECT_TRUE(WritePayloadMessage(pair.a, {7, 8, 9}, long_text)); });
  std::vector<uint8_t> expected = Header(4, 3);
  expected.insert(expected.end(), {7, 8, 9});
  expected.insert(expected.end(), {0x70, 0x11, 0x01, 0x00});
  Append(expected, long_text);
  EXPECT_EQ(ReadRaw(pair.b, expected.size()), expected);
  writer.Join();
}

TEST(FramingTest, FileFrameCarriesTheFileThenTheText) {
  const skarvel::testing::TempDir dir;
  const std::string path = dir.File("sent");
  const std::string content(65536, 'q');  // exactly one piece
  std::ofstream(path, std::ios::binary) << content;
  LoopbackPair pair;
  testing::TestThread writer([&] { EXPECT_TRUE(WriteFileMessage(pair.a, path, "load_tree x")); });
  std::vector<uint8_t> expected = Header(3, content.size());
  Append(expected, content);
  AppendLittleEndian(expected, 11, 4);
  Append(expected, "load_tree x");
  EXPECT_EQ(ReadRaw(pair.b, expected.size()), expected);
  writer.Join();
  EXPECT_EQ(FileText(path), content);  // the file is kept
  std::filesystem::remove(path);

  // A file that cannot be opened sends nothing.
  EXPECT_FALSE(WriteFileMessage(pair.a, path, "text"));
  pair.a.close();
  EXPECT_TRUE(ReadRaw(pair.b, 1).empty());
}

TEST(FramingTest, ReaderTakesEveryFrameType) {
  LoopbackPair pair;
  std::vector<uint8_t> bytes = Header(7, 2);  // an unknown type is a text frame
  Append(bytes, "hi");
  const std::vector<uint8_t> empty_text = Header(1, 0);
  bytes.insert(bytes.end(), empty_text.begin(), empty_text.end());
  const std::vector<uint8_t> payload = Header(4, 2);
  bytes.insert(bytes.end(), payload.begin(), payload.end());
  bytes.insert(bytes.end(), {0xfe, 0x01});
  AppendLittleEndian(bytes, 3, 4);
  Append(bytes, "abc");
  WriteRaw(pair.a, bytes);

  uint8_t type = 0;
  std::string text;
  net::Bytes read_payload;
  ASSERT_TRUE(ReadMessage(pair.b, type, text, read_payload));
  EXPECT_EQ(type, 7);
  EXPECT_EQ(text, "hi");
  EXPECT_TRUE(read_payload.empty());
  ASSERT_TRUE(ReadMessage(pair.b, type, text, read_payload));
  EXPECT_EQ(type, MSG_REPLY);
  EXPECT_EQ(text, "");
  ASSERT_TRUE(ReadMessage(pair.b, type, text, read_payload));
  EXPECT_EQ(type, MSG_PAYLOAD);
  EXPECT_EQ(text, "abc");
  EXPECT_EQ(read_payload, Bytes({0xfe, 0x01}));
}

// The stream ending between frames or inside a header is a clean end; inside a
// body it is a read error.
TEST(FramingTest, EndOfStreamInsideHeaderIsCleanInsideBodyIsAnError) {
  for (size_t cut = 0; cut <= 8; ++cut) {
    LoopbackPair pair;
    std::vector<uint8_t> header = Header(0, 5);
    header.resize(cut);
    if (cut > 0) WriteRaw(pair.a, header);
    pair.a.close();
    uint8_t type;
    std::string text;
    net::Bytes payload;
    EXPECT_FALSE(ReadMessage(pair.b, type, text, payload)) << cut;
  }
  const std::vector<std::vector<uint8_t>> cut_bodies = {
      [] { auto b = Header(0, 5); Append(b, "ab"); return b; }(),
      [] { auto b = Header(4, 4); b.insert(b.end(), {1, 2}); return b; }(),
      [] { auto b = Header(4, 0); b.insert(b.end(), {3, 0}); return b; }(),
      [] { auto b = Header(4, 0); AppendLittleEndian(b, 5, 4); Append(b, "ab"); return b; }(),
  };
  for (const auto& bytes : cut_bodies) {
    LoopbackPair pair;
    WriteRaw(pair.a, bytes);
    pair.a.close();
    uint8_t type;
    std::string text;
    net::Bytes payload;
    try {
      ReadMessage(pair.b, type, text, payload);
      ADD_FAILURE() << "no error";
    } catch (const std::system_error& error) {
      EXPECT_NE(std::string(error.what()).find("read"), std::string::npos) << error.what();
    }
  }
}

// Lengths come from the peer: a negative text length or one beyond the cap is
// refused before anything is allocated, and a false payload length costs only
// what actually arrives.
TEST(FramingTest, UntrustedLengthsAreRefusedOrCostNothing) {
  {
    LoopbackPair pair;
    std::vector<uint8_t> bytes = Header(4, 0);
    AppendLittleEndian(bytes, 0xffffffffu, 4);  // text length -1
    WriteRaw(pair.a, bytes);
    uint8_t type;
    std::string text;
    net::Bytes payload;
    EXPECT_THROW(ReadMessage(pair.b, type, text, payload), FrameError);
  }
  {
    LoopbackPair pair;
    WriteRaw(pair.a, Header(0, kMaxTextBytes + 1));
    uint8_t type;
    std::string text;
    net::Bytes payload;
    EXPECT_THROW(ReadMessage(pair.b, type, text, payload), FrameError);
  }
  {
    LoopbackPair pair;
    WriteRaw(pair.a, Header(4, ~uint64_t{0}));
    uint8_t type;
    std::string text;
    net::Bytes payload;
    EXPECT_THROW(ReadMessage(pair.b, type, text, payload), FrameError);
  }
  {
    // Announces 3 GiB and sends 100 bytes: the reader fails without taking 3 GiB.
    LoopbackPair pair;
    std::vector<uint8_t> bytes = Header(4, uint64_t{3} << 30);
    bytes.resize(bytes.size() + 100, 0);
    WriteRaw(pair.a, bytes);
    pair.a.close();
    uint8_t type;
    std::string text;
    net::Bytes payload;
    EXPECT_THROW(ReadMessage(pair.b, type, text, payload), std::system_error);
    EXPECT_LE(payload.capacity(), kTrustedChunkBytes);
  }
}

// Names in a directory, sorted.
std::vector<std::string> Names(const std::string& directory) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// A file body is stored whole, under the receive file's name when that is free,
// held by the reader's ReceivedFile until it is let go, which removes it. A reader
// without a receive file (a master's, of a worker) refuses a file frame at its
// header: not one byte of the body is read, however long it is, and nothing is
// written.
TEST(FramingTest, FileBodyGoesToTheReceiveFile) {
  skarvel::testing::TempDir dir;
  const std::string path = dir.File("receive");
  std::string content(200000, '\0');
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7);
  LoopbackPair pair;
  std::vector<uint8_t> bytes;
  for (const char* text : {"stored", "dropped"}) {
    const std::vector<uint8_t> header = Header(3, content.size());
    bytes.insert(bytes.end(), header.begin(), header.end());
    Append(bytes, content);
    AppendLittleEndian(bytes, std::string(text).size(), 4);
    Append(bytes, text);
  }
  testing::TestThread writer([&] { WriteRaw(pair.a, bytes); });
  uint8_t type;
  std::string text;
  net::Bytes payload;
  {
    storage::ReceivedFile received;
    ASSERT_TRUE(ReadMessage(pair.b, type, text, payload, path, received));
    EXPECT_EQ(type, MSG_FILE);
    EXPECT_EQ(text, "stored");
    ASSERT_TRUE(received.file);
    EXPECT_EQ(received.file->name(), "receive");
    EXPECT_EQ(FileText(path), content);
  }
  EXPECT_EQ(Names(dir.path()), std::vector<std::string>{}) << "the file outlived the ReceivedFile";
  EXPECT_THROW(ReadMessage(pair.b, type, text, payload), FrameError);
  const std::vector<uint8_t> body = testing::ReadRaw(pair.b, content.size());
  writer.Join();
  EXPECT_TRUE(std::string(body.begin(), body.end()) == content) << "the body was read";
  EXPECT_EQ(Names(dir.path()), std::vector<std::string>{});
}

// A receive file that cannot be written: the body is dropped, the text is still
// read and the stream stays in step; no stale file is left to be read later.
TEST(FramingTest, UnwritableReceiveFileKeepsTheStreamInStep) {
  const skarvel::testing::TempDir dir;
  const std::string path = dir.File("no_such_dir/skarvel_temp");
  LoopbackPair pair;
  std::vector<uint8_t> bytes = Header(3, 100000);
  bytes.resize(bytes.size() + 100000, 'z');
  AppendLittleEndian(bytes, 2, 4);
  Append(bytes, "go");
  const std::vector<uint8_t> next = Header(0, 4);
  bytes.insert(bytes.end(), next.begin(), next.end());
  Append(bytes, "stop");
  testing::TestThread writer([&] { WriteRaw(pair.a, bytes); });
  uint8_t type;
  std::string text;
  net::Bytes payload;
  storage::ReceivedFile received;
  ASSERT_TRUE(ReadMessage(pair.b, type, text, payload, path, received));
  EXPECT_EQ(text, "go");
  EXPECT_FALSE(received.file);
  ASSERT_TRUE(ReadMessage(pair.b, type, text, payload, path, received));
  EXPECT_EQ(text, "stop");
  writer.Join();
  EXPECT_FALSE(std::filesystem::exists(path));
}

// A file frame tells which file it stored its body in, as soon as it is read whole,
// and holds it open: it reads as sent whatever comes to its name later, and letting
// it go removes nothing that came there. A file frame whose body was dropped tells
// why; other frames leave what the last file frame told.
TEST(FramingTest, FileFrameTellsTheFileItStored) {
  skarvel::testing::TempDir dir;
  const std::string stored_path = dir.File("stored");
  const std::string missing_path = dir.File("no_such_dir") + "/skarvel_temp";
  LoopbackPair pair;
  std::vector<uint8_t> bytes;
  for (const char* text : {"stored", "dropped"}) {
    const std::vector<uint8_t> header = Header(3, 5000);
    bytes.insert(bytes.end(), header.begin(), header.end());
    bytes.resize(bytes.size() + 5000, 'f');
    AppendLittleEndian(bytes, std::string(text).size(), 4);
    Append(bytes, text);
    const std::vector<uint8_t> command = Header(0, 4);
    bytes.insert(bytes.end(), command.begin(), command.end());
    Append(bytes, "next");
  }
  testing::TestThread writer([&] { WriteRaw(pair.a, bytes); });
  uint8_t type;
  std::string text;
  net::Bytes payload;
  storage::ReceivedFile received;
  ASSERT_TRUE(ReadMessage(pair.b, type, text, payload, stored_path, received));
  ASSERT_TRUE(received.file);
  EXPECT_EQ(received.failure, "");
  struct stat info {};
  ASSERT_EQ(stat(stored_path.c_str(), &info), 0);
  EXPECT_EQ(received.file->device(), info.st_dev);
  EXPECT_EQ(received.file->inode(), info.st_ino);
  EXPECT_EQ(received.file->size(), 5000u);
  // Another file at the name is neither read nor removed.
  std::ofstream(stored_path + ".other") << "other";
  std::filesystem::rename(stored_path + ".other", stored_path);
  std::vector<uint8_t> content(5000);
  received.file->OpenReader()->ReadBytes(content.data(), content.size());
  EXPECT_EQ(content, std::vector<uint8_t>(5000, 'f'));
  ASSERT_TRUE(ReadMessage(pair.b, type, text, payload, stored_path, received));
  EXPECT_EQ(text, "next");
  EXPECT_TRUE(received.file);
  ASSERT_TRUE(ReadMessage(pair.b, type, text, payload, missing_path, received));
  EXPECT_EQ(text, "dropped");
  EXPECT_FALSE(received.file);
  EXPECT_EQ(received.failure, "can't create file (errno " + std::to_string(ENOENT) + ")");
  EXPECT_EQ(FileText(stored_path), "other");
  EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"stored"});
  ASSERT_TRUE(ReadMessage(pair.b, type, text, payload, missing_path, received));
  writer.Join();
}

// A peer that has stopped reading can still take a little now and then, as its system
// squeezes what is queued for it: that is no sign of life. Written together with a
// peer that takes nothing, it is given up within its limit too, not one limit after
// the other one (its trickle seen as the first is given up). This one reads its first
// mebibytes at once, then a trickle.
TEST(FramingTest, APeerThatOnlyTricklesIsGivenUpWithinItsLimit) {
  const net::Bytes payload(size_t{64} << 20, 'p');
  const std::string text = "x";
  constexpr std::chrono::milliseconds kStall{4000};
  LoopbackPair silent, trickling;
  trickling.b.set_option(asio::socket_base::receive_buffer_size(64 * 1024));
  std::atomic<bool> done{false};
  // When the trickling peer took its last mebibytes at once: its last sign of life.
  std::atomic<std::chrono::steady_clock::time_point> last_read_at_once{std::chrono::steady_clock::now()};
  testing::TestThread reader([&] {
    std::vector<uint8_t> chunk(4096);
    size_t read = 0;
    for (const auto deadline = std::chrono::steady_clock::now() + 15 * kStall;
         !done && std::chrono::steady_clock::now() < deadline;) {
      if (!testing::WaitReadable(trickling.b, 100)) continue;
      asio::error_code error;
      read += trickling.b.read_some(asio::buffer(chunk), error);
      if (error) break;
      if (read <= (size_t{8} << 20))
        last_read_at_once = std::chrono::steady_clock::now();
      else
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  OutgoingFrame frames[2];
  LoopbackPair* pairs[2] = {&silent, &trickling};
  for (int i = 0; i < 2; ++i) {
    frames[i].socket = &pairs[i]->a;
    frames[i].text = &text;
    frames[i].payload = &payload;
    frames[i].stall = kStall;
  }
  const auto start = std::chrono::steady_clock::now();
  WriteFramesTogether(frames);
  done = true;
  reader.Join();
  const std::chrono::steady_clock::time_point last_sign_of_life[2] = {start, last_read_at_once};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i == 0 ? "the silent peer" : "the trickling peer");
    EXPECT_FALSE(frames[i].written);
    EXPECT_TRUE(frames[i].stalled);
    EXPECT_LT(frames[i].finished - last_sign_of_life[i], kStall * 3 / 2);
  }
}

// A peer that reads takes a long frame whole under a stall limit: one that reads as
// fast as it can, and one that reads at a pace, its socket full most of the time.
TEST(FramingTest, APeerThatReadsTakesALongFrameUnderAStallLimit) {
  const net::Bytes payload(size_t{16} << 20, 'p');
  for (const std::chrono::milliseconds pause : {std::chrono::milliseconds(0), std::chrono::milliseconds(50)}) {
    SCOPED_TRACE(pause.count());
    LoopbackPair pair;
    size_t read = 0;
    testing::TestThread reader([&] {
      std::vector<uint8_t> chunk(256 << 10);
      while (read < payload.size() && testing::WaitReadable(pair.b)) {
        asio::error_code error;
        read += pair.b.read_some(asio::buffer(chunk), error);
        if (error) break;
        std::this_thread::sleep_for(pause);
      }
    });
    WriteLimit limit{std::chrono::milliseconds(4000)};
    EXPECT_TRUE(WritePayloadMessage(pair.a, payload, "x", &limit));
    EXPECT_FALSE(limit.stalled);
    reader.Join();
    EXPECT_GE(read, payload.size());
  }
}

}  // namespace
}  // namespace skarvel::net
