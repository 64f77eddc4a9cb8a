#include "win32/kernel32/last_error.h"

namespace {
// Initial-exec: the library is loaded with the program (or into the static TLS reserve), so
// the code finds the slot at a fixed offset from the thread pointer, without __tls_get_addr on
// each of the many calls a record costs.
[[gnu::tls_model("initial-exec")]] thread_local constinit DWORD t_lastError = ERROR_SUCCESS;
}  // namespace

DWORD GetLastError() { return t_lastError; }
void SetLastError(DWORD code) { t_lastError = code; }
