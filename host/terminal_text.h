#pragma once
// The one rule for what evtkit writes for a person to read (the text and csv outputs, and
// every error and warning): no control character of the input reaches the terminal. Each C0
// control but tab, CR and LF, DEL, each C1 control (U+0080-U+009F) and each byte that begins
// no valid UTF-8 sequence is shown as "\xHH". The JSON outputs escape controls their own,
// lossless way (\u00HH) and do not pass through here.
#include <cstdio>
#include <string>
#include <string_view>

namespace evtkit::host {

// Text for a terminal, in UTF-8. C1 is judged after the conversion from the code page, so that
// a byte that the code page makes a printable character (0x80 is the euro sign in 1252) stays
// as it is. `quoted` also escapes the tab, the line breaks, the quote and the backslash, for
// text shown between quotes.
std::string TerminalText(std::string_view utf8, bool quoted = false);
// The same for one cell of a table: tab, CR and LF are shown as "\xHH" too.
std::string TerminalLine(std::string_view utf8);

// fprintf, its whole result made terminal text: for errors and warnings, which quote names and
// texts read from the machine.
[[gnu::format(printf, 2, 3)]] void TerminalPrintf(std::FILE* out, const char* format, ...);

}  // namespace evtkit::host
