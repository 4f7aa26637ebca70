/*
 * Tells the kernel's own file systems from ordinary ones by looking up the type number of an open
 * descriptor's file system in a fixed list; a type not in it counts as ordinary.
 */
#include "storage/io/kernel_file_systems.h"

#include <sys/statfs.h>

namespace skarvel::storage {

bool IsKernelFileSystemType(long type) {
  // By the f_type numbers the kernel gives them (not every system's headers name them all).
  constexpr unsigned long kProc = 0x9fa0;
  constexpr unsigned long kOpenPromfs = 0x9fa1;
  constexpr unsigned long kUsbDevfs = 0x9fa2;
  constexpr unsigned long kSysfs = 0x62656572;
  constexpr unsigned long kCgroup = 0x27e0eb;
  constexpr unsigned long kCgroup2 = 0x63677270;
  constexpr unsigned long kResctrl = 0x7655821;
  constexpr unsigned long kDebugfs = 0x64626720;
  constexpr unsigned long kTracefs = 0x74726163;
  constexpr unsigned long kSecurityfs = 0x73636673;
  // The top bit is set here, so a signed 32-bit f_type widened to a 64-bit long arrives as
  // 0xfffffffff97cff8c; the mask below brings it back to 0xf97cff8c and the case matches.
  constexpr unsigned long kSelinuxfs = 0xf97cff8c;
  constexpr unsigned long kSmackfs = 0x43415d53;
  constexpr unsigned long kApparmorfs = 0x5a3c69f0;
  constexpr unsigned long kBpf = 0xcafe4a11;
  constexpr unsigned long kEfivarfs = 0xde5e81e4;
  // Only the control file system: ordinary FUSE mounts have another number and give false.
  constexpr unsigned long kFuseControl = 0x65735543;
  constexpr unsigned long kConfigfs = 0x62656570;
  constexpr unsigned long kBinfmtMisc = 0x42494e4d;
  constexpr unsigned long kNfsd = 0x6e667364;
  constexpr unsigned long kPstore = 0x6165676c;
  constexpr unsigned long kRpcPipefs = 0x67596969;
  constexpr unsigned long kXenfs = 0xabba1974;
  // The numbers are 32 bits wide; f_type is a signed word: its low 32 bits are compared.
  switch (static_cast<unsigned long>(type) & 0xffffffffUL) {
    // A new type needs both a constant above and a case here, else it falls to the default.
    case kProc:
    case kOpenPromfs:
    case kUsbDevfs:
    case kSysfs:
    case kCgroup:
    case kCgroup2:
    case kResctrl:
    case kDebugfs:
    case kTracefs:
    case kSecurityfs:
    case kSelinuxfs:
    case kSmackfs:
    case kApparmorfs:
    case kBpf:
    case kEfivarfs:
    case kFuseControl:
    case kConfigfs:
    case kBinfmtMisc:
    case kNfsd:
    case kPstore:
    case kRpcPipefs:
    case kXenfs:
      return true;
    default:
      return false;
  }
}

bool OnKernelFileSystem(int fd) {
  struct statfs info {};
  // f_type is read only after fstatfs has succeeded; a failure gives false.
  return fstatfs(fd, &info) == 0 && IsKernelFileSystemType(static_cast<long>(info.f_type));
}

}  // namespace skarvel::storage
