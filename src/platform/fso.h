// "Scripting.FileSystemObject" and its text stream, for the few files the pages read and write.
//
// Text files are in CP936 (the host's ANSI code page), lines end with CR LF, and "\" in a path
// counts as "/". A stream opened for reading holds the file's bytes from the moment it is opened;
// one opened for writing or appending writes each Write through at once, so nothing waits in a
// buffer when a later step fails.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "platform/variant.h"

namespace kestro {

namespace fso {
inline constexpr int ForReading = 1;
inline constexpr int ForWriting = 2;
inline constexpr int ForAppending = 8;
inline constexpr int TristateFalse = 0;        // ANSI (CP936)
inline constexpr int TristateUseDefault = -2;  // the default, ANSI here
}  // namespace fso

class TextStream : public Object {
 public:
  ~TextStream() override;

  // The rest of the file, decoded from CP936. Reading a stream that is at its end (an empty file
  // among them) raises 62, as the runtime did.
  std::string ReadAll();
  bool AtEndOfStream() const;
  void Write(std::string_view text);
  void WriteLine(std::string_view text = {});
  void Close();

 private:
  friend class FileSystemObject;
  struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
  };
  int mode_ = fso::ForReading;
  std::string content_;  // reading: the file's bytes
  size_t position_ = 0;
  std::unique_ptr<std::FILE, FileCloser> file_;  // writing and appending
};

class FileSystemObject : public Object {
 public:
  // Opens a text file. A missing file raises 53 unless `create` is set, which creates it empty.
  // Only the ANSI formats (0 and -2) are supported.
  std::shared_ptr<TextStream> OpenTextFile(std::string_view path, int iomode = fso::ForReading,
                                           bool create = false, int format = fso::TristateFalse);
  // Creates a file for writing; an existing file is replaced when `overwrite` is set and raises 58
  // otherwise.
  std::shared_ptr<TextStream> CreateTextFile(std::string_view path, bool overwrite = true,
                                             bool unicode = false);
  bool FileExists(std::string_view path) const;
};

// A path with "\" turned into "/".
std::string NativePath(std::string_view path);

}  // namespace kestro
