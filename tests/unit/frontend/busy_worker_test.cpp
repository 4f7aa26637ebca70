// A worker serves one client at a time. connect_to_workers on a worker that serves
// another client, or on one worker listed under two addresses, fails at once and
// says which, instead of waiting the silence limit for a reply that cannot come; a
// plain client that connects meanwhile is told and served in its turn.
#include <gtest/gtest.h>

#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <chrono>
#include <memory>
#include <string>

#include "frontend/workers.h"
#include "net/message.h"
#include "net/tcp/framing.h"
#include "net/tcp/remote_client.h"
#include "unit/frontend/master_fixture.h"
#include "unit/net/process_support.h"

namespace skarvel::frontend {
namespace {

using skarvel::testing::ServerProcess;

// Long enough that a loaded machine never reaches it before the worker speaks: a
// master that waits for the limit fails on its message, not on time.
constexpr std::chrono::milliseconds kSilenceLimit{10000};

class BusyWorkerTest : public MasterTest {
 protected:
  void SetUp() override {
    MasterTest::SetUp();
    SetWorkerSilenceLimit(kSilenceLimit);
    program_ = skarvel::testing::RunnablePrograms().front();
  }
  void TearDown() override {
    SetWorkerSilenceLimit(net::kWorkerSilenceLimit);
    MasterTest::TearDown();
  }

  // A worker that outlives its clients.
  std::unique_ptr<ServerProcess> StartLastingWorker() const {
    return skarvel::testing::StartServer(program_, {"--cmd", "set_threads 1"});
  }

  std::string program_;
};

// Another client that the worker serves: a connection of the test's own that has had
// a reply, so the worker has taken it.
std::unique_ptr<net::RemoteClient> HoldWorker(const ServerProcess& worker) {
  std::unique_ptr<net::RemoteClient> holder = net::ConnectRemoteClient("127.0.0.1", worker.port, nullptr);
  if (holder == nullptr) {
    ADD_FAILURE() << "no connection";
    return nullptr;
  }
  EXPECT_NE(holder->Request("is_ready", nullptr).text.find("ready"), std::string::npos);
  return holder;
}

TEST_F(BusyWorkerTest, AWorkerListedTwiceIsNamed) {
  const std::unique_ptr<ServerProcess> worker = StartLastingWorker();
  ASSERT_TRUE(worker);
  const std::string port = std::to_string(worker->port);
  // Two addresses of the loopback: the connections have different peers.
  EXPECT_EQ(Console("connect_to_workers 127.0.0.1:" + port + " 1 127.0.0.2:" + port + " 1"),
            "ERROR: connect_to_workers worker 127.0.0.2:" + port + " is listed twice (also as 127.0.0.1:" + port +
                ")\n");
  EXPECT_TRUE(WorkerConnections().empty());
  // The worker is free again for a list that names it once.
  EXPECT_EQ(Console("connect_to_workers 127.0.0.2:" + port + " 1"), "connect_to_workers ok!\n");
}

TEST_F(BusyWorkerTest, AWorkerHeldByAnotherClientIsNamedBusy) {
  const std::unique_ptr<ServerProcess> worker = StartLastingWorker();
  ASSERT_TRUE(worker);
  std::unique_ptr<net::RemoteClient> holder = HoldWorker(*worker);
  ASSERT_TRUE(holder);
  const std::string port = std::to_string(worker->port);
  EXPECT_EQ(Console("connect_to_workers 127.0.0.1:" + port + " 1"),
            "ERROR: connect_to_workers worker 127.0.0.1:" + port + " is busy with another client (" +
                holder->LocalAddress() + ")\n");
  EXPECT_TRUE(WorkerConnections().empty());
  // The holder is still served, and once it leaves the worker takes this master.
  EXPECT_NE(holder->Request("is_ready", nullptr).text.find("ready"), std::string::npos);
  holder.reset();
  EXPECT_EQ(Console("connect_to_workers 127.0.0.1:" + port + " 1"), "connect_to_workers ok!\n");
}

// A plain client: the first frame it receives, with a bound.
struct PlainClient {
  explicit PlainClient(uint16_t port) : socket(io) {
    asio::error_code error;
    socket.connect(asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), port), error);
    EXPECT_FALSE(error) << error.message();
    const asio::ip::tcp::endpoint local = socket.local_endpoint(error);
    address = local.address().to_string() + ":" + std::to_string(local.port());
  }
  // The type and text of the next frame, or type 255 when none came within the bound.
  std::pair<uint8_t, std::string> Next() {
    pollfd entry{socket.native_handle(), POLLIN, 0};
    if (::poll(&entry, 1, skarvel::testing::kReplyMilliseconds) <= 0) return {255, ""};
    uint8_t type = 255;
    std::string text;
    net::Bytes payload;
    if (!net::ReadMessage(socket, type, text, payload)) return {255, ""};
    return {type, text};
  }
  asio::io_context io;
  net::Socket socket;
  std::string address;
};

// Two plain clients that come while another is served are each told whom they wait
// for, and are served after it, in the order they came.
TEST_F(BusyWorkerTest, PlainClientsQueuedBehindAnotherAreServedInOrder) {
  const std::unique_ptr<ServerProcess> worker = StartLastingWorker();
  ASSERT_TRUE(worker);
  std::unique_ptr<net::RemoteClient> holder = HoldWorker(*worker);
  ASSERT_TRUE(holder);
  PlainClient first(worker->port);
  PlainClient second(worker->port);
  const std::string busy = std::string(net::kBusyNotice) + holder->LocalAddress();
  EXPECT_EQ(first.Next(), std::make_pair(uint8_t{net::MSG_NOTICE}, busy));
  EXPECT_EQ(second.Next(), std::make_pair(uint8_t{net::MSG_NOTICE}, busy));
  // Commands sent now wait; the holder goes on being served meanwhile.
  ASSERT_TRUE(net::WriteTextMessage(second.socket, net::MSG_COMMAND, "echo second"));
  ASSERT_TRUE(net::WriteTextMessage(first.socket, net::MSG_COMMAND, "echo first"));
  EXPECT_NE(holder->Request("is_ready", nullptr).text.find("ready"), std::string::npos);
  holder.reset();
  EXPECT_EQ(first.Next(), std::make_pair(uint8_t{net::MSG_REPLY}, std::string("first\n")));
  first.socket.close();
  EXPECT_EQ(second.Next(), std::make_pair(uint8_t{net::MSG_REPLY}, std::string("second\n")));
  // The worker took them in the order they came.
  const std::string log = worker->Log();
  const size_t first_at = log.find(first.address + " connected"), second_at = log.find(second.address + " connected");
  ASSERT_NE(first_at, std::string::npos) << log;
  EXPECT_LT(first_at, second_at) << log;
}

}  // namespace
}  // namespace skarvel::frontend
