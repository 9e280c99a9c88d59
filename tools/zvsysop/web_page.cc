#include "tools/zvsysop/web_page.h"

#include <string_view>

#include "platform/cp437.h"

namespace sysop::web {

// The page's text, embedded at build time from web/index.html.
extern const char kIndexHtml[];

namespace {

constexpr std::string_view kGlyphsMark = "/*CP437*/";

// The 256 glyphs as a JavaScript array of code points.
std::string GlyphTable() {
  std::string table = "[";
  for (int b = 0; b < 256; ++b) {
    if (b != 0) table += ",";
    table += std::to_string(static_cast<uint32_t>(pc::Cp437ToUnicode(static_cast<uint8_t>(b))));
  }
  return table + "]";
}

}  // namespace

std::string PageHtml() {
  std::string page = kIndexHtml;
  const size_t mark = page.find(kGlyphsMark);
  if (mark != std::string::npos) page.replace(mark, kGlyphsMark.size(), GlyphTable());
  return page;
}

}  // namespace sysop::web
