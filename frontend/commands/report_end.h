// The end of a multi-line report: "END" unless an end string is set (the
// dispatcher writes that after every command instead).
#pragma once

#include "frontend/output.h"

namespace skarvel::frontend {

inline void PrintReportEnd() {
  if (EndString().empty()) PrintOut("END\n");
}

}  // namespace skarvel::frontend
