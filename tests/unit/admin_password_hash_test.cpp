// The live administrator password hash: a change of the settings file counts from the next look,
// a broken file keeps the hash from before, and looks from many threads while the file is
// replaced again and again see only hashes the file held (a stress test for ThreadSanitizer).
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/settings.h"

namespace kestro {
namespace {

class AdminPasswordHashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::filesystem::temp_directory_path() /
              ("kestro-hash-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    settings_.file = folder_ / "kestro.conf";
    settings_.admin_password_hash = "hash-0";
    WriteNewSettings(settings_, settings_.file);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  std::filesystem::path folder_;
  Settings settings_;
};

TEST_F(AdminPasswordHashTest, AChangeCountsFromTheNextLookAndABrokenFileKeepsTheHashBefore) {
  AdminPasswordHash live(settings_);
  EXPECT_EQ(live.Get(), "hash-0");
  UpdateSetting(settings_.file, "admin_password_hash", "hash-1");
  EXPECT_EQ(live.Get(), "hash-1");
  // Written in place, the same size as before: the change time tells it apart.
  UpdateSetting(settings_.file, "admin_password_hash", "hash-2");
  EXPECT_EQ(live.Get(), "hash-2");
  std::ofstream(settings_.file, std::ios::app) << "no such line\n";
  EXPECT_EQ(live.Get(), "hash-2");
  std::filesystem::remove(settings_.file);
  EXPECT_EQ(live.Get(), "hash-2");
  settings_.admin_password_hash = "hash-3";
  WriteNewSettings(settings_, settings_.file);
  EXPECT_EQ(live.Get(), "hash-3");
}

TEST_F(AdminPasswordHashTest, FourThreadsLookWhileTheFileIsReplacedThreeHundredTimes) {
  AdminPasswordHash live(settings_);
  constexpr int kReplacements = 300;
  std::atomic<bool> done{false};
  std::atomic<int> strange{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t)
    readers.emplace_back([&] {
      while (!done.load()) {
        const std::string hash = live.Get();
        if (hash.rfind("hash-", 0) != 0 || std::stoi(hash.substr(5)) > kReplacements) ++strange;
      }
    });
  for (int i = 1; i <= kReplacements; ++i)
    UpdateSetting(settings_.file, "admin_password_hash", "hash-" + std::to_string(i));
  done = true;
  for (std::thread& t : readers)
    t.join();
  EXPECT_EQ(strange.load(), 0);
  EXPECT_EQ(live.Get(), "hash-" + std::to_string(kReplacements));
}

}  // namespace
}  // namespace kestro
