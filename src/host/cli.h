// The `kestro` command line: init, serve and passwd, written so tests can drive it directly.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "common/settings.h"

namespace kestro::cli {

// Exit codes.
inline constexpr int kOk = 0;
inline constexpr int kFailed = 1;
inline constexpr int kUsage = 2;

// Where the command writes and how it asks for a password. `read_password` returns the line
// typed at the terminal (without echo), or nullopt when there is no terminal to ask.
struct Console {
  std::ostream& out;
  std::ostream& err;
  std::function<std::optional<std::string>()> read_password;
};

// Runs one command; `args` excludes the program name. Returns the exit code.
int Run(const std::vector<std::string>& args, Console& console);

// The settings file the command works on: --config, else $KESTRO_CONFIG, else ./kestro.conf.
std::filesystem::path ChooseSettingsFile(const std::optional<std::string>& option);

// The folder holding db/ and site/: $KESTRO_SHARE, else the source tree the program was built from.
std::filesystem::path ShareFolder();

// Settings with the site folder, log folder and (for SQLite) the database file made absolute,
// taken from the settings file's folder, so that the working folder no longer matters.
Settings Resolved(Settings s);

// What `init` did.
struct InitReport {
  bool settings_created = false;
  bool database_created = false;
  std::string admin_user;
  std::string password;  // the generated password, when the settings file was created
};

// Creates what is missing of an installation; never overwrites a settings file, database or site
// file. An existing SQLite database of Kestro's gets the tables and indexes of the schema that it
// lacks, and keeps every row. Progress lines go to `log`. Raises std::runtime_error on failure.
InitReport Init(const std::filesystem::path& settings_file, const std::filesystem::path& share,
                std::ostream& log);

// Why `password` cannot be typed as an administrator password, or "" when it can (or when it is
// empty: nothing typed, so one is generated).
std::string PasswordProblem(const std::string& password);

// Stores the hash of `typed` (or of a generated password when `typed` is empty or absent) as the
// administrator password. Returns the generated password, or "" when the typed one was used.
std::string SetPassword(const std::filesystem::path& settings_file,
                        const std::optional<std::string>& typed);

// Reads a password from the terminal on standard input with echo off, prompting on standard
// error, and asks again to confirm a non-empty one (raises when the two differ). nullopt when
// standard input is not a terminal.
std::optional<std::string> ReadPasswordFromTerminal();

}  // namespace kestro::cli
