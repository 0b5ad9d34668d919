// The schema's indexes against the console lists: every list's COUNT is answered from an index
// without reading a post's or merchant's row (SQLite, whose plans do not depend on table
// statistics), and loading the schema again over a PostgreSQL database with rows in it adds the
// indexes it lacks and keeps the rows (SQLite databases are brought up to date by `kestro init`,
// tested with the command line).
#include <algorithm>

#include "db/db_fixture.h"
#include "platform/ado/sql_text.h"

namespace kestro::ado::testing {
namespace {

struct ListCase {
  const char* name;
  const char* sql;  // the list's statement as the console page sends it
};

const ListCase kLists[] = {
    {"posts",
     "Select info.id,info.title,info.bid,info.sid,info.addtime,info.tuijian,bclass.title as "
     "btitle,sclass.title as stitle from info,bclass,sclass where info.sid=sclass.id and "
     "info.bid=bclass.id and info.bid<>22 order by info.id desc"},
    {"recommended posts",
     "Select info.id,info.title from info,bclass,sclass where info.sid=sclass.id and "
     "info.bid=bclass.id and info.bid<>22 and info.tuijian=2 order by info.id desc"},
    {"posts of a big category",
     "Select info.id,info.title from info,bclass,sclass where info.Bid=? and info.sid=sclass.id "
     "and info.bid=bclass.id order by info.id desc"},
    {"recommended posts of a small category",
     "Select info.id,info.title from info,bclass,sclass where info.Bid=? and info.Sid=? and "
     "info.sid=sclass.id and info.bid=bclass.id and info.tuijian=2 order by info.id desc"},
    {"complaints",
     "Select info.id,info.title,info.bid,info.sid,info.content,info.tuijianmess,bclass.title as "
     "btitle,sclass.title as stitle from info,bclass,sclass where info.sid=sclass.id and "
     "info.bid=bclass.id and (info.tuijian=4 or info.bid=22) order by info.id desc"},
    {"merchants",
     "Select shanghu.id,shanghu.title,shanghu.bid,shanghu.sid,shanghu.addtime,bclass.title as "
     "btitle,sclass.title as stitle from shanghu,bclass,sclass where shanghu.sid=sclass.id and "
     "shanghu.bid=bclass.id order by shanghu.id desc"},
    {"merchants of a small category",
     "Select shanghu.id,shanghu.title from shanghu,bclass,sclass where shanghu.Bid=? and "
     "shanghu.Sid=? and shanghu.sid=sclass.id and shanghu.bid=bclass.id order by shanghu.id "
     "desc"},
};

// The table a line of SQLite's plan reads ("SCAN t ..." or "SEARCH t ..."), or "".
std::string TableOf(const std::string& line) {
  for (const std::string lead : {"SCAN ", "SEARCH "}) {
    if (line.starts_with(lead))
      return line.substr(lead.size(), line.find(' ', lead.size()) - lead.size());
  }
  return {};
}

class SchemaPlanTest : public DbTest {
 protected:
  // The lines of SQLite's plan for `sql`, its category filters bound as the page binds them.
  std::vector<std::string> Plan(const std::string& sql) {
    auto c = Open();
    Recordset rs;
    const Params filters(std::count(sql.begin(), sql.end(), '?'), Variant::Integer(1));
    rs.Open("EXPLAIN QUERY PLAN " + sql, *c, adOpenForwardOnly, adLockReadOnly, filters);
    std::vector<std::string> lines;
    for (; !rs.Eof(); rs.MoveNext())
      lines.push_back(CStr(rs.Field("detail")));
    return lines;
  }
};

// A page of a console list costs one COUNT over the list's joins; on a table of a million posts,
// reading the posts' rows for it costs several times a pass over one of their indexes.
TEST_P(SchemaPlanTest, EveryListCountReadsAnIndexInsteadOfThePostsOrMerchants) {
  for (const ListCase& list : kLists) {
    const std::string count = sql::CountStatement(sql::Analyze(list.sql)).sql;
    const std::vector<std::string> plan = Plan(count);
    std::string shown;
    for (const std::string& line : plan)
      shown += "\n  " + line;
    int reads = 0;
    for (const std::string& line : plan) {
      const std::string table = TableOf(line);
      if (table != "info" && table != "shanghu") continue;
      ++reads;
      EXPECT_NE(line.find("COVERING INDEX"), std::string::npos)
          << list.name << ": " << count << shown;
    }
    EXPECT_GT(reads, 0) << list.name << shown;
  }
}

INSTANTIATE_TEST_SUITE_P(Engines, SchemaPlanTest, ::testing::Values("sqlite"), EngineName);

class SchemaReloadTest : public DbTest {
 protected:
  std::string IndexNames() {
    return CStr(
        Scalar("SELECT string_agg(indexname, ',' ORDER BY indexname) FROM pg_indexes "
               "WHERE schemaname = current_schema()"));
  }
  std::string Rows() {
    return CStr(
        Scalar("SELECT string_agg(concat_ws(' ', id, title, bid, sid, tuijian, "
               "tuijianmess, addtime), ',' ORDER BY id) FROM info"));
  }
};

TEST_P(SchemaReloadTest, LoadingTheSchemaAgainAddsMissingIndexesAndKeepsTheRows) {
  const std::string indexes = IndexNames();
  // The database as the schema before the console lists' indexes made it, with rows in it.
  Exec("DROP INDEX info_bid_sid_tuijian");
  Exec("DROP INDEX info_tuijian_bid_sid");
  Exec("DROP INDEX shanghu_bid_sid");
  Exec("Insert into Bclass (id,title,type,\"order\",nums) values(1,'Homes',1,1,0)");
  Exec("Insert into Sclass (id,title,bid,Editor,type,nums) values(1,'Rent',1,1,1,0)");
  Exec(
      "Insert into info (id,title,bid,sid,tuijian,tuijianmess) values(1,'flat',1,1,1,null),"
      "(2,'scam',22,1,4,'fake')");
  SyncIds();
  const std::string rows = Rows();
  ASSERT_NE(IndexNames(), indexes);

  Open()->ExecuteScript(ReadSource("db/postgresql.sql"));
  EXPECT_EQ(IndexNames(), indexes);
  EXPECT_EQ(Rows(), rows);
}

INSTANTIATE_TEST_SUITE_P(Engines, SchemaReloadTest, ::testing::Values("postgresql"), EngineName);

}  // namespace
}  // namespace kestro::ado::testing
