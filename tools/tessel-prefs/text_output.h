// Text that tessel-prefs writes for people: names and values made safe for
// a terminal, and short enough for a message.
#ifndef TOOLS_TESSEL_PREFS_TEXT_OUTPUT_H_
#define TOOLS_TESSEL_PREFS_TEXT_OUTPUT_H_

#include <cstddef>
#include <string>

namespace tessel {
namespace prefs_tool {

// `utf8` with every control character (C0, DEL and C1) written as an escape
// (\n, \r, \t, \e, \xHH, \u{HHHH}) and a backslash as \\, so that nothing a
// file holds can move the cursor, set a window title or break a line of a
// table. Ill-formed bytes show as \xHH. Text that is JSON already escapes
// its backslashes: pass false for it.
std::string Printable(const std::string& utf8, bool escape_backslash = true);

// At most the first `max_bytes` of `utf8`, cut at a character boundary and
// followed by "..." when anything was cut.
std::string Shortened(const std::string& utf8, std::size_t max_bytes);

// The longest prefix of a value or name that a message quotes.
constexpr std::size_t kMessageQuoteBytes = 64;

// A name or value for a message: shortened, made printable and quoted, with
// its length in bytes when it was cut ('abc...' (100000 bytes)).
std::string Quoted(const std::string& utf8);

// A path from the command line for a message: printable and quoted, whole.
std::string QuotedPath(const std::string& utf8);

}  // namespace prefs_tool
}  // namespace tessel

#endif  // TOOLS_TESSEL_PREFS_TEXT_OUTPUT_H_
