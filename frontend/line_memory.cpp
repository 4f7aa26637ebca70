/*
 * Trims the C heap when a scope that noted a large line ends.
 */
#include "frontend/line_memory.h"

#include <malloc.h>

namespace skarvel::frontend {

LineMemoryScope::~LineMemoryScope() {
  if (large_) malloc_trim(0);
}

}  // namespace skarvel::frontend
