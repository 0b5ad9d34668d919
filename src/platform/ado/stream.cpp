// The in-memory stream of the data-access layer.
#include "platform/ado/stream.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "platform/text.h"

namespace kestro::ado {

namespace {

// Holds a script's stream as one byte string with a position, and turns text into bytes and back
// at the edges. Public calls first pass RequireOpen or RequireType, then ByteSpan or TextSpan
// measures how far to go from the position, and PutBytes does the overwriting or growing. The
// position stays between 0 and the data size, which the span subtractions rely on. Changing the
// type or character set leaves stored bytes as they are; it only alters how later calls read and
// write them.
constexpr int32_t kClosed = 3704;
constexpr int32_t kNotAllowed = 3219;
constexpr int32_t kBadArgument = 3001;
constexpr int32_t kAlreadyOpen = 3705;
constexpr int32_t kWriteFailed = 3004;

[[noreturn]] void RaiseBadArgument() {
  Raise(kBadArgument,
        "Arguments are of the wrong type, are out of acceptable range, or are in conflict with one "
        "another.");
}

// Puts the low byte first whatever the host's byte order, so "A" becomes 41 00.
std::string ToUtf16LeBytes(std::string_view utf8) {
  std::string out;
  for (char16_t u : ToUtf16(utf8)) {
    out += static_cast<char>(u & 0xFF);
    out += static_cast<char>(u >> 8);
  }
  return out;
}

std::string FromUtf16LeBytes(std::string_view bytes) {
  std::u16string u;
  // Testing `i + 1` drops an odd last byte instead of reading past the end, and holds for empty
  // input too.
  for (size_t i = 0; i + 1 < bytes.size(); i += 2)
    u += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                               static_cast<unsigned char>(bytes[i + 1]) << 8);
  return ToUtf8(u);
}

// Byte length of the character at `pos` in each encoding (1 for a stray byte).
size_t Cp936CharBytes(std::string_view s, size_t pos) {
  // Two bytes count as one character only when the lead is in range and the pair maps to
  // something; otherwise the walk moves one byte, so bad data cannot stall it.
  const auto b = static_cast<unsigned char>(s[pos]);
  if (b >= 0x81 && b <= 0xFE && pos + 1 < s.size() &&
      !Cp936Char(b << 8 | static_cast<unsigned char>(s[pos + 1])).empty()) {
    return 2;
  }
  return 1;
}

size_t Utf8CharBytes(std::string_view s, size_t pos) {
  const auto b = static_cast<unsigned char>(s[pos]);
  // The lead byte alone decides the length; a continuation byte (0x80 to 0xBF) met here counts as
  // 1.
  const size_t n = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
  // A sequence cut off by the end of the data counts as single bytes, so the walk never passes the
  // end.
  return pos + n <= s.size() ? n : 1;
}

}  // namespace

void Stream::RequireOpen() const {
  if (!open_) Raise(kClosed, "Operation is not allowed when the object is closed.");
}

void Stream::RequireType(int type) const {
  RequireOpen();
  if (type_ != type) Raise(kNotAllowed, "Operation is not allowed in this context.");
}

void Stream::SetType(int type) {
  if (type != adTypeBinary && type != adTypeText) RaiseBadArgument();
  if (open_ && position_ != 0) Raise(kNotAllowed, "Operation is not allowed in this context.");
  type_ = type;
}

void Stream::SetMode(int mode) {
  if (open_) Raise(kAlreadyOpen, "Operation is not allowed when the object is open.");
  if (mode < adModeUnknown || mode > adModeReadWrite) RaiseBadArgument();
  mode_ = mode;
}

void Stream::SetCharset(std::string_view charset) {
  const std::string name = LCase(charset);
  if (name == "gb2312" || name == "gbk" || name == "cp936" || name == "x-cp936") {
    encoding_ = Encoding::Cp936;
  } else if (name == "utf-8") {
    encoding_ = Encoding::Utf8;
  } else if (name == "unicode" || name == "utf-16") {
    encoding_ = Encoding::Utf16;
  } else {
    RaiseBadArgument();
  }
  // Reached only for a known set, so a rejected name leaves both fields unchanged. The caller's
  // spelling is kept for Charset().
  charset_ = std::string(charset);
}

void Stream::Open() {
  if (open_) Raise(kAlreadyOpen, "Operation is not allowed when the object is open.");
  open_ = true;
  data_.clear();
  position_ = 0;
}

void Stream::Close() {
  RequireOpen();
  open_ = false;
  data_.clear();
  data_.shrink_to_fit();
  position_ = 0;
}

int64_t Stream::Position() const {
  RequireOpen();
  return static_cast<int64_t>(position_);
}

void Stream::SetPosition(int64_t position) {
  RequireOpen();
  // The sign is tested before the cast, which would turn -1 into a huge value. A position equal to
  // the size is valid and makes the next write append.
  if (position < 0 || static_cast<uint64_t>(position) > data_.size()) RaiseBadArgument();
  position_ = static_cast<size_t>(position);
}

