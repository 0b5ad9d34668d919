// getrandom() with its short reads and interruptions handled.
#include "host/secure_random.h"

#include <sys/random.h>

#include <cerrno>
#include <stdexcept>

namespace kestro::host {

void FillSecureRandom(void* out, size_t n) {
  auto* p = static_cast<unsigned char*>(out);
  size_t done = 0;
  while (done < n) {
    const ssize_t got = ::getrandom(p + done, n - done, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("getrandom failed");
    }
    done += static_cast<size_t>(got);
  }
}

}  // namespace kestro::host
