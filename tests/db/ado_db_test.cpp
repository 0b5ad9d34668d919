// The data-access layer against real databases: the console's statements, paging, optimistic
// updates and inserts, typed values, text round trips, transactions, the pool and failure messages,
// each case on SQLite and on PostgreSQL.
#include <thread>

#include "db/db_fixture.h"
#include "platform/ado/engine.h"
#include "platform/text.h"

namespace kestro::ado::testing {
namespace {

// Runs the data-access layer end to end: rows are written through short-lived connections, then
// read, paged, changed or made to fail through recordsets and connections, and the outcome is
// compared with fixed values. Most of those values follow from the rows that Seed writes, so
// changing a seeded row means recounting the cases that start with it. Connections come from a
// pool shared within a test and go back to it when closed or destroyed, which is why cases use
// inner scopes before they check stored data or idle counts. Failures are checked by error number,
// because callers tell a missing row, a closed connection and a driver error apart that way.
constexpr const char* kPostList =
    "Select info.id,info.title,info.bid,info.sid,info.addtime,info.tuijian,bclass.title as "
    "btitle,sclass.title as stitle from info,bclass,sclass where info.sid=sclass.id and "
    "info.bid=bclass.id and info.bid<>22 order by info.id desc";

// Fixture that adds the site's data and two small id helpers to the database set-up of DbTest.
// Seeding is left to the tests, since some need empty tables or just a run of posts.
class AdoDbTest : public DbTest {
 protected:
  // A small site: categories of both kinds, posts in every status, comments, merchants, members,
  // links and keywords.
  void Seed() {
    // The connection goes back to the pool when Seed returns, so a test that counts idle
    // connections has to clear the pool after seeding.
    auto c = Open();
    // "order" is an SQL keyword and has to stay quoted in these statements. nums starts at 0 and
    // is not derived from the posts inserted below, so count updates in the tests begin from zero.
    const char* bclass = "Insert into Bclass (id,title,type,\"order\",nums) values(?,?,?,?,0)";
    c->Execute(bclass, {1, "房屋租售", 1, 2});
    c->Execute(bclass, {2, "同城生活", 1, 1});
    c->Execute(bclass, {3, "商家黄页", 2, 1});
    c->Execute(bclass, {4, "Jobs", 1, 3});
    c->Execute(bclass, {22, "投诉", 1, 9});
    const char* sclass = "Insert into Sclass (id,title,bid,Editor,type,nums) values(?,?,?,?,?,0)";
    c->Execute(sclass, {1, "出租房屋", 1, 2, 1});
    c->Execute(sclass, {2, "求租", 1, 2, 1});
    c->Execute(sclass, {3, "二手房买卖", 1, 2, 1});
    c->Execute(sclass, {4, "家政", 2, 1, 1});
    c->Execute(sclass, {5, "餐饮美食", 3, 9, 2});
    c->Execute(sclass, {6, "投诉", 22, 1, 1});
    // The posts are chosen for filters and joins: tuijian is 1, 2, 4, 1, 1, 1 for ids 1 to 6, a
    // sum of 10. Post 5 has an empty title but Null content, and post 6 points at category 9,
    // which does not exist, so an inner join with bclass drops it.
    const char* info =
        "Insert into info (id,title,bid,sid,tuijian,tuijianmess,content,addtime) "
        "values(?,?,?,?,?,?,?,?)";
    const Variant when(DateTime{2024, 3, 5, 14, 7, 9});
    c->Execute(info, {1, "海淀区两居室出租", 1, 1, 1, Variant::Null(), "近地铁", when});
    c->Execute(info, {2, "求租一居", 1, 2, 2, Variant::Null(), "", when});
    c->Execute(info, {3, "家政服务", 2, 4, 4, "虚假信息", "上门", when});
    c->Execute(info, {4, "投诉某商家", 22, 6, 1, Variant::Null(), "投诉内容", when});
    c->Execute(info, {5, "", 1, 1, 1, Variant::Null(), Variant::Null(), when});
    c->Execute(info, {6, "orphan", 9, 1, 1, Variant::Null(), "x", when});
    const char* guest = "Insert into GuestBook (Objid,username,content) values(?,?,?)";
    // Two comments belong to post 1 and one to post 2; the delete and rollback cases count on
    // exactly that split.
    c->Execute(guest, {1, "路人", "还在吗"});
    c->Execute(guest, {1, "路人乙", "价格?"});
    c->Execute(guest, {2, "x", "y"});
    const char* shop = "Insert into shanghu (id,title,bid,sid,diqu) values(?,?,?,?,?)";
    c->Execute(shop, {1, "老王餐馆", 3, 5, "海淀区"});
    c->Execute(shop, {2, "Corner Shop", 3, 5, "朝阳区"});
    const char* user = "Insert into userinfo (id,username,password,email,tel) values(?,?,?,?,?)";
    c->Execute(user, {1, "Alice", "0123456789abcdef", "alice@example.com", "110"});
    c->Execute(user, {2, "张三", "fedcba9876543210", "zhang@example.com", "120"});
    const char* link =
        "Insert into links (id,title,weburl,content,orders,style) values(?,?,?,?,?,?)";
    c->Execute(link, {1, "友情链接", "http://a.example/", "", 2, 1});
    c->Execute(link, {2, "加盟", "http://b.example/", "加盟说明", 1, 2});
    c->Execute(link, {3, "第二个", "http://c.example/", "", 1, 1});
    c->Execute("Insert into Keyword (id,keyword) values(?,?)", {1, "租房"});
    c->Execute("Insert into Keyword (id,keyword) values(?,?)", {2, "招聘"});
    // Has to follow the last insert with an explicit id: later cases insert rows without an id and
    // need a generated one that does not collide with these.
    SyncIds();
  }

  // Adds `n` posts of one big and small category, with ids from `first` up.
  void AddPosts(int first, int n, int bid, int sid) {
    auto c = Open();
    // One transaction covers the batch, so the posts appear together or, if an insert throws
    // before Commit, not at all.
    Transaction t(*c);
    for (int i = 0; i < n; ++i) {
      c->Execute("Insert into info (id,title,bid,sid) values(?,?,?,?)",
                 {first + i, "post " + std::to_string(first + i), bid, sid});
    }
    t.Commit();
    SyncIds();
  }

