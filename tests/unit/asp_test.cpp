// The request context objects: decoding of request values, the response, the session, MapPath.
#include <gtest/gtest.h>

#include "platform/ado/ado.h"
#include "platform/asp.h"

namespace kestro::asp {
namespace {

// Exercises the request, response, session and server objects directly, without a web server. A
// Request is built from a RequestData filled by hand, and a Server from a connection pool, a site
// folder and the folder of the current page. Values come back as Variants, so the tests tell an
// absent value (Empty) from an empty string, and misuse must throw ScriptError.
TEST(RequestTest, QueryAndFormValuesAreDecodedFromCp936) {
  RequestData data;
  data.query = "action=edit&ID=5&t=%D6%D0%CE%C4+x&t=2&empty=&flag";
  data.method = "POST";
  data.content_type = "application/x-www-form-urlencoded; charset=gbk";
  data.body = "pm_id=3&pm_id=5&PM_ID=8&title=%D6%D0";
  Request r(data);
  EXPECT_EQ(CStr(r.QueryString("action")), "edit");
  EXPECT_EQ(CStr(r.QueryString("id")), "5");  // names compare without regard to case
  // The two `t` values are joined with ", ". In the first, %D6%D0%CE%C4 is two CP936 byte pairs,
  // giving 中文, and "+" becomes a blank.
  EXPECT_EQ(CStr(r.QueryString("t")), "中文 x, 2");
  EXPECT_TRUE(r.QueryString("empty").IsString());
  EXPECT_EQ(CStr(r.QueryString("flag")), "");
  EXPECT_TRUE(r.QueryString("missing").IsEmpty());
  EXPECT_EQ(r.RawQueryString(), data.query);
  EXPECT_EQ(CStr(r.Form("pm_id")), "3, 5, 8");
  EXPECT_EQ(CStr(r.Form("title")), "中");
  EXPECT_THROW(r.BinaryRead(4), ScriptError);  // the body was consumed as a form
}

TEST(RequestTest, BinaryReadKeepsTheBodyWholeAndForbidsTheForm) {
  RequestData data;
  data.content_type = "multipart/form-data; boundary=x";
  // The explicit length keeps the bytes after the embedded NUL; without it the string would end at
  // "ab".
  data.body = std::string("ab\0cd", 5);
  Request r(data);
  EXPECT_EQ(r.TotalBytes(), 5);
  EXPECT_EQ(r.BinaryRead(3), std::string("ab\0", 3));
  // The second read goes on from byte 3, and asking for 10 gives just the 2 bytes left.
  EXPECT_EQ(r.BinaryRead(10), "cd");
  EXPECT_THROW(r.Form("a"), ScriptError);
  EXPECT_EQ(CStr(r.ServerVariables("CONTENT_TYPE")), data.content_type);
}

TEST(ResponseTest, EndAndRedirectStopOutput) {
  Response r;
  r.Write("a");
  r.End();
  r.Write("b");
  EXPECT_EQ(r.body(), "a");
  Response r2;
  r2.Write("x");
  r2.Redirect("?action=Frame");
  r2.Write("y");
  // Redirect also drops the "x" written before it, whereas End keeps earlier output.
  EXPECT_EQ(r2.body(), "");
  EXPECT_EQ(*r2.redirect(), "?action=Frame");
}

TEST(SessionTest, ValuesByKeyAndTimeout) {
  Session s;
  EXPECT_TRUE(s.Get("adminuser").IsEmpty());
  s.Set("AdminUser", Variant("admin"));
  EXPECT_EQ(CStr(s.Get("adminuser")), "admin");
  s.SetTimeout(800);
  EXPECT_EQ(s.Timeout(), 800);
  EXPECT_THROW(s.SetTimeout(0), ScriptError);
}

TEST(ServerTest, MapPathStaysInsideTheSiteFolder) {
  ado::ConnectionPool pool;
  HostServices services{pool, "/srv/site"};
  Server server(services, "/Manage");
  EXPECT_EQ(server.MapPath("\\..\\images\\0.js"), "/srv/site/images/0.js");
  EXPECT_EQ(server.MapPath("\\..\\bbs\\images\\0.js"), "/srv/site/bbs/images/0.js");
  EXPECT_EQ(server.MapPath("images"), "/srv/site/Manage/images");
  EXPECT_EQ(server.MapPath("/UpPic"), "/srv/site/UpPic");
  EXPECT_THROW(server.MapPath("../../etc/passwd"), ScriptError);
  // Counted from /Manage, one ".." reaches the site folder and a second would leave it.
  EXPECT_THROW(server.MapPath("\\..\\..\\x"), ScriptError);
  EXPECT_EQ(server.HTMLEncode("<b>\"&"), "&lt;b&gt;&quot;&amp;");
  EXPECT_EQ(server.URLEncode("?action=usertousu"), "%3Faction%3Dusertousu");
  EXPECT_TRUE(server.CreateObject("ADODB.Connection") != nullptr);
  EXPECT_THROW(server.CreateObject("Nope.Nothing"), ScriptError);
}

}  // namespace
}  // namespace kestro::asp
