// A small, size-limited tmpfs mounted on a folder while the object lives, so that a test can fill
// a disk for real: writes on it fail with ENOSPC as on a full disk. Mounting needs root
// (CAP_SYS_ADMIN); mounted() says whether it took and why_not() why it did not. The file system
// is unmounted at the end, so a failing test leaves no mount behind; what the folder held before
// shows again then.
#pragma once

#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace kestro::testing {

class SmallDisk {
 public:
  SmallDisk(std::filesystem::path folder, size_t bytes) : folder_(std::move(folder)) {
    if (::geteuid() != 0) {
      why_not_ = "mounting a small file system needs root";
      return;
    }
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    if (::mount("tmpfs", folder_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
      why_not_ = std::string("a tmpfs cannot be mounted here: ") + std::strerror(errno);
      return;
    }
    mounted_ = true;
  }
  ~SmallDisk() {
    if (mounted_ && ::umount2(folder_.c_str(), 0) != 0) ::umount2(folder_.c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& why_not() const { return why_not_; }

  // Bytes still free.
  size_t Free() const {
    struct statvfs st {};
    if (::statvfs(folder_.c_str(), &st) != 0) return 0;
    return static_cast<size_t>(st.f_bavail) * st.f_frsize;
  }
  // Writes a filler file until only `leave` bytes are free (none: the disk is full).
  void Fill(size_t leave = 0) {
    std::ofstream filler(folder_ / ".filler", std::ios::binary | std::ios::app);
    const std::string block(4096, 'f');
    while (Free() > leave && filler) {
      filler.write(block.data(),
                   static_cast<std::streamsize>(std::min(block.size(), Free() - leave)));
      filler.flush();
    }
  }

 private:
  std::filesystem::path folder_;
  bool mounted_ = false;
  std::string why_not_;
};

}  // namespace kestro::testing
