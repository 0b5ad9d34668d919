// The request context: Request, Response, Server and Session of one request, as the pages see them.
//
// A host (the HTTP server, the in-memory test hosts, the fuzz targets) fills a RequestData and
// makes a RequestScope of it, whose ObjectContext hands the four objects to the page. Query-string
// and form values are percent-decoded, then decoded from CP936; the raw query string stays
// available undecoded. The response is kept as UTF-8 and encoded to CP936 once, by the host, when
// it is sent.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/variant.h"

namespace kestro::ado {
class ConnectionPool;
}

namespace kestro::asp {

// Keys of the request collections and of the session compare without regard to ASCII case.
struct CaseInsensitiveLess {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const;
};

// What the host knows of one HTTP request.
struct RequestData {
  std::string method = "GET";
  std::string path = "/";  // the URL path, percent-decoded
  std::string query;       // the raw query string after "?", undecoded
  std::string content_type;
  std::string body;  // the raw request body
  std::vector<std::pair<std::string, std::string>> headers;
  std::string remote_addr = "127.0.0.1";
  std::string server_name = "127.0.0.1";
  std::string server_port = "80";
};

// Calls `visit(name, value)` with the raw, undecoded parts of each non-empty pair of an urlencoded
// text ("a=1&b"): a pair without "=" has an empty value.
template <class Visit>
void ForEachUrlencodedPair(std::string_view urlencoded, Visit&& visit) {
  for (size_t start = 0; start <= urlencoded.size();) {
    const size_t end = std::min(urlencoded.find('&', start), urlencoded.size());
    const std::string_view pair = urlencoded.substr(start, end - start);
    start = end + 1;
    if (pair.empty()) continue;
    const size_t eq = pair.find('=');
    visit(pair.substr(0, eq),
          eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
  }
}

// A collection of decoded name/value pairs; a repeated name's values are joined by ", ".
class ValueCollection {
 public:
  void Parse(std::string_view urlencoded);  // "a=1&b=%D6%D0": percent-decoded, then CP936-decoded
  Variant Get(std::string_view key) const;  // Empty when the name is absent
  bool Has(std::string_view key) const;

 private:
  std::map<std::string, std::string, CaseInsensitiveLess> values_;
};

class Request {
 public:
  explicit Request(RequestData data);

  // One query value, decoded; Empty when absent.
  Variant QueryString(std::string_view key) const;
  // The whole query string as it came, undecoded.
  const std::string& RawQueryString() const { return data_.query; }
  // One form value of an application/x-www-form-urlencoded body; the body is read on first use.
  // Empty when absent. After BinaryRead the form can no longer be read (error), and the reverse.
  Variant Form(std::string_view key);
  // Server variables: SCRIPT_NAME, PATH_INFO, QUERY_STRING, REQUEST_METHOD, CONTENT_TYPE,
  // CONTENT_LENGTH, REMOTE_ADDR, SERVER_NAME, SERVER_PORT, HTTP_<HEADER>; Empty when unknown.
  Variant ServerVariables(std::string_view name) const;
  int64_t TotalBytes() const { return static_cast<int64_t>(data_.body.size()); }
  // The next `count` bytes of the raw body.
  std::string BinaryRead(int64_t count);

  const RequestData& data() const { return data_; }

 private:
  RequestData data_;
  ValueCollection query_;
  std::optional<ValueCollection> form_;
  size_t body_read_ = 0;
  bool binary_read_ = false;
};

class Response {
 public:
  // Appends UTF-8 text; ignored once the response has ended.
  void Write(std::string_view text);
  // Ends the response: nothing written later is sent.
  void End();
  // Sends the browser to `url` (302) in place of the body, and ends the response.
  void Redirect(std::string_view url);

  bool ended() const { return ended_; }
  const std::string& body() const { return body_; }
  // The body, handed over to the host that sends it; the response holds none after.
  std::string TakeBody() { return std::move(body_); }
  const std::optional<std::string>& redirect() const { return redirect_; }
  void AddHeader(std::string name, std::string value);
  const std::vector<std::pair<std::string, std::string>>& headers() const { return headers_; }
  std::string content_type = "text/html; charset=gb2312";
  // The HTTP status of a written page, 200 unless the page says otherwise (a redirect is 302).
  int status = 200;

 private:
  static constexpr size_t kFirstRoom = 16 * 1024;  // more than the public page's whole text
  std::string body_;
  std::optional<std::string> redirect_;
  std::vector<std::pair<std::string, std::string>> headers_;
  bool ended_ = false;
};

// The visitor's session: values by key and the idle time-out in minutes.
class Session {
 public:
  Variant Get(std::string_view key) const;  // Empty when absent
  void Set(std::string_view key, Variant value);
  void Remove(std::string_view key);
  int Timeout() const { return timeout_minutes_; }
  void SetTimeout(int minutes);
  const std::string& SessionID() const { return id_; }
  void SetSessionID(std::string id) { id_ = std::move(id); }
  // Whether any value is more than Empty or empty text, which read as nothing.
  bool HasValues() const;

  // Asks the host to give the session a new id when the request ends, its values kept; the id the
  // browser held until then names nothing afterwards. A sign-in asks for it, so that an id known
  // to someone else before the sign-in never becomes a signed-in one.
  void RenewID() { renew_id_ = true; }
  // Whether RenewID was called since the last call; clears the request.
  bool TakeIdRenewal() { return std::exchange(renew_id_, false); }

 private:
  std::map<std::string, Variant, CaseInsensitiveLess> values_;
  int timeout_minutes_ = 20;
  std::string id_;
  bool renew_id_ = false;
};

// What lives as long as the host, as the request objects use it: the connection pool that
// Server.CreateObject's connections draw from, and the site folder that Server.MapPath resolves in.
struct HostServices {
  ado::ConnectionPool& pool;
  std::filesystem::path site_root;
};

// How the connections of a request read: each statement on its own, seeing every commit made
// before it; or, for a request the host knows only reads, in one snapshot taken at its first read,
// which spares the embedded engine its file locks on every further statement. A statement that
// writes ends the snapshot and commits as it would without one.
enum class Reads { kEachStatement, kOneSnapshot };

class Server {
 public:
  // `script_dir` is the virtual folder of the page being run ("/Manage" for the console).
  Server(HostServices& services, std::string script_dir, Reads reads = Reads::kEachStatement);

  // Platform objects by their program identifier, case-insensitively: "ADODB.CONNECTION",
  // "Adodb.Recordset", "adodb.stream", "Scripting.FileSystemObject", "Scripting.Dictionary".
  // Raises 429 for an unknown identifier.
  std::shared_ptr<Object> CreateObject(std::string_view progid);
  // CreateObject's object as the type the caller works with; raises 424 (object required) when it
  // is not of that type.
  template <class T>
  std::shared_ptr<T> Create(std::string_view progid) {
    auto object = std::dynamic_pointer_cast<T>(CreateObject(progid));
    if (!object) Raise(err::ObjectRequired);
    return object;
  }
  // The physical path of a virtual path: "/x" from the site root, "x" or "\..\x" from the page's
  // folder; "\" counts as "/". Raises when the path would leave the site folder.
  std::string MapPath(std::string_view path) const;
  int ScriptTimeout() const { return script_timeout_; }
  void SetScriptTimeout(int seconds) { script_timeout_ = seconds; }
  std::string HTMLEncode(std::string_view s) const;
  std::string URLEncode(std::string_view s) const;

  HostServices& services() { return services_; }

 private:
  HostServices& services_;
  std::string script_dir_;
  Reads reads_;
  int script_timeout_ = 90;
};

// The object context of one request, from which a page attaches its request context. A missing
// object is null.
struct ObjectContext {
  Request* request = nullptr;
  Response* response = nullptr;
  Server* server = nullptr;
  Session* session = nullptr;
};

// The request objects of one request, wired together: the request made from what the host read,
// an empty response, the server object of the page's folder, the visitor's session (the host's,
// which outlives the request), and the object context that hands all four to the page. It does not
// move, since the context points into it; a host keeps it as long as the page object.
class RequestScope {
 public:
  RequestScope(HostServices& services, std::string script_dir, RequestData data, Session& session,
               Reads reads = Reads::kEachStatement);
  RequestScope(const RequestScope&) = delete;
  RequestScope& operator=(const RequestScope&) = delete;

  Request request;
  Response response;
  Server server;
  ObjectContext context;
};

}  // namespace kestro::asp
