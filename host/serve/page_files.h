#pragma once
// The page's files (page/), built into the program when it is compiled: the page needs no
// network and no file beside the program.
#include <string_view>

namespace evtkit::host::serve {

struct PageFile {
  std::string_view path;  // "/index.html"
  std::string_view contentType;
  std::string_view content;
};

// The file served at that path ("/" is /index.html), or null.
const PageFile* FindPageFile(std::string_view path);

}  // namespace evtkit::host::serve
