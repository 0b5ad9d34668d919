// The page object's life, its request context and the error trap's logging.
#include "common/page.h"

#include "common/error_log.h"

namespace kestro {

// Attaches the request's four objects to the page at construction, detaches them at destruction,
// and gives the accessors through which the output helpers and page endings reach them. An
// accessor raises when its pointer is null, so a missing object becomes an error that Trap can
// log. Trapped errors reach the log through LogTrapped, while EndPage and RedirectPage leave by
// the page stop, which Trap passes on.
std::string Lines(std::initializer_list<std::string_view> lines) {
  size_t size = 0;
  // Two more bytes for each CR LF make the reserve exact: "ab" and "c" need 4 + 3 = 7.
  for (std::string_view line : lines)
    size += line.size() + 2;
  std::string out;
  out.reserve(size);
  for (std::string_view line : lines) {
    out += line;
    out += "\r\n";
  }
  return out;
}

Page::Page(const PageContext& context, std::string page_path)
    : context_(context), page_path_(std::move(page_path)) {
  OpenAspContext();
}

Page::~Page() {
  CloseAspContext();
  // The recordset goes before the connection it reads from; the connection then returns to the
  // pool.
  Rs.reset();
  // Conn is a shared pointer, so a copy held elsewhere keeps the connection open past this reset.
  Conn.reset();
}

void Page::OpenAspContext() {
  server_ = context_.objects.server;
  session_ = context_.objects.session;
  request_ = context_.objects.request;
  response_ = context_.objects.response;
}

void Page::CloseAspContext() {
  server_ = nullptr;
  session_ = nullptr;
  request_ = nullptr;
  response_ = nullptr;
}

asp::Request& Page::Request() {
  if (!request_) Raise(err::ObjectRequired, "Object required: 'Request'");
  return *request_;
}

asp::Response& Page::Response() {
  if (!response_) Raise(err::ObjectRequired, "Object required: 'Response'");
  return *response_;
}

asp::Server& Page::Server() {
  if (!server_) Raise(err::ObjectRequired, "Object required: 'Server'");
  return *server_;
}

asp::Session& Page::Session() {
  if (!session_) Raise(err::ObjectRequired, "Object required: 'Session'");
  return *session_;
}

std::shared_ptr<ado::Recordset> Page::CreateRecordset() {
  return Server().Create<ado::Recordset>("Adodb.Recordset");
}

void Page::WriteLine(std::string_view text) {
  asp::Response& r = Response();
  r.Write(text);
  r.Write("\r\n");
}

void Page::Write(std::initializer_list<std::string_view> pieces) {
  asp::Response& r = Response();
  for (std::string_view piece : pieces)
    r.Write(piece);
}

void Page::WriteLines(std::initializer_list<std::string_view> lines) {
  asp::Response& r = Response();
  for (std::string_view line : lines) {
    r.Write(line);
    r.Write("\r\n");
  }
}

void Page::LogError(std::string_view text) {
  context_.log.Append(text);
}

void Page::LogTrapped(std::string_view procedure, const std::exception& e) {
  std::string line = page_path_;
  line += ", ";
  line += procedure;
  line += ": ";
  line += e.what();
  LogError(line);
}

void Page::EndPage() {
  // When Response() itself raises, that ordinary error leaves instead of the page stop and a
  // surrounding Trap swallows it; Alert and ChkBadWords2 therefore end the page again after their
  // Trap.
  Response().End();
  RaisePageEnd();
}

void Page::RedirectPage(std::string_view url) {
  Response().Redirect(url);
  RaisePageEnd();
}

}  // namespace kestro
