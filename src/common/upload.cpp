// The multipart upload parser and the uploaded-file record.
//
// The body's first line is the delimiter. Each part is a header up to the first blank line, then
// content up to the CR LF before the next delimiter. Every search moves forward, and the parse
// stops at the first part that breaks the layout (no delimiter line, an empty one, no blank line
// after a header, no next delimiter), so every body ends, in time linear in its length. Field
// texts and headers are CP936; file content is never decoded, only copied out by SaveAs.
#include "common/upload.h"

#include <cstring>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/error_log.h"
#include "platform/ado/stream.h"
#include "platform/text.h"

namespace kestro {

namespace {

constexpr std::string_view kPagePath = "\\Post.asp";
constexpr int32_t kBodyLimit = 2048000;

// The error trap of the two upload classes: a page stop passes on, any other error is logged under
// the public page's path and the procedure returns normally.
template <class F>
void Trap(ErrorLog& log, std::string_view procedure, F&& body) {
  try {
    body();
  } catch (const PageStop&) {
    throw;
  } catch (const std::exception& e) {
    std::string line(kPagePath);
    line += ", ";
    line += procedure;
    line += ": ";
    line += e.what();
    log.Append(line);
  }
}

asp::Request& RequestOf(asp::ObjectContext& context) {
  if (!context.request) Raise(err::ObjectRequired, "Object required: 'Request'");
  return *context.request;
}

asp::Response& ResponseOf(asp::ObjectContext& context) {
  if (!context.response) Raise(err::ObjectRequired, "Object required: 'Response'");
  return *context.response;
}

asp::Server& ServerOf(asp::ObjectContext& context) {
  if (!context.server) Raise(err::ObjectRequired, "Object required: 'Server'");
  return *context.server;
}

// First occurrence of `what` in `s` at or after `from`; npos when there is none. memmem keeps the
// search linear however long the delimiter is.
size_t Find(std::string_view s, std::string_view what, size_t from) {
  if (from > s.size() || what.empty()) return std::string_view::npos;
  const void* hit = ::memmem(s.data() + from, s.size() - from, what.data(), what.size());
  return hit ? static_cast<size_t>(static_cast<const char*>(hit) - s.data())
             : std::string_view::npos;
}

// Ends the page with `message` as its last output.
[[noreturn]] void Refuse(asp::ObjectContext& context, std::string_view message) {
  asp::Response& response = ResponseOf(context);
  response.Write(message);
  response.End();
  RaisePageEnd();
}

}  // namespace

// ---- Uploaded-file record ----

main_FileInfo::main_FileInfo(ErrorLog& log, std::weak_ptr<ado::Stream> body)
    : log_(log), body_(std::move(body)) {}

bool main_FileInfo::SaveAs(const Variant& FullPath) {
  bool result = true;
  Trap(log_, "SaveAs", [&] {
    const std::string path = CStr(FullPath);
    if (Trim(path).empty() || CLng(FileStart) == 0 || IsEmptyText(FileName) ||
        (!path.empty() && path.back() == '/')) {
      return;
    }
    const std::shared_ptr<ado::Stream> body = body_.lock();
    // The log line names the body stream as the page's scripts named it.
    if (!body) Raise(err::ObjectRequired, "Object required: 'Data_Zelvo'");
    auto out = std::make_shared<ado::Stream>();
    out->SetType(ado::adTypeBinary);
    out->SetMode(ado::adModeReadWrite);
    out->Open();
    body->SetPosition(CLng(FileStart));
    body->CopyTo(*out, CLng(FileSize));
    out->SaveToFile(path, ado::adSaveCreateOverWrite);
    out->Close();
    result = false;
  });
  return result;
}

// ---- Upload parser ----

main_upload_Zelvo::main_upload_Zelvo(const PageContext& context)
    : context_(context.objects), log_(context.log) {
  Trap(log_, "Class_Initialize", [&] {
    intFilesize = Variant::Long(kBodyLimit);
    objForm = ServerOf(context_).Create<Dictionary>("Scripting.Dictionary");
    objFile = ServerOf(context_).Create<Dictionary>("Scripting.Dictionary");

    asp::Request& request = RequestOf(context_);
    const int64_t total = request.TotalBytes();
    if (total < 1) {
      ResponseOf(context_).Write("请选择文件");
      return;
    }
    had_body_ = true;
    if (total > CLng(intFilesize)) {
      Refuse(context_, "<div align=center><br>请确认您上传的图片文件不大于" +
                           std::to_string(CLng(intFilesize) / 1024) + "K</div>");
    }

    body_ = ServerOf(context_).Create<ado::Stream>("adodb.stream");
    body_->SetType(ado::adTypeBinary);
    body_->SetMode(ado::adModeReadWrite);
    body_->Open();
    bool stored = false;
    try {
      body_->Write(request.BinaryRead(total));
      stored = true;
    } catch (const PageStop&) {
      throw;
    } catch (const std::exception&) {
    }
    if (!stored) Refuse(context_, "<div align=center><br>您上传的文件不合法，大小超出范围。</div>");

    body_->SetPosition(0);
    Parse(body_->Read());
  });
}

main_upload_Zelvo::~main_upload_Zelvo() {
  try {
    Trap(log_, "Class_Terminate", [&] {
      if (!had_body_) return;
      if (objForm) objForm->RemoveAll();
      if (objFile) objFile->RemoveAll();
      objForm.reset();
      objFile.reset();
      if (body_ && body_->IsOpen()) body_->Close();
      body_.reset();
    });
  } catch (...) {
    // Nothing here raises a page stop; a destructor lets nothing out.
  }
}

void main_upload_Zelvo::Parse(std::string_view body) {
  // The text fields in the order of their first part. A repeated name's texts are joined here, in
  // place, and go into objForm when the walk ends (or breaks off): joining them in the dictionary's
  // value would copy all of it again for every part.
  std::vector<std::pair<std::string, std::string>> texts;
  std::unordered_map<std::string, size_t> text_at;
  const auto store = [&] {
    for (auto& [name, text] : texts)
      objForm->Add(name, Variant(std::move(text)));
  };
  try {
    const size_t length = body.size();
    const size_t line_end = Find(body, "\r\n", 0);
    // No delimiter line, or an empty one, which would be found everywhere.
    if (line_end == std::string_view::npos || line_end == 0) {
      store();
      return;
    }
    const std::string_view delimiter = body.substr(0, line_end);
    const size_t n = delimiter.size();
    size_t p = n + 2;
    while (p + 10 < length) {
      const size_t header_end = Find(body, "\r\n\r\n", p);
      if (header_end == std::string_view::npos) break;
      const size_t content = header_end + 4;
      const size_t next = Find(body, delimiter, content);
      // The content ends with the CR LF before the next delimiter; without one the part is
      // broken.
      if (next == std::string_view::npos || next < content + 2) break;
      std::optional<TextField> field =
          ReadPart(DecodeCp936(body.substr(p, content - p)), body, content, next - content - 2);
      if (field) {
        const auto [at, first] = text_at.try_emplace(field->first, texts.size());
        if (first) {
          texts.push_back(std::move(*field));
        } else {
          std::string& joined = texts[at->second].second;
          joined += ", ";
          joined += field->second;
        }
      }
      p = next + n + 2;
    }
  } catch (...) {
    store();
    throw;
  }
  store();
}

std::optional<main_upload_Zelvo::TextField> main_upload_Zelvo::ReadPart(const std::string& header,
                                                                        std::string_view body,
                                                                        size_t start, size_t size) {
  // Positions below count characters from 1, as the header's text is searched. The field name is
  // looked for after "Content-Disposition: " (21 characters); a part without one is skipped.
  const size_t name_at = InStrIgnoreCase(header, "name=\"", 22);
  if (name_at == 0) return std::nullopt;
  const size_t name_start = name_at + 6;
  const size_t name_end = InStr(header, "\"", name_start);
  if (name_end == 0) return std::nullopt;
  std::string name = LCase(Mid(header, name_start, name_end - name_start));

  // A file part carries filename="..." after its name, whatever the name's length.
  const size_t file_at = InStrIgnoreCase(header, "filename=\"", name_end + 1);
  if (file_at == 0) return TextField{std::move(name), DecodeCp936(body.substr(start, size))};

  const size_t path_start = file_at + 10;
  const size_t path_end = InStr(header, "\"", path_start);
  if (path_end == 0) return std::nullopt;
  const Variant client_path(Mid(header, path_start, path_end - path_start));

  auto record = std::make_shared<main_FileInfo>(log_, body_);
  record->FileName = GetFileName(client_path);
  record->FilePath = GetFilePath(client_path);
  const size_t type_at = InStrIgnoreCase(header, "Content-Type: ", path_end + 1);
  if (type_at > 0) {
    const size_t type_start = type_at + 14;
    const size_t type_end = InStr(header, "\r", type_start);
    record->FileType = Variant(type_end == 0 ? Mid(header, type_start)
                                             : Mid(header, type_start, type_end - type_start));
  }
  record->FileStart = Variant::FromInt64(static_cast<int64_t>(start));
  record->FileSize = Variant::FromInt64(static_cast<int64_t>(size));
  record->FormName = Variant(name);
  if (!objFile->Exists(name)) objFile->Add(name, Variant(std::shared_ptr<Object>(record)));
  return std::nullopt;
}

Variant main_upload_Zelvo::Form(const Variant& strForm) {
  Variant result;
  Trap(log_, "Form", [&] {
    if (!objForm) Raise(err::ObjectRequired, "Object required: 'objForm'");
    const std::string key = LCase(CStr(strForm));
    result = objForm->Exists(key) ? objForm->Item(key) : Variant("");
  });
  return result;
}

std::shared_ptr<main_FileInfo> main_upload_Zelvo::File(const Variant& strFile) {
  std::shared_ptr<main_FileInfo> result;
  Trap(log_, "File", [&] {
    if (!objFile) Raise(err::ObjectRequired, "Object required: 'objFile'");
    const std::string key = LCase(CStr(strFile));
    if (objFile->Exists(key)) {
      result = std::dynamic_pointer_cast<main_FileInfo>(objFile->Item(key).object());
    } else {
      result = std::make_shared<main_FileInfo>(log_, body_);
    }
  });
  return result;
}

Variant main_upload_Zelvo::GetFilePath(const Variant& FullPath) {
  Variant result;
  Trap(log_, "GetFilePath", [&] {
    const std::string path = CStr(FullPath);
    const size_t slash = path.rfind('\\');
    result = Variant(path.empty() || slash == std::string::npos ? std::string()
                                                                : path.substr(0, slash + 1));
  });
  return result;
}

Variant main_upload_Zelvo::GetFileName(const Variant& FullPath) {
  Variant result;
  Trap(log_, "GetFileName", [&] {
    const std::string path = CStr(FullPath);
    const size_t slash = path.rfind('\\');
    result = Variant(slash == std::string::npos ? path : path.substr(slash + 1));
  });
  return result;
}

}  // namespace kestro
