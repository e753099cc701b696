/*
 * Reads a script line by line, turns each call line into a name and 32-bit words, runs it on a
 * GuestMachine and prints the register that the export's result kind selects. One machine serves
 * the whole script, so the v0 left by a call can be an argument of the next. Faults in a line
 * travel as LineError from the helpers up to run_script, which reports them and stops. The last
 * printed text is kept, so that a "=>" line can be compared with it.
 */
#include "modcall_script.h"

#include "guest_machine.h"

#include "zephroui/ui_api.h"

#include <bit>
#include <charconv>
#include <cstdio>
#include <istream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace modcall {

namespace {

// Not derived from std::exception, so a handler for that type does not see it; run_script catches
// it by its own type.
struct LineError {
    std::string text;
};

// Searches both export tables in turn, and the first match wins. A name in neither gives nullopt,
// which run_script prints as v0, so an export registered outside these tables is shown that way
// whatever it returns.
std::optional<zephroui::ExportResult> result_kind(const std::string& name) {
    for (auto table : {zephroui::ui_exports(), zephroui::image_exports()})
        for (const zephroui::UiExport& e : table)
            if (name == e.name)
                return e.result;
    return std::nullopt;
}

// On entry pos is at the opening quote; on return it is just past the closing one, where the
// caller goes on reading.
std::string parse_quoted(const std::string& line, std::size_t& pos) {
    std::string text;
    for (++pos; pos < line.size(); ++pos) {
        char c = line[pos];
        if (c == '"') {
            ++pos;
            return text;
        }
        if (c == '\\') {
            // A backslash at the end of the line leaves the loop here and is reported as a missing
            // quote, instead of reading past the text.
            if (++pos == line.size())
                break;
            switch (line[pos]) {
            case 'n': c = '\n'; break;
            case 't': c = '\t'; break;
            case '"': c = '"'; break;
            case '\\': c = '\\'; break;
            default: throw LineError{std::string("unknown escape \\") + line[pos]};
            }
        }
        text.push_back(c);
    }
    throw LineError{"a string without its closing quote"};
}

uint32_t parse_number(const std::string& token) {
    if (token.find('.') != std::string::npos) {
        std::size_t used = 0;
        float value = 0;
        try {
            // stof stops at the first character it cannot use: "1.5x" gives used 3 against a size
            // of 4 and is rejected below. When it throws, used is 0, which never equals the size
            // of a token that holds a point.
            value = std::stof(token, &used);
        } catch (const std::exception&) {
            used = 0;
        }
        if (used != token.size())
            throw LineError{"not a float: " + token};
        return std::bit_cast<uint32_t>(value);
    }
    const bool negative = !token.empty() && token[0] == '-';
    std::string_view digits(token);
    if (negative)
        digits.remove_prefix(1);
    int base = 10;
    // A bare "0x" stays decimal: the parse then stops at the x, and the token is rejected.
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        base = 16;
        digits.remove_prefix(2);
    }
    // 64 bits wide so that 4294967296 still parses and fails the range check. With a minus sign
    // the limit is 0x80000000, the magnitude of the lowest 32-bit integer.
    uint64_t value = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() || value > UINT32_MAX ||
        (negative && value > 0x80000000u))
        throw LineError{"not a 32-bit number: " + token};
    // Unsigned subtraction wraps to the two's complement: -5 becomes 0xFFFFFFFB.
    return negative ? static_cast<uint32_t>(0u - static_cast<uint32_t>(value)) : static_cast<uint32_t>(value);
}

// Splits a call line into its name and argument words.
std::vector<uint32_t> parse_arguments(GuestMachine& machine, const std::string& line, std::size_t pos) {
    std::vector<uint32_t> args;
    while (true) {
        // Blanks and commas separate alike and a run of them counts once, so "1,,2" is two
        // arguments.
        while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t' || line[pos] == ','))
            ++pos;
        // A "#" here starts a trailing comment; one inside quotes never gets this far, because
        // parse_quoted takes the string whole.
        if (pos >= line.size() || line[pos] == '#')
            return args;
        if (line[pos] == '"') {
            args.push_back(machine.place_string(parse_quoted(line, pos)));
            continue;
        }
        const std::size_t end = line.find_first_of(" \t,#", pos);
        const std::string token = line.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        pos = end == std::string::npos ? line.size() : end;
        // Read while the line is parsed, before its own call runs, so it is still the earlier
        // result.
        if (token == "v0")
            args.push_back(machine.v0());
        else if (token.rfind("addr:", 0) == 0)
            args.push_back(parse_number(token.substr(5)));
        else
            args.push_back(parse_number(token));
    }
}

std::string describe_result(const GuestMachine& machine, zephroui::ExportResult kind) {
    char text[64];
    switch (kind) {
    case zephroui::ExportResult::V0: std::snprintf(text, sizeof text, "v0 0x%08X", machine.v0()); break;
    case zephroui::ExportResult::F0: std::snprintf(text, sizeof text, "f0 %g", double(machine.f0())); break;
    case zephroui::ExportResult::None: return "-";
    }
    return text;
}

} // namespace

int run_script(std::istream& in, std::ostream& out, bool check) {
    GuestMachine machine;
    std::string line;
    std::string last_output;
    bool have_output = false;
    int status = 0;
    for (int number = 1; std::getline(in, line); ++number) {
        std::size_t pos = line.find_first_not_of(" \t");
        if (pos == std::string::npos || line[pos] == '#')
            continue;
        // compare takes what is left when fewer than two characters remain, so a short line is no
        // error here.
        if (line.compare(pos, 2, "=>") == 0) {
            std::string expected = line.substr(pos + 2);
            expected.erase(0, expected.find_first_not_of(" \t"));
            // Dropping "\r" lets files with CRLF line ends match. If nothing remains, npos + 1 is
            // 0 and the whole text is erased, so a bare "=>" expects an empty line and matches no
            // call.
            expected.erase(expected.find_last_not_of(" \t\r") + 1);
            // A mismatch only sets the status and the script goes on, so one run reports them all.
            // Without check these lines are skipped.
            if (check && (!have_output || expected != last_output)) {
                std::fprintf(stderr, "ui-modcall: line %d: expected \"%s\", got \"%s\"\n", number, expected.c_str(),
                             have_output ? last_output.c_str() : "(no call)");
                status = 1;
            }
            continue;
        }
        const std::size_t end = line.find_first_of(" \t,#", pos);
        const std::string name = line.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        try {
            const std::vector<uint32_t> args = parse_arguments(machine, line, end == std::string::npos ? line.size() : end);
            // Eight words are a0-a3 and four stack words, sp+16 to sp+28.
            if (args.size() > 8)
                throw LineError{"more than 8 arguments"};
            // The call may end the program, so the earlier results must be written out first.
            out.flush();
            if (!machine.call(name, args))
                throw LineError{"no export is registered as " + name};
        } catch (const LineError& e) {
            std::fprintf(stderr, "ui-modcall: line %d: %s\n", number, e.text.c_str());
            return 2;
        }
        last_output = describe_result(machine, result_kind(name).value_or(zephroui::ExportResult::V0));
        have_output = true;
        out << last_output << "\n";
    }
    out.flush();
    return status;
}

} // namespace modcall
