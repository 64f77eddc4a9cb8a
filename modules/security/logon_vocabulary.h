#pragma once
// What the numbers and codes of the logon audit events mean.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace evtkit::security {

// "Interactive", "Network", ... for logon types 2 to 13; empty for others.
const char* NameOfLogonType(std::uint32_t logonType);
// The reason of an NTSTATUS code that a failed logon reports (0xC000006A: "User name is correct
// but the password is wrong"); empty for codes without one.
const char* ReasonOfLogonStatus(std::uint32_t status);
// The text of a failure-reason insert "%%2304" ... "%%2313"; empty for others.
const char* ReasonOfFailureInsert(std::string_view insert);
// A number as the events write it: decimal ("3") or hexadecimal ("0xc000006d").
std::optional<std::uint32_t> ParseNumber(std::string_view text);
// A logon identifier in either form the events write ("(0x0,0x3E7)" in the older events,
// "0x3e7" or "0x00000000000003e7" in the newer) as 16 lower-case hex digits after "0x";
// nullopt for anything else.
std::optional<std::string> NormalizeLogonId(std::string_view text);

}  // namespace evtkit::security
