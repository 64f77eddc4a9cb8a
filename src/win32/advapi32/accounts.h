#pragma once
// The account service: the names of security identifiers, as a machine knows them (the
// well-known identifiers, and its own accounts from its SAM hive or, failing that, from the
// profiles it lists).
#include <string>

#include "win32/win32_types.h"

enum SID_NAME_USE : int {
  SidTypeUser = 1,
  SidTypeGroup,
  SidTypeDomain,
  SidTypeAlias,
  SidTypeWellKnownGroup,
  SidTypeDeletedAccount,
  SidTypeInvalid,
  SidTypeUnknown,
  SidTypeComputer,
  SidTypeLabel,
  SidTypeLogonSession,
};
using PSID_NAME_USE = SID_NAME_USE*;

constexpr DWORD ERROR_INVALID_SID = 1337;

// The account name and its domain, each in the ANSI code page. The sizes are in characters:
// on entry the room given, on success the length without the terminator. When either text
// does not fit, both sizes are set to the room needed (terminator included) and the call
// fails with ERROR_INSUFFICIENT_BUFFER. An identifier that the system does not know fails with
// ERROR_NONE_MAPPED; an invalid one with ERROR_INVALID_SID; an unknown system with
// RPC_S_SERVER_UNAVAILABLE.
BOOL LookupAccountSidA(LPCSTR systemName, PSID sid, LPSTR name, DWORD* cchName,
                                  LPSTR referencedDomainName, DWORD* cchReferencedDomainName,
                                  PSID_NAME_USE use);
