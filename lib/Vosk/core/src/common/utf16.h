// Strict UTF-8 to UTF-16 conversion, for names that other systems take as wide strings (thread
// names); here it checks that a name is valid UTF-8. Private to the renderer.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace Vosk {

// Error of a failed conversion; errorCode is the system error it stands for (1113 for an
// invalid sequence).
class Utf8ConversionException : public std::runtime_error {
public:
    Utf8ConversionException(const std::string& message, std::uint32_t code) : std::runtime_error(message), errorCode(code) {}
    std::uint32_t errorCode;
};

inline constexpr std::uint32_t ERROR_NO_UNICODE_TRANSLATION = 1113;

// An invalid sequence (overlong forms and surrogates included) throws Utf8ConversionException;
// an input over 2^31 - 1 bytes throws std::overflow_error.
std::u16string utf8ToUtf16(const std::string& utf8);

} // namespace Vosk
