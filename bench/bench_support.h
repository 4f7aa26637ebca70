// Small helpers the benchmark programs share: running a command of the program,
// finding the benchmark spots, reading the process's time and memory, and running a
// program as a process of its own.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "frontend/interpreter.h"
#include "frontend/output.h"
#include "frontend/text_utils.h"

namespace skarvel::bench {

// Runs one command line; prints it with its output and returns false when it fails.
inline bool RunCommand(const std::string& line) {
  frontend::DispatchCommand(frontend::TokenizeLine(line));
  const std::string output = frontend::TakeOutput();
  if (output.find("ERROR") == std::string::npos) return true;
  std::printf("%s: %s", line.c_str(), output.c_str());
  return false;
}

// The path of a spot file of bench/spots (the source tree's, wherever the benchmark runs).
inline std::string SpotFile(const std::string& name) { return std::string(SKARVEL_BENCH_SPOTS) + "/" + name; }

inline double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

// User and system CPU seconds of the process: under a machine shared with other
// work, wall times swing with its load, CPU times much less.
inline double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

// The process's peak resident memory so far, in MiB.
inline double PeakResidentMiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// The process's resident memory now, in MiB.
inline double ResidentMiB() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1048576.0;
}

// What the operating system reports of a finished process.
struct ProcessRun {
  bool ok = false;         // started and exited with status 0
  double wall = 0;         // seconds from the start to the exit
  double cpu = 0;          // user and system seconds of all its threads
  double peak_mib = 0;     // peak resident memory
  long minor_faults = 0;   // page faults served without input (first touches of new pages)
  long switches = 0;       // context switches, voluntary (waits) and involuntary (preempted)
  long involuntary = 0;
};

// Runs `program script` with standard input from /dev/null and standard output and
// errors into the file `output`, and waits for its end.
inline ProcessRun RunProgram(const std::string& program, const std::string& script, const std::string& output) {
  ProcessRun run;
  std::fflush(stdout);
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid < 0) return run;
  if (pid == 0) {
    const int in = open("/dev/null", O_RDONLY);
    const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0) _exit(127);
    execl(program.c_str(), program.c_str(), script.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) return run;
  run.wall = Seconds(std::chrono::steady_clock::now() - start);
  run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  run.cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
            static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
  run.peak_mib = static_cast<double>(usage.ru_maxrss) / 1024.0;
  run.minor_faults = usage.ru_minflt;
  run.switches = usage.ru_nvcsw + usage.ru_nivcsw;
  run.involuntary = usage.ru_nivcsw;
  return run;
}

}  // namespace skarvel::bench
