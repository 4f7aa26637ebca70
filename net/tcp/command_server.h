// The command server of server mode: listens on a port of every IPv4 interface,
// serves one client at a time, hands the main loop one command per received frame,
// sends each command's output back as the reply, and lets any thread push notices
// (the solver's messages) to the same client. With a heartbeat set (a worker's
// server), an empty notice goes out every interval while a command runs and moves
// on, so that the master can tell a worker that is busy from one that is stalled.
//
// The next client is taken only when the current one leaves. Connections are still
// accepted meanwhile, on a thread of the server's own: each that must wait is sent a
// notice at once (kBusyNotice and the address of the client it waits for, with
// kBusyLeftNote when that client has left but its command still runs) and is served
// in its turn, so that a master can tell a worker taken by another client at once. A
// connection whose peer has left runs nothing: it is dropped from the queue, and a
// client that leaves has none of the frames it left unread run.
//
// The server binds every interface and runs whatever a client sends, without
// authentication: run it on trusted networks only.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "net/message.h"
#include "storage/io/stored_file.h"

namespace skarvel::net {

// Connections accepted while another client is served, told so and kept for their
// turn; beyond these (those whose peers have left are not counted), further ones wait
// in the listen backlog, untold. As many as the listen backlog holds.
inline constexpr size_t kMaxWaitingClients = 128;

// The heartbeat interval of a worker's server.
inline constexpr std::chrono::milliseconds kWorkerHeartbeat{1000};

// Asked on the heartbeat's thread when a beat is due: whether the command has moved
// on since the last time it was asked. A beat says that the command moves on, not
// that a thread is alive: a command that is stuck gets none.
using ProgressProbe = bool (*)();

class CommandServer {
 public:
  ~CommandServer();
  CommandServer(const CommandServer&) = delete;
  CommandServer& operator=(const CommandServer&) = delete;

  // The next command of the current client, taking the next accepted connection
  // whose peer is still there first when none is connected ("<address>:<port>
  // connected"). Nothing (after "client disconnected") when the client has gone (what
  // it sent and was not read yet is not run), its stream failed or it sent a frame
  // that cannot be read; the client is then dropped. A frame whose lengths cannot be
  // taken (a text over kMaxTextBytes, a payload over kMaxPayloadBytes) is answered
  // first with one reply, "ERROR: line too long" (or "payload too long"), and no more
  // of it is read: the connection ends, as the stream cannot be read on in step. Any
  // frame type is taken as a command; the body of a MSG_FILE is stored as an upload
  // first (see ReadMessage: it takes the receive file's name only when nothing holds
  // it).
  std::optional<Message> Receive();
  // What the body of the last MSG_FILE received became (kept from one client to the
  // next): the file it was stored in whole, held open, or why it was not stored;
  // neither before the first file frame and after ForgetReceivedFile. The next file
  // frame and ForgetReceivedFile let the file go and remove it. For the thread that
  // calls Receive.
  const storage::ReceivedFile& LastReceivedFile() const;
  void ForgetReceivedFile();
  // Takes what the last file frame became out of the server (which then has
  // neither), and gives it back in place of the one it has (which is let go): an
  // upload kept aside for a while stays the same file.
  storage::ReceivedFile TakeReceivedFile();
  void RestoreReceivedFile(storage::ReceivedFile file);

  // One frame to the current client: a MSG_REPLY, or a MSG_PAYLOAD with a payload.
  // Ends the command that Receive handed out.
  void Reply(const std::string& text, const Bytes* payload);
  // The interval of the heartbeat while a command runs (zero: none, the default);
  // with a probe, a beat goes out only when the probe says that the command moved on.
  void SetHeartbeat(std::chrono::milliseconds interval, ProgressProbe moved_on = nullptr);
  // A MSG_NOTICE to the current client; from any thread.
  void Notify(const std::string& text);
  // Sends one frame under the send mutex when a client is connected; otherwise the
  // frame is lost. A send that fails shuts the connection down (the reader then
  // sees its end and drops the client): a half-written frame leaves the stream
  // out of step.
  void Send(uint8_t type, const std::string& text, const Bytes* payload);

  // The port the server listens on.
  uint16_t Port() const;

  struct State;

 private:
  friend std::unique_ptr<CommandServer> CreateCommandServer(int32_t port, std::string receive_file_path);
  CommandServer();
  // An empty notice, unless the command has been answered meanwhile.
  void Beat();
  // Send with the send mutex held.
  void SendLocked(uint8_t type, const std::string& text, const Bytes* payload);
  std::unique_ptr<State> state_;
};

// Opens the listening socket (address reuse, backlog 128) on 0.0.0.0 and port (0:
// a free port), prints "Listening to <address>:<port>" and starts accepting. Throws
// std::system_error with the failing step ("open", "set_option", "bind", "listen"). Accepted clients
// get TCP keepalive: a worker whose master's host is gone drops it and can take a
// new master.
std::unique_ptr<CommandServer> CreateCommandServer(int32_t port, std::string receive_file_path);

}  // namespace skarvel::net
