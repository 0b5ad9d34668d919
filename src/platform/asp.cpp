// Request, Response, Server and Session of one request, and the scope that wires them together.
#include "platform/asp.h"

#include <algorithm>

#include "platform/ado/ado.h"
#include "platform/ado/stream.h"
#include "platform/dictionary.h"
#include "platform/fso.h"
#include "platform/text.h"

namespace kestro::asp {

namespace {

// Holds what a page works with during one request: it decodes query and form text into
// case-insensitive collections, collects the response, keeps session values, creates platform
// objects and maps virtual paths under the site root. The query is parsed when the request is
// built, the form only on first use, and the form and raw body reads exclude each other. Ending or
// redirecting a response makes it ignore later writes. RequestScope builds the per-request objects
// and points the context at them, while the session belongs to the caller.
char LowerAscii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}

std::string UpperAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return out;
}

// Splits a path into its parts, treating "\" as "/" and resolving "." and "..". Returns false when
// ".." would climb above the root.
bool NormalizeParts(std::string_view path, std::vector<std::string>& parts) {
  // Parts are added to what the caller already put in the list, so ".." can also remove those:
  // with "Manage" in it, "\..\x" leaves just "x". On false the list stays partly changed.
  std::string p(path);
  std::replace(p.begin(), p.end(), '\\', '/');
  for (const std::string& part : Split(p, "/")) {
    // Empty parts come from a leading, trailing or doubled slash.
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (parts.empty()) return false;
      parts.pop_back();
    } else {
      parts.push_back(part);
    }
  }
  return true;
}

}  // namespace

// Only A to Z are folded, byte by byte, so the bytes of UTF-8 text compare as they are. "Name" and
// "NAME" are equivalent, and so one key in the maps.
bool CaseInsensitiveLess::operator()(std::string_view a, std::string_view b) const {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [](char x, char y) { return LowerAscii(x) < LowerAscii(y); });
}

namespace {

// One name or value of an urlencoded text, percent-decoded and then decoded from CP936. Most are
// plain ASCII, which neither decoding changes: they are taken as they are.
std::string DecodeComponent(std::string_view s) {
  for (char c : s)
    if (c == '%' || c == '+' || static_cast<unsigned char>(c) >= 0x80)
      return DecodeCp936(PercentDecode(s));
  return std::string(s);
}

}  // namespace

void ValueCollection::Parse(std::string_view urlencoded) {
  ForEachUrlencodedPair(urlencoded, [&](std::string_view raw_name, std::string_view raw_value) {
    std::string value = DecodeComponent(raw_value);
    // try_emplace leaves its value argument untouched when the name exists, so it can still be
    // appended below: "a=1&A=2" gives "1, 2" under "a".
    auto [it, added] = values_.try_emplace(DecodeComponent(raw_name), std::move(value));
    if (!added) {
      it->second += ", ";
      it->second += value;
    }
  });
}

Variant ValueCollection::Get(std::string_view key) const {
  auto it = values_.find(key);
  if (it == values_.end()) return Variant();
  return Variant(it->second);
}

bool ValueCollection::Has(std::string_view key) const {
  return values_.count(key) > 0;
}

Request::Request(RequestData data) : data_(std::move(data)) {
  query_.Parse(data_.query);
}

Variant Request::QueryString(std::string_view key) const {
  return query_.Get(key);
}

Variant Request::Form(std::string_view key) {
  if (!form_) {
    // Checked before the form is made: a refused call leaves no form behind, so BinaryRead keeps
    // working.
    if (binary_read_)
      Raise(5, "Request object: Cannot use Request.Form collection after calling BinaryRead.");
    form_.emplace();
    // Parameters after ";" are dropped before the comparison; without a ";", find gives npos and
    // substr keeps the whole text.
    std::string type = data_.content_type.substr(0, data_.content_type.find(';'));
    type = Trim(LCase(type));
    // With another content type the form stays empty but counts as read, so every name gives Empty
    // and BinaryRead is refused from then on.
    if (type == "application/x-www-form-urlencoded") form_->Parse(data_.body);
  }
  return form_->Get(key);
}

Variant Request::ServerVariables(std::string_view name) const {
  const std::string n = UpperAscii(name);
  if (n == "SCRIPT_NAME" || n == "PATH_INFO" || n == "URL") return Variant(data_.path);
  if (n == "QUERY_STRING") return Variant(data_.query);
  if (n == "REQUEST_METHOD") return Variant(data_.method);
  if (n == "CONTENT_TYPE") return Variant(data_.content_type);
  // Taken from the body actually held, not from a header.
  if (n == "CONTENT_LENGTH") return Variant(std::to_string(data_.body.size()));
  if (n == "REMOTE_ADDR" || n == "REMOTE_HOST") return Variant(data_.remote_addr);
  if (n == "SERVER_NAME") return Variant(data_.server_name);
  if (n == "SERVER_PORT") return Variant(data_.server_port);
  // HTTP_USER_AGENT looks for the header "USER-AGENT" in any case; the first match wins.
  if (n.rfind("HTTP_", 0) == 0) {
    std::string header = n.substr(5);
    std::replace(header.begin(), header.end(), '_', '-');
    for (const auto& [k, v] : data_.headers)
      if (EqualsIgnoreCase(k, header)) return Variant(v);
  }
  return Variant();
}

