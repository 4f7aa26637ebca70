#include "net/tcp/command_server.h"

#include <gtest/gtest.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "support/temp_dir.h"
#include "unit/net/net_test_support.h"
#include "unit/net/process_support.h"

namespace skarvel::net {
namespace {

using testing::Append;
using testing::AppendLittleEndian;
using testing::Client;
using testing::Header;
using testing::ReadFrame;
using testing::WriteRaw;

class CommandServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    receive_path_ = dir_.File("skarvel_temp");
    server_ = CreateCommandServer(0, receive_path_);
    ASSERT_GT(server_->Port(), 0);
  }

  const skarvel::testing::TempDir dir_;
  std::string receive_path_;
  std::unique_ptr<CommandServer> server_;
};

// Whether the server at the port has read everything the client sent (within the
// bound): none of it waits in the client's queue or unread at the server.
bool ServerReadAllSent(Socket& client, uint16_t port) {
  for (const int64_t deadline = skarvel::testing::Now() + testing::kWaitMilliseconds;;) {
    if (skarvel::testing::AllSentReadAt(client.native_handle(), port)) return true;
    if (skarvel::testing::Now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

TEST(CommandServerStartTest, PortInUseFailsAtBind) {
  auto first = CreateCommandServer(0, "x");
  try {
    // SO_REUSEADDR does not let two sockets listen on one port.
    CreateCommandServer(first->Port(), "x");
    ADD_FAILURE() << "second server opened";
  } catch (const std::system_error& error) {
    EXPECT_NE(std::string(error.what()).find("bind"), std::string::npos) << error.what();
  }
}

// Any frame type is a command; an empty text is a command too (the client is
// still there); a file frame stores its body first; the end of the client's
// stream is the one "client gone".
TEST_F(CommandServerTest, EveryFrameIsACommandUntilTheClientGoes) {
  Client client(server_->Port());
  std::vector<uint8_t> bytes = Header(MSG_NOTICE, 6);
  Append(bytes, "is_rdy");
  const auto empty = Header(MSG_COMMAND, 0);
  bytes.insert(bytes.end(), empty.begin(), empty.end());
  const auto file = Header(MSG_FILE, 3);
  bytes.insert(bytes.end(), file.begin(), file.end());
  Append(bytes, "abc");
  AppendLittleEndian(bytes, 9, 4);
  Append(bytes, "load_tree");
  const auto payload = Header(MSG_PAYLOAD, 2);
  bytes.insert(bytes.end(), payload.begin(), payload.end());
  bytes.insert(bytes.end(), {5, 6});
  AppendLittleEndian(bytes, 4, 4);
  Append(bytes, "ping");
  WriteRaw(client.socket, bytes);

  std::optional<Message> m = server_->Receive();
  ASSERT_TRUE(m);
  EXPECT_EQ(m->text, "is_rdy");
  m = server_->Receive();
  ASSERT_TRUE(m);
  EXPECT_EQ(m->text, "");
  m = server_->Receive();
  ASSERT_TRUE(m);
  EXPECT_EQ(m->text, "load_tree");
  std::ifstream stored(receive_path_, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(stored), {}), "abc");
  m = server_->Receive();
  ASSERT_TRUE(m);
  EXPECT_EQ(m->text, "ping");
  EXPECT_EQ(m->payload, (Bytes{5, 6}));

  server_->Reply("done\n", nullptr);
  testing::Frame reply = ReadFrame(client.socket);
  ASSERT_TRUE(reply.read);
  EXPECT_EQ(reply.type, MSG_REPLY);
  EXPECT_EQ(reply.text, "done\n");
  const Bytes back{1, 2, 3};
  server_->Reply("with payload", &back);
  reply = ReadFrame(client.socket);
  EXPECT_EQ(reply.type, MSG_PAYLOAD);
  EXPECT_EQ(reply.payload, back);

  client.socket.close();
  EXPECT_FALSE(server_->Receive());
}

// The second client waits until the first has gone, told whom it waits for; notices
// for no client are dropped.
TEST_F(CommandServerTest, OneClientAtATime) {
  Client first(server_->Port());
  Client second(server_->Port());
  const asio::ip::tcp::endpoint first_end = first.socket.local_endpoint();
  const testing::Frame busy = ReadFrame(second.socket);
  EXPECT_EQ(busy.type, MSG_NOTICE);
  EXPECT_EQ(busy.text, std::string(kBusyNotice) + first_end.address().to_string() + ":" +
                           std::to_string(first_end.port()) + "\n");
  WriteRaw(second.socket, [] { auto b = Header(0, 6); Append(b, "second"); return b; }());
  WriteRaw(first.socket, [] { auto b = Header(0, 5); Append(b, "first"); return b; }());
  std::optional<Message> m = server_->Receive();
  ASSERT_TRUE(m);
  EXPECT_EQ(m->text, "first");
  first.socket.close();
  EXPECT_FALSE(server_->Receive());
  server_->Notify("lost");  // no client: nothing, no failure
  m = server_->Receive();
  ASSERT_TRUE(m);
  EXPECT_EQ(m->text, "second");
  server_->Notify("SOLVER: started\n");
  const testing::Frame notice = ReadFrame(second.socket);
  EXPECT_EQ(notice.type, MSG_NOTICE);
  EXPECT_EQ(notice.text, "SOLVER: started\n");
}

// Notices from other threads and replies never interleave on the wire.
TEST_F(CommandServerTest, NoticesAndRepliesKeepTheirFrames) {
  Client client(server_->Port());
  WriteRaw(client.socket, [] { auto b = Header(0, 1); Append(b, "x"); return b; }());
  ASSERT_TRUE(server_->Receive());
  constexpr int kNotices = 300;
  std::thread notifier([&] {
    for (int i = 0; i < kNotices; ++i) server_->Notify(std::string(1000 + i, 'n'));
  });
  for (int i = 0; i < 50; ++i) server_->Reply(std::string(5000, 'r'), nullptr);
  int notices = 0, replies = 0;
  while (notices + replies < kNotices + 50) {
    const testing::Frame frame = ReadFrame(client.socket);
    ASSERT_TRUE(frame.read);
    if (frame.type == MSG_NOTICE) {
      EXPECT_EQ(frame.text, std::string(1000 + notices, 'n'));
      ++notices;
    } else {
      EXPECT_EQ(frame.text, std::string(5000, 'r'));
      ++replies;
    }
  }
  notifier.join();
}

// A client that goes away while notices are sent: the failing send shuts the
// connection down without destroying the socket the reader is blocked on; the
// reader then sees the end and the next client is served.
TEST_F(CommandServerTest, FailedSendEndsTheConnectionSafely) {
  auto client = std::make_unique<Client>(server_->Port());
  WriteRaw(client->socket, [] { auto b = Header(0, 1); Append(b, "x"); return b; }());
  ASSERT_TRUE(server_->Receive());
  std::atomic<bool> done{false};
  std::thread notifier([&] {
    while (!done) server_->Notify(std::string(100000, 'n'));
  });
  ASSERT_TRUE(testing::WaitReadable(client->socket));  // notices are on their way
  client.reset();  // the client goes without reading
  EXPECT_FALSE(server_->Receive());
  done = true;
  notifier.join();
  Client next(server_->Port());
  WriteRaw(next.socket, [] { auto b = Header(0, 4); Append(b, "next"); return b; }());
  const std::optional<Message> m = server_->Receive();
  ASSERT_TRUE(m);
  EXPECT_EQ(m->text, "next");
}

// While a command runs with a heartbeat set, an empty notice goes out every
// interval, and none once it has been answered; without a heartbeat none at all.
TEST_F(CommandServerTest, HeartbeatWhileACommandRuns) {
  Client client(server_->Port());
  const auto command = [] { auto b = Header(0, 4); Append(b, "busy"); return b; }();
  // Frames up to and with the reply: the count of empty notices before it.
  const auto notices_before_reply = [&] {
    int beats = 0;
    for (;;) {
      const testing::Frame frame = ReadFrame(client.socket);
      if (!frame.read) return -1;
      if (frame.type == MSG_REPLY) return beats;
      EXPECT_EQ(frame.type, MSG_NOTICE);
      EXPECT_EQ(frame.text, "");
      ++beats;
    }
  };
  server_->SetHeartbeat(std::chrono::milliseconds(40));
  WriteRaw(client.socket, command);
  ASSERT_TRUE(server_->Receive());
  for (int beat = 0; beat < 3; ++beat) {  // each within ReadFrame's bound
    const testing::Frame frame = ReadFrame(client.socket);
    ASSERT_TRUE(frame.read) << beat;
    EXPECT_EQ(frame.type, MSG_NOTICE);
    EXPECT_EQ(frame.text, "");
  }
  server_->Reply("done\n", nullptr);
  EXPECT_GE(notices_before_reply(), 0);
  // Answered: quiet until the next command (five intervals without a frame).
  EXPECT_FALSE(testing::WaitReadable(client.socket, 200));

  server_->SetHeartbeat(std::chrono::milliseconds(0));
  WriteRaw(client.socket, command);
  ASSERT_TRUE(server_->Receive());
  EXPECT_FALSE(testing::WaitReadable(client.socket, 200));  // a command that runs 200 ms
  server_->Reply("done\n", nullptr);
  EXPECT_EQ(notices_before_reply(), 0);
}

// The client's connection has TCP keepalive on: a master whose host is gone is
// dropped in time, and the worker takes the next one. (The kernel lists the
// server's end of the connection with its keepalive timer running.)
TEST_F(CommandServerTest, ClientConnectionHasKeepAlive) {
  Client client(server_->Port());
  WriteRaw(client.socket, [] { auto b = Header(0, 1); Append(b, "x"); return b; }());
  ASSERT_TRUE(server_->Receive());
  char local[16], remote[16];
  std::snprintf(local, sizeof local, ":%04X ", static_cast<unsigned>(server_->Port()));
  std::snprintf(remote, sizeof remote, ":%04X ", static_cast<unsigned>(client.socket.local_endpoint().port()));
  std::ifstream table("/proc/self/net/tcp");
  ASSERT_TRUE(table) << "no /proc/self/net/tcp";
  std::string line;
  bool found = false;
  while (std::getline(table, line)) {
    // "sl local_address rem_address st tx_queue:rx_queue tr:tm->when ..."
    std::istringstream fields(line);
    std::string slot, from, to, state, queues, timer;
    fields >> slot >> from >> to >> state >> queues >> timer;
    if ((from + " ").find(local) == std::string::npos || (to + " ").find(remote) == std::string::npos) continue;
    found = true;
    EXPECT_EQ(timer.substr(0, 3), "02:") << line;  // 2: the keepalive timer
  }
  EXPECT_TRUE(found);
}

// A file body that is not received whole leaves no file: neither one whose sender
// went away part-way, nor one announced larger than its file system has room for
// (refused before anything is written, its bytes read and dropped).
TEST_F(CommandServerTest, FileNotReceivedWholeLeavesNothing) {
  struct Case {
    uint64_t announced;
    size_t sent;                    // body bytes sent before the client goes
    std::vector<uint8_t> trailer;   // what follows a whole body
  };
  const std::vector<Case> cases = {
      {uint64_t{8} << 20, size_t{3} << 20, {}},           // cut off part-way
      {uint64_t{1} << 60, size_t{3} << 20, {}},           // more than any disk holds
      {uint64_t{1} << 20, size_t{1} << 20, {}},           // whole body, no text after it
      {uint64_t{1} << 20, size_t{1} << 20, std::vector<uint8_t>{0xff, 0xff, 0xff, 0xff}},  // a negative text length
  };
  for (const Case& c : cases) {
    std::optional<Message> received;
    std::thread reader([&] { received = server_->Receive(); });
    {
      Client client(server_->Port());
      WriteRaw(client.socket, Header(MSG_FILE, c.announced));
      WriteRaw(client.socket, std::vector<uint8_t>(c.sent, 7));
      if (!c.trailer.empty()) WriteRaw(client.socket, c.trailer);
      if (c.announced >= (uint64_t{1} << 40)) {
        EXPECT_TRUE(ServerReadAllSent(client.socket, server_->Port()));
        EXPECT_TRUE(!std::filesystem::exists(receive_path_) || std::filesystem::file_size(receive_path_) == 0);
      }
    }
    reader.join();
    EXPECT_FALSE(received);
    EXPECT_FALSE(std::filesystem::exists(receive_path_)) << c.announced << " " << c.trailer.size();
    // A later client's load_tree is told why there is no file.
    EXPECT_FALSE(server_->LastReceivedFile().file);
    EXPECT_EQ(server_->LastReceivedFile().failure, "file not received whole");
  }
}

// Random bytes from clients never crash the server or take it out of service. A
// client ends its stream only once the server has read all it sent (or dropped it
// first): the frames of a client that has gone are not read.
TEST_F(CommandServerTest, FuzzedFramesNeverCrash) {
  std::mt19937 random(11);
  for (int round = 0; round < 40; ++round) {
    Client client(server_->Port());
    std::vector<uint8_t> bytes(1 + random() % 200);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
    if (round % 3 == 0 && bytes.size() >= 9) bytes[0] = static_cast<uint8_t>(random() % 5);
    std::atomic<bool> dropped{false};
    testing::TestThread reader([&] {
      // Whatever frames the bytes make are taken, then the client is gone.
      for (int frames = 0; frames < 100 && server_->Receive(); ++frames) {
      }
      dropped = true;
    });
    WriteRaw(client.socket, bytes);
    for (const int64_t deadline = skarvel::testing::Now() + testing::kWaitMilliseconds;
         !dropped && !skarvel::testing::AllSentReadAt(client.socket.native_handle(), server_->Port()) &&
         skarvel::testing::Now() < deadline;)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    asio::error_code ignored;  // a connection the server dropped may be reset already
    client.socket.shutdown(asio::socket_base::shutdown_send, ignored);
    reader.Join();
  }
  Client client(server_->Port());
  WriteRaw(client.socket, [] { auto b = Header(0, 2); Append(b, "ok"); return b; }());
  const std::optional<Message> m = server_->Receive();
  ASSERT_TRUE(m);
  EXPECT_EQ(m->text, "ok");
}

}  // namespace
}  // namespace skarvel::net
