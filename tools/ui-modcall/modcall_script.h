// Scripts of export calls, one call per line: the export's name, then its arguments, which fill
// a0-a3 and then the stack words from sp+16:
//   123, -5, 0x1F     integers (32 bits; negative ones as their two's complement)
//   1.5, -0.25        floats (a decimal point makes one), passed as the single's bit pattern
//   "text"            a string placed in guest memory (escapes \" \\ \n \t), passed by address
//   addr:0x80400000   a raw guest address
//   v0                the v0 the previous call left
// After each call one line is printed: "v0 0x%08X" or "f0 %g" for exports with a result, "-"
// for exports without. Blank lines and lines starting with "#" are skipped; a line starting
// with "=>" holds the expected output line of the call above it (checked with `check`).
#pragma once

#include <iosfwd>

namespace modcall {

// Returns 0 when every call ran (and, with `check`, printed what its "=>" line expects), 1 on a
// mismatch, 2 on a line that cannot be read or an export that is not registered (reported on
// standard error with its line number). A call that ends the program ends it here too.
int run_script(std::istream& in, std::ostream& out, bool check);

} // namespace modcall
