// The kernel's own file systems, whose files are settings and controls: writing a
// dump there renames a thread, changes a kernel setting or aborts a connection.
#pragma once

namespace skarvel::storage {

// Whether a file system of this f_type (as statfs gives it) is one of the kernel's own.
bool IsKernelFileSystemType(long type);

// Whether fd's file lies on one; false when that cannot be told.
bool OnKernelFileSystem(int fd);

}  // namespace skarvel::storage
