// The console's single-post operations: the edit form of a post, the save of that form, and the
// delete of a post together with its comments and one off each of its two category counters.
#include "Manage/main/furniture.h"
#include "Manage/main/main.h"
#include "Manage/main/records.h"

namespace kestro {

using namespace console;

namespace {

constexpr std::string_view kPostListAddress = "?action=infolist";
constexpr std::string_view kComplaintListAddress = "?action=usertousu";

// Lowers a category's post counter by one, with no lower bound. A category that is gone has no
// counter to lower and is passed over.
void LowerCounter(ado::Connection& conn, std::string_view table, const Variant& category) {
  ado::Recordset rs;
  rs.Open("Select id,nums From " + std::string(table) + " Where id=?", conn, ado::adOpenKeyset,
          ado::adLockOptimistic, {category});
  if (!rs.Eof()) {
    const Variant nums = rs["nums"];
    if (!nums.IsNull()) {
      rs.SetField("nums", Variant::FromInt64(int64_t{CLng(nums)} - 1));
      rs.Update();
    }
  }
  rs.Close();
}

}  // namespace

void main::editfinfo() {
  Trap("editfinfo", [&] { WriteRecordForm(kPostRecord); });
}

void main::saveeditfinfo() {
  Trap("saveeditfinfo", [&] { SaveRecord(kPostRecord); });
}

// The comments, the two counters and the post go together or not at all: an id that names no post
// fails when its categories are read, and the comments stored under it stay.
void main::delfinfo() {
  Trap("delfinfo", [&] {
    const int32_t id = CheckedQueryNumber("id");
    const Variant urls = QueryValue("urls");
    const std::string_view back = urls.IsString() && urls.str() == kComplaintListAddress
                                      ? kComplaintListAddress
                                      : kPostListAddress;
    const Variant post = Variant::Long(id);
    ado::Transaction transaction(*Conn);
    Conn->Execute("Delete From GuestBook Where Objid=?", {post});
    Rs = CreateRecordset();
    Rs->Open("Select bid,sid,id From info Where id=?", *Conn, ado::adOpenKeyset,
             ado::adLockReadOnly, {post});
    const Variant bid = Rs->Field("bid");
    const Variant sid = Rs->Field("sid");
    Rs->Close();
    LowerCounter(*Conn, "bclass", bid);
    LowerCounter(*Conn, "sclass", sid);
    Conn->Execute("Delete From info Where id=?", {post});
    transaction.Commit();
    Alert(Variant(back), Variant("删除成功"));
  });
}

}  // namespace kestro
