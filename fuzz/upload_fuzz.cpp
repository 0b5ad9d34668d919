// Fuzz target: the upload parser on any request body. It must end, stay inside the body, and
// answer only with its own messages.
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "common/upload.h"
#include "fuzz_host.h"

using namespace kestro;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fuzzing::Services services;
  static const std::string saved = (services.root() / "saved.bin").string();

  asp::RequestData request;
  request.method = "POST";
  request.content_type = "multipart/form-data; boundary=x";
  request.body.assign(reinterpret_cast<const char*>(data), size);
  fuzzing::Request r(services, std::move(request));
  try {
    main_upload_Zelvo upload(r.context);
    if (!upload.objForm || !upload.objFile) abort();
    for (const std::string& name : upload.objForm->Keys())
      if (!upload.Form(Variant(name)).IsString()) abort();
    bool saved_one = false;
    for (const std::string& name : upload.objFile->Keys()) {
      auto file = upload.File(Variant(name));
      if (!file) abort();
      const int64_t start = CLng(file->FileStart), length = CLng(file->FileSize);
      if (start < 1 || length < 0 || static_cast<size_t>(start + length) > size) abort();
      if (!saved_one && !IsEmptyText(file->FileName)) {
        // The saved bytes are exactly the part's bytes.
        if (file->SaveAs(Variant(saved))) abort();
        std::ifstream in(saved, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
        if (bytes != std::string_view(reinterpret_cast<const char*>(data) + start,
                                      static_cast<size_t>(length))) {
          abort();
        }
        saved_one = true;
      }
    }
  } catch (const PageStop&) {
    // Only the size limit and an unreadable body stop the page.
    if (size <= 2048000) abort();
  }
  if (size == 0 && r.scope.response.body() != "请选择文件") abort();
  if (size > 0 && size <= 2048000 && !r.scope.response.body().empty()) abort();
  return 0;
}
