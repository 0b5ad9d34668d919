// The upload parser and the uploaded-file record on an in-memory request.
#include <gtest/gtest.h>

#include <optional>

#include "common/upload.h"
#include "memory_host.h"
#include "platform/text.h"
#include "support/multipart.h"

namespace kestro {
namespace {

using testing::FileBytes;
using testing::MemoryHost;
using testing::MultipartBody;
using testing::Part;
using testing::PartText;
using testing::StopsPage;
using testing::Text;
using testing::WriteBytes;

// The tests build a multipart POST, wrap it in a MemoryHost and construct main_upload_Zelvo on its
// context; the constructor does the parsing, so messages and page stops appear right there. Text
// fields are then read through Form and file parts through File, whose records hold an offset and
// a size within the raw body. SaveAs returns true when nothing was saved and false on success, and
// it needs the parser to be alive still.
const std::string kDelimiter = "--" + testing::kMultipartBoundary;

// The content type names the same boundary that kDelimiter is built from, so bodies put together
// by hand match it too.
asp::RequestData Upload(std::string body) {
  asp::RequestData d;
  d.method = "POST";
  d.content_type = "multipart/form-data; boundary=" + testing::kMultipartBoundary;
  d.body = std::move(body);
  return d;
}

TEST(UploadTest, EmptyBodyAsksForAFile) {
  MemoryHost host(Upload(""));
  main_upload_Zelvo upload(host.context);
  EXPECT_EQ(host.scope.response.body(), "请选择文件");
  // An empty body only writes the prompt: the page goes on, and the collections can still be
  // queried.
  EXPECT_FALSE(host.scope.response.ended());
  EXPECT_EQ(Text(upload.Form(Variant("upcount"))), "");
  EXPECT_EQ(upload.objFile->Count(), 0u);
  EXPECT_TRUE(SameValue(upload.intFilesize, Variant(2048000)));
}

TEST(UploadTest, BodyLimitIs2048000Bytes) {
  const Part head{"file1", "", "a.bin", "application/octet-stream"};
  // This is the size of everything around the content. Filling the part with total - frame bytes
  // brings the whole body to exactly total, since the limit counts delimiters and part headers as
  // well.
  const size_t frame = MultipartBody({head}).size();
  for (const size_t total : {size_t{2048000}, size_t{2048001}}) {
    Part p = head;
    p.value = std::string(total - frame, 'z');
    const std::string body = MultipartBody({p});
    ASSERT_EQ(body.size(), total);
    MemoryHost host(Upload(body));
    if (total == 2048000) {
      main_upload_Zelvo upload(host.context);
      EXPECT_EQ(host.scope.response.body(), "");
      // FileSize counts the content alone, without the frame.
      EXPECT_TRUE(SameValue(upload.File(Variant("file1"))->FileSize,
                            Variant(static_cast<int>(total - frame))));
    } else {
      // The stop comes out of the constructor, so the construction itself has to run inside the
      // lambda.
      EXPECT_TRUE(StopsPage([&] { main_upload_Zelvo upload(host.context); }));
      EXPECT_EQ(host.scope.response.body(),
                "<div align=center><br>请确认您上传的图片文件不大于2000K</div>");
      EXPECT_TRUE(host.scope.response.ended());
    }
    EXPECT_TRUE(host.LogLines().empty());
  }
}

TEST(UploadTest, UnreadableBodyStopsThePage) {
  // The body is small and well formed, so the refusal below comes only from the earlier read.
  MemoryHost host(Upload(MultipartBody({{"a", "1"}})));
  host.scope.request.Form("a");  // after the form collection the raw body can no longer be read
  EXPECT_TRUE(StopsPage([&] { main_upload_Zelvo upload(host.context); }));
  EXPECT_EQ(host.scope.response.body(),
            "<div align=center><br>您上传的文件不合法，大小超出范围。</div>");
}

TEST(UploadTest, FieldsAndFileParts) {
  // These 30 bytes hold line breaks, leading dashes and a blank line, and they end in a line break
  // of their own. Only the full delimiter may end the part, and only the one line break before it
  // may be cut off.
  const std::string picture = "\xFF\xD8\r\n--not a delimiter\r\n\r\nend\r\n";
  const std::string body = MultipartBody({
      {"upcount", "3"},
      {"URL1", "/a"},
      {"file1", picture, "C:\\pics\\a.jpg", "image/jpeg"},
      {"url1", "/b"},
      {"file1", "second", "b.jpg", "image/jpeg"},  // a later part of the same name is dropped
      {"ab", "GIF89a", "x.gif", "image/gif"},      // a two-character name is a file part too
      {"file3", "", "", "application/octet-stream"},
      {"title", "中文"},     // sent as CP936
      {"f4", "x", "a.jpg"},  // no Content-Type line
      {"Url1", "/c"},        // joined with the first of its name, whatever lies between
  });
  MemoryHost host(Upload(body));
  main_upload_Zelvo upload(host.context);
  EXPECT_EQ(host.scope.response.body(), "");

  // Names match without regard to case, and repeated text fields are joined with a comma and a
  // space in the order sent.
  EXPECT_EQ(Text(upload.Form(Variant("URL1"))), "/a, /b, /c");
  EXPECT_EQ(Text(upload.Form(Variant("upcount"))), "3");
  EXPECT_EQ(Text(upload.Form(Variant("Title"))), "中文");
  // A file part leaves nothing in the form collection.
  EXPECT_EQ(Text(upload.Form(Variant("ab"))), "");
  EXPECT_EQ(Text(upload.Form(Variant("missing"))), "");
  // Keys are in lower case and in order of first arrival: URL1 came first, yet its key is url1.
  EXPECT_EQ(upload.objForm->Keys(), (std::vector<std::string>{"upcount", "url1", "title"}));
  EXPECT_EQ(upload.objFile->Keys(), (std::vector<std::string>{"file1", "ab", "file3", "f4"}));

  auto f = upload.File(Variant("FILE1"));
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(Text(f->FormName), "file1");
  EXPECT_EQ(Text(f->FileName), "a.jpg");
  EXPECT_EQ(Text(f->FilePath), "C:\\pics\\");
  EXPECT_EQ(Text(f->FileType), "image/jpeg");
  EXPECT_TRUE(SameValue(f->FileSize, Variant(static_cast<int>(picture.size()))));
  // FileStart is a zero-based offset into the raw body, as find returns it.
  EXPECT_TRUE(SameValue(f->FileStart, Variant(static_cast<int>(body.find("\xFF\xD8")))));
  EXPECT_EQ(Text(upload.File(Variant("ab"))->FileName), "x.gif");
  EXPECT_EQ(Text(upload.File(Variant("f4"))->FileType), "");

  // The bytes are saved as sent, over an existing file.
  const auto target = host.site() / "UpPic.jpg";
  // The old text is longer than the 30 new bytes, so a save that did not truncate would leave its
  // tail behind.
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
  // File returns a record even for an unknown name, so callers can use the result without a null
  // check.
  EXPECT_TRUE(upload.File(Variant("nothere"))->SaveAs(Variant(other.string())));
  // One check covers both the empty field and the unknown name, as both were given this path.
  EXPECT_FALSE(std::filesystem::exists(other));

  EXPECT_TRUE(host.LogLines().empty());
}

TEST(UploadTest, ClientPathsSplitAtTheLastBackslash) {
  // Only the backslash separates, so a path with forward slashes stays whole as the name. In the
  // last row the final backslash is at index 9: the folder is the first ten characters, and passwd
  // remains.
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
    MemoryHost host(Upload(MultipartBody({{"f", "data", c.path}})));
    main_upload_Zelvo upload(host.context);
    auto f = upload.File(Variant("f"));
    EXPECT_EQ(Text(f->FileName), c.name);
    EXPECT_EQ(Text(f->FilePath), c.folder);
  }
}

TEST(UploadTest, SavingEndsWithTheParser) {
  MemoryHost host(Upload(MultipartBody({{"file1", "bytes", "a.jpg", "image/jpeg"}})));
  // Declared outside the block so that the record outlives the parser it came from.
  std::shared_ptr<main_FileInfo> f;
  {
    main_upload_Zelvo upload(host.context);
    f = upload.File(Variant("file1"));
  }
  const auto target = host.site() / "late.jpg";
  // The record is still a valid object, but the bytes can no longer be had: the call reports
  // failure, creates no file and logs one line.
  EXPECT_TRUE(f->SaveAs(Variant(target.string())));
  EXPECT_FALSE(std::filesystem::exists(target));
  ASSERT_EQ(host.LogLines().size(), 1u);
  // Calling rfind with position 0 tests for a prefix, which leaves the rest of the message open.
  EXPECT_EQ(host.LogLines()[0].rfind("\\Post.asp, SaveAs: ", 0), 0u) << host.LogLines()[0];
}

TEST(UploadTest, MalformedBodiesEndQuietly) {
  const std::string d = kDelimiter;
  const std::string cd = "Content-Disposition: form-data; name=";
  // A complete part set before a fault, to show that parsing keeps what it has already read.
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
    {
      main_upload_Zelvo upload(host.context);
      EXPECT_EQ(host.scope.response.body(), "");
      // What came before the fault is kept.
      if (body.rfind(good, 0) == 0) {
        EXPECT_EQ(Text(upload.Form(Variant("kept"))), "1");
      }
      for (const std::string& name : upload.objFile->Keys()) {
        auto f = upload.File(Variant(name));
        // However broken the body, no record may reach past its end, or a later save would read
        // outside it.
        EXPECT_LE(CLng(f->FileStart) + CLng(f->FileSize), static_cast<int32_t>(body.size()));
      }
    }
    // Checked after the block so that the parser's destruction is covered too. The streamed text
    // is evaluated only on failure, when a first line exists.
    EXPECT_TRUE(host.LogLines().empty()) << host.LogLines()[0];
  }
}

}  // namespace
}  // namespace kestro
