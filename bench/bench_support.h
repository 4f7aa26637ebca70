// Small helpers the benchmark programs share: running a command of the program,
// finding the benchmark spots, and reading the process's time and memory.
#pragma once

#include <sys/resource.h>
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

// The path of a spot file of bench/spots.
inline std::string SpotFile(const std::string& name) {
  const std::string here = __FILE__;
  return here.substr(0, here.rfind('/')) + "/spots/" + name;
}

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

}  // namespace skarvel::bench
