// Text files in CP936 through the file-system object.
#include "platform/fso.h"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/text.h"

namespace kestro {

namespace {

// The runtime's error for a failed open, from errno.
[[noreturn]] void RaiseOpenError(int error) {
  // Raise does not return, so the cases need no break. ENOENT gives 76 and not 53: fopen in a
  // writing mode creates a missing file, so it fails this way when the folder is missing.
  switch (error) {
    case ENOENT:
      Raise(76, "Path not found");
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
      Raise(70, "Permission denied");
    default:
      Raise(75, "Path/File access error");
  }
}

}  // namespace

std::string NativePath(std::string_view path) {
  std::string p(path);
  for (char& c : p)
    if (c == '\\') c = '/';
  return p;
}

TextStream::~TextStream() = default;

std::string TextStream::ReadAll() {
  if (mode_ != fso::ForReading) Raise(54, "Bad file mode");
  // One call takes everything up to the end, so a second ReadAll raises 62, as does one after
  // Close, which empties content_.
  if (position_ >= content_.size()) Raise(62, "Input past end of file");
  std::string text = DecodeCp936(std::string_view(content_).substr(position_));
  position_ = content_.size();
  return text;
}

bool TextStream::AtEndOfStream() const {
  if (mode_ != fso::ForReading) Raise(54, "Bad file mode");
  return position_ >= content_.size();
}

void TextStream::Write(std::string_view text) {
  if (mode_ == fso::ForReading) Raise(54, "Bad file mode");
  // A writing stream has no file_ once Close has run, so a late Write ends here instead of handing
  // null to fwrite.
  if (!file_) Raise(70, "Permission denied");
  const std::string bytes = EncodeCp936Strict(text);
  // The flush is part of the check: fwrite may only fill the C library's buffer, and a full disk
  // would then show up at the flush.
  if (std::fwrite(bytes.data(), 1, bytes.size(), file_.get()) != bytes.size() ||
      std::fflush(file_.get()) != 0) {
    Raise(57, "Device I/O error");
  }
}

void TextStream::WriteLine(std::string_view text) {
  std::string line(text);
  line += "\r\n";
  Write(line);
}

void TextStream::Close() {
  // Resetting file_ runs FileCloser; on a reading stream or at a second Close it is null and
  // nothing happens. mode_ stays, so a closed reader still reports that it is at its end.
  file_.reset();
  content_.clear();
  position_ = 0;
}

std::shared_ptr<TextStream> FileSystemObject::OpenTextFile(std::string_view path, int iomode,
                                                           bool create, int format) {
  if (format != fso::TristateFalse && format != fso::TristateUseDefault)
    Raise(5, "Invalid procedure call or argument");
  if (iomode != fso::ForReading && iomode != fso::ForWriting && iomode != fso::ForAppending)
    Raise(5, "Invalid procedure call or argument");
  const std::string native = NativePath(path);
  std::error_code ec;
  const bool exists = std::filesystem::exists(native, ec);
  if (!exists && !create) Raise(53, "File not found");
  if (exists && std::filesystem::is_directory(native, ec)) Raise(70, "Permission denied");

  auto stream = std::make_shared<TextStream>();
  stream->mode_ = iomode;
  if (iomode == fso::ForReading) {
    if (!exists) {
      // The new file is closed again when made goes out of scope. The stream holds no bytes, so it
      // starts out at its end.
      std::unique_ptr<std::FILE, TextStream::FileCloser> made(std::fopen(native.c_str(), "wb"));
      if (!made) RaiseOpenError(errno);
      return stream;
    }
    std::ifstream in(native, std::ios::binary);
    if (!in) Raise(70, "Permission denied");
    stream->content_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) Raise(57, "Device I/O error");
    return stream;
  }
  // "wb" cuts an existing file to nothing, "ab" keeps it and writes behind it; binary mode leaves
  // CR LF and the CP936 bytes as they are.
  stream->file_.reset(std::fopen(native.c_str(), iomode == fso::ForWriting ? "wb" : "ab"));
  if (!stream->file_) RaiseOpenError(errno);
  return stream;
}

std::shared_ptr<TextStream> FileSystemObject::CreateTextFile(std::string_view path, bool overwrite,
                                                             bool unicode) {
  if (unicode) Raise(5, "Invalid procedure call or argument");
  const std::string native = NativePath(path);
  std::error_code ec;
  // Asked before fopen, because "wb" would already have emptied the existing file.
  if (!overwrite && std::filesystem::exists(native, ec)) Raise(58, "File already exists");
  auto stream = std::make_shared<TextStream>();
  stream->mode_ = fso::ForWriting;
  stream->file_.reset(std::fopen(native.c_str(), "wb"));
  if (!stream->file_) RaiseOpenError(errno);
  return stream;
}

bool FileSystemObject::FileExists(std::string_view path) const {
  std::error_code ec;
  return std::filesystem::is_regular_file(NativePath(path), ec);
}

}  // namespace kestro
