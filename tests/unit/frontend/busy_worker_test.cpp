// A worker serves one client at a time. connect_to_workers on a worker that serves
// another client (or runs the command of one that left), or on one worker listed
// under two addresses, fails at once and says which, instead of waiting the silence
// limit for a reply that cannot come, and leaves nothing behind; a plain client that
// connects meanwhile is told and served in its turn.
#include <gtest/gtest.h>

#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "frontend/workers.h"
#include "net/message.h"
#include "net/tcp/framing.h"
#include "net/tcp/remote_client.h"
#include "unit/frontend/master_fixture.h"
#include "unit/net/process_support.h"
#include "unit/net/spot_support.h"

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
// for, and are served after it, in the order they came: when the first is taken, the
// second is told that it waits for that one now.
TEST_F(BusyWorkerTest, PlainClientsQueuedBehindAnotherAreServedInOrder) {
  const std::unique_ptr<ServerProcess> worker = StartLastingWorker();
  ASSERT_TRUE(worker);
  std::unique_ptr<net::RemoteClient> holder = HoldWorker(*worker);
  ASSERT_TRUE(holder);
  PlainClient first(worker->port);
  PlainClient second(worker->port);
  const std::string busy = std::string(net::kBusyNotice) + holder->LocalAddress() + "\n";
  EXPECT_EQ(first.Next(), std::make_pair(uint8_t{net::MSG_NOTICE}, busy));
  EXPECT_EQ(second.Next(), std::make_pair(uint8_t{net::MSG_NOTICE}, busy));
  // Commands sent now wait; the holder goes on being served meanwhile.
  ASSERT_TRUE(net::WriteTextMessage(second.socket, net::MSG_COMMAND, "echo second"));
  ASSERT_TRUE(net::WriteTextMessage(first.socket, net::MSG_COMMAND, "echo first"));
  EXPECT_NE(holder->Request("is_ready", nullptr).text.find("ready"), std::string::npos);
  holder.reset();
  EXPECT_EQ(first.Next(), std::make_pair(uint8_t{net::MSG_REPLY}, std::string("first\n")));
  EXPECT_EQ(second.Next(), std::make_pair(uint8_t{net::MSG_NOTICE}, std::string(net::kBusyNotice) + first.address + "\n"));
  first.socket.close();
  EXPECT_EQ(second.Next(), std::make_pair(uint8_t{net::MSG_REPLY}, std::string("second\n")));
  // The worker took them in the order they came.
  const std::string log = worker->Log();
  const size_t first_at = log.find(first.address + " connected"), second_at = log.find(second.address + " connected");
  ASSERT_NE(first_at, std::string::npos) << log;
  EXPECT_LT(first_at, second_at) << log;
}

// A master refused as busy leaves nothing behind: when the client it waited for
// leaves, the init_worker it had sent does not run (the server would become a worker
// of a closed connection, then lose that master and forget what the client set).
// The next client finds the server as the first client left it.
TEST_F(BusyWorkerTest, ARefusedMasterLeavesNothingBehind) {
  const std::unique_ptr<ServerProcess> worker = StartLastingWorker();
  ASSERT_TRUE(worker);
  std::unique_ptr<net::RemoteClient> holder = HoldWorker(*worker);
  ASSERT_TRUE(holder);
  for (const std::string& line : skarvel::testing::SmallFlopSpot()) holder->Request(line, nullptr);
  EXPECT_EQ(holder->Request("build_tree", nullptr).text, "build_tree ok!\n");
  EXPECT_EQ(holder->Request("set_value kept by_the_holder", nullptr).text, "set_value ok!\n");
  const std::string port = std::to_string(worker->port);
  EXPECT_EQ(Console("connect_to_workers 127.0.0.1:" + port + " 1"),
            "ERROR: connect_to_workers worker 127.0.0.1:" + port + " is busy with another client (" +
                holder->LocalAddress() + ")\n");
  holder.reset();
  EXPECT_EQ(skarvel::testing::RunOnServer(worker->port, "echo $kept"), "by_the_holder\n");
  EXPECT_EQ(skarvel::testing::RunOnServer(worker->port, "is_tree_present"), "true\n");
  // A plain client's query, which a worker would refuse.
  const std::optional<std::string> results = skarvel::testing::RunOnServer(worker->port, "calc_results");
  ASSERT_TRUE(results);
  EXPECT_EQ(results->find("ERROR"), std::string::npos) << *results;
  EXPECT_EQ(worker->Log().find("init_worker"), std::string::npos) << worker->Log();
}

// A client that sent a long command and left keeps the server until the command
// ends: a master that connects meanwhile is told so at once, and fails well within
// its silence limit instead of waiting for it and taking the worker for a silent one.
TEST_F(BusyWorkerTest, AMasterIsToldBusyWhileADepartedClientsCommandRuns) {
  const std::unique_ptr<ServerProcess> worker = StartLastingWorker();
  ASSERT_TRUE(worker);
  std::string departed;
  {
    PlainClient holder(worker->port);
    departed = holder.address;
    const std::string sleep = "sleep " + std::to_string(6 * kSilenceLimit.count());
    ASSERT_TRUE(net::WriteTextMessage(holder.socket, net::MSG_COMMAND, sleep));
    ASSERT_TRUE(skarvel::testing::AwaitLog(*worker, "> " + sleep + "\n"));
  }
  const std::string port = std::to_string(worker->port);
  const int64_t start = skarvel::testing::Now();
  EXPECT_EQ(Console("connect_to_workers 127.0.0.1:" + port + " 1"),
            "ERROR: connect_to_workers worker 127.0.0.1:" + port + " is busy with another client (" + departed +
                ") (it has left; its command is still running)\n");
  EXPECT_LT(skarvel::testing::Now() - start, kSilenceLimit.count() / 2);
  EXPECT_TRUE(WorkerConnections().empty());
}

}  // namespace
}  // namespace skarvel::frontend
