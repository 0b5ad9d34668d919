// The settings file: every key is written by init and read back, every bound holds at both ends,
// the README's table of settings agrees with the keys the parser knows, and a bad value names its
// line.
#include "common/settings.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/test_site.h"

namespace kestro {
namespace {

// A value for `k` other than its default, which its parser takes.
std::string OtherValue(const SettingKey& k) {
  const std::string by_default = k.write(Settings{});
  if (k.range) {
    const long end =
        std::to_string(k.range->highest) == by_default ? k.range->lowest : k.range->highest;
    return std::to_string(end);
  }
  if (by_default == "on") return "off";
  if (by_default == "off") return "on";
  return "other " + k.key;
}

TEST(Settings, EveryKeyRoundTripsThroughTheFile) {
  Settings s;
  std::map<std::string, std::string> given;
  for (const SettingKey& k : SettingKeys()) {
    given[k.key] = OtherValue(k);
    k.read(s, given[k.key]);
  }
  char pattern[] = "/tmp/kestro-settings-XXXXXX";
  const std::filesystem::path folder = ::mkdtemp(pattern);
  WriteNewSettings(s, folder / "kestro.conf");
  const Settings r = LoadSettings(folder / "kestro.conf");
  std::filesystem::remove_all(folder);
  for (const SettingKey& k : SettingKeys())
    EXPECT_EQ(k.write(r), given[k.key]) << k.key;
}

TEST(Settings, EveryBoundHoldsAtBothEnds) {
  for (const SettingKey& k : SettingKeys()) {
    if (!k.range) continue;
    const long lowest = k.range->lowest, highest = k.range->highest;
    for (const long n : {lowest - 1, lowest, highest, highest + 1}) {
      const std::string line = k.key + " = " + std::to_string(n);
      SCOPED_TRACE(line);
      const bool inside = n >= lowest && n <= highest;
      try {
        const Settings s = ParseSettings(line + "\n", "k.conf");
        EXPECT_TRUE(inside) << "accepted";
        EXPECT_EQ(k.write(s), std::to_string(n));
      } catch (const std::runtime_error& e) {
        EXPECT_FALSE(inside) << e.what();
        EXPECT_EQ(std::string(e.what()), "k.conf:1: bad value for `" + k.key + "`");
      }
    }
  }
}

TEST(Settings, ValuesOfTheWrongKindAreRefused) {
  for (const char* line : {"cookie_secure = yes", "cookie_secure = ", "port = 80x",
                           "workers = ", "max_sessions = 1.5", "db_port = eighty"}) {
    SCOPED_TRACE(line);
    try {
      ParseSettings(std::string("# host\n") + line + "\n", "k.conf");
      ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find("k.conf:2: bad value"), std::string::npos) << e.what();
    }
  }
  // A server's port may be left to the driver.
  EXPECT_EQ(ParseSettings("db_port =\n", "k.conf").db_port, "");
}

// The README's table of settings: each row's key, its default as written in the default cell
// ("empty" for none), and the "N to M" ranges its meaning names.
struct ReadmeRow {
  std::string key, by_default;
  std::vector<std::pair<long, long>> ranges;
};

// The "N to M" ranges a table cell names.
std::vector<std::pair<long, long>> RangesIn(std::string_view text) {
  std::vector<std::pair<long, long>> ranges;
  const auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  for (size_t at = text.find(" to "); at != std::string_view::npos;
       at = text.find(" to ", at + 1)) {
    size_t from = at;
    while (from > 0 && is_digit(text[from - 1]))
      --from;
    size_t to = at + 4;
    while (to < text.size() && is_digit(text[to]))
      ++to;
    if (from == at || to == at + 4) continue;
    ranges.emplace_back(std::stol(std::string(text.substr(from, at - from))),
                        std::stol(std::string(text.substr(at + 4, to - at - 4))));
  }
  return ranges;
}

// One row "| `key` | default | meaning |" of the table; nullopt for any other line.
std::optional<ReadmeRow> ReadmeRowOf(std::string_view line) {
  if (!line.starts_with("| `") || !line.ends_with(" |")) return std::nullopt;
  const size_t key_end = line.find("` | ", 3);
  if (key_end == std::string_view::npos) return std::nullopt;
  const std::string_view key = line.substr(3, key_end - 3);
  if (key.empty() || key.find_first_not_of("abcdefghijklmnopqrstuvwxyz_") != std::string_view::npos)
    return std::nullopt;
  const size_t default_at = key_end + 4;
  const size_t default_end = line.find(" | ", default_at);
  if (default_end == std::string_view::npos) return std::nullopt;
  ReadmeRow r{std::string(key), std::string(line.substr(default_at, default_end - default_at)), {}};
  if (r.by_default == "empty")
    r.by_default.clear();
  else if (r.by_default.size() >= 2 && r.by_default.front() == '`' && r.by_default.back() == '`')
    r.by_default = r.by_default.substr(1, r.by_default.size() - 2);
  const size_t meaning_at = default_end + 3;
  r.ranges = RangesIn(line.substr(meaning_at, line.size() - 2 - meaning_at));
  return r;
}

std::vector<ReadmeRow> ReadmeSettings() {
  std::istringstream in(testing::ReadFile(testing::SourceDir() / "README.md"));
  std::vector<ReadmeRow> rows;
  bool in_section = false;
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("## ")) in_section = line == "## Settings";
    if (!in_section) continue;
    if (std::optional<ReadmeRow> r = ReadmeRowOf(line)) rows.push_back(std::move(*r));
  }
  return rows;
}

TEST(Settings, ReadmeTableGivesEveryKeyItsDefaultAndRange) {
  const std::vector<ReadmeRow> rows = ReadmeSettings();
  const std::vector<SettingKey>& keys = SettingKeys();
  ASSERT_EQ(rows.size(), keys.size()) << "the README's settings table and the parser's keys";
  for (size_t i = 0; i < keys.size(); ++i) {
    SCOPED_TRACE(keys[i].key);
    EXPECT_EQ(rows[i].key, keys[i].key);
    EXPECT_EQ(rows[i].by_default, keys[i].write(Settings{}));
    std::vector<std::pair<long, long>> expected;
    if (keys[i].range) expected.emplace_back(keys[i].range->lowest, keys[i].range->highest);
    EXPECT_EQ(rows[i].ranges, expected);
  }
}

}  // namespace
}  // namespace kestro
