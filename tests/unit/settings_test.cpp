// The settings file: the host's limits and switches are written by init and read back, and a bad
// value names its line.
#include "common/settings.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace kestro {
namespace {

TEST(Settings, LimitsAndSwitchesRoundTripThroughTheFile) {
  char pattern[] = "/tmp/kestro-settings-XXXXXX";
  const std::filesystem::path folder = ::mkdtemp(pattern);
  Settings s;
  s.cookie_secure = true;
  s.body_memory_mb = 200;
  s.password_checks = 3;
  s.password_check_queue = 0;
  s.error_log_mb = 5;
  WriteNewSettings(s, folder / "kestro.conf");
  const Settings r = LoadSettings(folder / "kestro.conf");
  std::filesystem::remove_all(folder);
  EXPECT_TRUE(r.cookie_secure);
  EXPECT_EQ(r.body_memory_mb, 200u);
  EXPECT_EQ(r.password_checks, 3);
  EXPECT_EQ(r.password_check_queue, 0);
  EXPECT_EQ(r.error_log_mb, 5u);

  const Settings d = ParseSettings("", "empty.conf");
  EXPECT_FALSE(d.cookie_secure);
  EXPECT_EQ(d.body_memory_mb, 64u);
  EXPECT_EQ(d.password_checks, 2);
  EXPECT_EQ(d.error_log_mb, 16u);
}

TEST(Settings, OutOfRangeValuesAreRefused) {
  // A body budget below one largest body would refuse every upload; no verification at once
  // would admit nobody.
  for (const char* line :
       {"cookie_secure = yes", "cookie_secure = ", "body_memory_mb = 8", "password_checks = 0",
        "password_check_queue = -1", "error_log_mb = 0"}) {
    SCOPED_TRACE(line);
    try {
      ParseSettings(std::string("# host\n") + line + "\n", "k.conf");
      ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find("k.conf:2: bad value"), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace kestro
