#include "net/tcp/remote_client.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#include "unit/net/net_test_support.h"
#include "unit/net/process_support.h"

namespace skarvel::net {
namespace {

using testing::Append;
using testing::AppendLittleEndian;
using testing::Header;
using testing::ReadFrame;
using testing::WriteRaw;

// A worker played by the test: accepts one connection and runs a script on it.
class FakeWorker {
 public:
  using Script = std::function<void(Socket&)>;

  explicit FakeWorker(Script script)
      : acceptor_(io_, asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 0)),
        port_(acceptor_.local_endpoint().port()),
        thread_([this, script] {
          Socket socket(io_);
          acceptor_.accept(socket);
          script(socket);
        }) {}
  uint16_t Port() const { return port_; }

 private:
  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_;
  uint16_t port_ = 0;
  testing::TestThread thread_;  // last: joined before the rest goes
};

// Answers every command with its own text, until the stream ends.
void Echo(Socket& socket) {
  for (;;) {
    const testing::Frame frame = ReadFrame(socket);
    if (!frame.read) return;
    if (frame.type == MSG_PAYLOAD)
      WritePayloadMessage(socket, frame.payload, frame.text);
    else
      WriteTextMessage(socket, MSG_REPLY, frame.text);
  }
}

std::mutex notices_mutex;
std::vector<std::string> notices;
void CollectNotice(const char* text) {
  std::lock_guard lock(notices_mutex);
  notices.push_back(text);
}

std::unique_ptr<RemoteClient> Connect(const FakeWorker& worker) {
  auto client = ConnectRemoteClient("127.0.0.1", worker.Port(), CollectNotice);
  EXPECT_TRUE(client);
  return client;
}

// What the disconnected_exception that a request ends with says; a request that
// ends without one fails the test.
template <class Request>
std::string DisconnectedError(Request request) {
  try {
    request();
  } catch (const disconnected_exception& error) {
    return error.what();
  }
  ADD_FAILURE() << "no error";
  return "";
}

// No client, and the cause for whoever asks for it.
TEST(RemoteClientTest, UnreachableWorkerGivesNoClient) {
  uint16_t port = 0;
  {
    asio::io_context io;
    asio::ip::tcp::acceptor probe(io, asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    port = probe.local_endpoint().port();
  }
  EXPECT_FALSE(ConnectRemoteClient("127.0.0.1", port, nullptr));
  std::string failure;
  EXPECT_FALSE(ConnectRemoteClient("127.0.0.1", port, nullptr, kWorkerSilenceLimit, &failure));
  EXPECT_EQ(failure, "Connection refused");
  EXPECT_FALSE(ConnectRemoteClient(skarvel::testing::kUnresolvableHost, 5251, nullptr, kWorkerSilenceLimit, &failure));
  EXPECT_EQ(failure, "host not found");
}

// A worker host that does not take the connection (its listen queue is full, so the
// kernel drops the request) keeps the master no longer than the silence limit.
TEST(RemoteClientTest, ConnectionNotTakenIsGivenUp) {
  asio::io_context io;
  asio::ip::tcp::acceptor full(io);
  full.open(asio::ip::tcp::v4());
  full.bind(asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  full.listen(0);
  const uint16_t port = full.local_endpoint().port();
  testing::Client waiting(port);  // fills the queue: nobody accepts
  std::string failure;
  EXPECT_FALSE(ConnectRemoteClient("127.0.0.1", port, nullptr, std::chrono::milliseconds(300), &failure));
  EXPECT_EQ(failure, "Connection timed out");
}

// Notices before the reply go to the callback (a '%' untouched) and do not end the
// wait; a text reply or an empty payload reply gives an empty payload.
TEST(RemoteClientTest, RequestWaitsForItsReplyPastNotices) {
  FakeWorker worker([](Socket& socket) {
    ReadFrame(socket);
    WriteTextMessage(socket, MSG_NOTICE, "100% notice\n");
    WriteTextMessage(socket, 9, "odd type\n");
    WriteTextMessage(socket, MSG_REPLY, "is_ready ok!\n");
    ReadFrame(socket);
    WritePayloadMessage(socket, {}, "empty");
    ReadFrame(socket);
    WritePayloadMessage(socket, {1, 2}, "two");
    ReadFrame(socket);
  });
  notices.clear();
  auto client = Connect(worker);
  Message reply = client->Request("is_ready", nullptr);
  EXPECT_EQ(reply.text, "is_ready ok!\n");
  EXPECT_TRUE(reply.payload.empty());
  {
    std::lock_guard lock(notices_mutex);
    EXPECT_EQ(notices, (std::vector<std::string>{"100% notice\n", "odd type\n"}));
  }
  reply = client->Request("x", nullptr);
  EXPECT_EQ(reply.text, "empty");
  EXPECT_TRUE(reply.payload.empty());
  const Bytes payload{9};
  reply = client->Request("y", &payload);
  EXPECT_EQ(reply.payload, (Bytes{1, 2}));
}

TEST(RemoteClientTest, BroadcastReturnsRepliesInClientOrder) {
  EXPECT_TRUE(BroadcastRequest({}, "go", nullptr).empty());
  // Worker k answers only once worker k+1 (mod 3) has: replies arrive 3, 1, 2.
  std::atomic<int> answered{0};
  auto answer_after = [&](int turn, const char* text) {
    return [&answered, turn, text](Socket& socket) {
      ReadFrame(socket);
      while (answered.load() != turn) std::this_thread::yield();
      WriteTextMessage(socket, MSG_REPLY, text);
      ++answered;
      ReadFrame(socket);
    };
  };
  FakeWorker w1(answer_after(1, "one")), w2(answer_after(2, "two")), w3(answer_after(0, "three"));
  auto c1 = Connect(w1), c2 = Connect(w2), c3 = Connect(w3);
  const std::vector<Message> replies = BroadcastRequest({c1.get(), c2.get(), c3.get()}, "go", nullptr);
  ASSERT_EQ(replies.size(), 3u);
  EXPECT_EQ(replies[0].text, "one");
  EXPECT_EQ(replies[1].text, "two");
  EXPECT_EQ(replies[2].text, "three");
}

// A worker that dies while a request waits: the wait ends with an error naming
// the worker, and later requests fail at once.
TEST(RemoteClientTest, WorkerGoneWakesTheWaiterWithItsName) {
  FakeWorker worker([](Socket& socket) {
    ReadFrame(socket);
    socket.close();
  });
  auto client = Connect(worker);
  EXPECT_EQ(DisconnectedError([&] { client->Request("go", nullptr); }),
            "worker 127.0.0.1:" + std::to_string(worker.Port()) + " disconnected");
  EXPECT_FALSE(client->Connected());
  EXPECT_FALSE(client->GivenUp());
  EXPECT_THROW(client->Request("go", nullptr), disconnected_exception);
}

// A frame that cannot be read puts the stream out of step, and a file frame, which
// no worker sends, is taken as one: the receiver ends and the waiter is woken.
TEST(RemoteClientTest, UnreadableFrameEndsTheConnection) {
  for (const bool file : {false, true}) {
    SCOPED_TRACE(file ? "file frame" : "negative text length");
    FakeWorker worker([file](Socket& socket) {
      ReadFrame(socket);
      std::vector<uint8_t> bad = Header(file ? MSG_FILE : MSG_PAYLOAD, 1);
      bad.push_back(0);
      if (file) {
        AppendLittleEndian(bad, 7, 4);
        Append(bad, "a reply");
      } else {
        AppendLittleEndian(bad, 0x80000000u, 4);  // negative text length
      }
      WriteRaw(socket, bad);
      ReadFrame(socket);
    });
    auto client = Connect(worker);
    EXPECT_THROW(client->Request("go", nullptr), disconnected_exception);
    EXPECT_FALSE(client->Connected());
  }
}

// A file frame ends the connection at its header, as "disconnected": the master
// reads none of its body. A rogue peer that streams an endless body (here a slow
// one, bounded for the test) would otherwise hold the master, its bytes counting as
// signs of life.
TEST(RemoteClientTest, FileFrameEndsTheConnectionAtItsHeader) {
  constexpr int kChunks = 100;
  std::atomic<int> chunks_sent{0};
  FakeWorker rogue([&](Socket& socket) {
    ReadFrame(socket);
    WriteRaw(socket, Header(MSG_FILE, uint64_t{1} << 40));
    const std::vector<uint8_t> chunk(65536, 'x');
    for (int i = 0; i < kChunks; ++i) {
      asio::error_code error;
      asio::write(socket, asio::buffer(chunk), error);
      if (error) return;
      chunks_sent = i + 1;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  auto client = Connect(rogue);
  EXPECT_EQ(DisconnectedError([&] { client->Request("go", nullptr); }),
            "worker 127.0.0.1:" + std::to_string(rogue.Port()) + " disconnected");
  EXPECT_FALSE(client->Connected());
  EXPECT_FALSE(client->GivenUp());
  EXPECT_LT(chunks_sent.load(), kChunks) << "the master read the whole body";
}

TEST(RemoteClientTest, SilentWorkerTimesOut) {
  FakeWorker worker([](Socket& socket) {
    ReadFrame(socket);
    ReadFrame(socket);  // until the client shuts the connection down
  });
  auto client = Connect(worker);
  EXPECT_NE(DisconnectedError([&] { client->Request("init_worker 0 1", nullptr, std::chrono::milliseconds(200)); })
                .find("does not answer"),
            std::string::npos);
  EXPECT_THROW(client->Request("go", nullptr), disconnected_exception);
}

// A worker that says it serves another client has answered: the request fails at
// once naming that client's address and what the worker said after it, and the
// connection is closed without being taken for a silent one. The address alone is
// the other client (a master compares it with its own connections' addresses).
TEST(RemoteClientTest, BusyWorkerFailsTheRequestWithoutBeingGivenUp) {
  struct Case {
    std::string notice;
    std::string error_end;
  };
  const std::string other = "127.0.0.1:40000";
  const Case cases[] = {
      {std::string(kBusyNotice) + other, "(" + other + ")"},
      {std::string(kBusyNotice) + other + std::string(kBusyLeftNote),
       "(" + other + ") (it has left; its command is still running)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.notice);
    FakeWorker worker([&c](Socket& socket) {
      WriteTextMessage(socket, MSG_NOTICE, c.notice);
      ReadFrame(socket);
      ReadFrame(socket);  // until the client shuts the connection down
    });
    auto client = Connect(worker);
    EXPECT_EQ(DisconnectedError([&] { client->Request("init_worker 0 1", nullptr); }),
              "worker 127.0.0.1:" + std::to_string(worker.Port()) + " is busy with another client " + c.error_end);
    EXPECT_EQ(client->BusyWith(), other);
    EXPECT_FALSE(client->Connected());
    EXPECT_FALSE(client->GivenUp());
  }
}

// One worker dies during a broadcast: the broadcast fails naming it, and the other
// worker's reply is still taken, so its next request gets its own reply.
TEST(RemoteClientTest, FailedBroadcastKeepsTheOthersInStep) {
  FakeWorker alive(Echo);
  FakeWorker dying([](Socket& socket) {
    ReadFrame(socket);
    socket.close();
  });
  auto a = Connect(alive), d = Connect(dying);
  EXPECT_NE(DisconnectedError([&] { BroadcastRequest({a.get(), d.get()}, "first", nullptr); })
                .find(std::to_string(dying.Port())),
            std::string::npos);
  EXPECT_EQ(a->Request("second", nullptr).text, "second");
}

// A worker that is gone does not keep a broadcast from the others: they get the
// command, the broadcast names the lost one, and their streams stay in step.
TEST(RemoteClientTest, LostWorkerDoesNotKeepTheBroadcastFromTheOthers) {
  FakeWorker gone([](Socket& socket) {
    ReadFrame(socket);
    socket.close();
  });
  std::mutex seen_mutex;
  std::vector<std::string> seen;
  FakeWorker alive([&](Socket& socket) {
    for (;;) {
      const testing::Frame frame = ReadFrame(socket);
      if (!frame.read) return;
      {
        std::lock_guard lock(seen_mutex);
        seen.push_back(frame.text);
      }
      WriteTextMessage(socket, MSG_REPLY, frame.text);
    }
  });
  auto g = Connect(gone), a = Connect(alive);
  EXPECT_THROW(g->Request("first", nullptr), disconnected_exception);
  try {
    BroadcastRequest({g.get(), a.get()}, "second", nullptr);
    ADD_FAILURE() << "no error";
  } catch (const disconnected_exception& error) {
    EXPECT_EQ(error.worker(), "127.0.0.1:" + std::to_string(gone.Port()));
  }
  EXPECT_EQ(a->Request("third", nullptr).text, "third");
  std::lock_guard lock(seen_mutex);
  EXPECT_EQ(seen, (std::vector<std::string>{"second", "third"}));
}

// A client whose silence limit is short, for the tests of giving up.
std::unique_ptr<RemoteClient> ConnectImpatient(const FakeWorker& worker,
                                               std::chrono::milliseconds limit = std::chrono::milliseconds(300)) {
  auto client = ConnectRemoteClient("127.0.0.1", worker.Port(), CollectNotice, limit);
  EXPECT_TRUE(client);
  return client;
}

// For the tests of keeping a worker: a limit ten times the pause between its signs of
// life, so that a loaded machine may delay a sign by most of a limit.
constexpr auto kKeptLimit = std::chrono::milliseconds(1000);
constexpr auto kSignOfLife = kKeptLimit / 10;

// A worker from which nothing arrives for the silence limit is given up, whether
// it was asked alone or in a broadcast: the error says so, and the connection is
// closed, since a late reply would be taken for the next command's.
TEST(RemoteClientTest, SilentWorkerIsGivenUpAndClosed) {
  for (const bool broadcast : {false, true}) {
    FakeWorker silent([](Socket& socket) {
      ReadFrame(socket);
      ReadFrame(socket);  // until the client shuts the connection down
    });
    auto client = ConnectImpatient(silent);
    EXPECT_EQ(DisconnectedError([&] {
                if (broadcast)
                  BroadcastRequest({client.get()}, "traverse_subgames 0 0", nullptr);
                else
                  client->Request("get_worker_data", nullptr);
              }),
              "worker 127.0.0.1:" + std::to_string(silent.Port()) + " does not answer");
    EXPECT_FALSE(client->Connected());
    EXPECT_TRUE(client->GivenUp());
  }
}

// Signs of life keep a busy worker: empty notices (its heartbeat, which reach no
// callback) for several silence limits, or the bytes of a reply that trickles in
// for as long. Neither is given up, and each reply is taken whole.
TEST(RemoteClientTest, BusyWorkerIsKeptWhileItShowsLife) {
  notices.clear();
  FakeWorker worker([](Socket& socket) {
    ReadFrame(socket);
    for (int beat = 0; beat < 30; ++beat) {
      std::this_thread::sleep_for(kSignOfLife);
      WriteTextMessage(socket, MSG_NOTICE, "");
    }
    WriteTextMessage(socket, MSG_REPLY, "traverse_subgames ok!\n");
    ReadFrame(socket);
    const std::string text = "get_worker_data ok!\n";
    std::vector<uint8_t> frame = Header(MSG_REPLY, text.size());
    Append(frame, text);
    for (uint8_t byte : frame) {  // 29 bytes
      std::this_thread::sleep_for(kSignOfLife);
      WriteRaw(socket, {byte});
    }
    ReadFrame(socket);
  });
  auto client = ConnectImpatient(worker, kKeptLimit);
  EXPECT_EQ(BroadcastRequest({client.get()}, "traverse_subgames 0 0", nullptr)[0].text, "traverse_subgames ok!\n");
  EXPECT_EQ(client->Request("get_worker_data", nullptr).text, "get_worker_data ok!\n");
  EXPECT_TRUE(client->Connected());
  std::lock_guard lock(notices_mutex);
  EXPECT_TRUE(notices.empty());
}

// A worker that reads a long command slowly, for longer than the silence limit,
// sends nothing meanwhile: its silence counts from the end of the write, so it is
// kept and its reply taken.
TEST(RemoteClientTest, WorkerStillReadingALongCommandIsKept) {
  constexpr size_t kText = size_t{48} << 20;  // far more than the connection buffers hold
  FakeWorker slow([](Socket& socket) {
    std::vector<uint8_t> header(9);
    asio::read(socket, asio::buffer(header));
    uint64_t length = 0;
    for (int i = 8; i >= 1; --i) length = length << 8 | header[i];
    std::vector<uint8_t> chunk(size_t{1} << 20);
    for (uint64_t read = 0; read < length;) {
      if (read < length / 2) std::this_thread::sleep_for(kSignOfLife);  // 24 pauses
      read += asio::read(socket, asio::buffer(chunk.data(), std::min<uint64_t>(chunk.size(), length - read)));
    }
    WriteTextMessage(socket, MSG_REPLY, "read it all\n");
    ReadFrame(socket);
  });
  auto client = ConnectImpatient(slow, kKeptLimit);
  EXPECT_EQ(client->Request(std::string(kText, 'a'), nullptr).text, "read it all\n");
  EXPECT_TRUE(client->Connected());
}

// A worker that takes nothing in: the command cannot be written whole, and the
// write gives up after the silence limit instead of blocking for good.
TEST(RemoteClientTest, WorkerThatReadsNothingIsGivenUp) {
  std::atomic<bool> done{false};
  FakeWorker stuck([&](Socket&) {
    while (!done.load()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  });
  auto client = ConnectImpatient(stuck);
  const Bytes payload(std::size_t{64} << 20, 1);  // far more than the connection buffers
  const std::string error = DisconnectedError([&] { client->Request("traverse_subgames 0 0", &payload); });
  EXPECT_NE(error.find("does not answer"), std::string::npos) << error;
  EXPECT_FALSE(client->Connected());
  EXPECT_TRUE(client->GivenUp());
  done = true;
}

// However many workers take nothing in, a broadcast of a long command, of a file,
// or of a command each gives them all up within about one silence limit, not one
// limit after the other, while a healthy worker among them gets its frame and
// answers. What tells the two apart is an order of events, not a time: every stalled
// worker has the beginning of its frame before the first is given up, where a master
// that waited on one after the other would not have begun to write to the later
// ones. The healthy worker's connection has the program's own limit: moving its long
// frame is the machine's work, which load slows down, and it must not be given up
// for that.
TEST(RemoteClientTest, SeveralStalledWorkersAreGivenUpWithinOneLimit) {
  constexpr auto kLimit = std::chrono::milliseconds(1000);
  constexpr int kStalled = 5;
  skarvel::testing::TempDir dir;
  const std::string file = dir.File("big.tree");
  std::ofstream(file, std::ios::binary) << std::string(size_t{48} << 20, 'q');
  const Bytes payload(size_t{48} << 20, 1);  // far more than the connection buffers
  const std::string text(size_t{48} << 20, 'a');
  const std::vector<std::string> texts(kStalled + 1, text);
  const std::vector<std::pair<const char*, std::function<void(const std::vector<RemoteClient*>&)>>> sends = {
      {"command", [&](const auto& clients) { BroadcastRequest(clients, text, nullptr); }},
      {"payload", [&](const auto& clients) { BroadcastRequest(clients, "traverse_subgames 0 0", &payload); }},
      {"file", [&](const auto& clients) { RepliesOrFirstFailure(BroadcastFile(clients, file, "load_tree big.tree")); }},
      {"each its own", [&](const auto& clients) {
         const std::vector<WorkerReply> replies = RequestEach(clients, texts, kNoTimeout);
         for (size_t i = 0; i + 1 < replies.size(); ++i) EXPECT_TRUE(replies[i].failure);
         EXPECT_TRUE(replies.back().reply);
         RepliesOrFirstFailure(replies);
       }},
  };
  for (const auto& [name, send] : sends) {
    SCOPED_TRACE(name);
    std::atomic<bool> done{false};
    std::atomic<int> stalled_sockets[kStalled];  // each stalled worker's end, once it has accepted
    for (auto& socket : stalled_sockets) socket = -1;
    std::vector<std::unique_ptr<FakeWorker>> stalled;
    for (int i = 0; i < kStalled; ++i)
      stalled.push_back(std::make_unique<FakeWorker>([&, i](Socket& socket) {
        stalled_sockets[i] = socket.native_handle();
        while (!done.load()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }));
    FakeWorker healthy([](Socket& socket) {
      const testing::Frame frame = ReadFrame(socket);
      WriteTextMessage(socket, MSG_REPLY, frame.read ? "took it\n" : "");
      ReadFrame(socket);
    });
    // Destroyed before the workers, however the case ends: the stalled ones stop.
    const struct Release {
      std::atomic<bool>& done;
      ~Release() { done = true; }
    } release{done};
    std::vector<std::unique_ptr<RemoteClient>> owned;
    std::vector<RemoteClient*> clients;
    for (auto& worker : stalled) owned.push_back(ConnectRemoteClient("127.0.0.1", worker->Port(), nullptr, kLimit));
    owned.push_back(ConnectRemoteClient("127.0.0.1", healthy.Port(), nullptr));
    for (auto& client : owned) {
      ASSERT_TRUE(client);
      clients.push_back(client.get());
    }
    for (auto& socket : stalled_sockets) {
      for (const int64_t deadline = skarvel::testing::Now() + testing::kWaitMilliseconds;
           socket.load() < 0 && skarvel::testing::Now() < deadline;)
        std::this_thread::yield();
      ASSERT_GE(socket.load(), 0) << "a stalled worker did not accept";
    }
    // Watches for the first stalled worker to be given up, and then looks which of
    // them have bytes of their frame waiting.
    int reached_at_first_give_up = -1;
    std::atomic<bool> sent{false};
    testing::TestThread watcher([&] {
      const auto any_given_up = [&] {
        for (int i = 0; i < kStalled; ++i)
          if (clients[i]->GivenUp()) return true;
        return false;
      };
      while (!any_given_up() && !sent.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      reached_at_first_give_up = 0;
      for (auto& socket : stalled_sockets) {
        pollfd descriptor{socket.load(), POLLIN, 0};
        if (::poll(&descriptor, 1, 0) > 0) ++reached_at_first_give_up;
      }
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(send(clients), disconnected_exception);
    const auto took = std::chrono::steady_clock::now() - start;
    sent = true;
    watcher.Join();
    EXPECT_GE(took, kLimit);
    EXPECT_EQ(reached_at_first_give_up, kStalled) << "stalled workers waited for another to be given up";
    for (int i = 0; i < kStalled; ++i) EXPECT_TRUE(clients[i]->GivenUp()) << i;
    EXPECT_TRUE(clients.back()->Connected());
  }
}

// Requests from one thread and broadcasts from another on the same connections
// never take each other's replies.
TEST(RemoteClientTest, RequestsAndBroadcastsNeverSwapReplies) {
  FakeWorker w1(Echo), w2(Echo);
  auto c1 = Connect(w1), c2 = Connect(w2);
  std::atomic<int> wrong{0};
  std::thread requester([&] {
    for (int i = 0; i < 200; ++i) {
      const std::string text = "request " + std::to_string(i);
      if (c1->Request(text, nullptr).text != text) ++wrong;
    }
  });
  for (int i = 0; i < 200; ++i) {
    const std::string text = "broadcast " + std::to_string(i);
    const Bytes payload(i, 7);
    for (const Message& reply : BroadcastRequest({c1.get(), c2.get()}, text, &payload))
      if (reply.text != text || reply.payload != payload) ++wrong;
  }
  requester.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace skarvel::net
