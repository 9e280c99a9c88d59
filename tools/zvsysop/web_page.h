// The web view's one page, with the code page 437 glyph table filled in from the
// door's own.
#pragma once

#include <string>

namespace sysop::web {

std::string PageHtml();

}  // namespace sysop::web
