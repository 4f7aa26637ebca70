// Connections of a master to its workers: one RemoteClient per worker, a TCP
// connection with its own receiver thread. A request writes one command frame and
// waits for the worker's one reply frame; notices that arrive between replies go
// to a callback on the receiver thread.
//
// No wait on a worker lasts without a bound. A worker that is busy with a long
// command sends an empty notice every second or so (the command server's
// heartbeat); a worker from which nothing at all arrives for the silence limit
// while the master waits on it (for its reply, or for room to write its command)
// is given up: "worker <name> does not answer", and the connection is closed. A
// worker that serves another client says so as the connection is accepted (a
// kBusyNotice): a request on that connection fails at once, "worker <name> is busy
// with another client (<its address>)", followed by what the worker said after the
// address, if anything ("(it has left; its command is still running)").
#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "net/message.h"

namespace skarvel::net {

// Called on a connection's receiver thread with the text of every frame that is
// no reply (the worker's notices), empty heartbeats excepted.
using NoticeCallback = void (*)(const char* text);

// A command could not be written to a worker, or the worker went away (or stopped
// answering) before it replied. Names the worker.
class disconnected_exception : public std::exception {
 public:
  explicit disconnected_exception(const std::string& worker, const std::string& what_happened = "disconnected");
  const char* what() const noexcept override { return text_.c_str(); }
  // The worker's name ("host:port").
  const std::string& worker() const { return worker_; }

 private:
  std::string worker_;
  std::string text_;
};

inline constexpr std::chrono::milliseconds kNoTimeout{0};

// How long a master waits on a worker from which nothing arrives.
inline constexpr std::chrono::milliseconds kWorkerSilenceLimit{20000};

class RemoteClient {
 public:
  // Shuts the connection down and joins the receiver thread.
  ~RemoteClient();
  RemoteClient(const RemoteClient&) = delete;
  RemoteClient& operator=(const RemoteClient&) = delete;

  // Sends one command (a MSG_PAYLOAD when a payload is given, else a MSG_COMMAND)
  // and returns the worker's reply: its payload (empty without one) and text. Never
  // overlaps a broadcast or another request. Throws disconnected_exception when the
  // command cannot be written, the worker goes away before it replies (or sends a
  // file frame, which no worker sends), says it serves another client, falls silent
  // for the silence limit, or sends
  // no reply within the timeout (kNoTimeout: none but the silence limit); the
  // connection is then closed, as its stream can no longer be trusted.
  Message Request(const std::string& command, const Bytes* payload, std::chrono::milliseconds timeout = kNoTimeout);

  // "host:port" as the connection was asked for, or as Rename named it since.
  const std::string& Name() const;
  // Names the worker anew (a list that reaches it at another address). Not while the
  // connection is in use.
  void Rename(std::string name);
  // The connected peer's address and port ("127.0.0.1:5252").
  const std::string& PeerAddress() const;
  // This end's address and port, as the worker sees this connection.
  const std::string& LocalAddress() const;
  // The address of the client the worker said it serves instead of this connection
  // (kBusyNotice), without what the notice says after it; or empty.
  std::string BusyWith() const;
  // What the worker said after that address (such as that the client has left while
  // its command still runs), or empty.
  std::string BusyNote() const;
  // False once the stream has ended or failed.
  bool Connected() const;
  // Whether the connection was closed because the worker fell silent (not because
  // it said it serves another client).
  bool GivenUp() const;

  // The connection's state, defined where the connections are made and used.
  struct State;
  static State& StateOf(RemoteClient& client) { return *client.state_; }

 private:
  friend std::unique_ptr<RemoteClient> ConnectRemoteClient(const std::string& host, int32_t port,
                                                           NoticeCallback callback,
                                                           std::chrono::milliseconds silence_limit,
                                                           std::string* failure);
  RemoteClient();
  std::unique_ptr<State> state_;
};

// Resolves host and connects to the first of its addresses that accepts; turns on
// TCP keepalive, so that a host that is gone ends the connection; starts the
// receiver thread. Null when the host cannot be resolved or reached; failure (when
// given) then tells why: "host not found", or the system's reason ("Connection
// refused", "Connection timed out" past the silence limit).
std::unique_ptr<RemoteClient> ConnectRemoteClient(const std::string& host, int32_t port, NoticeCallback callback,
                                                  std::chrono::milliseconds silence_limit = kWorkerSilenceLimit,
                                                  std::string* failure = nullptr);

// One worker's answer in an exchange with several: its reply, or why there is none.
struct WorkerReply {
  std::optional<Message> reply;
  std::optional<disconnected_exception> failure;
};

// Sends the same command (and payload) to every client at once, never waiting on one
// to write to the next, then waits for the replies; each worker's answer in client
// order. A worker that cannot be written, goes away or falls silent for its silence
// limit ("does not answer") is closed and fails alone; the others' replies are still
// awaited, so their streams stay in step. However many workers stall, they are given
// up together, within one silence limit.
std::vector<WorkerReply> BroadcastEach(const std::vector<RemoteClient*>& clients, const std::string& command,
                                       const Bytes* payload);
// The same with the file as a MSG_FILE whose text is the command (the file is kept).
// The file is opened once, and what was checked is what every worker is sent:
// std::runtime_error with storage::OpenRegularFile's reason ("can't open file (errno
// 13)", "not a regular file"...), before anything is sent, when it is no regular file
// that opens for reading.
std::vector<WorkerReply> BroadcastFile(const std::vector<RemoteClient*>& clients, const std::string& path,
                                       const std::string& command);
// Sends each client its own command, as BroadcastEach does, and waits for every reply
// at most the timeout (kNoTimeout: none but the silence limit).
std::vector<WorkerReply> RequestEach(const std::vector<RemoteClient*>& clients, const std::vector<std::string>& commands,
                                     std::chrono::milliseconds timeout);

// The replies in client order; throws the first failure in client order.
std::vector<Message> RepliesOrFirstFailure(std::vector<WorkerReply> outcomes);
// BroadcastEach's replies, or its first failure.
std::vector<Message> BroadcastRequest(const std::vector<RemoteClient*>& clients, const std::string& command,
                                      const Bytes* payload);

}  // namespace skarvel::net