std::string Request::BinaryRead(int64_t count) {
  if (form_)
    Raise(5, "Request object: Cannot call BinaryRead after using Request.Form collection.");
  // Set even when nothing is read, so a count of 0 also rules out Form.
  binary_read_ = true;
  // A negative count would turn into a huge one in the cast below.
  if (count < 0) count = 0;
  // body_read_ never passes the body's size, so the subtraction cannot wrap. With a 10-byte body,
  // two reads of 6 give 6 bytes and then 4; later ones give empty text.
  const size_t n = std::min(static_cast<size_t>(count), data_.body.size() - body_read_);
  std::string out = data_.body.substr(body_read_, n);
  body_read_ += n;
  return out;
}

void Response::Write(std::string_view text) {
  if (ended_) return;
  // Room for a whole page at the first write: the body grown step by step, from a few bytes on,
  // cost a page a dozen allocations and copies of what it had written.
  if (body_.capacity() < kFirstRoom) body_.reserve(kFirstRoom);
  body_.append(text);
}

void Response::End() {
  ended_ = true;
}

void Response::Redirect(std::string_view url) {
  // The first ending wins: a redirect after End or after another redirect changes nothing.
  if (ended_) return;
  redirect_ = std::string(url);
  body_.clear();
  ended_ = true;
}

void Response::AddHeader(std::string name, std::string value) {
  headers_.emplace_back(std::move(name), std::move(value));
}

Variant Session::Get(std::string_view key) const {
  auto it = values_.find(key);
  return it == values_.end() ? Variant() : it->second;
}

void Session::Set(std::string_view key, Variant value) {
  auto it = values_.find(key);
  if (it == values_.end()) {
    values_.emplace(std::string(key), std::move(value));
  } else {
    // The key keeps the spelling it was first stored with.
    it->second = std::move(value);
  }
}

bool Session::HasValues() const {
  for (const auto& [key, value] : values_)
    if (!value.IsEmpty() && !(value.IsString() && value.str().empty())) return true;
  return false;
}

void Session::Remove(std::string_view key) {
  auto it = values_.find(key);
  if (it != values_.end()) values_.erase(it);
}

void Session::SetTimeout(int minutes) {
  // A refused value leaves the earlier time-out in place.
  if (minutes < 1) Raise(err::InvalidCall);
  timeout_minutes_ = minutes;
}

Server::Server(HostServices& services, std::string script_dir, Reads reads)
    : services_(services), script_dir_(std::move(script_dir)), reads_(reads) {}

std::shared_ptr<Object> Server::CreateObject(std::string_view progid) {
  // The identifiers are ASCII: no other letter folds to one of theirs.
  auto is = [&](std::string_view id) {
    // Only the caller's text is folded, so the identifiers passed here must be in lower case.
    return progid.size() == id.size() &&
           std::equal(id.begin(), id.end(), progid.begin(),
                      [](char a, char b) { return a == LowerAscii(b); });
  };
  if (is("adodb.connection"))
    return std::make_shared<ado::Connection>(services_.pool, reads_ == Reads::kOneSnapshot);
  if (is("adodb.recordset")) return std::make_shared<ado::Recordset>();
  if (is("adodb.stream")) return std::make_shared<ado::Stream>();
  if (is("scripting.filesystemobject")) return std::make_shared<FileSystemObject>();
  if (is("scripting.dictionary")) return std::make_shared<Dictionary>();
  Raise(429, "Server.CreateObject Failed: Invalid class string");
}

std::string Server::MapPath(std::string_view path) const {
  std::vector<std::string> parts;
  const bool rooted = !path.empty() && (path[0] == '/' || path[0] == '\\');
  // A path that starts with "\.." climbs from the page's folder, as the old host resolved it.
  const bool climbs = path.size() >= 3 && (path.substr(1, 2) == "..");
  if (!rooted || climbs) NormalizeParts(script_dir_, parts);
  if (!NormalizeParts(path, parts))
    Raise(5, "Server.MapPath(): The path is outside the site folder.");
  // No part is empty or holds a "/", so each append goes below the root instead of replacing it.
  std::filesystem::path out = services_.site_root;
  for (const std::string& part : parts)
    out /= part;
  return out.string();
}

std::string Server::HTMLEncode(std::string_view s) const {
  return ServerHtmlEncode(s);
}

std::string Server::URLEncode(std::string_view s) const {
  return UrlEncodeCp936(s);
}

RequestScope::RequestScope(HostServices& services, std::string script_dir, RequestData data,
                           Session& session, Reads reads)
    : request(std::move(data)),
      server(services, std::move(script_dir), reads),
      context{&request, &response, &server, &session} {}

}  // namespace kestro::asp
