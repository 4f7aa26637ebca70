#include "frontend/server_mode.h"

#include <chrono>
#include <cstdio>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "frontend/command_progress.h"
#include "frontend/command_table.h"
#include "frontend/interpreter.h"
#include "frontend/line_memory.h"
#include "frontend/output.h"
#include "frontend/settings.h"
#include "frontend/text_utils.h"
#include "frontend/session.h"
#include "frontend/tree_build.h"
#include "frontend/workers.h"

namespace skarvel::frontend {

constinit net::CommandServer* command_server = nullptr;

namespace {

void Echo(int color, const char* prefix, const std::string& text, const char* suffix = "") {
  if (color > 0) WriteColor(color);
  std::fputs(prefix, stdout);
  std::fputs(text.c_str(), stdout);
  std::fputs(suffix, stdout);
  if (color > 0) ResetColor();
  std::fflush(stdout);
}

// Set while the session of a master whose connection has ended is still open (its
// end failed): it is ended again before each line, and no line runs until it has.
constinit bool session_of_gone_master = false;

// The worker's master has gone: the process is no worker any more, and nothing of
// the master's session stays (its tree, a share of the subgames that no client can
// solve or query whole, its upload, its settings): the plain client's session set
// aside when the master came is back for the next client. This runs outside any
// command: a failure is told on the console, and the session, left open with the
// plain one aside whole, is ended again before the next line. The failure's text, or
// empty once the session has ended.
std::string EndSessionOfGoneMaster() {
  try {
    EndMasterSession();
    session_of_gone_master = false;
    return {};
  } catch (const std::exception& error) {
    session_of_gone_master = true;
    std::printf("ERROR: the worker's master left, its session could not end: %s\n", error.what());
    std::fflush(stdout);
    return error.what();
  }
}

}  // namespace

net::Bytes& RequestPayload() {
  static net::Bytes payload;
  return payload;
}

net::Bytes& ReplyPayload() {
  static net::Bytes payload;
  return payload;
}

bool OpenCommandServer(unsigned port) {
  try {
    // Kept for the life of the process.
    command_server = net::CreateCommandServer(static_cast<int32_t>(port), std::string(kReceivedFileName)).release();
  } catch (const std::system_error& error) {
    std::printf("ERROR: can't open server port %u (%s)\n", port, error.what());
    std::fflush(stdout);
    return false;
  }
  return true;
}

void ReleaseUpload() {
  if (command_server != nullptr) command_server->ForgetReceivedFile();
  ForgetUploadSetAside();
}

void RunServerLoop(net::CommandServer& server, bool exit_after_disconnect) {
  WatchCommandThread();  // its work is what the heartbeat tells
  for (;;) {
    LineMemoryScope memory;
    RequestPayload().clear();
    std::optional<net::Message> message = server.Receive();
    if (!message) {
      if (MasterSessionOpen()) EndSessionOfGoneMaster();
      if (!exit_after_disconnect) continue;
      ReleaseUpload();
      return;
    }
    RequestPayload() = std::move(message->payload);
    // An empty text ends the loop as a disconnect does.
    if (message->text.empty() && exit_after_disconnect) {
      server.SetHeartbeat(std::chrono::milliseconds(0));  // no beat while the program ends
      ReleaseUpload();
      return;
    }
    memory.Note(message->text.size());
    if (!CheckLineWordCount(message->text)) {
      server.Reply(TakeOutput(), nullptr);
      continue;
    }
    std::vector<std::string> words = TokenizeLine(message->text);
    if (words.empty()) {
      server.Reply("", nullptr);
      continue;
    }
    if (session_of_gone_master) {
      if (const std::string failure = EndSessionOfGoneMaster(); !failure.empty()) {
        server.Reply("ERROR: " + words[0].substr(0, 200) + " the session of a master that left could not end (" +
                         failure + ")\n",
                     nullptr);
        continue;
      }
    }
    const bool quiet = IsQuietCommand(words[0]);
    if (!quiet) Echo(33, "> ", message->text, "\n");
    ReplyPayload().clear();
    // A worker's master tells a busy worker from a stalled one by its heartbeat,
    // which beats only while the command moves on.
    server.SetHeartbeat(MasterSessionOpen() ? net::kWorkerHeartbeat : std::chrono::milliseconds(0), CommandMovedOn);
    const std::string command = words[0];
    // A worker's client is its master, which sends the words it ran itself; its
    // init_worker, which makes this process a worker, is its own request, and the
    // only line that init_worker takes (LineFromMastersConnection).
    if (MasterSessionOpen() || command == "init_worker")
      DispatchMasterLine(std::move(words));
    else
      RunClientLine(std::move(words));
    std::string reply = TakeOutput();
    // A client takes no longer text: it would drop the connection instead.
    if (reply.size() > net::kMaxTextBytes) {
      reply = std::string();  // freed before the error is made
      reply = "ERROR: " + command.substr(0, 200) + " reply too long\n";
    }
    // As after a flush: "#" lines asked for by this command do not leak into later replies.
    if (!reply.empty()) pass_comment_lines = false;
    if (!reply.empty() && !quiet) Echo(0, "< ", reply);
    server.Reply(reply, ReplyPayload().empty() ? nullptr : &ReplyPayload());
    // A worker's payloads run to hundreds of megabytes: none is kept between commands.
    RequestPayload() = net::Bytes();
    ReplyPayload() = net::Bytes();
  }
}

void NotifyClient(const std::string& text) {
  if (command_server != nullptr) command_server->Notify(text);
}

}  // namespace skarvel::frontend
