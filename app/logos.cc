// The five logo screens of the wall door, drawn in code page 437 line and block
// characters with the kit's colour codes. Each is eight rows of 79 visible columns:
// a banner on rows 1 to 5, the two empty inner rows of a frame on rows 6 and 7 (where
// the wall's two lines go) and the frame's bottom border with the product tag on row 8.
//
// The art is kept here as UTF-8 so it reads as it shows; LogoRow turns it into the
// code page 437 bytes the kit writes.

#include "app/logos.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "platform/cp437.h"

namespace wall {
namespace {

using LogoArt = std::array<std::string_view, kLogoRows>;

// clang-format off
constexpr std::array<LogoArt, kLogoCount> kLogos = {{
    // Logo 1.
    {{
        "@CLS@@X01.-----------------------------------------------------------------------------.",
        "@X01|@X02  ·   °  ∙   @X05┌───┐  ┬   ┬  ┌───┐  ┌───┐  @X06┌──┐   ┌───  ┬     ┬   @X03   ∙  ·    ° @X01|",
        "@X01|@X02    ∙    ·   @X05│   │  │   │  │   │  │   │  @X06├──┴┐  ├──   │     │   @X03  ·     ∙    @X01|",
        "@X01|@X02 °    ·      @X05│  ┐│  │   │  │   │  ├──┬┘  @X06│   │  │     │     │   @X03     °    ·  @X01|",
        "@X01|@X02   ·     ∙   @X05└──┼┘  └───┘  └───┘  ┴  └─  @X06└───┘  └───  └───  └───@X03  ∙   ·      @X01|",
        "@X01|                                                                             |",
        "@X01|                                                                             |",
        "@X01'--[@X02wall@X01]------------------( @X03Quorbell 1.0b@X01 )-------------< @X03art by zorvan@X01 >----'@X07",
    }},
    // Logo 2.
    {{
        "@CLS@@X09   ·∙·  ∙     @X05┌───┐@X02 @X05 ┬   ┬@X02 @X05 ┌───┐@X02 @X05 ┌───┐@X02 @X05 ┌──┐ @X02 @X05 ┌───@X02 @X05 ┬   @X02 @X05 ┬   @X02 @X09  ∙  · ∙     ",
        "@X09     ∙ ·   ·  @X05│   │@X02░@X05 │   │@X02░@X05 │   │@X02░@X05 │   │@X02░@X05 ├──┴┐@X02░@X05 ├── @X02░@X05 │   @X02░@X05 │   @X02░@X09 ·   ∙       ",
        "@X09   ·   ∙·     @X05│  ┐│@X02░@X05 │   │@X02░@X05 │   │@X02░@X05 ├──┬┘@X02░@X05 │   │@X02░@X05 │   @X02░@X05 │   @X02░@X05 │   @X02░@X09   · ∙  ·    ",
        "@X09  ∙   ·   ∙   @X05└──┼┘@X02░@X05 └───┘@X02░@X05 └───┘@X02░@X05 ┴  └─@X02░@X05 └───┘@X02░@X05 └───@X02░@X05 └───@X02░@X05 └───@X02░@X09 ·    ∙  ·   ",
        "@X01╔═════════════════════════════════════════════════════════════════════════════╗",
        "@X01║                                                                             ║",
        "@X01║                                                                             ║",
        "@X01╚══@X03[@X07wall@X03]@X01════════════════════@X03[@X07Quorbell 1.0b@X03]@X01════════════════@X03<@X07art by zorvan@X03>@X01═══╝@X07",
    }},
    // Logo 3.
    {{
        "@CLS@@X01╒═════════════════════════════════════════════════════════════════════════════╕",
        "@X01│@X03   ∙    ·    @X02┌───┐  ┬   ┬  ┌───┐  ┌───┐  @X06┌──┐   ┌───  ┬     ┬   @X03    ·   ∙    @X01│",
        "@X01│@X03  ·   ∙      @X02│   │  │   │  │   │  │   │  @X06├──┴┐  ├──   │     │   @X03   ∙     ·   @X01│",
        "@X01│@X03     ·   ∙   @X02│  ┐│  │   │  │   │  ├──┬┘  @X06│   │  │     │     │   @X03 ·   ∙       @X01│",
        "@X01│@X03  ∙    ·     @X02└──┼┘  └───┘  └───┘  ┴  └─  @X06└───┘  └───  └───  └───@X03     ·   ∙   @X01│",
        "@X01│                                                                     @X05░░▒▒▓▓██@X01│",
        "@X01│                                                                             │",
        "@X01╘══════════════════════@X06▐█@X61 Quorbell 1.0b @X06█▌@X01═══════════════╡@X03 art by zorvan @X01╞════╛@X07",
    }},
    // Logo 4.
    {{
        "@CLS@@X03.-----------------------------------------------------------------------------.",
        "@X03|@X05  ·   °  ∙   @X04┌───┐  ┬   ┬  ┌───┐  ┌───┐  @X02┌──┐   ┌───  ┬     ┬   @X05   ∙  ·    ° @X03|",
        "@X03|@X05    ∙    ·   @X04│   │  │   │  │   │  │   │  @X02├──┴┐  ├──   │     │   @X05  ·     ∙    @X03|",
        "@X03|@X05 °    ·      @X04│  ┐│  │   │  │   │  ├──┬┘  @X02│   │  │     │     │   @X05     °    ·  @X03|",
        "@X03|@X05   ·     ∙   @X04└──┼┘  └───┘  └───┘  ┴  └─  @X02└───┘  └───  └───  └───@X05  ∙   ·      @X03|",
        "@X03|                                                                             |",
        "@X03|                                                                             |",
        "@X03'--------------------------( @X05Quorbell 1.0b@X03 )-------------< @X05art by zorvan@X03 >----'@X07",
    }},
    // Logo 5.
    {{
        "@CLS@@X08  ░@X78▒▓@X0F      █▀▀▀█  █   █  █▀▀▀█  █▀▀▀█  @X03█▀▀▀▄  █▀▀▀  █     █   @X08              ▓▒░",
        "@X08  ░@X78▒▓@X7F      █   █  █   █  █   █  █▄▄▄▀  @X3B█▄▄▄▀  █▄▄   █     █   @X08              ▓▒░",
        "@X08  ░@X78▒▓@X7E      █ ▄ █  █   █  █   █  █  ▀▄  @X3B█   █  █     █     █   @X08              ▓▒░",
        "@X08  ░@X78▒▓@X0E      ▀▀▀█▄  ▀███▀  ▀▀▀▀▀  ▀   ▀  @X03▀▀▀▀   ▀▀▀▀  ▀▀▀▀  ▀▀▀▀@X08              ▓▒░",
        "@X08▒─────────────────────────────────────────────────────────────────────────────▒",
        "@X08│                                                                             │",
        "@X08│                                                                             │",
        "@X08▒──────────────────────── @X07quorbell@X0F @X071.0b@X08 ──────────────────── art by zorvan ───▒@X07",
    }},
}};
// clang-format on

constexpr char kUnknownGlyph = '?';

}  // namespace

std::string LogoRow(int logo, int row) {
  const std::string_view art =
      kLogos.at(static_cast<size_t>(logo - 1)).at(static_cast<size_t>(row - 1));
  std::string bytes;
  bytes.reserve(art.size());
  for (size_t at = 0; at < art.size();) {
    const std::optional<char32_t> code = pc::DecodeUtf8(art, at);
    const std::optional<uint8_t> byte = code ? pc::UnicodeToCp437(*code) : std::nullopt;
    if (!code) ++at;  // the art is well-formed UTF-8; a stray byte would show as unknown
    bytes += byte ? static_cast<char>(*byte) : kUnknownGlyph;
  }
  return bytes;
}

}  // namespace wall