  // Ids of the recordset's rows from where it stands to its end.
  static std::vector<int> Ids(Recordset& rs, size_t at_most = SIZE_MAX) {
    std::vector<int> ids;
    while (!rs.Eof() && ids.size() < at_most) {
      ids.push_back(CLng(rs.Field("id")));
      rs.MoveNext();
    }
    return ids;
  }

  // Counts downwards with both ends included, matching lists ordered by id desc: Range(225, 206)
  // gives 20 ids. When from is below down_to the result is empty.
  static std::vector<int> Range(int from, int down_to) {
    std::vector<int> v;
    for (int i = from; i >= down_to; --i)
      v.push_back(i);
    return v;
  }
};

// One statement with its bound parameters and expected outcome. A null field means that no first
// row is checked, which a case expecting zero rows needs because reading a field there would
// raise.
struct ReadCase {
  const char* sql;
  Params params;
  size_t rows;
  const char* field;  // checked on the first row
  Variant first;
};

// Walks each statement's rows and compares the count and one field of the first row with what Seed
// implies.
TEST_P(AdoDbTest, ConsoleReadsReturnTheirRows) {
  Seed();
  // The post list shows how to work out a count: of six posts, 4 is removed by bid<>22 and 6 by
  // its missing category, leaving 5, 3, 2 and 1. Fields such as "BADWORDS" are spelled in another
  // case on purpose, as lookup by name ignores case. In the len case the titles have 4, 2 and 5
  // characters, so the two-character one comes first.
  const ReadCase cases[] = {
      {"Select * From config Where id=1", {}, 1, "webtitle", "Lintavo"},
      {"Select badwords From config Where id=1", {}, 1, "BADWORDS", ""},
      {kPostList, {}, 4, "btitle", "房屋租售"},
      {"Select info.id,info.title,info.bid,info.sid,info.addtime,info.tuijian,bclass.title as "
       "btitle,sclass.title as stitle from info,bclass,sclass where info.bid=? and info.sid=? and "
       "info.sid=sclass.id and info.bid=bclass.id order by info.id desc",
       {1, 1},
       2,
       "id",
       5},
      {"Select info.id,info.title,info.bid,info.sid,info.addtime,info.tuijian,bclass.title as "
       "btitle,sclass.title as stitle from info,bclass,sclass where info.tuijian=2 and "
       "info.sid=sclass.id and info.bid=bclass.id order by info.id desc",
       {},
       1,
       "stitle",
       "求租"},
      {"Select info.id,info.title,info.bid,info.sid,info.content,info.tuijianmess,bclass.title as "
       "btitle,sclass.title as stitle from info,bclass,sclass where info.sid=sclass.id and "
       "info.bid=bclass.id and (info.tuijian=4 or info.bid=22) order by info.id desc",
       {},
       2,
       "id",
       4},
      {"Select title,id From Bclass where type=1 Order by id", {}, 4, "title", "房屋租售"},
      {"Select title,id,bid From Sclass where type=1 and Bid=? Order by id", {1}, 3, "id", 1},
      {"Select id,title From Bclass where type=1 Order by type,\"order\" asc", {}, 4, "id", 2},
      {"Select id,title From Sclass where type=1 Order by type,ID asc", {}, 5, "title", "出租房屋"},
      {"Select * From Bclass Order by type,\"order\" asc", {}, 5, "order", 1},
      {"Select * From Bclass where type=? Order by type,\"order\" asc",
       {2},
       1,
       "Title",
       "商家黄页"},
      // Titles, user names and e-mail addresses compare without regard to case.
      {"Select * From Bclass Where title=?", {"JOBS"}, 1, "id", 4},
      {"Select * From Bclass Where title=? and id<>?", {"jobs", 4}, 0, nullptr, {}},
      {"Select * From userinfo Where username=?", {"alice"}, 1, "email", "alice@example.com"},
      {"Select * From userinfo Where email=? and id<>?", {"ZHANG@example.com", 1}, 1, "id", 2},
      {"Select * From userinfo Order by id Desc", {}, 2, "username", "张三"},
      {"Select Sclass.*,Bclass.title as btitle From Sclass,Bclass where Bclass.id=sclass.bid "
       "Order by sclass.type,sclass.bid,sclass.id asc",
       {},
       6,
       "Editor",
       2},
      {"Select shanghu.id,shanghu.title,shanghu.bid,shanghu.sid,shanghu.addtime,bclass.title as "
       "btitle,sclass.title as stitle from shanghu,bclass,sclass where shanghu.Bid=? and "
       "shanghu.Sid=? and shanghu.sid=sclass.id and shanghu.bid=bclass.id order by shanghu.id "
       "desc",
       {3, 5},
       2,
       "title",
       "Corner Shop"},
      {"Select * From shanghu Where title=? and id<>?", {"corner shop", 1}, 1, "diqu", "朝阳区"},
      // SQL Server's len, spelled length elsewhere by the layer.
      {"Select * From Sclass Where bid=? Order by len(title) asc", {1}, 3, "title", "求租"},
      {"Select * From Keyword Order by id asc", {}, 2, "keyword", "租房"},
      {"Select * From links where style=? order by orders", {1}, 2, "title", "第二个"},
      {"Select bid,sid,id From info Where id=?", {3}, 1, "sid", 4},
      {"Select * From info Where id in(1,3,99)", {}, 2, "id", 1},
  };
  auto c = Open();
  for (const auto& tc : cases) {
    // Names the statement in failure output, since the whole table shares the assertions below.
    SCOPED_TRACE(tc.sql);
    Recordset rs;
    rs.Open(tc.sql, *c, adOpenKeyset, adLockReadOnly, tc.params);
    ASSERT_TRUE(rs.IsOpen());
    // The first row has to be checked before the counting loop moves past it.
    if (tc.field) {
      ASSERT_FALSE(rs.Eof());
      EXPECT_TRUE(SameValue(rs.Field(tc.field), tc.first)) << TextOf(rs.Field(tc.field));
    }
    // The rows are counted by walking and then compared with RecordCount, so a wrong count and a
    // lost or repeated row are both noticed. RecordCount is asked for at the end of the rows and
    // must still give the full total.
    size_t n = 0;
    for (; !rs.Eof(); rs.MoveNext())
      ++n;
    EXPECT_EQ(n, tc.rows);
    EXPECT_EQ(rs.RecordCount(), static_cast<int64_t>(tc.rows));
    rs.Close();
  }
}

// Checks the affected-row count that Execute returns, then reads the stored value back where the
// statement computes or assigns one.
TEST_P(AdoDbTest, ConsoleChangesAffectTheirRows) {
  Seed();
  auto c = Open();
  EXPECT_EQ(c->Execute("Insert into Bclass (title,\"order\",type,nums) values(?,?,?,0)",
                       {"新分类", 5, 1}),
            1);
  EXPECT_EQ(
      c->Execute("Update Bclass set title=?,\"order\"=?,type=? Where id=?", {"改名", 7, 2, 2}), 1);
  EXPECT_TRUE(SameValue(Scalar("Select \"order\" From Bclass Where id=2"), Variant(7)));
  // Both parameters are 1 here, but they bind to different places: the category counted in the
  // subquery and the row updated. Posts 1, 2 and 5 have bid 1, which gives 3.
  EXPECT_EQ(c->Execute("Update bclass set nums=(Select count(*) From info Where bid=?) Where id=?",
                       {1, 1}),
            1);
  EXPECT_TRUE(SameValue(Scalar("Select nums From Bclass Where id=1"), Variant(3)));
  // Also 3, but from posts 1, 5 and 6: the orphan counts here because the subquery looks at Sid
  // alone and joins nothing.
  EXPECT_EQ(c->Execute("Update Sclass set nums=(Select count(*) From info Where Sid=?) Where id=?",
                       {1, 1}),
            1);
  EXPECT_TRUE(SameValue(Scalar("Select nums From Sclass Where id=1"), Variant(3)));
  // Category 4 still holds its seeded 0, so the result is -1; the value has to come back signed.
  EXPECT_EQ(c->Execute("Update bclass set nums=nums-1 Where id=?", {4}), 1);
  EXPECT_TRUE(SameValue(Scalar("Select nums From Bclass Where id=4"), Variant(-1)));
  EXPECT_EQ(c->Execute("Delete From GuestBook Where Objid=?", {1}), 2);
  // Id 999 matches nothing and adds nothing to the count: two rows are affected, not three. The
  // delete after it shows that matching no row at all is a result of 0 and not an error.
  EXPECT_EQ(c->Execute("delete from info where id in(2,3,999)"), 2);
  EXPECT_EQ(c->Execute("Delete From Info Where Bid=?", {999}), 0);
  // A statement run by opening a recordset on it leaves the recordset closed.
  Recordset rs;
  rs.Open("Delete From shanghu Where id=?", *c, adOpenKeyset, adLockOptimistic, {1});
  EXPECT_FALSE(rs.IsOpen());
  EXPECT_TRUE(Scalar("Select id From shanghu Where id=1").IsEmpty());
}

// Opens a list of each size, moves to a page and checks the counts, the rows and where the
// recordset stands afterwards.
TEST_P(AdoDbTest, PagingStandsOnTheRequestedWindow) {
  Seed();
  // The list joins bclass, so category 5 needs a row or its posts would not show. Categories 3, 4
  // and 5 have no seeded posts, which keeps the totals at exactly what AddPosts adds.
  Exec("Insert into Bclass (id,title,type,\"order\",nums) values(5,'Full page',1,4,0)");
  AddPosts(101, 20, 5, 4);  // one full page
  AddPosts(201, 45, 4, 4);  // two full pages and five rows
  const char* list =
      "Select info.id,info.title,bclass.title as btitle from info,bclass where "
      "info.bid=bclass.id and info.bid=? order by info.id desc";
  // Expected state for one list and page. pages is the record count divided by 20 and rounded up:
  // 45 records give 3 pages, and 0 records give 0.
  struct PageCase {
    int bid;
    int64_t records, pages;
    int64_t page;
    std::vector<int> ids;  // the page's rows, read up to the page size
    bool eof_after;        // the recordset is at its end after the page
  };
  // Ids run down from the highest, so for 245 to 201 page 1 is 245 to 226, page 2 is 225 to 206
  // and page 3 has the five rows 205 to 201.
  const PageCase cases[] = {
      {3, 0, 0, 1, {}, true},                 // empty
      {5, 20, 1, 1, Range(120, 101), true},   // exactly one page
      {4, 45, 3, 2, Range(225, 206), false},  // a middle page
      {4, 45, 3, 3, Range(205, 201), true},   // the partial last page
      {4, 45, 3, 4, {}, true},                // beyond the end
  };
  auto c = Open();
  for (const auto& pc : cases) {
    SCOPED_TRACE("bid " + std::to_string(pc.bid) + " page " + std::to_string(pc.page));
    Recordset rs;
    rs.Open(list, *c, adOpenKeyset, adLockReadOnly, {pc.bid});
    // A freshly opened recordset stands on its first row, so Eof and Bof are both true just when
    // there are no rows.
    EXPECT_EQ(rs.Eof(), pc.records == 0);
    EXPECT_EQ(rs.Bof(), pc.records == 0);
    rs.SetPageSize(20);
    EXPECT_EQ(rs.PageCount(), pc.pages);
    EXPECT_EQ(rs.RecordCount(), pc.records);
    rs.SetAbsolutePage(pc.page);
    // Reading stops after 20 ids. On the middle page the recordset then stands on 205, so it is
    // not at its end; on a list of exactly 20 it has moved past the last row and is.
    EXPECT_EQ(Ids(rs, 20), pc.ids);
    EXPECT_EQ(rs.Eof(), pc.eof_after);
    EXPECT_EQ(rs.Bof(), pc.records == 0);
    // Covers page 4 of 3 and also page 1 of the empty list, which has 0 pages: both put the
    // recordset at its end without raising.
    if (pc.page > pc.pages) {
      EXPECT_EQ(rs.AbsolutePage(), adPosEOF);
    }
    if (pc.records == 0) {
      EXPECT_EQ(ErrorNumberOf([&] { rs.Field("id"); }), errors::NoCurrentRecord);
    }
  }

  // Reading on past the page continues with the next rows, and back to an earlier page.
  Recordset rs;
  rs.Open(list, *c, adOpenStatic, adLockReadOnly, {4});
  rs.SetPageSize(20);
  rs.SetAbsolutePage(2);
  EXPECT_EQ(rs.AbsolutePage(), 2);
  // With no limit given, Ids runs on through page 3: 25 rows from 225 to 201.
  EXPECT_EQ(Ids(rs), Range(225, 201));
  // Moves back after the end was reached, so the recordset has to be able to fetch earlier rows
  // again. After three rows it stands on 242, still on page 1.
  rs.SetAbsolutePage(1);
  EXPECT_EQ(Ids(rs, 3), Range(245, 243));
  EXPECT_EQ(rs.AbsolutePage(), 1);
  // Pages are numbered from 1; zero raises instead of being taken as the first page.
  EXPECT_EQ(ErrorNumberOf([&] { rs.SetAbsolutePage(0); }), errors::BadArgument);
}

TEST_P(AdoDbTest, UnpagedReadsCrossEveryWindowOnce) {
  // No categories are seeded, which is fine because the statements here do not join them.
  AddPosts(1, 300, 4, 4);
  auto c = Open();
  Recordset rs;
  rs.Open("Select id From info Order by id desc", *c, adOpenKeyset, adLockReadOnly);
  // Comparing the full sequence catches a row skipped or read twice where one fetched window meets
  // the next; a count alone would miss one of each.
  EXPECT_EQ(Ids(rs), Range(300, 1));
  // A placeholder in the select list is not handed to the COUNT.
  Recordset tagged;
  // Ids 251 to 300 match, so the count is 50. The count has to be given 250 and not "t", though
  // "t" comes first in the parameter list.
  tagged.Open("Select ? as tag, id From info Where id>? Order by id", *c, adOpenKeyset,
              adLockReadOnly, {"t", 250});
  EXPECT_EQ(tagged.RecordCount(), 50);
  EXPECT_TRUE(SameValue(tagged.Field("tag"), Variant("t")));
}

// A list that ends within the rows the layer holds in memory (a short one) is counted from them:
// its statement is the only one run. A longer one is counted by the database. The rows read on as
// before either way.
TEST_P(AdoDbTest, ShortListsAreCountedFromTheirRows) {
  AddPosts(1, 300, 4, 4);
  struct Case {
    int above;  // the list is the posts with a greater id
    int64_t rows;
  };
  for (const Case tc : {Case{300, 0}, Case{295, 5}, Case{0, 300}}) {
    SCOPED_TRACE(tc.above);
    const uint64_t before = pool_.StatementCount();
    {
      auto c = Open();
      Recordset rs;
      rs.Open("Select id From info Where id>? Order by id desc", *c, adOpenKeyset, adLockReadOnly,
              {tc.above});
      EXPECT_EQ(rs.RecordCount(), tc.rows);
      EXPECT_EQ(Ids(rs), Range(300, tc.above + 1));
      EXPECT_EQ(rs.RecordCount(), tc.rows);
    }
    if (tc.rows < 10) {
      EXPECT_EQ(pool_.StatementCount() - before, 1u);
    }
  }
}

// Leaves one recordset half read while other work uses its connection, then checks that it goes on
// from where it stood.
TEST_P(AdoDbTest, RecordsetsOnOneConnectionInterleave) {
  AddPosts(1, 100, 4, 4);
  auto c = Open();
  Recordset outer;
  outer.Open("Select id From info Where bid=? Order by id", *c, adOpenKeyset, adLockReadOnly, {4});
  std::vector<int> seen = Ids(outer, 40);
  // Another recordset and a statement on the same connection, while the first is half read.
  Recordset inner;
  inner.Open("Select count(*) as n From GuestBook", *c, adOpenKeyset, adLockReadOnly);
  EXPECT_TRUE(SameValue(inner.Field("n"), Variant(0)));
  // Post 90 is changed while the outer recordset stands on 41, so an unread row is updated under
  // it. Its id is unchanged, and it still has to appear once and in order.
  EXPECT_EQ(c->Execute("Update info set tuijian=2 Where id=?", {90}), 1);
  for (int id : Ids(outer))
    seen.push_back(id);
  std::vector<int> all;
  for (int i = 1; i <= 100; ++i)
    all.push_back(i);
  // Ids 1 to 40 came before the interruption and 41 to 100 after it; any gap, repeat or restart
  // breaks the equality.
  EXPECT_EQ(seen, all);
  // A recordset whose connection was closed reads no more.
  Recordset left;
  left.Open("Select id From info Order by id", *c, adOpenKeyset, adLockReadOnly);
  c->Close();
  // The loop allows for rows already fetched: the error may come at a later MoveNext, as long as
  // it comes before the recordset reports its end.
  EXPECT_EQ(ErrorNumberOf([&] {
              left.MoveNext();
              while (!left.Eof())
                left.MoveNext();
            }),
            errors::Closed);
}

// A statement the connection ran before, run again after its table gained a column: it gives the
// table as it is now, at once (a kept statement's plan is made again, not refused).
TEST_P(AdoDbTest, AStatementRunAgainSeesItsTableChanged) {
  Seed();
  auto names = [&] {
    auto c = Open();
    Recordset rs;
    rs.Open("Select * From links Order by id", *c, adOpenKeyset, adLockReadOnly);
    return rs.FieldNames();
  };
  const auto before = names();
  Exec("Alter Table links Add Column extra int");
  const auto after = names();
  ASSERT_EQ(after.size(), before.size() + 1);
  EXPECT_EQ(LCase(after.back()), "extra");
}

// A connection whose reads share one snapshot: later reads see the snapshot, a write ends it and
// commits as it would without one (never rolled back when the connection is given back), and a
// transaction of the page's own still begins.
TEST_P(AdoDbTest, AReadSnapshotNeverHoldsBackAWrite) {
  Exec("Update config set webtitle=? Where id=1", {"first"});
  auto title = [](Connection& c) {
    Recordset rs;
    rs.Open("Select webtitle From config Where id=1", c, adOpenKeyset, adLockReadOnly);
    return rs.Field("webtitle").str();
  };
  // The second argument asks for the shared read snapshot, in contrast to the connections opened
  // elsewhere in these tests.
  Connection reader(pool_, true);
  reader.Open(connstr_);
  // This read has to come before the next update, because it fixes what the snapshot holds.
  EXPECT_EQ(title(reader), "first");
  Exec("Update config set webtitle=? Where id=1", {"second"});
  // The embedded engine reads on in its snapshot; the servers have none and see the commit.
  EXPECT_EQ(title(reader), IsPg() ? "second" : "first");

  // The snapshot is out of date by now. SQLite in WAL mode refuses to turn a stale read
  // transaction into a writing one, so the snapshot has to end before the write starts.
  EXPECT_EQ(reader.Execute("Update config set webtitle=? Where id=1", {"written"}), 1);
  EXPECT_EQ(title(reader), "written");
  {
    // SQLite does not nest BEGIN, so this would fail if a snapshot transaction were still open on
    // the connection.
    Transaction t(reader);
    reader.Execute("Update config set qq=? Where id=1", {"12345"});
    t.Commit();
  }
  Recordset rs;
  rs.Open("Select * From config Where id=1", reader, adOpenKeyset, adLockOptimistic);
  rs.SetField("tel", Variant("555"));
  rs.Update();
  rs.Close();
  // Closed before the stored values are checked: a write left in an open transaction would be
  // rolled back here, and the reads below would show the old values.
  reader.Close();

  EXPECT_EQ(Scalar("Select webtitle From config Where id=1").str(), "written");
  EXPECT_EQ(Scalar("Select qq From config Where id=1").str(), "12345");
  EXPECT_EQ(Scalar("Select tel From config Where id=1").str(), "555");
  // Opened again, the connection takes a new snapshot.
  reader.Open(connstr_);
  // The write falls between Open and the first read, and the read still sees it, so the snapshot
  // dates from the first read and not from Open.
  Exec("Update config set webtitle=? Where id=1", {"third"});
  EXPECT_EQ(title(reader), "third");
}

// Edits rows through recordsets in three ways of finding the key, then reads the stored values
// back through separate statements.
TEST_P(AdoDbTest, OptimisticUpdatesStoreTypedValues) {
  Seed();
  auto c = Open();
  {
    // The key is the id the statement selects; request text converts to the column's type.
    Recordset rs;
    rs.Open("Select id,tuijian,tuijianmess From info Where id=?", *c, adOpenKeyset,
            adLockOptimistic, {3});
    rs.SetField("tuijian", "1");
    rs.SetField("tuijianmess", Variant::Null());
    // Conversion happens on assignment: the text "1" already reads as the number 1 before Update
    // has sent anything.
    EXPECT_TRUE(SameValue(rs.Field("tuijian"), Variant(1)));
    rs.Update();
    rs.Close();
  }
  EXPECT_TRUE(SameValue(Scalar("Select tuijian From info Where id=3"), Variant(1)));
  EXPECT_TRUE(Scalar("Select tuijianmess From info Where id=3").IsNull());
  {
    // The key is the id the WHERE clause names.
    Recordset rs;
    rs.Open("Select badwords From config Where id=1", *c, adOpenKeyset, adLockOptimistic);
    rs.SetField("badwords", "赌博|代开发票");
    rs.Update();
    // After Update the recordset shows the new value without being opened again.
    EXPECT_TRUE(SameValue(rs.Field("badwords"), Variant("赌博|代开发票")));
  }
  EXPECT_TRUE(
      SameValue(Scalar("Select badwords From config Where id=1"), Variant("赌博|代开发票")));
  {
    Recordset rs;
    rs.Open("Select * From info Where id=?", *c, adOpenKeyset, adLockOptimistic, {1});
    rs.SetField("title", "改过的标题");
    // A whole number held as a double is accepted for an integer column and stored as 2.
    rs.SetField("bid", Variant(2.0));
    rs.SetField("sid", "4");
    rs.SetField("content", std::string(6000, 'x'));
    // A refused assignment leaves the pending changes alone: bid keeps the 2 assigned above, and
    // the Update below still stores it with the others.
    EXPECT_EQ(ErrorNumberOf([&] { rs.SetField("bid", "abc"); }), err::TypeMismatch);
    EXPECT_EQ(ErrorNumberOf([&] { rs.SetField("nosuch", 1); }), errors::FieldNotFound);
    rs.Update();
  }
  Recordset check;
  check.Open("Select * From info Where id=1", *c, adOpenKeyset, adLockReadOnly);
  EXPECT_TRUE(SameValue(check.Field("title"), Variant("改过的标题")));
  EXPECT_TRUE(SameValue(check.Field("bid"), Variant(2)));
  EXPECT_TRUE(SameValue(check.Field("sid"), Variant(4)));
  // The full 6000 characters have to return, so long text must not be cut at a buffer size on the
  // way in or out.
  EXPECT_EQ(check.Field("content").str().size(), 6000u);
  // Read-only recordsets refuse assignments.
  EXPECT_EQ(ErrorNumberOf([&] { check.SetField("title", "x"); }), errors::NotAllowed);
}

TEST_P(AdoDbTest, UpdateOfAVanishedRowAndAccessAtEofRaise) {
  Seed();
  auto c = Open();
  Recordset rs;
  rs.Open("Select * From info Where id=?", *c, adOpenKeyset, adLockOptimistic, {2});
  ASSERT_FALSE(rs.Eof());
  // The delete runs while the recordset still stands on the row it read. The update then matches
  // no row, and that has to raise instead of passing for a successful save.
  Exec("Delete From info Where id=?", {2});  // another request deletes the row
  rs.SetField("title", "too late");
  EXPECT_EQ(ErrorNumberOf([&] { rs.Update(); }), errors::RowNotFound);
  rs.Close();

  // Field reads and assignments with no current row raise, so the operations stop there.
  rs.Open("Select * From info Where id=?", *c, adOpenKeyset, adLockOptimistic, {999});
  // An empty result is at both ends at once. Moving past the last row of a non-empty one, as
  // further down, sets Eof but leaves Bof false.
  EXPECT_TRUE(rs.Eof() && rs.Bof());
  EXPECT_EQ(ErrorNumberOf([&] { rs.Field("title"); }), errors::NoCurrentRecord);
  EXPECT_EQ(ErrorNumberOf([&] { rs.SetField("title", "x"); }), errors::NoCurrentRecord);
  EXPECT_EQ(ErrorNumberOf([&] { rs.MoveNext(); }), errors::NoCurrentRecord);
  rs.Close();
  rs.Open("Select id From info Where id=1", *c, adOpenKeyset, adLockReadOnly);
  rs.MoveNext();
  EXPECT_TRUE(rs.Eof());
  EXPECT_FALSE(rs.Bof());
  EXPECT_EQ(ErrorNumberOf([&] { rs.Field("id"); }), errors::NoCurrentRecord);
}

// Uses a condition that is never true to get the table's columns without any rows, then fills and
// stores a new row through them.
TEST_P(AdoDbTest, AddNewOnAnEmptySelectInsertsARow) {
  Seed();
  auto c = Open();
  Recordset rs;
  rs.Open("Select * From userinfo Where 1=2", *c, adOpenKeyset, adLockOptimistic);
  EXPECT_TRUE(rs.Eof());
  const auto names = rs.FieldNames();
  EXPECT_EQ(names.size(), 6u);  // the table's columns, though no row came
  rs.AddNew();
  rs.SetField("username", "李四");
  rs.SetField("password", "00112233aabbccdd");
  rs.SetField("email", "lisi@example.com");
  // The number is too large for 32 bits and goes into a text column, so it has to be written as
  // plain digits, without an exponent or a decimal part.
  rs.SetField("tel", 13800138000.0);
  rs.Update();
  // Update makes the inserted row the current one, so the generated id and the defaults can be
  // read from the same recordset.
  EXPECT_FALSE(rs.Eof());
  const int id = CLng(rs.Field("id"));
  // Seed used ids 1 and 2, so the generated id has to lie above them.
  EXPECT_GT(id, 2);
  EXPECT_TRUE(SameValue(Scalar("Select username From userinfo Where id=?", {id}), Variant("李四")));
  EXPECT_TRUE(
      SameValue(Scalar("Select tel From userinfo Where id=?", {id}), Variant("13800138000")));
  EXPECT_FALSE(rs.Field("addtime").IsNull());  // filled by the database's default
  rs.Close();

  rs.Open("Select * From Links Where 1=2", *c, adOpenKeyset, adLockOptimistic);
  rs.AddNew();
  rs.SetField("title", "新链接");
  rs.SetField("weburl", "http://d.example/");
  rs.SetField("content", "");
  // Text is converted for inserts as it is for updates: "3" is stored as the number 3.
  rs.SetField("orders", "3");
  rs.SetField("style", 2);
  rs.Update();
  rs.Close();
  EXPECT_TRUE(SameValue(Scalar("Select orders From links Where title=?", {"新链接"}), Variant(3)));
}

TEST_P(AdoDbTest, ValuesComeBackTyped) {
  Seed();
  auto c = Open();
  Recordset rs;
  rs.Open("Select * From info Where id=?", *c, adOpenKeyset, adLockReadOnly, {5});
  EXPECT_EQ(rs.Field("id").type(), Variant::Type::Long);
  EXPECT_TRUE(rs.Field("title").IsString());  // "" and Null stay apart
  EXPECT_EQ(rs.Field("title").str(), "");
  EXPECT_TRUE(rs.Field("content").IsNull());
  EXPECT_TRUE(rs.Field("TUIJIANMESS").IsNull());
  rs.Close();

  rs.Open("Select count(*) as n, sum(tuijian) as s From info", *c, adOpenKeyset, adLockReadOnly);
  EXPECT_TRUE(SameValue(rs.Field("n"), Variant(6)));
  EXPECT_TRUE(SameValue(rs.Field("s"), Variant(10)));
  rs.Close();

  // Dates: a timestamp column gives a date; a date parameter is written as the stored form.
  // Numbers, a Null among them, between text columns.
  c->Execute(IsPg() ? "CREATE TABLE probe (id integer, d timestamp(0), r double precision, "
                      "t text, n integer)"
                    : "CREATE TABLE probe (id integer, d DATETIME, r REAL, t TEXT, n INTEGER)");
  const DateTime when{2025, 12, 31, 23, 59, 58};
  c->Execute("Insert into probe (id,d,r,t,n) values(?,?,?,?,?)", {1, when, 2.5, "甲", 7});
  c->Execute("Insert into probe (id,d,r,t,n) values(?,?,?,?,?)",
             {2, "2025-01-02 03:04:05", Variant::Null(), "乙", Variant::Null()});
  rs.Open("Select * From probe Order by id", *c, adOpenKeyset, adLockReadOnly);
  ASSERT_EQ(rs.Field("d").type(), Variant::Type::Date);
  EXPECT_EQ(rs.Field("d").date(), when);
  EXPECT_TRUE(SameValue(rs.Field("r"), Variant(2.5)));
  EXPECT_EQ(rs.Field("t").str(), "甲");
  EXPECT_TRUE(SameValue(rs.Field("n"), Variant(7)));
  rs.MoveNext();
  EXPECT_TRUE(SameValue(rs.Field("id"), Variant(2)));
  ASSERT_EQ(rs.Field("d").type(), Variant::Type::Date);
  EXPECT_EQ(rs.Field("d").date(), (DateTime{2025, 1, 2, 3, 4, 5}));
  EXPECT_TRUE(rs.Field("r").IsNull());
  EXPECT_EQ(rs.Field("t").str(), "乙");
  EXPECT_TRUE(rs.Field("n").IsNull());
  rs.Close();
  EXPECT_TRUE(SameValue(Scalar("Select count(*) From probe Where d>?", {DateTime{2025, 6, 1}}),
                        Variant(1)));
}

TEST_P(AdoDbTest, PostDatesReadAsDates) {
  if (!IsPg()) {
    // SQLite types a column's text as a date by its declared type.
    auto c = Open();
    Recordset rs;
    rs.Open("PRAGMA table_info(info)", *c);
    for (; !rs.Eof(); rs.MoveNext()) {
      // Upper case makes the comparison independent of spelling: "datetime" passes, while a plain
      // text type leads to the skip.
      const std::string type = UCase(TextOf(rs.Field("type")));
      if (TextOf(rs.Field("name")) == "addtime" && type.find("DATE") == std::string::npos &&
          type.find("TIME") == std::string::npos) {
        GTEST_SKIP() << "db/sqlite.sql declares info.addtime as " << type
                     << ", so post dates read as text there";
      }
    }
  }
  Seed();
  const Variant d = Scalar("Select addtime From info Where id=1");
  ASSERT_EQ(d.type(), Variant::Type::Date) << TextOf(d);
  EXPECT_EQ(d.date(), (DateTime{2024, 3, 5, 14, 7, 9}));
}

TEST_P(AdoDbTest, ChineseTextRoundTrips) {
  // The mix is deliberate: common characters of three UTF-8 bytes, one that needs four bytes and a
  // surrogate pair in UTF-16, and both kinds of quote, which would break a statement built by
  // joining text.
  const std::string text = "北京市海淀区中关村 — 两居室，押一付三！𠀀 ✓ \"quoted\" 'apostrophe'";
  auto c = Open();
  // The 3000 leading letters push the special characters far into the value, where a conversion
  // done piece by piece could split one.
  c->Execute("Insert into info (id,title,bid,sid,content) values(?,?,?,?,?)",
             {1, text, 1, 1, std::string(3000, 'a') + text});
  EXPECT_TRUE(SameValue(Scalar("Select title From info Where title=?", {text}), Variant(text)));
  EXPECT_TRUE(SameValue(Scalar("Select content From info Where id=1"),
                        Variant(std::string(3000, 'a') + text)));
  // Length is counted in characters: three here, although the text takes nine bytes in UTF-8.
  EXPECT_TRUE(SameValue(Scalar("Select len(?) as n", {"中关村"}), Variant(3)));
  Recordset rs;
  rs.Open("Select id,title From info Where id=1", *c, adOpenKeyset, adLockOptimistic);
  rs.SetField("title", "商户：老王餐馆");
  rs.Update();
  rs.Close();
  EXPECT_TRUE(SameValue(Scalar("Select title From info Where id=1"), Variant("商户：老王餐馆")));
}

TEST_P(AdoDbTest, AMultiStatementDeleteRollsBackOnFailure) {
  Seed();
  const Variant posts = Scalar("Select count(*) From info");
  {
    auto c = Open();
    try {
      // Declared inside the try block, so on an exception it is destroyed, and rolls back, before
      // the handler runs.
      Transaction t(*c);
      c->Execute("Delete From GuestBook Where Objid=?", {1});
      c->Execute("Delete From info Where id=?", {1});
      // Fails after two deletes have succeeded, so there is real work to undo.
      c->Execute("Delete From NoSuchTable Where id=?", {1});
      t.Commit();
      ADD_FAILURE() << "the failing delete did not raise";
    } catch (const ScriptError& e) {
      EXPECT_EQ(e.number(), errors::Driver);
    }
    // The connection is usable after the rollback.
    EXPECT_EQ(c->Execute("Update info set tuijian=1 Where id=?", {1}), 1);
  }
  EXPECT_TRUE(SameValue(Scalar("Select count(*) From info"), posts));
  EXPECT_TRUE(SameValue(Scalar("Select count(*) From GuestBook Where Objid=1"), Variant(2)));

  // Closing with a transaction open rolls it back too; a committed one stays.
  {
    auto c = Open();
    // Begun without a Transaction object, so ending the scope, which closes the connection, is
    // what has to undo the delete.
    c->BeginTrans();
    c->Execute("Delete From info Where id=?", {2});
  }
  // Post 2 must still exist for this check and for the committed delete that follows.
  EXPECT_FALSE(Scalar("Select id From info Where id=2").IsEmpty());
  {
    auto c = Open();
    Transaction t(*c);
    c->Execute("Delete From GuestBook Where Objid=?", {2});
    c->Execute("Delete From info Where id=?", {2});
    t.Commit();
  }
  EXPECT_TRUE(Scalar("Select id From info Where id=2").IsEmpty());
}

// Follows the idle and opened counts through reuse, then puts the pool under load from several
// threads, and last uses up a small one.
TEST_P(AdoDbTest, ThePoolReusesBoundsAndDropsConnections) {
  Seed();
  // Seeding has already returned connections to the pool; the counts below start from none.
  pool_.Clear();
  { auto a = Open(); }
  EXPECT_EQ(pool_.IdleCount(), 1u);
  {
    // a takes the idle connection and b has to open a second one, so two are idle afterwards.
    auto a = Open();
    auto b = Open();
  }
  EXPECT_EQ(pool_.IdleCount(), 2u);
  // More than a thread's own stripe takes: the others keep them, none is closed.
  const uint64_t opened = pool_.OpenedCount();
  { auto a = Open(), b = Open(), c = Open(), d = Open(); }
  EXPECT_EQ(pool_.IdleCount(), 4u);
  EXPECT_EQ(pool_.OpenedCount(), opened + 2);

  // Eight threads opening, reading and closing at once.
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 100; ++i) {
        // An exception that leaves a thread's function ends the whole process, so failures are
        // counted here and checked after the join.
        try {
          Connection conn(pool_);
          conn.Open(connstr_);
          Recordset rs;
          rs.Open("Select * From config Where id=1", conn, adOpenKeyset, adLockReadOnly);
          if (rs.Eof() || CStr(rs.Field("webtitle")) != "Lintavo") ++failures;
          rs.Close();
          conn.Close();
        } catch (const std::exception&) {
          ++failures;
        }
      }
    });
  }
  for (auto& t : threads)
    t.join();
  EXPECT_EQ(failures.load(), 0);
  // At most eight connections are in use at a time, one per thread, so reuse keeps the idle number
  // from rising above eight despite 800 opens.
  EXPECT_LE(pool_.IdleCount(), 8u);

  // A bounded pool makes the next request wait, then fail, while every connection is in use.
  ConnectionPool small(PoolOptions{4, 5000, 2, 200});
  // Declared after the pool, so they are destroyed before it and can still give their connections
  // back.
  Connection a(small), b(small), third(small);
  a.Open(connstr_);
  b.Open(connstr_);
  EXPECT_EQ(ErrorNumberOf([&] { third.Open(connstr_); }), errors::Driver);
  // Giving one back is enough for the third to open; the earlier failed attempt must not have used
  // up a place.
  b.Close();
  third.Open(connstr_);
  EXPECT_TRUE(third.IsOpen());
}

