// The reading end that a test opens on a FIFO put at a target, so that a writer that
// wrongly opens the FIFO does not block: afterwards nothing must have come through.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

namespace skarvel::testing {

// Expects that nothing was written into the FIFO read at fd (when open), closes it
// and marks it closed.
inline void ExpectNothingWrittenIntoFifo(int& fd) {
  if (fd < 0) return;
  char byte;
  EXPECT_LE(::read(fd, &byte, 1), 0) << "nothing was written into the FIFO";
  ::close(fd);
  fd = -1;
}

}  // namespace skarvel::testing