int64_t Stream::Size() const {
  RequireOpen();
  return static_cast<int64_t>(data_.size());
}

void Stream::SetEOS() {
  RequireOpen();
  data_.resize(position_);
}

void Stream::PutBytes(std::string_view bytes) {
  // Only the part over existing bytes is replaced; the rest grows the string. With 10 bytes,
  // position 8 and 5 to write, overlap is 2, and size and position both end at 13.
  const size_t overlap = std::min(bytes.size(), data_.size() - position_);
  data_.replace(position_, overlap, bytes);
  position_ += bytes.size();
}

void Stream::Write(std::string_view bytes) {
  RequireType(adTypeBinary);
  PutBytes(bytes);
}

size_t Stream::ByteSpan(int64_t count) const {
  if (count < adReadAll) RaiseBadArgument();
  const size_t rest = data_.size() - position_;
  return count == adReadAll ? rest : std::min(rest, static_cast<size_t>(count));
}

std::string Stream::Read(int64_t count) {
  RequireType(adTypeBinary);
  const size_t n = ByteSpan(count);
  std::string out = data_.substr(position_, n);
  position_ += n;
  return out;
}

void Stream::WriteText(std::string_view text, int options) {
  RequireType(adTypeText);
  std::string line(text);
  if (options == adWriteLine) line += "\r\n";
  switch (encoding_) {
    case Encoding::Cp936:
      PutBytes(EncodeCp936Strict(line));
      break;
    case Encoding::Utf8:
      PutBytes(line);
      break;
    case Encoding::Utf16:
      // The byte-order mark goes in only while the stream is empty, so later writes add none. A
      // first WriteText of "A" with adWriteLine stores 8 bytes: FF FE 41 00 0D 00 0A 00.
      if (data_.empty()) PutBytes("\xFF\xFE");
      PutBytes(ToUtf16LeBytes(line));
      break;
  }
}

size_t Stream::TextSpan(int64_t count) const {
  if (count < adReadAll) RaiseBadArgument();
  const size_t rest = data_.size() - position_;
  if (count == adReadAll) return rest;
  // Counts 16-bit units, so a character stored as a surrogate pair takes two of `count`.
  if (encoding_ == Encoding::Utf16) return std::min(rest, static_cast<size_t>(count) * 2);
  const std::string_view s(data_);
  size_t pos = position_;
  // Character widths vary, so the span is found by walking. In CP936, "A" followed by a two-byte
  // character gives 3 bytes for a count of 2.
  for (int64_t k = 0; k < count && pos < s.size(); ++k)
    pos += encoding_ == Encoding::Cp936 ? Cp936CharBytes(s, pos) : Utf8CharBytes(s, pos);
  return pos - position_;
}

std::string Stream::ReadText(int64_t count) {
  RequireType(adTypeText);
  // Steps over the mark before measuring, so it is neither returned nor counted as a character.
  if (encoding_ == Encoding::Utf16 && position_ == 0 && data_.compare(0, 2, "\xFF\xFE") == 0)
    position_ = 2;
  const size_t n = TextSpan(count);
  const std::string_view bytes = std::string_view(data_).substr(position_, n);
  position_ += n;
  switch (encoding_) {
    case Encoding::Cp936:
      return DecodeCp936(bytes);
    case Encoding::Utf8:
      return std::string(bytes);
    case Encoding::Utf16:
      break;
  }
  return FromUtf16LeBytes(bytes);
}

void Stream::CopyTo(Stream& dest, int64_t count) {
  RequireOpen();
  dest.RequireOpen();
  const size_t n = type_ == adTypeBinary ? ByteSpan(count) : TextSpan(count);
  // Bytes go across as stored, with no conversion to the target's character set. A stream copied
  // onto itself only moves its position; PutBytes would move that same position a second time.
  if (&dest != this) dest.PutBytes(std::string_view(data_).substr(position_, n));
  position_ += n;
}

void Stream::SaveToFile(std::string_view path, int options) {
  RequireOpen();
  std::string native(path);
  for (char& c : native)
    if (c == '\\') c = '/';
  std::error_code ec;
  // With `ec`, a failed check returns false instead of throwing, and fopen below then decides.
  if (options != adSaveCreateOverWrite && std::filesystem::exists(native, ec))
    Raise(kWriteFailed, "Write to file failed.");
  struct Closer {
    void operator()(std::FILE* f) const { std::fclose(f); }
  };
  std::unique_ptr<std::FILE, Closer> file(std::fopen(native.c_str(), "wb"));
  if (!file) Raise(kWriteFailed, "Write to file failed.");
  if (std::fwrite(data_.data(), 1, data_.size(), file.get()) != data_.size())
    Raise(kWriteFailed, "Write to file failed.");
  // Closing flushes buffered bytes, so a full disk may show up only here. release() gives up
  // ownership first, or Closer would close the file again.
  if (std::fclose(file.release()) != 0) Raise(kWriteFailed, "Write to file failed.");
}

}  // namespace kestro::ado
