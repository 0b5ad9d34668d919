// Makes a file immutable (`chattr +i`) while the object lives; the flag is cleared at the end, so a
// failing test still leaves the file removable. Setting it needs CAP_LINUX_IMMUTABLE and a file
// system that keeps the flag: set() says whether it took.
//
// The flag is set by chattr, a process of its own: a descriptor of the file opened and closed by
// the test would drop every POSIX lock the test's process holds on it, SQLite's included.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

namespace kestro::testing {

class ImmutableFile {
 public:
  explicit ImmutableFile(std::filesystem::path file) : file_(std::move(file)) {
    set_ = Chattr("+i");
  }
  ~ImmutableFile() {
    if (set_) Chattr("-i");
  }
  ImmutableFile(const ImmutableFile&) = delete;
  ImmutableFile& operator=(const ImmutableFile&) = delete;
  bool set() const { return set_; }

 private:
  bool Chattr(const char* flag) const {
    const std::string command =
        std::string("chattr ") + flag + " '" + file_.string() + "' >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
  }

  std::filesystem::path file_;
  bool set_ = false;
};

}  // namespace kestro::testing
