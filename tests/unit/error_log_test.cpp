// The error log's bound: past its limit the file moves to ".1" and a new one begins; lines stay
// whole, also when many threads write at once.
#include "common/error_log.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "support/test_site.h"

namespace kestro {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;

class ErrorLogTest : public ::testing::Test {
 protected:
  ErrorLogTest() {
    char pattern[] = "/tmp/kestro-log-XXXXXX";
    folder_ = ::mkdtemp(pattern);
  }
  ~ErrorLogTest() override { fs::remove_all(folder_); }
  fs::path folder_;
};

// "YYYY-MM-DD hh:mm:ss    message\r\n": what every line of the log looks like.
bool WholeLines(const std::string& text, const std::string& message_prefix) {
  std::istringstream in(text);
  for (std::string line; std::getline(in, line, '\n');) {
    if (line.size() < 23 || line[4] != '-' || line.substr(19, 4) != "    " || line.back() != '\r' ||
        line.compare(23, message_prefix.size(), message_prefix) != 0)
      return false;
  }
  return text.empty() || text.back() == '\n';
}

TEST_F(ErrorLogTest, PastItsLimitTheFileMovesAsideAndANewOneBegins) {
  const ErrorLog log(folder_, 1000);
  const std::string message(70, 'm');  // lines of 95 bytes
  for (int i = 0; i < 11; ++i)
    log.Append(message);
  // The eleventh line took the file past 1000 bytes: it moved aside whole.
  EXPECT_FALSE(fs::exists(log.path()));
  EXPECT_EQ(fs::file_size(log.previous_path()), 11u * 95u);
  log.Append("first of the new file");
  EXPECT_TRUE(WholeLines(ReadFile(log.path()), "first of the new file"));
  EXPECT_EQ(fs::file_size(log.path()), 46u);
  // The next move replaces the previous file.
  for (int i = 0; i < 11; ++i)
    log.Append(message);
  EXPECT_EQ(ReadFile(log.previous_path()).find("first of the new file"), 23u);
}

TEST_F(ErrorLogTest, ConcurrentWritersKeepLinesWholeAndTheFilesBounded) {
  const ErrorLog log(folder_, 4096);
  std::vector<std::thread> writers;
  for (int t = 0; t < 8; ++t)
    writers.emplace_back([&] {
      for (int i = 0; i < 500; ++i)
        log.Append("/Post.asp, list: a trapped error of a flood");
    });
  for (auto& w : writers)
    w.join();
  for (const fs::path& file : {log.path(), log.previous_path()}) {
    SCOPED_TRACE(file);
    const std::string text = ReadFile(file);
    EXPECT_TRUE(WholeLines(text, "/Post.asp, list: ")) << text.substr(0, 200);
    // A few lines may land between a writer's look at the size and its move.
    EXPECT_LT(text.size(), 4096u + 8 * 70);
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(folder_), fs::directory_iterator()), 2);
}

}  // namespace
}  // namespace kestro