TEST_P(AdoDbTest, ABrokenConnectionIsDropped) {
  if (!IsPg()) GTEST_SKIP() << "needs a server session that can be ended";
  pool_.Clear();
  {
    auto c = Open();
    // The statement ends the session it runs on, so the driver reports an error to the caller.
    EXPECT_EQ(ErrorNumberOf([&] {
                Recordset rs;
                rs.Open("Select pg_terminate_backend(pg_backend_pid())", *c, adOpenKeyset,
                        adLockReadOnly);
              }),
              errors::Driver);
  }
  // The scope above has closed the connection. A count of 1 would mean that the dead session had
  // been kept for the next request.
  EXPECT_EQ(pool_.IdleCount(), 0u);
  EXPECT_TRUE(SameValue(Scalar("Select id From config Where id=1"), Variant(1)));
}

TEST_P(AdoDbTest, SessionsEndedTogetherAreNotHandedOutAgain) {
  if (!IsPg()) GTEST_SKIP() << "needs server sessions that can be ended";
  pool_.Clear();
  // The inner call runs first and leaves four idle sessions in the pool; they are then ended
  // together, without the pool being told.
  EndSessions(base_, PooledSessions(pool_, connstr_, 4));
  // The first request meets one of them; the layer does not retry a statement...
  EXPECT_EQ(ErrorNumberOf([&] { Scalar("Select id From config Where id=1"); }), errors::Driver);
  // ...but no later request gets one of the others.
  for (int i = 0; i < 4; ++i)
    EXPECT_TRUE(SameValue(Scalar("Select id From config Where id=1"), Variant(1))) << i;
}

