// Which file systems are the kernel's own (settings and controls, never dump targets).
#include "storage/io/kernel_file_systems.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/magic.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>

namespace skarvel::storage {
namespace {

// f_type as statfs gives it: a word, which on some systems holds the 32-bit number
// sign-extended.
long SignExtended(uint32_t number) { return static_cast<long>(static_cast<int32_t>(number)); }

// Each number is asked for twice, zero-extended and sign-extended. With a 64-bit long, 0x80000001
// would arrive as 0xFFFFFFFF80000001 in the second form, and both must give the same answer; below
// 0x80000000 the two forms are equal.
TEST(KernelFileSystems, KernelsOwnTypesAndNoOthers) {
  // The field kernels is the expected answer. The false rows matter as much as the true ones:
  // tmpfs, ramfs and devpts have no disk behind them either, yet must not count, and neither may a
  // type of 0.
  struct Case {
    const char* name;
    uint32_t type;
    bool kernels;
  };
  // The system's own header where it names them, the kernel's numbers otherwise.
  const Case cases[] = {
      {"proc", PROC_SUPER_MAGIC, true},
      {"openpromfs", OPENPROM_SUPER_MAGIC, true},
      {"usbdevfs", USBDEVICE_SUPER_MAGIC, true},
      {"sysfs", SYSFS_MAGIC, true},
      {"cgroup", CGROUP_SUPER_MAGIC, true},
      {"cgroup2", CGROUP2_SUPER_MAGIC, true},
      {"resctrl", RDTGROUP_SUPER_MAGIC, true},
      {"debugfs", DEBUGFS_MAGIC, true},
      {"tracefs", TRACEFS_MAGIC, true},
      {"securityfs", SECURITYFS_MAGIC, true},
      {"selinuxfs", SELINUX_MAGIC, true},
      {"smackfs", SMACK_MAGIC, true},
      {"apparmorfs", 0x5a3c69f0, true},
      {"bpf", BPF_FS_MAGIC, true},
      {"efivarfs", EFIVARFS_MAGIC, true},
      {"fusectl", 0x65735543, true},
      {"configfs", 0x62656570, true},
      {"binfmt_misc", BINFMTFS_MAGIC, true},
      {"nfsd", 0x6e667364, true},
      {"pstore", PSTOREFS_MAGIC, true},
      {"rpc_pipefs", 0x67596969, true},
      {"xenfs", XENFS_SUPER_MAGIC, true},
      {"tmpfs", TMPFS_MAGIC, false},
      {"ramfs", RAMFS_MAGIC, false},
      {"ext4", EXT4_SUPER_MAGIC, false},
      {"btrfs", BTRFS_SUPER_MAGIC, false},
      {"xfs", XFS_SUPER_MAGIC, false},
      {"overlayfs", OVERLAYFS_SUPER_MAGIC, false},
      {"fuse", FUSE_SUPER_MAGIC, false},
      {"nfs", NFS_SUPER_MAGIC, false},
      {"devpts", DEVPTS_SUPER_MAGIC, false},
      {"squashfs", SQUASHFS_MAGIC, false},
      {"zero", 0, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsKernelFileSystemType(static_cast<long>(c.type)), c.kernels) << c.name;
    EXPECT_EQ(IsKernelFileSystemType(SignExtended(c.type)), c.kernels) << c.name << ", sign-extended";
  }
}

// Asks about real paths on the running system, so the result also depends on what is mounted
// there.
TEST(KernelFileSystems, FilesAreToldByTheirFileSystem) {
  const std::string temporary = std::filesystem::temp_directory_path().string();
  for (const auto& [path, kernels] : {std::pair<std::string, bool>{"/proc/self/comm", true},
                                      std::pair<std::string, bool>{"/sys/kernel", true},
                                      std::pair<std::string, bool>{temporary, false}}) {
    // O_PATH yields a descriptor that only names the place, without read access, and works for the
    // file and the directories alike.
    const int fd = open(path.c_str(), O_PATH | O_CLOEXEC);
    if (fd < 0) {
      // A path that cannot be opened is reported and passed over, so the remaining paths are still
      // checked.
      std::printf("[ skipped  ] %s: not here\n", path.c_str());
      continue;
    }
    // An EXPECT lets the loop go on to close the descriptor after a mismatch.
    EXPECT_EQ(OnKernelFileSystem(fd), kernels) << path;
    close(fd);
  }
  // An invalid descriptor gives false, so false alone does not tell a caller that the file is
  // usable.
  EXPECT_FALSE(OnKernelFileSystem(-1));
}

}  // namespace
}  // namespace skarvel::storage
