// The upload parser and the uploaded-file record on the console page of an in-memory request.
#include <gtest/gtest.h>

#include <optional>

#include "Manage/main/main.h"
#include "Post/Post.h"
#include "common/upload.h"
#include "memory_host.h"
#include "platform/ado/stream.h"
#include "platform/text.h"

namespace kestro {
namespace {

using testing::FileBytes;
using testing::MemoryHost;
using testing::WriteBytes;

const std::string kDelimiter = "-----------------------------7d81b5160640";

struct Part {
  std::string name;
  std::string content;  // bytes as sent
  std::optional<std::string> filename = std::nullopt;
  std::string type = "";
};

std::string PartText(const Part& p) {
  std::string s = kDelimiter + "\r\nContent-Disposition: form-data; name=\"" + p.name + "\"";
  if (p.filename) s += "; filename=\"" + *p.filename + "\"";
  s += "\r\n";
  if (!p.type.empty()) s += "Content-Type: " + p.type + "\r\n";
  return s + "\r\n" + p.content + "\r\n";
}

std::string Body(const std::vector<Part>& parts) {
  std::string s;
  for (const Part& p : parts)
    s += PartText(p);
  return s + kDelimiter + "--\r\n";
}

asp::RequestData Upload(std::string body) {
  asp::RequestData d;
  d.method = "POST";
  d.content_type = "multipart/form-data; boundary=" + kDelimiter.substr(2);
  d.body = std::move(body);
  return d;
}

bool StopsPage(const std::function<void()>& f) {
  try {
    f();
  } catch (const ScriptError& e) {
    return e.number() == PageEndError;
  }
  return false;
}

std::string Text(const Variant& v) {
  return v.IsString() ? v.str() : "<" + TypeName(v) + ">";
}

TEST(UploadTest, EmptyBodyAsksForAFile) {
  MemoryHost host(Upload(""));
  main page(host.context);
  main_upload_Zelvo upload(host.context);
  EXPECT_EQ(host.response.body(), "请选择文件");
  EXPECT_FALSE(host.response.ended());
  EXPECT_EQ(Text(upload.Form(Variant("upcount"))), "");
  EXPECT_EQ(upload.objFile->Count(), 0u);
  EXPECT_EQ(page.Data_Zelvo, nullptr);
  EXPECT_TRUE(SameValue(upload.intFilesize, Variant(2048000)));
}

TEST(UploadTest, BodyLimitIs2048000Bytes) {
  const Part head{"file1", "", "a.bin", "application/octet-stream"};
  const size_t frame = Body({head}).size();
  for (const size_t total : {size_t{2048000}, size_t{2048001}}) {
    Part p = head;
    p.content = std::string(total - frame, 'z');
    const std::string body = Body({p});
    ASSERT_EQ(body.size(), total);
    MemoryHost host(Upload(body));
    main page(host.context);
    if (total == 2048000) {
      main_upload_Zelvo upload(host.context);
      EXPECT_EQ(host.response.body(), "");
      EXPECT_TRUE(SameValue(upload.File(Variant("file1"))->FileSize,
                            Variant(static_cast<int>(total - frame))));
    } else {
      EXPECT_TRUE(StopsPage([&] { main_upload_Zelvo upload(host.context); }));
      EXPECT_EQ(host.response.body(),
                "<div align=center><br>请确认您上传的图片文件不大于2000K</div>");
      EXPECT_TRUE(host.response.ended());
    }
    EXPECT_TRUE(host.LogLines().empty());
  }
}

TEST(UploadTest, UnreadableBodyStopsThePage) {
  MemoryHost host(Upload(Body({{"a", "1"}})));
  main page(host.context);
  host.request.Form("a");  // after the form collection the raw body can no longer be read
  EXPECT_TRUE(StopsPage([&] { main_upload_Zelvo upload(host.context); }));
  EXPECT_EQ(host.response.body(), "<div align=center><br>您上传的文件不合法，大小超出范围。</div>");
}

TEST(UploadTest, FieldsAndFileParts) {
  const std::string picture = "\xFF\xD8\r\n--not a delimiter\r\n\r\nend\r\n";
  const std::string body = Body({
      {"upcount", "3"},
      {"URL1", "/a"},
      {"file1", picture, "C:\\pics\\a.jpg", "image/jpeg"},
      {"url1", "/b"},
      {"file1", "second", "b.jpg", "image/jpeg"},  // a later part of the same name is dropped
      {"ab", "GIF89a", "x.gif", "image/gif"},      // a two-character name is a file part too
      {"file3", "", "", "application/octet-stream"},
      {"title", "\xD6\xD0\xCE\xC4"},  // CP936 text
      {"f4", "x", "a.jpg"},           // no Content-Type line
  });
  MemoryHost host(Upload(body));
  main page(host.context);
  main_upload_Zelvo upload(host.context);
  EXPECT_EQ(host.response.body(), "");

  EXPECT_EQ(Text(upload.Form(Variant("URL1"))), "/a, /b");
  EXPECT_EQ(Text(upload.Form(Variant("upcount"))), "3");
  EXPECT_EQ(Text(upload.Form(Variant("Title"))), "中文");
  EXPECT_EQ(Text(upload.Form(Variant("ab"))), "");
  EXPECT_EQ(Text(upload.Form(Variant("missing"))), "");
  EXPECT_EQ(upload.objForm->Keys(), (std::vector<std::string>{"upcount", "url1", "title"}));
  EXPECT_EQ(upload.objFile->Keys(), (std::vector<std::string>{"file1", "ab", "file3", "f4"}));

  auto f = upload.File(Variant("FILE1"));
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(Text(f->FormName), "file1");
  EXPECT_EQ(Text(f->FileName), "a.jpg");
  EXPECT_EQ(Text(f->FilePath), "C:\\pics\\");
  EXPECT_EQ(Text(f->FileType), "image/jpeg");
  EXPECT_TRUE(SameValue(f->FileSize, Variant(static_cast<int>(picture.size()))));
  EXPECT_TRUE(SameValue(f->FileStart, Variant(static_cast<int>(body.find("\xFF\xD8")))));
  EXPECT_EQ(Text(upload.File(Variant("ab"))->FileName), "x.gif");
  EXPECT_EQ(Text(upload.File(Variant("f4"))->FileType), "");

  // The bytes are saved as sent, over an existing file.
  const auto target = host.site() / "UpPic.jpg";
  WriteBytes(target, "old content that is longer than the new one, by far");
  EXPECT_FALSE(f->SaveAs(Variant(target.string())));
  EXPECT_EQ(FileBytes(target), picture);

  // An empty file field: no name, no bytes, nothing saved.
  auto empty = upload.File(Variant("file3"));
  EXPECT_EQ(Text(empty->FileName), "");
  EXPECT_TRUE(SameValue(empty->FileSize, Variant(0)));
  const auto other = host.site() / "other.jpg";
  EXPECT_TRUE(empty->SaveAs(Variant(other.string())));
  // Refusals: a blank path, a folder path, and the record of a name that is not there.
  EXPECT_TRUE(f->SaveAs(Variant("   ")));
  EXPECT_TRUE(f->SaveAs(Variant(host.site().string() + "/")));
  EXPECT_TRUE(upload.File(Variant("nothere"))->SaveAs(Variant(other.string())));
  EXPECT_FALSE(std::filesystem::exists(other));

  EXPECT_NE(std::dynamic_pointer_cast<ado::Stream>(page.Data_Zelvo), nullptr);
  EXPECT_TRUE(host.LogLines().empty());
}

TEST(UploadTest, ClientPathsSplitAtTheLastBackslash) {
  const struct {
    const char* path;
    const char* name;
    const char* folder;
  } cases[] = {
      {"C:\\pics\\a.jpg", "a.jpg", "C:\\pics\\"},
      {"a.jpg", "a.jpg", ""},
      {"/home/a.jpg", "/home/a.jpg", ""},
      {"..\\..\\etc\\passwd", "passwd", "..\\..\\etc\\"},
  };
  for (const auto& c : cases) {
    MemoryHost host(Upload(Body({{"f", "data", c.path}})));
    main page(host.context);
    main_upload_Zelvo upload(host.context);
    auto f = upload.File(Variant("f"));
    EXPECT_EQ(Text(f->FileName), c.name);
    EXPECT_EQ(Text(f->FilePath), c.folder);
  }
}

TEST(UploadTest, SavingEndsWithTheParser) {
  MemoryHost host(Upload(Body({{"file1", "bytes", "a.jpg", "image/jpeg"}})));
  main page(host.context);
  std::shared_ptr<main_FileInfo> f;
  {
    main_upload_Zelvo upload(host.context);
    f = upload.File(Variant("file1"));
  }
  EXPECT_EQ(page.Data_Zelvo, nullptr);
  const auto target = host.site() / "late.jpg";
  EXPECT_TRUE(f->SaveAs(Variant(target.string())));
  EXPECT_FALSE(std::filesystem::exists(target));
  ASSERT_EQ(host.LogLines().size(), 1u);
  EXPECT_EQ(host.LogLines()[0].rfind("\\Post.asp, SaveAs: ", 0), 0u) << host.LogLines()[0];
}

TEST(UploadTest, MalformedBodiesEndQuietly) {
  const std::string d = kDelimiter;
  const std::string cd = "Content-Disposition: form-data; name=";
  const std::string good = PartText({"kept", "1"});
  const std::string bodies[] = {
      "no line break at all, just some text of a fair length",
      "\r\n" + cd + "\"a\"\r\n\r\nvalue\r\n\r\n" + cd + "\"b\"\r\n\r\nmore\r\n",  // empty delimiter
      d + "\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n",
      d + "\r\n" + cd + "\"a\"\r\nno blank line after the header, ever",
      good + d + "\r\n" + cd + "\"a\"\r\n\r\nno next delimiter after this content",
      good + d + "\r\n" + cd + "\"a\"\r\n\r\n" + d + "--\r\n",  // delimiter right after the header
      good + d + "\r\nContent-Disposition: form-data\r\n\r\nno name\r\n" + d + "--\r\n",
      good + d + "\r\n" + cd + "\"unclosed\r\n\r\nx\r\n" + d + "--\r\n",
      good + d + "\r\n" + cd + "\"f\"; filename=\"unclosed\r\n\r\nx\r\n" + d + "--\r\n",
      d + "\r\n" + d + "\r\n" + d + "\r\n" + d + "\r\n" + d + "--\r\n",
      d + "\r\n0123456789",
      d + d + d + "\r\n" + d,
      std::string(1000, '\r') + "\n" + std::string(1000, '\n'),
  };
  for (const std::string& body : bodies) {
    MemoryHost host(Upload(body));
    main page(host.context);
    {
      main_upload_Zelvo upload(host.context);
      EXPECT_EQ(host.response.body(), "");
      // What came before the fault is kept.
      if (body.rfind(good, 0) == 0) {
        EXPECT_EQ(Text(upload.Form(Variant("kept"))), "1");
      }
      for (const std::string& name : upload.objFile->Keys()) {
        auto f = upload.File(Variant(name));
        EXPECT_LE(CLng(f->FileStart) + CLng(f->FileSize), static_cast<int32_t>(body.size()));
      }
    }
    EXPECT_TRUE(host.LogLines().empty()) << host.LogLines()[0];
  }
}

TEST(UploadTest, OutsideTheConsolePageNothingIsParsed) {
  MemoryHost host(Upload(Body({{"a", "1"}})), "/");
  kestro::Post page(host.context);
  main_upload_Zelvo upload(host.context);
  EXPECT_TRUE(upload.Form(Variant("a")).IsEmpty());
  EXPECT_EQ(upload.File(Variant("a")), nullptr);
  const auto lines = host.LogLines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].rfind("\\Post.asp, Class_Initialize: ", 0), 0u) << lines[0];
  EXPECT_EQ(lines[1].rfind("\\Post.asp, Form: ", 0), 0u) << lines[1];
  EXPECT_EQ(lines[2].rfind("\\Post.asp, File: ", 0), 0u) << lines[2];
}

}  // namespace
}  // namespace kestro