// Provokes failed opens and a failed statement, and checks that the messages help without showing
// the password.
TEST_P(AdoDbTest, FailuresCarryTheDriversMessageButNoSecret) {
  // A failed open with a password in the string.
  const std::string secret = "Zq7-secret-Pw";
  std::string bad;
  if (IsPg()) {
    auto parts = ConnectionString::Parse(base_);
    parts.pwd = secret;
    bad = BuildConnectionString(parts);
  } else {
    bad = "Driver={SQLite3};Server=;Uid=admin;Pwd=" + secret + ";Database=/nonexistent/dir/x.db";
  }
  // The two strings fail at different places: the first names a driver that exists and fails while
  // opening, the second names one that cannot be loaded. Both messages have to leave out the
  // password.
  for (const std::string& connstr :
       {bad, "Driver={No Such Driver};Server=127.0.0.1;Uid=sa;Pwd=" + secret + ";Database=info"}) {
    Connection conn(pool_);
    try {
      conn.Open(connstr);
      ADD_FAILURE() << "opened";
    } catch (const ScriptError& e) {
      const std::string text = e.what();
      EXPECT_EQ(e.number(), errors::Driver);
      EXPECT_FALSE(text.empty());
      EXPECT_EQ(text.find(secret), std::string::npos) << text;
      EXPECT_EQ(text.find("Pwd="), std::string::npos) << text;
    }
  }
  // A failing statement gives the driver's own message.
  auto c = Open();
  try {
    c->Execute("Delete From NoSuchTable");
    ADD_FAILURE() << "ran";
  } catch (const ScriptError& e) {
    // Compared in lower case because PostgreSQL folds unquoted names to lower case, while SQLite
    // reports them as written.
    EXPECT_NE(LCase(e.what()).find("nosuchtable"), std::string::npos) << e.what();
  }
}

