// Set-up of the administration pages.
#include "common/admin_page.h"

namespace kestro {

AdminPage::AdminPage(const PageContext& context, std::string page_path)
    : Page(context, std::move(page_path)) {}

}  // namespace kestro
