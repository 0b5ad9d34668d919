// Trusted-browser cookies: what a value is valid for and how long, the key file, and the cookie
// among a request's header fields.
#include "common/trusted_browser.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "common/settings.h"

namespace kestro {
namespace {

using namespace std::chrono_literals;

// The tests sign a value for a user and password hash, then ask Valid about it with one thing
// altered at a time. The signer's key decides everything: a random key lives only as long as its
// object, while FromKeyFile makes or reads the key on disk, so separate signers can agree.
// TrustedBrowserKeyFile picks that path from the settings, and the last test covers how the value
// is read from request headers and written back as a cookie.
TEST(TrustedBrowsers, AValueHoldsForItsUserAndPasswordHashForThirtyDays) {
  const TrustedBrowsers signer = TrustedBrowsers::WithRandomKey();
  const auto now = std::chrono::system_clock::now();
  const std::string old_hash = "$argon2id$v=19$old";
  const std::string value = signer.Sign("admin", old_hash, now);
  EXPECT_TRUE(signer.Valid(value, "admin", old_hash, now));
  // The end is exclusive: one second short of thirty days still passes, while the first refused
  // row, at exactly thirty days, does not.
  EXPECT_TRUE(signer.Valid(value, "admin", old_hash, now + 24h * 30 - 1s));
  std::string later_end = value;
  // The inner find stops at the first dot, the outer at the second, and one more is the start of
  // the third part. In 1.61646d696e.-5.00 the dots are at 1 and 12, which gives 13.
  const size_t end_at = later_end.find('.', later_end.find('.') + 1) + 1;
  // Writing 9 over a 9 would leave the value valid, so that digit becomes 8 instead.
  later_end[end_at] = later_end[end_at] == '9' ? '8' : '9';
  // Each row departs from the accepted call in one argument only, so a failure points at a single
  // check.
  struct Case {
    const char* what;
    std::string value, user, hash;
    std::chrono::system_clock::time_point at;
  } const refused[] = {
      {"thirty days on", value, "admin", old_hash, now + 24h * 30},
      {"a clock set far back", value, "admin", old_hash, now - 1h},
      {"the password changed", value, "admin", "$argon2id$v=19$new", now},
      {"another user", value, "root", old_hash, now},
      {"another key", TrustedBrowsers::WithRandomKey().Sign("admin", old_hash, now), "admin",
       old_hash, now},
      {"another end written in", later_end, "admin", old_hash, now},
      {"a cut signature", value.substr(0, value.size() - 2), "admin", old_hash, now},
      {"nothing", "", "admin", old_hash, now},
      {"too few parts", "1.61646d696e", "admin", old_hash, now},
      {"a sign in the end", "1.61646d696e.-5.00", "admin", old_hash, now},
  };
  for (const Case& c : refused)
    EXPECT_FALSE(signer.Valid(c.value, c.user, c.hash, c.at)) << c.what;
}

TEST(TrustedBrowsers, TheKeyFileIsMadeOnceWithMode0600AndKeptAcrossStarts) {
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("kestro-trust-" + std::to_string(::getpid()));
  // A key left by an earlier run with the same process id would be loaded instead of made.
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  Settings s;
  s.file = folder / "kestro.conf";
  // A relative database name is resolved against the settings file's folder, so the key path gains
  // the data folder.
  s.db_name = "data/kestro.db";
  EXPECT_EQ(TrustedBrowserKeyFile(s), folder / "data" / ".kestro-trusted-browser.key");
  s.db_name = (folder / "kestro.db").string();
  const std::filesystem::path file = TrustedBrowserKeyFile(s);
  EXPECT_EQ(file, folder / ".kestro-trusted-browser.key");

  const auto now = std::chrono::system_clock::now();
  // The signer is a temporary and is gone after this line; the later Valid call can succeed only
  // through the key kept in the file.
  const std::string value = TrustedBrowsers::FromKeyFile(file).Sign("admin", "h", now);
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 32);
  EXPECT_TRUE(TrustedBrowsers::FromKeyFile(file).Valid(value, "admin", "h", now))
      << "a restart keeps the browsers trusted";
  // The temporary stream closes at the end of the statement, so the file already has 33 bytes when
  // it is read again, and a key of the wrong length must throw.
  std::ofstream(file, std::ios::app) << "x";
  EXPECT_THROW(TrustedBrowsers::FromKeyFile(file), std::runtime_error);
  EXPECT_THROW(TrustedBrowsers::FromKeyFile(folder / "no-such-folder" / "k"), std::runtime_error);
  // Away from the embedded database, the key lives beside the settings file.
  s.odbc_driver = "PostgreSQL ANSI";
  EXPECT_EQ(TrustedBrowserKeyFile(s), folder / ".kestro-trusted-browser.key");
  std::filesystem::remove_all(folder);
}

TEST(TrustedBrowsers, TheCookieIsFoundAmongTheRequestsCookiesAndSentToTheConsoleOnly) {
  EXPECT_EQ(TrustedBrowserCookieOf(
                {{"Host", "x"}, {"cookie", "KESTROSESSION=abc;  KESTROTRUSTED=1.2.3.4; z=1"}}),
            "1.2.3.4");
  // The search goes on past a Cookie field that lacks the name.
  EXPECT_EQ(TrustedBrowserCookieOf({{"Cookie", "a=b"}, {"Cookie", "KESTROTRUSTED=v"}}), "v");
  EXPECT_EQ(TrustedBrowserCookieOf({{"Cookie", "XKESTROTRUSTED=v; KESTROTRUSTEDX=w"}}), "");
  EXPECT_EQ(TrustedBrowserCookieOf({{"X-Cookie", "KESTROTRUSTED=v"}}), "");
  // 2592000 seconds is 30 * 24 * 3600, the same span for which Valid accepts a value.
  EXPECT_EQ(TrustedBrowserCookie("v", false),
            "KESTROTRUSTED=v; Path=/Manage/; Max-Age=2592000; HttpOnly; SameSite=Strict");
  EXPECT_EQ(TrustedBrowserCookie("v", true),
            "KESTROTRUSTED=v; Path=/Manage/; Max-Age=2592000; HttpOnly; SameSite=Strict; Secure");
}

}  // namespace
}  // namespace kestro
