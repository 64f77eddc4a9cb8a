#include "win32/error_text.h"

#include <map>

namespace evtkit::win32 {

std::string ErrorText(DWORD code) {
  static const std::map<DWORD, const char*> kTexts{
      {ERROR_FILE_NOT_FOUND, "not found"},
      {ERROR_PATH_NOT_FOUND, "path not found"},
      {ERROR_ACCESS_DENIED, "access denied"},
      {ERROR_INVALID_HANDLE, "invalid handle"},
      {ERROR_NOT_ENOUGH_MEMORY, "not enough memory"},
      {ERROR_OUTOFMEMORY, "not enough memory"},
      {ERROR_INVALID_DATA, "invalid data"},
      {ERROR_HANDLE_EOF, "unexpected end of file"},
      {ERROR_INVALID_PARAMETER, "invalid parameter"},
      {ERROR_INSUFFICIENT_BUFFER, "buffer too small"},
      {ERROR_MORE_DATA, "more data than the buffer holds"},
      {ERROR_NO_MORE_ITEMS, "no more items"},
      {ERROR_EVENTLOG_FILE_CORRUPT, "the event log file is damaged"},
      {RPC_S_SERVER_UNAVAILABLE, "the server is not available"},
  };
  std::string text = "error " + std::to_string(code);
  if (const auto known = kTexts.find(code); known != kTexts.end()) text += std::string(": ") + known->second;
  return text;
}

}  // namespace evtkit::win32
