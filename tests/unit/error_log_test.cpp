// The error log's bound: past its limit the file moves to ".1" and a new one begins; lines stay
// whole, also when many threads write at once. A log that cannot be written loses no line: its
// folder is made again, or the line goes to the fallback, at a bounded pace.
#include "common/error_log.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

#include "support/immutable_file.h"
#include "support/pipe_log.h"
#include "support/small_disk.h"
#include "support/test_site.h"

namespace kestro {
namespace {

namespace fs = std::filesystem;
using testing::ImmutableFile;
using testing::PipeLog;
using testing::ReadFile;
using testing::SmallDisk;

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
  // The last line may have moved the file aside, leaving no current one.
  EXPECT_TRUE(fs::exists(log.previous_path()));
  EXPECT_LE(std::distance(fs::directory_iterator(folder_), fs::directory_iterator()), 2);
}

TEST_F(ErrorLogTest, AFolderRemovedWhileServingIsMadeAgain) {
  PipeLog fallback;
  const ErrorLog log(folder_ / "log", ErrorLog::kDefaultLimit, fallback.writer());
  log.Append("first");
  fs::remove_all(folder_ / "log");
  log.Append("after the folder went");
  EXPECT_TRUE(WholeLines(ReadFile(log.path()), "after the folder went"));
  EXPECT_EQ(fallback.Read(), "");
}

TEST_F(ErrorLogTest, ALineTheFileDoesNotTakeGoesWholeToTheFallbackWithTheReason) {
  struct Fault {
    const char* what;
    const char* reason;
    // Causes the fault in `folder`; why it cannot be caused here, or empty.
    std::function<std::string(const fs::path& folder)> cause;
    const char* log_folder = "";  // within `folder`
  };
  std::unique_ptr<SmallDisk> disk;
  std::unique_ptr<ImmutableFile> locked;
  const Fault faults[] = {
      {"the disk is full", "No space left on device",
       [&](const fs::path& folder) {
         disk = std::make_unique<SmallDisk>(folder, 64 * 1024);
         if (!disk->mounted()) return disk->why_not();
         disk->Fill();
         return std::string();
       }},
      {"the file is immutable", "Operation not permitted",
       [&](const fs::path& folder) {
         std::ofstream(folder / "PandrelLog.Log").flush();
         locked = std::make_unique<ImmutableFile>(folder / "PandrelLog.Log");
         return locked->set() ? "" : std::string("the immutable attribute cannot be set here");
       }},
      {"the folder cannot be made", "Not a directory",
       [&](const fs::path& folder) {
         fs::remove(folder);
         std::ofstream(folder).flush();  // a file where the log folder's parent would be
         return std::string();
       },
       "log"},
  };
  int n = 0;
  for (const Fault& f : faults) {
    SCOPED_TRACE(f.what);
    const fs::path folder = folder_ / std::to_string(++n);
    fs::create_directories(folder);
    if (const std::string why = f.cause(folder); !why.empty()) {
      std::cout << "[  SKIPPED ] " << f.what << ": " << why << "\n";
      continue;
    }
    PipeLog fallback;
    const ErrorLog log(folder / f.log_folder, ErrorLog::kDefaultLimit, fallback.writer());
    log.Append("\\Post.asp, SaveAs: Write to file failed.\r\nsecond line");
    const std::string text = fallback.Read();
    const std::string lead = "kestro: error log " + log.path().string() + ": " + f.reason + ": ";
    ASSERT_TRUE(text.starts_with(lead)) << text;
    // The log's own line, its CR LF become a line feed.
    EXPECT_TRUE(WholeLines(text.substr(lead.size(), text.size() - lead.size() - 1) + "\r\n", ""))
        << text;
    EXPECT_TRUE(text.ends_with("    \\Post.asp, SaveAs: Write to file failed.  second line\n"))
        << text;
    locked.reset();
    disk.reset();
  }
}

TEST_F(ErrorLogTest, TheFallbackTakesTenLinesASecondAndCountsTheRestOnceAMinute) {
  std::ofstream(folder_ / "file").flush();
  const auto start = std::chrono::steady_clock::now();
  auto now = start;
  PipeLog fallback;
  const ErrorLog log(folder_ / "file" / "log", ErrorLog::kDefaultLimit, fallback.writer(),
                     [&] { return now; });
  for (int i = 0; i < 15; ++i)
    log.Append("burst " + std::to_string(i));
  now = start + std::chrono::seconds(1);
  for (int i = 0; i < 3; ++i)
    log.Append("next second " + std::to_string(i));
  now = start + std::chrono::seconds(61);
  log.Append("a minute on");
  std::vector<std::string> lines;
  std::istringstream in(fallback.Read());
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  ASSERT_EQ(lines.size(), 15u);
  EXPECT_TRUE(lines[9].ends_with("    burst 9"));
  EXPECT_TRUE(lines[12].ends_with("    next second 2"));
  EXPECT_EQ(lines[13], "kestro: error log " + log.path().string() +
                           ": 5 more lines could not be written and were left out");
  EXPECT_TRUE(lines[14].ends_with("    a minute on"));
}

}  // namespace
}  // namespace kestro
