// Compiled without instruction-set flags: Asio's headers bring static initialisers.
#include <poll.h>
#include <sys/socket.h>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "net/tcp/command_server.h"
#include "net/tcp/framing.h"
#include "net/tcp/socket_options.h"

namespace skarvel::net {

namespace {

constexpr int kListenBacklog = 128;
// How often the accepting thread looks whether the server is ending, and with a full
// queue whether some of its connections have left.
constexpr int kAcceptPollMilliseconds = 200;

std::string AddressOf(const asio::ip::tcp::endpoint& endpoint) {
  return endpoint.address().to_string() + ":" + std::to_string(endpoint.port());
}

// Whether the peer of a connection has closed or reset it (its data may still wait).
bool PeerGone(int descriptor) {
  pollfd entry{descriptor, POLLRDHUP, 0};
  return ::poll(&entry, 1, 0) > 0 && (entry.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

// Sends a notice frame to a waiting connection without blocking: one whose peer
// reads nothing must not hold the server. A frame that does not fit whole ends that
// connection, which then leaves the queue as a departed one.
void NotifyWithoutBlocking(int descriptor, const std::string& text) {
  std::string frame(9, '\0');
  frame[0] = static_cast<char>(MSG_NOTICE);
  uint64_t length = text.size();
  for (int i = 1; i <= 8; ++i, length >>= 8) frame[i] = static_cast<char>(length & 0xFF);
  frame += text;
  const ssize_t sent = ::send(descriptor, frame.data(), frame.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  if (sent != static_cast<ssize_t>(frame.size())) ::shutdown(descriptor, SHUT_RDWR);
}

void Check(const asio::error_code& error, const char* location) {
  if (error) throw std::system_error(error, location);
}

}  // namespace

struct CommandServer::State {
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor{io};
  std::string receive_file_path;

  // Connections are accepted on a thread of their own and wait here, in order, for
  // the reading thread to take them. One accepted while a client is served, while the
  // command of a client that left still runs, or while an earlier one waits gets the
  // busy notice first. One whose peer has left is dropped, and nothing it sent runs.
  // Guarded by queue_mutex, with the descriptor and address of the client being
  // served (-1 for none).
  struct Waiting {
    std::unique_ptr<Socket> socket;
    std::string address;
    std::string told;  // the address of the client it was told it waits for
  };
  std::mutex queue_mutex;
  std::condition_variable queue_condition;
  std::deque<Waiting> waiting;
  int served_descriptor = -1;
  std::string served_address;
  bool accept_stopping = false;
  std::thread accept_thread;

  void AcceptLoop();
  // Closes and drops the waiting connections whose peers have left. The caller holds
  // queue_mutex.
  void PruneDeparted();
  // What a new connection would wait for, as the busy notice tells it after
  // kBusyNotice: the address of the client served (with kBusyLeftNote when that client
  // has left but its command still runs) or of the first live waiting connection;
  // nothing when it would be served at once. Prunes departed connections first. The
  // caller holds queue_mutex.
  std::optional<std::string> ClientAhead();
  // Takes the first waiting connection whose peer is still there as the client,
  // waiting for one as long as it takes.
  void TakeNextClient();

  storage::ReceivedFile received_file;  // kept from one client to the next
  // The client is created and dropped by the reading thread under send_mutex;
  // writers use it only under send_mutex, the reader without it.
  std::mutex send_mutex;
  std::unique_ptr<Socket> client;
  bool client_usable = false;  // false once a send failed: the socket is shut down

  // The heartbeat: a thread that, while a command runs, sends an empty notice
  // every interval. Guarded by beat_mutex; command_running and beat_interval are
  // also set only under send_mutex, so no beat follows the reply that ends a
  // command. The accepting thread reads command_running too, under queue_mutex
  // (queue_mutex before beat_mutex, never the other way).
  std::mutex beat_mutex;
  std::condition_variable beat_condition;
  std::chrono::milliseconds beat_interval{0};
  ProgressProbe moved_on = nullptr;
  bool command_running = false;
  bool beat_stopping = false;
  std::thread beat_thread;

  void BeatLoop(CommandServer& server) {
    std::unique_lock lock(beat_mutex);
    while (!beat_stopping) {
      if (!command_running || beat_interval.count() <= 0) {
        beat_condition.wait(lock);
        continue;
      }
      const std::chrono::milliseconds interval = beat_interval;
      if (beat_condition.wait_for(lock, interval) == std::cv_status::no_timeout) continue;
      if (beat_stopping || !command_running) continue;
      const ProgressProbe probe = moved_on;
      lock.unlock();
      if (probe == nullptr || probe()) server.Beat();
      lock.lock();
    }
  }

  // Whether a beat is still due; the caller holds send_mutex.
  bool BeatDue() {
    std::lock_guard lock(beat_mutex);
    return command_running && beat_interval.count() > 0 && !beat_stopping;
  }

  void SetCommandRunning(bool running) {
    {
      std::lock_guard send(send_mutex);
      std::lock_guard lock(beat_mutex);
      command_running = running;
    }
    beat_condition.notify_all();
  }

  // Drops the client: after its end of stream, or when its frame cannot be read.
  void DropClient() {
    std::puts("client disconnected");
    std::fflush(stdout);
    {
      std::lock_guard queue(queue_mutex);
      served_descriptor = -1;
      served_address.clear();
    }
    std::lock_guard lock(send_mutex);
    asio::error_code ignored;
    client->close(ignored);
    client.reset();
    client_usable = false;
  }

  // Answers a frame whose lengths cannot be taken with the reason as its reply,
  // reading no more of it (its body may be as long as its header says), and ends the
  // sending side at once, which sends the reply out whole before the connection ends:
  // the stream cannot be read on.
  void RefuseFrame(const std::string& reason) {
    std::lock_guard lock(send_mutex);
    if (!client_usable) return;
    try {
      WriteTextMessage(*client, MSG_REPLY, "ERROR: " + reason + "\n");
    } catch (const std::exception&) {
    }
    ::shutdown(client->native_handle(), SHUT_WR);
  }

  // Ends a connection whose stream is out of step without destroying the socket
  // that the reading thread may be blocked on.
  void ShutDownClient() {
    ::shutdown(client->native_handle(), SHUT_RDWR);
    client_usable = false;
  }
};

void CommandServer::State::PruneDeparted() {
  for (auto entry = waiting.begin(); entry != waiting.end();) {
    if (!PeerGone(entry->socket->native_handle())) {
      ++entry;
      continue;
    }
    asio::error_code ignored;
    entry->socket->close(ignored);
    entry = waiting.erase(entry);
  }
}

std::optional<std::string> CommandServer::State::ClientAhead() {
  PruneDeparted();
  if (served_descriptor >= 0) {
    if (!PeerGone(served_descriptor)) return served_address;
    std::lock_guard beat(beat_mutex);
    if (command_running) return served_address + std::string(kBusyLeftNote);
    // Otherwise the reading thread is about to drop that client.
  }
  if (!waiting.empty()) return waiting.front().address;
  return std::nullopt;
}

void CommandServer::State::AcceptLoop() {
  const auto poll_interval = std::chrono::milliseconds(kAcceptPollMilliseconds);
  for (;;) {
    {
      // Departed connections hold no place in the queue. A full queue is looked at
      // again every interval: its connections may leave without a sign to this thread.
      std::unique_lock lock(queue_mutex);
      for (;;) {
        if (accept_stopping) return;
        PruneDeparted();
        if (waiting.size() < kMaxWaitingClients) break;
        queue_condition.wait_for(lock, poll_interval);
      }
    }
    pollfd entry{acceptor.native_handle(), POLLIN, 0};
    if (::poll(&entry, 1, kAcceptPollMilliseconds) <= 0) continue;
    auto socket = std::make_unique<Socket>(io);
    asio::error_code error;
    acceptor.accept(*socket, error);
    if (error) {
      // Nothing to take after all, or an accept that keeps failing (no descriptors
      // left): it must not spin.
      if (error != asio::error::would_block && error != asio::error::try_again)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      continue;
    }
    const asio::ip::tcp::endpoint remote = socket->remote_endpoint(error);
    if (error || PeerGone(socket->native_handle())) continue;  // gone already
    EnableKeepAlive(socket->native_handle());
    std::lock_guard lock(queue_mutex);
    std::string told;
    if (const std::optional<std::string> ahead = ClientAhead()) {
      // A small frame on a new connection: its send buffer is empty, so this does not block.
      try {
        WriteTextMessage(*socket, MSG_NOTICE, std::string(kBusyNotice) + *ahead + "\n");
      } catch (const std::exception&) {
      }
      told = ahead->substr(0, ahead->find(' '));
    }
    waiting.push_back({std::move(socket), AddressOf(remote), std::move(told)});
    queue_condition.notify_all();
  }
}

void CommandServer::State::TakeNextClient() {
  Waiting next;
  {
    std::unique_lock lock(queue_mutex);
    for (;;) {
      queue_condition.wait(lock, [&] { return !waiting.empty(); });
      next = std::move(waiting.front());
      waiting.pop_front();
      if (!PeerGone(next.socket->native_handle())) break;
      // Its client left while it waited (such as a master told that the server was
      // busy): nothing it sent runs.
      asio::error_code ignored;
      next.socket->close(ignored);
    }
    served_descriptor = next.socket->native_handle();
    served_address = next.address;
    // Those still waiting were told whom they waited for; those told another client
    // wait for this one now, and are told so.
    for (Waiting& entry : waiting) {
      if (entry.told == next.address) continue;
      entry.told = next.address;
      NotifyWithoutBlocking(entry.socket->native_handle(), std::string(kBusyNotice) + next.address + "\n");
    }
  }
  queue_condition.notify_all();  // room for the accepting thread
  std::printf("%s connected\n", next.address.c_str());
  std::fflush(stdout);
  std::lock_guard lock(send_mutex);
  client = std::move(next.socket);
  client_usable = true;
}

CommandServer::CommandServer() : state_(std::make_unique<State>()) {}

CommandServer::~CommandServer() {
  State& s = *state_;
  {
    std::lock_guard lock(s.queue_mutex);
    s.accept_stopping = true;
  }
  s.queue_condition.notify_all();
  if (s.accept_thread.joinable()) s.accept_thread.join();
  {
    std::lock_guard lock(s.beat_mutex);
    s.beat_stopping = true;
  }
  s.beat_condition.notify_all();
  if (s.beat_thread.joinable()) s.beat_thread.join();
}

std::unique_ptr<CommandServer> CreateCommandServer(int32_t port, std::string receive_file_path) {
  std::unique_ptr<CommandServer> server(new CommandServer());
  CommandServer::State& s = *server->state_;
  asio::error_code error;
  s.acceptor.open(asio::ip::tcp::v4(), error);
  Check(error, "open");
  s.acceptor.set_option(asio::socket_base::reuse_address(true), error);
  Check(error, "set_option");
  s.acceptor.bind(asio::ip::tcp::endpoint(asio::ip::address_v4::any(), static_cast<uint16_t>(port)), error);
  Check(error, "bind");
  s.acceptor.listen(kListenBacklog, error);
  Check(error, "listen");
  // The accepting thread waits in poll: an accept must not block it past a stop.
  s.acceptor.non_blocking(true, error);
  Check(error, "set_option");
  s.receive_file_path = std::move(receive_file_path);
  const asio::ip::tcp::endpoint local = s.acceptor.local_endpoint(error);
  std::printf("Listening to %s:%d\n", local.address().to_string().c_str(), static_cast<int>(local.port()));
  std::fflush(stdout);
  s.accept_thread = std::thread([&s] { s.AcceptLoop(); });
  return server;
}

std::optional<Message> CommandServer::Receive() {
  State& s = *state_;
  if (!s.client) s.TakeNextClient();
  // A client that has left runs nothing more: frames it left unread go with it.
  if (PeerGone(s.client->native_handle())) {
    s.DropClient();
    return std::nullopt;
  }
  Message message;
  uint8_t type = 0;
  bool read = false;
  try {
    read = ReadMessage(*s.client, type, message.text, message.payload, s.receive_file_path, s.received_file);
  } catch (const FrameError& refused) {
    s.RefuseFrame(refused.what());
  } catch (const std::exception&) {
    read = false;
  }
  if (!read) {
    s.DropClient();
    return std::nullopt;
  }
  s.SetCommandRunning(true);
  return message;
}

const storage::ReceivedFile& CommandServer::LastReceivedFile() const { return state_->received_file; }

void CommandServer::ForgetReceivedFile() { state_->received_file = storage::ReceivedFile(); }

storage::ReceivedFile CommandServer::TakeReceivedFile() { return std::exchange(state_->received_file, {}); }

void CommandServer::RestoreReceivedFile(storage::ReceivedFile file) { state_->received_file = std::move(file); }

void CommandServer::Reply(const std::string& text, const Bytes* payload) {
  state_->SetCommandRunning(false);
  Send(MSG_REPLY, text, payload);
}

void CommandServer::SetHeartbeat(std::chrono::milliseconds interval, ProgressProbe moved_on) {
  State& s = *state_;
  {
    std::lock_guard send(s.send_mutex);
    std::lock_guard lock(s.beat_mutex);
    s.moved_on = moved_on;
    if (s.beat_interval == interval) return;
    s.beat_interval = interval;
    if (interval.count() > 0 && !s.beat_thread.joinable()) s.beat_thread = std::thread([this] { state_->BeatLoop(*this); });
  }
  s.beat_condition.notify_all();
}

void CommandServer::Notify(const std::string& text) { Send(MSG_NOTICE, text, nullptr); }

void CommandServer::Beat() {
  std::lock_guard lock(state_->send_mutex);
  if (state_->BeatDue()) SendLocked(MSG_NOTICE, "", nullptr);
}

void CommandServer::Send(uint8_t type, const std::string& text, const Bytes* payload) {
  std::lock_guard lock(state_->send_mutex);
  SendLocked(type, text, payload);
}

void CommandServer::SendLocked(uint8_t type, const std::string& text, const Bytes* payload) {
  State& s = *state_;
  if (!s.client || !s.client_usable || !s.client->is_open()) return;
  bool sent = false;
  try {
    if (payload != nullptr) {
      sent = WritePayloadMessage(*s.client, *payload, text);
    } else {
      sent = WriteTextMessage(*s.client, type, text);
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
  }
  if (!sent) s.ShutDownClient();
}

uint16_t CommandServer::Port() const {
  asio::error_code error;
  return state_->acceptor.local_endpoint(error).port();
}

}  // namespace skarvel::net
