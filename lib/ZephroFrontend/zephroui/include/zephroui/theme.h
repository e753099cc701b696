// The one fixed look of the UI: 93 named colours, 8 typography rows and the base style text
// every document starts from. Read-only tables; any thread.
#pragma once

#include <cstdint>
#include <string>

namespace zephroui {

// Four bytes, straight alpha (255 opaque).
struct Color {
    uint8_t r = 0, g = 0, b = 0, a = 255;
    bool operator==(const Color&) const = default;
};

namespace theme {

// clang-format off
enum class Color : uint32_t {
    Background1, Background2, Background3, BGOverlay, ModalOverlay, BGShadow, BGShadow2,
    Text, TextActive, TextDim, TextInactive, TextA5, TextA20, TextA30, TextA50, TextA80,
    Primary, PrimaryL, PrimaryD, PrimaryA5, PrimaryA20, PrimaryA30, PrimaryA50, PrimaryA80,
    Secondary, SecondaryL, SecondaryD, SecondaryA5, SecondaryA20, SecondaryA30, SecondaryA50, SecondaryA80,
    Warning, WarningL, WarningD, WarningA5, WarningA20, WarningA30, WarningA50, WarningA80,
    Danger, DangerL, DangerD, DangerA5, DangerA20, DangerA30, DangerA50, DangerA80,
    Success, SuccessL, SuccessD, SuccessA5, SuccessA20, SuccessA30, SuccessA50, SuccessA80,
    Border, BorderSoft, BorderHard, BorderSolid,
    Elevated, ElevatedSoft, ElevatedBorder, ElevatedBorderHard,
    Transparent,
    A, AL, AD, AA5, AA20, AA30, AA50, AA80,
    White, WhiteA5, WhiteA20, WhiteA30, WhiteA50, WhiteA80,
    BW05, BW10, BW25, BW50, BW75, BW90,
    Player1, Player2, Player3, Player4, Player5, Player6, Player7, Player8,
    Count
};
// clang-format on
inline constexpr uint32_t kColorCount = uint32_t(Color::Count);
static_assert(kColorCount == 93);

enum class Typography : uint32_t { Header1, Header2, Header3, LabelLarge, LabelMedium, LabelSmall, LabelXSmall, Body, Count };

struct TypographyRow {
    float font_size;      // dp
    float line_height;    // dp
    float letter_spacing; // dp
    int32_t weight;
    int32_t italic; // non-zero for italic
};

// Only the enumerators are valid arguments.
const zephroui::Color& get_theme_color(Color color);
const char* get_theme_color_name(Color color);
const TypographyRow& get_typography(Typography row);
// Built on the first call (from the primary font family registered by then), kept afterwards.
const std::string& get_base_rcss();

} // namespace theme
} // namespace zephroui
