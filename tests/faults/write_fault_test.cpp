// Writes that fail on purpose: socket writes of the command server and of a master
// to its worker, file writes of a received file. Each failure ends that exchange
// only: the stream or connection is closed or kept in step, the process goes on,
// and the next client, command or frame is served.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <thread>

#include "eval/fault_injection.h"
#include "net/tcp/command_server.h"
#include "net/tcp/framing.h"
#include "unit/net/net_test_support.h"
#include "unit/net/process_support.h"

namespace skarvel::net {
namespace {

using eval::FaultKind;
using testing::Client;
using testing::Frame;
using testing::ReadFrame;

class WriteFaultTest : public ::testing::Test {
 protected:
  void TearDown() override { eval::DisarmFaults(); }
};

// A reply whose write fails ends that client's connection; the server serves the next.
TEST_F(WriteFaultTest, FailedReplyEndsOnlyThatClient) {
  std::unique_ptr<CommandServer> server = CreateCommandServer(0, "");
  auto client = std::make_unique<Client>(server->Port());
  ASSERT_TRUE(WriteTextMessage(client->socket, MSG_COMMAND, "is_ready"));
  ASSERT_TRUE(server->Receive());
  eval::ArmFault(FaultKind::kSocketWrite, 1);
  server->Reply("is_ready ok!\n", nullptr);
  EXPECT_TRUE(eval::FaultFired());
  eval::DisarmFaults();
  // The client sees its connection end, not a reply.
  EXPECT_FALSE(ReadFrame(client->socket, skarvel::testing::kReplyMilliseconds).read);
  server->Notify("lost");  // nothing to send to
  EXPECT_FALSE(server->Receive());
  client.reset();

  Client next(server->Port());
  ASSERT_TRUE(WriteTextMessage(next.socket, MSG_COMMAND, "is_ready"));
  ASSERT_TRUE(server->Receive());
  server->Reply("is_ready ok!\n", nullptr);
  const Frame reply = ReadFrame(next.socket, skarvel::testing::kReplyMilliseconds);
  ASSERT_TRUE(reply.read);
  EXPECT_EQ(reply.text, "is_ready ok!\n");
}

// A received file that cannot be written is drained and removed, and the server
// keeps why; the frame's text and the next frame arrive as sent.
TEST_F(WriteFaultTest, FailedReceiveFileWriteKeepsTheStreamInStep) {
  skarvel::testing::TempDir dir;
  const std::string path = dir.File("skarvel_temp");
  for (int64_t k = 1; k <= 3; ++k) {
    std::unique_ptr<CommandServer> server = CreateCommandServer(0, path);
    Client client(server->Port());
    std::string body(3 * kFileChunkBytes + 5, 'f');
    std::vector<uint8_t> bytes;
    const MessageHeader header{MSG_FILE, body.size()};
    const auto* h = reinterpret_cast<const uint8_t*>(&header);
    bytes.insert(bytes.end(), h, h + sizeof header);
    bytes.insert(bytes.end(), body.begin(), body.end());
    const int32_t length = 9;
    const auto* l = reinterpret_cast<const uint8_t*>(&length);
    bytes.insert(bytes.end(), l, l + sizeof length);
    for (char c : std::string("load_tree")) bytes.push_back(static_cast<uint8_t>(c));
    std::thread writer([&] {
      asio::error_code error;
      asio::write(client.socket, asio::buffer(bytes), error);
      WriteTextMessage(client.socket, MSG_COMMAND, "next");
    });
    eval::ArmFault(FaultKind::kFileWrite, k);
    const std::optional<Message> file = server->Receive();
    EXPECT_TRUE(eval::FaultFired()) << k;
    eval::DisarmFaults();
    ASSERT_TRUE(file) << k;
    EXPECT_EQ(file->text, "load_tree");
    EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << k;
    EXPECT_FALSE(server->LastReceivedFile().file) << k;
    EXPECT_EQ(server->LastReceivedFile().failure, "can't write to file (errno " + std::to_string(ENOSPC) + ")") << k;
    const std::optional<Message> next = server->Receive();
    ASSERT_TRUE(next) << k;
    EXPECT_EQ(next->text, "next");
    writer.join();
  }
}

}  // namespace
}  // namespace skarvel::net
