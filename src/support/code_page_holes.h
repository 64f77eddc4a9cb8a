#pragma once
// The bytes of the Windows ANSI code pages 874 and 1250-1258 that iconv leaves undefined, and
// what Windows' own tables make of them: those in 0x80-0x9F the C1 control of the same number,
// those above the private-use (EUDC) characters that the tables name. Both directions: the
// byte read as its character, the character written as its byte. The values are those of the
// published best-fit tables of the code pages.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "win32/win32_types.h"

namespace evtkit::win32 {

// The character that Windows reads the byte as, where iconv knows none; nothing when no table
// here names the byte.
std::optional<char16_t> HoleCharacter(UINT codePage, unsigned char byte);
// The byte that Windows writes the character as, where iconv knows none (the reverse of the
// above); nothing when the character is none of the code page's holes.
std::optional<unsigned char> HoleByte(UINT codePage, char16_t character);

// A byte that no table maps is read as U+FFFD and remembered, once per code page and byte, for
// the program to report: each a line "code page 932: byte 0x80 has no character; it is read as
// U+FFFD". Taking them empties the list. Safe from any thread.
void NoteUnmappedByte(UINT codePage, unsigned char byte);
std::vector<std::string> TakeUnmappedByteWarnings();

}  // namespace evtkit::win32
