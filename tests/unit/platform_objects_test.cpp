// The dictionary, the file-system object and the byte stream.
#include <gtest/gtest.h>

#include "memory_host.h"
#include "platform/ado/stream.h"
#include "platform/dictionary.h"
#include "platform/fso.h"
#include "platform/text.h"

namespace kestro {
namespace {

using testing::ErrorOf;
using testing::FileBytes;
using testing::MemoryHost;
using testing::WriteBytes;

// Keys keep insertion order, and "b" and "B" are separate keys because comparison is
// case-sensitive.
TEST(DictionaryTest, KeysKeepTheirOrderAndCompareExactly) {
  Dictionary d;
  d.Add("b", Variant(1));
  d.Add("a", Variant(2));
  d.Add("B", Variant(3));
  EXPECT_EQ(d.Keys(), (std::vector<std::string>{"b", "a", "B"}));
  EXPECT_EQ(ErrorOf([&] { d.Add("a", Variant(9)); }), 457);
  EXPECT_TRUE(d.Exists("B"));
  EXPECT_FALSE(d.Exists("A"));
  d.SetItem("a", Variant("x"));
  EXPECT_EQ(d.Item("a").str(), "x");
  // Reading a missing key adds it with Empty, as the runtime's dictionary did.
  EXPECT_TRUE(d.Item("new").IsEmpty());
  // Four keys: "b", "a" and "B" from Add, plus "new", which the read of Item just created. The
  // refused second Add of "a" and the SetItem on an existing key add none.
  EXPECT_EQ(d.Count(), 4u);
  d.Remove("b");
  EXPECT_EQ(d.Keys(), (std::vector<std::string>{"a", "B", "new"}));
  EXPECT_TRUE(SameValue(d.Item("B"), Variant(3)));
  EXPECT_EQ(ErrorOf([&] { d.Remove("b"); }), 32811);
  d.RemoveAll();
  EXPECT_EQ(d.Count(), 0u);
  EXPECT_FALSE(d.Exists("a"));
}

TEST(FileSystemObjectTest, WritesAndReadsCp936Text) {
  MemoryHost host;
  FileSystemObject fso;
  const std::string path = (host.site() / "a.txt").string();
  auto out = fso.CreateTextFile(path);
  out->WriteLine("var s='中文';");
  out->Write("x");
  out->Close();
  // WriteLine ends its text with CR LF, while Write adds nothing, so "x" is the last byte. Each
  // Chinese character takes two bytes in CP936.
  EXPECT_EQ(FileBytes(path), "var s='\xD6\xD0\xCE\xC4';\r\nx");

  auto append = fso.OpenTextFile(path, fso::ForAppending);
  append->Write("y");
  append.reset();
  // "\" separates folders as "/" does.
  std::string windows = path;
  // Every separator is turned, then the first is put back so that the path still starts at the
  // root: "/tmp/a.txt" becomes "/tmp\a.txt".
  std::replace(windows.begin(), windows.end(), '/', '\\');
  windows[0] = '/';
  auto in = fso.OpenTextFile(windows);
  EXPECT_EQ(in->ReadAll(), "var s='中文';\r\nxy");
  // Reading on at the end of the stream is an error, as it was.
  EXPECT_EQ(ErrorOf([&] { in->ReadAll(); }), 62);
  EXPECT_EQ(ErrorOf([&] { in->Write("z"); }), 54);
  EXPECT_TRUE(fso.FileExists(path));
  EXPECT_EQ(ErrorOf([&] { fso.CreateTextFile(path, false); }), 58);
}

TEST(FileSystemObjectTest, MissingAndEmptyFiles) {
  MemoryHost host;
  FileSystemObject fso;
  const std::string missing = (host.site() / "none.txt").string();
  EXPECT_EQ(ErrorOf([&] { fso.OpenTextFile(missing); }), 53);
  EXPECT_FALSE(fso.FileExists(missing));
  // With the create flag a missing file is made empty, and reading it is the end-of-stream error.
  auto made = fso.OpenTextFile(missing, fso::ForReading, true);
  EXPECT_TRUE(fso.FileExists(missing));
  EXPECT_TRUE(made->AtEndOfStream());
  EXPECT_EQ(ErrorOf([&] { made->ReadAll(); }), 62);
  // A missing folder on the way is error 76, distinct from 53 for a missing file; CreateTextFile
  // does not make the folders.
  EXPECT_EQ(ErrorOf([&] { fso.CreateTextFile((host.site() / "no/such/dir.txt").string()); }), 76);
}

TEST(StreamTest, ByteModeWritesReadsAndCopies) {
  ado::Stream s;
  EXPECT_EQ(ErrorOf([&] { s.Size(); }), 3704);
  s.SetType(ado::adTypeBinary);
  s.SetMode(ado::adModeReadWrite);
  s.Open();
  // The explicit length keeps the zero byte; built from the literal alone, the string would end
  // after "ab".
  s.Write(std::string("ab\0cd", 5));
  EXPECT_EQ(s.Size(), 5);
  EXPECT_EQ(s.Position(), 5);
  s.SetPosition(1);
  EXPECT_EQ(s.Read(3), std::string("b\0c", 3));
  s.SetPosition(4);
  s.Write("XY");  // overwrites the last byte and grows the stream by one
  s.SetPosition(0);
  EXPECT_EQ(s.Read(), std::string("ab\0cXY", 6));
  // The stream now holds 6 bytes, so 7 lies beyond its end.
  EXPECT_EQ(ErrorOf([&] { s.SetPosition(7); }), 3001);
  EXPECT_EQ(ErrorOf([&] { s.WriteText("x"); }), 3219);

  ado::Stream dest;
  dest.SetType(ado::adTypeBinary);
  dest.Open();
  // CopyTo reads on from the source's position and writes at the target's: the first call takes
  // "b\0", the second the remaining "cXY".
  s.SetPosition(1);
  s.CopyTo(dest, 2);
  s.CopyTo(dest, 100);  // as many as there are
  dest.SetPosition(0);
  EXPECT_EQ(dest.Read(), std::string("b\0cXY", 5));
  s.Close();
  EXPECT_EQ(ErrorOf([&] { s.Read(); }), 3704);
}

TEST(StreamTest, TextModeDecodesItsCharset) {
  ado::Stream s;
  s.SetType(ado::adTypeBinary);
  s.Open();
  // The literal is in two pieces because "a" and "b" are hex digits and would otherwise be read as
  // part of the \xC4 escape.
  s.Write(
      "\xD6\xD0\xCE\xC4"
      "ab");
  // ADO allows a change of type only at position 0, so the rewind must come before SetType.
  s.SetPosition(0);
  s.SetType(ado::adTypeText);
  s.SetCharset("gb2312");
  EXPECT_EQ(s.ReadText(1), "中");
  // ReadText counts characters but Position counts bytes: one character read, two bytes passed.
  EXPECT_EQ(s.Position(), 2);
  EXPECT_EQ(s.ReadText(), "文ab");
  s.WriteText("中", ado::adWriteLine);
  // The reads left the position at the end, so the line is appended: 6 bytes, 2 for the character
  // and 2 for the line end.
  EXPECT_EQ(s.Size(), 10);
  EXPECT_EQ(ErrorOf([&] { s.SetCharset("klingon"); }), 3001);
  EXPECT_EQ(ErrorOf([&] { s.Write("x"); }), 3219);
}

TEST(StreamTest, SaveToFileCreatesOrOverwrites) {
  MemoryHost host;
  const std::string path = (host.site() / "out.bin").string();
  ado::Stream s;
  s.SetType(ado::adTypeBinary);
  s.Open();
  s.Write(std::string("\x00\xFF\r\n", 4));
  s.SaveToFile(path, ado::adSaveCreateNotExist);
  EXPECT_EQ(FileBytes(path), std::string("\x00\xFF\r\n", 4));
  EXPECT_EQ(ErrorOf([&] { s.SaveToFile(path, ado::adSaveCreateNotExist); }), 3004);
  // The old content is longer than the stream, so a save that did not truncate the file would
  // leave a tail behind.
  WriteBytes(path, "a much longer old content");
  s.SaveToFile(path, ado::adSaveCreateOverWrite);
  EXPECT_EQ(FileBytes(path), std::string("\x00\xFF\r\n", 4));
  EXPECT_EQ(ErrorOf([&] { s.SaveToFile((host.site() / "no/dir/x").string(), 2); }), 3004);
}

TEST(ServerTest, CreatesThePlatformObjects) {
  MemoryHost host;
  // CreateObject ignores the case of the name, as the three spellings here show; the casts check
  // the concrete type behind the pointer returned.
  EXPECT_NE(std::dynamic_pointer_cast<ado::Stream>(host.scope.server.CreateObject("adodb.stream")),
            nullptr);
  EXPECT_NE(std::dynamic_pointer_cast<FileSystemObject>(
                host.scope.server.CreateObject("Scripting.FileSystemObject")),
            nullptr);
  EXPECT_NE(
      std::dynamic_pointer_cast<Dictionary>(host.scope.server.CreateObject("SCRIPTING.DICTIONARY")),
      nullptr);
}

}  // namespace
}  // namespace kestro
