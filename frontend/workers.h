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
// the new list and refuses a worker listed twice, then tells every worker its index
// and all weights with init_worker, waiting at most kInitWorkerSeconds. A worker of
// the old list (at the same address, or one that says it serves this process's
// connection) keeps that connection: the new workers are told first, with every
// worker of the old list pinged along (however many stall, the line waits on them
// once), then the kept ones over their connections. A new worker's failure (no
// connection, a busy or silent worker, a refusal) leaves the old list, the shares it
// holds and its tree as they were; a worker of the old list that fails is a loss of
// it, which a failed line tells and drops. Only a list that every worker accepted
// replaces the old one, whose other connections then close.
void ConnectToWorkers(const std::vector<std::string>& words);
inline constexpr int kInitWorkerSeconds = 20;
// The largest weight of a worker, in connect_to_workers and in init_worker.
inline constexpr double kMaxWorkerWeight = 10000;
// The silence limit of the connections that later connect_to_workers lines make
// (net::kWorkerSilenceLimit unless a test shortens it).
void SetWorkerSilenceLimit(std::chrono::milliseconds limit);
// Closes every connection and forgets the workers.
void DisconnectWorkers();

// A worker whose connection has failed is dropped from the list before a line of
// this process's own session runs (a line from a master's connection drops none),
// before a line is sent on, and as a console or script line whose query lost a
// worker ends: its loss is told once, as an error line of that command unless an
// error already told it, and the workers that
// remain are told their new places with init_worker (one that fails that is
// dropped too). Does nothing while the solver runs, which uses the list, and for
// comment lines.
void DropLostWorkers(const std::vector<std::string>& words);
// An error line has told that this worker is lost (callable on any thread).
void NoteWorkerLossTold(const std::string& worker);
// Why go must not solve the current tree: it was dealt to another list of workers
// than this master's (built before connect_to_workers, whose workers lack its spot,
// or before a worker was lost). Empty when it may.
std::string StaleWorkerTreeError();

// How a line of the console or of a script runs on a master: here first, then, when
// it ran without an error and its command is one the workers need (kForwarded), sent
// on to every worker as the words this process ran (see LineFacts::worker_line),
// the "ERROR" lines of their replies printed after this process's output and before
// its end string. A line that failed here goes to no worker. A load_tree line sends
// its file along, which each worker stores and loads. A worker lost on the way, or
// by the line's queries (which ping every other worker along with the one asked),
// is dropped by the line (DropLostWorkers) and the others get new places: a tree
// the line built was dealt to the old list, so go refuses it until it is built
// again. A worker that
// fails the line, or every worker when the line cannot be sent, is out of step and
// dropped the same way. Without workers the line just runs. A go sent on after this
// process started its solve reaches a worker between two passes, which the
// connection keeps apart: the first pass a worker gets prepares its storage as its
// go would.
void RunAndForward(const std::vector<std::string>& words);

// How a line of a master's client (server mode) runs: here only, reaching no worker
// (a script it loads sends its lines on, see RunAndForward), but a worker lost by its
// queries is told and dropped by the line as RunAndForward does. A pass or query
// whose workers lack the spot or tree that such lines made here, and go or an edit
// of a tree dealt to other workers typed there, say in their error that a client's
// lines reach the workers only from a script.
void RunClientLine(std::vector<std::string> words);

// A worker whose state can no longer be trusted to be this process's (it failed a
// line this process ran, or a request of its own): its values and strategies are
// never used again, and it is dropped as a lost worker is, with the reason
// ("worker <name> is out of step (<reason>)") unless an error told it already.
// Callable on any thread.
void MarkWorkerOutOfStep(const std::string& worker, const std::string& reason);

// The notice callback of every worker connection: prints the worker's text, ended
// by a line end when it has none.
void LogWorkerMessage(const char* text);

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
