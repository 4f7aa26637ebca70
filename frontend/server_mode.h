// Server mode: the command server of the process (when --server opened one), the
// payloads of the current request and reply, and the loop that serves the client.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "net/message.h"
#include "net/tcp/command_server.h"

namespace skarvel::frontend {

// The process's command server; null unless start-up opened one.
extern net::CommandServer* command_server;

// The payload that came with the current server command, and the one its reply
// carries (sent when not empty).
net::Bytes& RequestPayload();
net::Bytes& ReplyPayload();

// The name in its working directory that a server gives the file of a file frame
// when nothing holds that name (else the file keeps a name of its own).
inline constexpr std::string_view kReceivedFileName = "skarvel_temp";

// Opens the command server on port (its "Listening to" line); false after one
// "ERROR: " line when the port cannot be opened.
bool OpenCommandServer(unsigned port);

// Serves one client after another: each frame's text runs as a command line (never
// sent on to workers, see RunClientLine), its output goes back as the reply. A frame
// whose text has no words gets an empty reply, one with too many words its error
// line. With exit_after_disconnect the loop ends when the client goes or sends an
// empty text; the uploads are let go then. A plain client's session (settings,
// tree, upload) stays for the next client; a master that makes the process its
// worker has a session of its own, which goes when the master does (session.h).
void RunServerLoop(net::CommandServer& server, bool exit_after_disconnect);

// Lets go of the server's last upload and of the upload of a session set aside,
// which removes the files stored for them (when there is a server); before the
// process ends.
void ReleaseUpload();

// Sends the text to the server's client as a notice, when there is a server.
void NotifyClient(const std::string& text);

}  // namespace skarvel::frontend
