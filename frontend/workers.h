// The master's side of a solve spread over worker processes: the worker list that
// connect_to_workers makes, the forwarding of command lines so that every worker
// builds the same tree, the transport the solver's phase 1 goes through, and the
// notices workers push.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "net/tcp/remote_client.h"

namespace skarvel::frontend {

struct WorkerAddress {
  std::string host;
  int32_t port = 0;
  double weight = 0;  // as the workers read it from init_worker
  net::RemoteClient* client = nullptr;
};

// The master's workers in connect_to_workers order (empty: no master), and their
// connections in the same order.
const std::vector<WorkerAddress>& Workers();
const std::vector<net::RemoteClient*>& WorkerConnections();

// connect_to_workers <host[:port]> <weight> [<host[:port]> <weight> ...]: connects
// the new list (on failure it is closed and the old list stays), refuses an
// endpoint listed twice, closes the old list, then tells every worker its index and
// all weights with init_worker, waiting at most kInitWorkerSeconds for each.
void ConnectToWorkers(const std::vector<std::string>& words);
inline constexpr int kInitWorkerSeconds = 20;
// The largest weight of a worker, in connect_to_workers and in init_worker.
inline constexpr double kMaxWorkerWeight = 10000;
// The silence limit of the connections that later connect_to_workers lines make
// (net::kWorkerSilenceLimit unless a test shortens it).
void SetWorkerSilenceLimit(std::chrono::milliseconds limit);
// Closes every connection and forgets the workers.
void DisconnectWorkers();

// A worker whose connection has failed is dropped from the list before the next
// command runs (and before a line is sent on): its loss is told once, as an error
// line of that command unless an error already told it, and the workers that
// remain are told their new places with init_worker (one that fails that is
// dropped too). Does nothing while the solver runs, which uses the list, and for
// comment lines.
void DropLostWorkers(const std::vector<std::string>& words);
// An error line has told that this worker is lost (callable on any thread).
void NoteWorkerLossTold(const std::string& worker);
// Why go must not solve the current tree: it was dealt to another list of workers
// than this master's. Empty when it may.
std::string StaleWorkerTreeError();

// The console's way to run a line: sent on to every worker when its command is one
// they need (kForwarded) and this process neither skips nor refuses it, as the words
// this process runs (see LineFacts::worker_line), the "ERROR" lines of the workers'
// replies printed, then run here. A load_tree line sends its file along, which each
// worker stores and loads. A worker lost on the way is dropped
// (DropLostWorkers); the others got the line, which runs here as well, and since they
// ran it before init_worker gave them their new places, a tree it builds counts for
// no workers: go refuses it until it is built again. A worker that fails the line
// while it runs here without an error is out of step and is dropped the same way. A
// line that could not be sent otherwise does not run here either (after an error
// line).
void ForwardAndRun(std::vector<std::string> words);
// A script's forwarding, after a line ran here: a line that failed here (reported an
// error) goes to no worker.
void ForwardScriptLine(const std::vector<std::string>& words, bool failed_here);

// A worker whose state can no longer be trusted to be this process's (it failed a
// line this process ran, or a request of its own): its values and strategies are
// never used again, and it is dropped as a lost worker is, with the reason
// ("worker <name> is out of step (<reason>)") unless an error told it already.
// Callable on any thread.
void MarkWorkerOutOfStep(const std::string& worker, const std::string& reason);

// The notice callback of every worker connection: prints the worker's text, ended
// by a line end when it has none.
void LogWorkerMessage(const char* text);

// Sends the words (joined by blanks, a word with a blank quoted) to one worker and
// prints its reply.
void SendCommandToWorker(int32_t index, const std::vector<std::string>& words);
// Takes every worker's part of the solution (get_worker_data) into this tree.
void CollectWorkerData();

// Installs the transport of the solver's phase 1 and of strategy queries for
// subgames on workers (called once at start-up).
void InstallWorkerTransport();

// Bytes of the solver's phase-1 requests and replies since the last reset: sent
// counts every worker's copy of a request.
struct WorkerTraffic {
  uint64_t requests = 0;
  uint64_t sent_raw = 0;
  uint64_t sent_compressed = 0;
  uint64_t received_raw = 0;
  uint64_t received_compressed = 0;
};
WorkerTraffic CopyWorkerTraffic();
void ResetWorkerTraffic();

}  // namespace skarvel::frontend
