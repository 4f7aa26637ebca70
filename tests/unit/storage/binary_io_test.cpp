#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "storage/io/binary_reader.h"
#include "storage/io/binary_writer.h"
#include "storage/io/io_exception.h"
#include "support/temp_dir.h"

namespace skarvel::storage {
namespace {

std::string MessageOf(const auto& action) {
  try {
    action();
  } catch (const IOException& e) {
    return e.message;
  }
  return "no exception";
}

TEST(BinaryIO, NumbersAreLittleEndianAndTextsCarryTheirLength) {
  MemoryWriter writer;
  writer.WriteValue<int32_t>(-2);
  writer.WriteValue<uint16_t>(0x1234);
  writer.WriteValue<double>(1.0);
  writer.WriteValue<float>(-0.5f);
  const std::string text = "ab";
  writer.WriteValue(static_cast<int32_t>(text.size()));
  writer.WriteBytes(text.data(), text.size());
  const std::vector<uint8_t> expected = {0xFE, 0xFF, 0xFF, 0xFF, 0x34, 0x12,                   //
                                         0, 0, 0, 0, 0, 0, 0xF0, 0x3F, 0, 0, 0, 0xBF,  //
                                         2, 0, 0, 0, 'a', 'b'};
  EXPECT_EQ(writer.bytes, expected);
  EXPECT_EQ(writer.bytes_written, 0u);  // memory forms leave the counters at 0

  MemoryReader reader(writer.bytes);
  EXPECT_EQ(reader.ReadValue<int32_t>(), -2);
  EXPECT_EQ(reader.ReadValue<uint16_t>(), 0x1234);
  EXPECT_EQ(reader.ReadValue<double>(), 1.0);
  EXPECT_EQ(reader.ReadValue<float>(), -0.5f);
  EXPECT_EQ(reader.ReadValue<int32_t>(), 2);
  EXPECT_EQ(reader.Remaining(), 2u);
  EXPECT_EQ(reader.bytes_read, 0u);
  EXPECT_EQ(reader.version, -1);
}

TEST(BinaryIO, MemoryReaderRefusesAShortRead) {
  const std::vector<uint8_t> bytes = {1, 2, 3};
  MemoryReader reader(bytes);
  uint8_t destination[8];
  std::memset(destination, 0xAA, sizeof destination);
  EXPECT_EQ(MessageOf([&] { reader.ReadBytes(destination, 8); }), "corrupt data (data ends early)");
  EXPECT_EQ(destination[0], 0xAA);  // nothing of the short read is passed on
  EXPECT_EQ(reader.Remaining(), 0u);
  EXPECT_NE(MessageOf([&] { reader.ReadBytes(destination, 1); }), "no exception");
  reader.ReadBytes(destination, 0);  // an empty read always succeeds
}

TEST(BinaryIO, FileRoundTripCountsBytes) {
  const skarvel::testing::TempDir dir;
  const std::string path = dir.File("round_trip");
  {
    auto writer = OpenFileWriter(path);
    writer->WriteBytes(nullptr, 0);
    EXPECT_EQ(writer->bytes_written, 0u);
    writer->WriteValue<int64_t>(0x0102030405060708);
    writer->WriteValue<uint8_t>(9);
    EXPECT_EQ(writer->bytes_written, 9u);
    writer->Close();
    writer->Close();  // a second close does nothing
  }
  auto reader = OpenFileReader(path);
  EXPECT_EQ(reader->ReadValue<int64_t>(), 0x0102030405060708);
  EXPECT_EQ(reader->ReadValue<uint8_t>(), 9);
  EXPECT_EQ(reader->bytes_read, 9u);
  // Reading past the end: the file is truncated, not a failed read.
  EXPECT_EQ(MessageOf([&] { reader->ReadValue<uint8_t>(); }), "file is truncated");
  EXPECT_EQ(reader->bytes_read, 9u);
}

TEST(BinaryIO, OpenForReadingFailsWithErrno) {
  const skarvel::testing::TempDir dir;
  const std::string message = MessageOf([&] { OpenFileReader(dir.File("missing/none")); });
  EXPECT_EQ(message, "can't open file (errno " + std::to_string(ENOENT) + ")");
}

std::vector<int> pauses;
void RecordPause(int seconds) { pauses.push_back(seconds); }

// Six attempts, with a pause between each two and none after the last: a directory
// made during the fifth pause is written by the sixth attempt, and without it the
// sixth failure is told at once.
TEST(BinaryIO, OpenForWritingRetriesSixTimesThenFails) {
  const skarvel::testing::TempDir dir;
  static std::string directory;
  directory = dir.File("retried");
  for (const bool made_at_last : {false, true}) {
    SCOPED_TRACE(made_at_last ? "directory made in the last pause" : "directory never made");
    pauses.clear();
    PauseFunction pause = RecordPause;
    if (made_at_last) {
      pause = [](int seconds) {
        pauses.push_back(seconds);
        if (seconds == 5) std::filesystem::create_directory(directory);
      };
    }
    std::unique_ptr<FileWriter> writer;
    std::string message;
    try {
      writer = OpenFileWriter(directory + "/file", pause);
    } catch (const IOException& error) {
      message = error.message;
    }
    EXPECT_EQ(message, made_at_last ? "" : "can't create file (errno " + std::to_string(ENOENT) + ")");
    EXPECT_EQ(writer != nullptr, made_at_last);
    EXPECT_EQ(pauses, (std::vector<int>{1, 2, 3, 4, 5}));
  }
}

TEST(BinaryIO, FileWriterReportsAFailingCloseAndItsDestructorDoesNot) {
  // /dev/full accepts buffered writes and fails when they are flushed.
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  {
    auto writer = OpenFileWriter("/dev/full");
    writer->WriteValue<int32_t>(1);
    EXPECT_EQ(MessageOf([&] { writer->Close(); }), "can't close file (errno " + std::to_string(ENOSPC) + ")");
    EXPECT_EQ(MessageOf([&] { writer->WriteValue<int32_t>(1); }),
              "can't write to file (errno " + std::to_string(EBADF) + ")");
  }
  {
    auto writer = OpenFileWriter("/dev/full");
    writer->WriteValue<int32_t>(1);
  }  // destroyed without Close: the failure is dropped, nothing is thrown
}

}  // namespace
}  // namespace skarvel::storage
