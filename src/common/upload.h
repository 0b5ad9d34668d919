// The multipart upload parser and its uploaded-file record, as the console's slideshow writers use
// them.
//
// Creating the parser parses the request's whole multipart/form-data body (at most 2048000 bytes):
// the text fields go into objForm, the first file part of each name into objFile, both keyed by
// the lower-cased field name in the order of the body. The parser owns the body stream while it
// lives; a file record's SaveAs copies its bytes from there, so saving works only until the parser
// is destroyed. A body that does not follow the layout ends the parse quietly with the parts found
// so far. Error-log lines name the page "\Post.asp" and the procedure.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "common/page_context.h"
#include "platform/asp.h"
#include "platform/dictionary.h"
#include "platform/variant.h"

namespace kestro {

class ErrorLog;
namespace ado {
class Stream;
}

// One file part of an upload.
class main_FileInfo : public Object {
 public:
  // Made by the parser (or by File for a name that is not there), over the parser's body stream.
  main_FileInfo(ErrorLog& log, std::weak_ptr<ado::Stream> body);

  Variant FormName = Variant("");  // the field name, lower-cased
  Variant FileName = Variant("");  // the client's file name, after its last "\"
  Variant FilePath = Variant("");  // the client's folder, up to and including its last "\"
  Variant FileSize = Variant(0);   // number of content bytes
  Variant FileType = Variant("");  // the part's Content-Type, as sent
  Variant FileStart = Variant(0);  // offset of the first content byte in the body stream

  // Writes the part's bytes to `FullPath` (created or replaced). False when the file was written;
  // true when it was refused (blank path, a path ending in "/", no file name, no content offset) or
  // failed (logged), among others once the parser that made the record is gone.
  bool SaveAs(const Variant& FullPath);

 private:
  ErrorLog& log_;
  // The body stream of the upload; it ends with the parser, and the record never keeps it alive.
  std::weak_ptr<ado::Stream> body_;
};

class main_upload_Zelvo {
 public:
  // Parses the current request's body. Writes "请选择文件" when there is none; ends the page with
  // its message when the body is too large or cannot be read.
  explicit main_upload_Zelvo(const PageContext& context);
  // Releases the fields, the file records' access to the body, and the body stream.
  ~main_upload_Zelvo();
  main_upload_Zelvo(const main_upload_Zelvo&) = delete;
  main_upload_Zelvo& operator=(const main_upload_Zelvo&) = delete;

  std::shared_ptr<Dictionary> objForm;  // text fields; repeated names joined by ", "
  std::shared_ptr<Dictionary> objFile;  // file records (main_FileInfo), the first of each name
  Variant intFilesize;                  // the body limit in bytes

  // The text of a field (empty text when there is none); Empty after a trapped error.
  Variant Form(const Variant& strForm);
  // The record of a file field; a new empty record when there is none; null after a trapped error.
  std::shared_ptr<main_FileInfo> File(const Variant& strFile);

 private:
  Variant GetFilePath(const Variant& FullPath);
  Variant GetFileName(const Variant& FullPath);
  // A text part's field name and text.
  using TextField = std::pair<std::string, std::string>;

  void Parse(std::string_view body);
  // Records a file part in objFile; gives back a text part, which Parse joins with the others of
  // its name.
  std::optional<TextField> ReadPart(const std::string& header, std::string_view body, size_t start,
                                    size_t size);

  asp::ObjectContext& context_;
  ErrorLog& log_;
  std::shared_ptr<ado::Stream> body_;  // the request's body, while the parser lives
  bool had_body_ = false;
};

}  // namespace kestro
