/*
 * Turns UTF-8 into UTF-16 in one pass: the lead byte fixes the sequence length, each continuation
 * byte adds six bits, and the code point is checked before it is written out.
 */
#include "utf16.h"

#include <stdexcept>

namespace Vosk {

std::u16string utf8ToUtf16(const std::string& s) {
    if (s.empty()) {
        return {};
    }
    if (s.size() > 2147483647ull) {
        throw std::overflow_error("Input string too long: size_t-length doesn't fit into int.");
    }
    auto invalid = [] {
        return Utf8ConversionException("Invalid UTF-8 sequence found in input string.", ERROR_NO_UNICODE_TRANSLATION);
    };
    std::u16string out;
    // A sequence never yields more units than it has bytes, so this capacity suffices.
    out.reserve(s.size());
    std::size_t i = 0;
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    while (i < s.size()) {
        unsigned c = p[i];
        std::uint32_t cp;
        int extra;
        if (c < 0x80) {
            cp = c;
            extra = 0;
        } else if (c >= 0xC2 && c <= 0xDF) {
            cp = c & 0x1F;
            extra = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            cp = c & 0x0F;
            extra = 2;
        } else if (c >= 0xF0 && c <= 0xF4) {
            cp = c & 0x07;
            extra = 3;
        } else {
            // Reached by 0x80 to 0xC1 and 0xF5 to 0xFF, which cannot start a valid sequence.
            throw invalid();
        }
        // Must precede the loop, which reads up to p[i + extra].
        if (i + static_cast<std::size_t>(extra) >= s.size()) {
            throw invalid();
        }
        for (int k = 1; k <= extra; k++) {
            unsigned cc = p[i + k];
            if ((cc & 0xC0) != 0x80) {
                throw invalid();
            }
            cp = (cp << 6) | (cc & 0x3F);
        }
        // The lead byte alone does not exclude these: E0 80 80 decodes to 0, below 0x800.
        if ((extra == 2 && cp < 0x800) || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF)) {
            throw invalid();
        }
        // U+1F600 leaves 0xF600, giving the pair D83D DE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
        i += static_cast<std::size_t>(extra) + 1;
    }
    return out;
}

} // namespace Vosk
