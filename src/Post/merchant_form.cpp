// The merchant registration form (form type 9): on the posting forms' frame, the merchant's name,
// contact rows and description, the district select that every site shows, the map marking and
// the membership row, posted to the save handler's saveaddshanghu.
#include <string>

#include "Post/Post.h"
#include "Post/furniture.h"
#include "platform/text.h"

namespace kestro {

using namespace postpage;

namespace {

// A row of class m6 with one cell: a label, or the input under it.
std::string Row(std::string_view content) {
  return Lines({"<tr class=\"m6\">", "<td>" + std::string(content) + "</td>", "</tr>"});
}

// The outside map dialog gets the name, description, telephone and address inputs, the hidden map
// field, the mode "2" and the map's default city.
constexpr std::string_view kMapButtons =
    "<td><input type=\"button\" id=\"btnMap\" value=\"标注地图\" "
    "onclick=\"javascript:map_Dialog(document.getElementById('txtShopName'),document."
    "getElementById('txtContent'),document.getElementById('txtPhone'),document.getElementById('"
    "txtAddress'),document.getElementById('txtMap'),'2','duv')\" /><input type=\"button\" "
    "id=\"Button2\" value=\"查看标注\" "
    "onclick=\"javascript:map_lookMyMap(document.getElementById('txtMap'))\" /></td>";

}  // namespace

void Post::main9() {
  Trap("main9", [&] {
    WriteFormTop();
    WriteFormOpen("system.asp?action=saveaddshanghu&Bid=" + Html(Bid) + "&Sid=" + Html(Sid));
    Write(ChangeCategoryButton());

    // Notice, name and contact rows.
    Write(Lines({
              "<table width=\"100%\" border=\"0\" cellpadding=\"4\" cellspacing=\"0\">",
              "<tr class=\"m6\">",
              "<td width=\"100%\"><span "
              "class=\"nums\">如下不符合要求的信息将被删除<br>重复提交，虚假及错误信息<br>"
              "标题包含有夸大不实的信息，例：“最好的”</span></td>",
              "</tr>",
          }) +
          Row("*商户名称") +
          Row("<input name=\"title\" type=\"text\" id=\"txtShopName\" size=\"28\" /><input "
              "type=\"button\" value=\" 检测商户是否存在 \" />") +
          Row("*联系地址") +
          Row("<input name=\"dizhi\" type=\"text\" id=\"txtAddress\" size=\"38\" />") +
          Row("*联系电话") +
          Row("<input name=\"tel\" type=\"text\" id=\"txtPhone\" size=\"38\" value=\"" +
              Html(Session().Get("usertel")) + "\" />") +
          Row("乘车路线") + Row("<input name=\"luxian\" type=\"text\" size=\"38\" />") +
          Lines({"</table>"}));

    // Description: the picture frame, the text and the warning; no wizard here.
    WriteLines({
        "<table width=\"100%\" border=\"0\" cellpadding=\"4\" cellspacing=\"0\">",
        "<tr>",
        "<td>" + std::string(kPictureLink) + "</td>",
        "</tr>",
        "<tr>",
        "<td>" + std::string(kPictureFrame) + "</td>",
        "</tr>",
        "<tr class=\"m6\">",
        "<td>*企业简介</td>",
        "</tr>",
        "<tr>",
        "<td><textarea name=\"content\" id=\"txtContent\" cols=\"66\" rows=\"9\"></textarea></td>",
        "</tr>",
        "<tr>",
        kContactWarning,
        "</tr>",
        "</table>",
    });

    // Location: the districts whatever the site's scope, and the region pickers' elements hidden.
    WriteLines({
        "<table width=\"100%\" border=\"0\" cellpadding=\"4\" cellspacing=\"0\">",
        "<tr>",
        kLocationLabel,
        "</tr>",
    });
    Write("<tr>\r\n<td><select name=\"diqu\" size=\"5\">" + DistrictOptions() + "\r\n" +
          Lines({
              "</select></td>",
              "</tr>",
              "<tr style=\"display:none\">",
              "<td>" + std::string(kRegionElements) + "</td>",
              "</tr>",
          }));
    Write(EmailRow());
    Write(PasswordBlock());

    // Map marking, through the outside script comm.js.
    Write(Row("地图标注") + Lines({
                                "<script type=\"text/javascript\" src=\"images/comm.js\"></script>",
                                "<tr>",
                                kMapButtons,
                                "</tr>",
                            }));

    WriteLines({
        "<tr class=\"m6\">",
        "<td><input type=\"checkbox\" name=\"huilian\" value=\"1\" />申请成为Merivo用户<input "
        "type=\"hidden\" name=\"txtMap\" id=\"txtMap\" /></td>",
        "</tr>",
        "<tr>",
        "<td><span class=\"nums\">Merivo会员可以开通企业级个性网站及享有" +
            HtmlEncode(settings().promotion_provider) + "提供的打包推广服务</span></td>",
        "</tr>",
        "</table>",
    });
    Write(SubmitRow(" 提交信息 "));
    WriteFormClose();
  });
}

}  // namespace kestro
