// "adodb.stream": a byte stream in memory, in byte mode (Type 1) or text mode (Type 2).
//
// Byte mode reads and writes raw bytes; text mode turns text into bytes and back through the
// stream's character set ("gb2312", "gbk" and "cp936" are CP936, "utf-8", and "unicode", the
// default, is UTF-16 little-endian with its byte-order mark). Writes go at the current position,
// overwriting what is there and growing the stream at its end. Every operation on a closed stream
// raises 3704.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/variant.h"

namespace kestro::ado {

enum StreamType : int { adTypeBinary = 1, adTypeText = 2 };
enum ConnectMode : int { adModeUnknown = 0, adModeRead = 1, adModeWrite = 2, adModeReadWrite = 3 };
enum SaveOptions : int { adSaveCreateNotExist = 1, adSaveCreateOverWrite = 2 };
enum StreamWriteOptions : int { adWriteChar = 0, adWriteLine = 1 };
inline constexpr int64_t adReadAll = -1;

class Stream : public Object {
 public:
  int Type() const { return type_; }
  // Allowed while the stream is closed or at position 0.
  void SetType(int type);
  int Mode() const { return mode_; }
  void SetMode(int mode);
  const std::string& Charset() const { return charset_; }
  void SetCharset(std::string_view charset);  // raises 3001 for a set it does not know

  void Open();
  void Close();
  bool IsOpen() const { return open_; }

  int64_t Position() const;
  void SetPosition(int64_t position);  // 0 to Size
  int64_t Size() const;
  void SetEOS();  // cuts the stream at the current position

  // Byte mode.
  void Write(std::string_view bytes);
  std::string Read(int64_t count = adReadAll);
  // Text mode; `count` counts characters.
  void WriteText(std::string_view text, int options = adWriteChar);
  std::string ReadText(int64_t count = adReadAll);

  // Copies `count` bytes (characters in text mode) from the current position into `dest` at its
  // position; both positions move on.
  void CopyTo(Stream& dest, int64_t count = adReadAll);
  // Writes the whole stream to a file ("\" counts as "/"); raises 3004 when the file exists and
  // `options` is not adSaveCreateOverWrite, or when it cannot be written.
  void SaveToFile(std::string_view path, int options = adSaveCreateNotExist);

 private:
  enum class Encoding { Cp936, Utf8, Utf16 };
  void RequireOpen() const;
  void RequireType(int type) const;
  void PutBytes(std::string_view bytes);
  // Bytes from the current position: `count` of them, or those that hold `count` characters
  // (all with adReadAll).
  size_t ByteSpan(int64_t count) const;
  size_t TextSpan(int64_t count) const;

  int type_ = adTypeText;
  int mode_ = adModeUnknown;
  std::string charset_ = "Unicode";
  Encoding encoding_ = Encoding::Utf16;
  bool open_ = false;
  std::string data_;
  size_t position_ = 0;
};

}  // namespace kestro::ado