// Puts the characters that end a setting or a braced value inside a value and checks that it
// arrives whole.
TEST_P(AdoDbTest, BracedSettingsReachTheDriver) {
  if (!IsPg()) {
    // SQLite: a database path holding ";" and "}".
    const auto dir = dir_ / "a;b}c";
    std::filesystem::create_directories(dir);
    ConnectionString parts;
    parts.driver = "SQLite3";
    parts.database = (dir / "x.db").string();
    // Creates the file before it is opened; SQLite takes an empty file as an empty database.
    std::ofstream(parts.database).flush();
    Connection conn(pool_);
    conn.Open(BuildConnectionString(parts));
    conn.Execute("CREATE TABLE t (a integer)");
    EXPECT_TRUE(std::filesystem::exists(dir / "x.db"));
    return;
  }
  // psqlODBC unquotes a braced value with a doubled "}".
  auto parts = ConnectionString::Parse(base_);
  // psqlODBC runs ConnSettings as SQL when it connects, so the value's effect can be read back
  // from the session below. A value cut at the "}" would leave an unfinished string literal.
  parts.other.emplace_back("ConnSettings", "SET application_name = 'a}b'");
  Connection conn(pool_);
  conn.Open(BuildConnectionString(parts));
  Recordset rs;
  rs.Open("show application_name", conn, adOpenForwardOnly, adLockReadOnly);
  EXPECT_TRUE(SameValue(rs.Field("application_name"), Variant("a}b")));
}

// Each test runs once per engine name; differences between the two are handled inside the tests
// with IsPg.
INSTANTIATE_TEST_SUITE_P(Engines, AdoDbTest, ::testing::Values("sqlite", "postgresql"), EngineName);

}  // namespace
}  // namespace kestro::ado::testing
