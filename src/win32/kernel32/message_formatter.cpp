#include "win32/kernel32/message_formatter.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_set>
#include <vector>

#include "win32/kernel32/last_error.h"
#include "win32/kernel32/message_language.h"
#include "win32/kernel32/modules.h"
#include "win32/kernel32/system_message_table.h"

namespace evtkit::win32 {
namespace {

constexpr DWORD kKnownFlags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_FROM_STRING |
                              FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ARGUMENT_ARRAY |
                              FORMAT_MESSAGE_MAX_WIDTH_MASK;

// An array of pointers to NUL-terminated texts, as long as the message refers to it.
class PointerArrayArguments : public MessageArguments {
 public:
  explicit PointerArrayArguments(const char* const* pointers) : pointers_(pointers) {}
  Fetch Get(unsigned index, std::string_view& text) override {
    if (!pointers_) return Fetch::kBeyond;
    const char* pointer = pointers_[index];
    if (!pointer) return Fetch::kFault;
    text = pointer;
    return Fetch::kAvailable;
  }

 private:
  const char* const* pointers_;
};

// A va_list of pointers to NUL-terminated texts, read in order as far as needed.
class VariadicArguments : public MessageArguments {
 public:
  explicit VariadicArguments(va_list* arguments) : present_(arguments != nullptr) {
    if (present_) va_copy(copy_, *arguments);
  }
  ~VariadicArguments() override {
    if (present_) va_end(copy_);
  }
  VariadicArguments(const VariadicArguments&) = delete;
  VariadicArguments& operator=(const VariadicArguments&) = delete;

  Fetch Get(unsigned index, std::string_view& text) override {
    if (!present_) return Fetch::kBeyond;
    while (read_.size() <= index) read_.push_back(va_arg(copy_, const char*));
    if (!read_[index]) return Fetch::kFault;
    text = read_[index];
    return Fetch::kAvailable;
  }

 private:
  bool present_;
  va_list copy_;
  std::vector<const char*> read_;
};

class BoundedArguments : public MessageArguments {
 public:
  explicit BoundedArguments(std::span<const std::string_view> texts) : texts_(texts) {}
  Fetch Get(unsigned index, std::string_view& text) override {
    if (index >= texts_.size()) return Fetch::kBeyond;
    text = texts_[index];
    return Fetch::kAvailable;
  }

 private:
  std::span<const std::string_view> texts_;
};

DWORD Fail(DWORD code) {
  SetLastError(code);
  return 0;
}

DWORD Format(DWORD flags, LPCVOID source, DWORD messageId, DWORD languageId, LPSTR buffer, DWORD size,
             MessageArguments& arguments) {
  if ((flags & ~kKnownFlags) != 0 || buffer == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  const bool fromString = (flags & FORMAT_MESSAGE_FROM_STRING) != 0;
  const bool fromModule = (flags & FORMAT_MESSAGE_FROM_HMODULE) != 0;
  const bool fromSystem = (flags & FORMAT_MESSAGE_FROM_SYSTEM) != 0;
  if (fromString ? (fromModule || fromSystem) : !(fromModule || fromSystem)) return Fail(ERROR_INVALID_PARAMETER);
  const bool allocate = (flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) != 0;
  if (!allocate && size == 0) return Fail(ERROR_INSUFFICIENT_BUFFER);

  try {
    std::string_view text;
    MessageTextRef found;  // holds a text that no module keeps while it is expanded
    if (fromString) {
      if (!source) return Fail(ERROR_INVALID_PARAMETER);
      text = static_cast<const char*>(source);
    } else {
      const MessageTextContext context = CurrentMessageTextContext();
      DWORD result = ERROR_RESOURCE_TYPE_NOT_FOUND;
      if (fromModule) {
        // A null module is the program's own image, which holds no message table here. The
        // caller holds the module while it is formatted from.
        if (source) result = LookUpLoadedModuleMessage(static_cast<HMODULE>(const_cast<void*>(source)), messageId, languageId, context, found);
      }
      if (result != ERROR_SUCCESS && fromSystem && (!fromModule || result == ERROR_MR_MID_NOT_FOUND ||
                                                    result == ERROR_RESOURCE_TYPE_NOT_FOUND || result == ERROR_RESOURCE_LANG_NOT_FOUND))
        result = LookUpSystemMessage(messageId, languageId, context, found);
      if (result != ERROR_SUCCESS) return Fail(result);
      text = found.text;
    }

    const bool ignoreInserts = (flags & FORMAT_MESSAGE_IGNORE_INSERTS) != 0;
    const unsigned maxWidth = flags & FORMAT_MESSAGE_MAX_WIDTH_MASK;
    if (!allocate) {
      // Straight into the caller's buffer.
      const std::size_t capacity = std::min<std::size_t>(size, kMaxFormattedMessage);
      std::size_t written = 0;
      const DWORD expanded = found.compiled && !ignoreInserts && maxWidth == 0
                                 ? found.compiled->ExpandInto(arguments, capacity - 1, buffer, written)
                                 : ExpandMessageTextInto(text, arguments, ignoreInserts, maxWidth, capacity - 1, buffer, written);
      buffer[written] = '\0';
      if (expanded != ERROR_SUCCESS) return Fail(expanded);
      SetLastError(ERROR_SUCCESS);
      return static_cast<DWORD>(written);
    }

    std::string out;
    DWORD expanded = ExpandMessageText(text, arguments, ignoreInserts, maxWidth, kMaxAllocatedMessage - 1, out);
    if (expanded == ERROR_INSUFFICIENT_BUFFER) expanded = ERROR_MORE_DATA;
    if (expanded != ERROR_SUCCESS) return Fail(expanded);
    char* target = static_cast<char*>(LocalAlloc(LPTR, std::max<std::size_t>(std::min<std::size_t>(size, kMaxAllocatedMessage), out.size() + 1)));
    if (!target) return Fail(ERROR_NOT_ENOUGH_MEMORY);
    *reinterpret_cast<char**>(buffer) = target;
    std::memcpy(target, out.data(), out.size());
    target[out.size()] = '\0';
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(out.size());
  } catch (const std::bad_alloc&) {
    return Fail(ERROR_NOT_ENOUGH_MEMORY);
  }
}

// The allocations LocalAlloc handed out, so that LocalFree can tell them from other memory. Never
// destroyed: memory may be released while the process's static objects are torn down.
struct LocalAllocations {
  std::mutex lock;
  std::unordered_set<void*> live;
};
LocalAllocations& Allocations() {
  static auto* allocations = new LocalAllocations;
  return *allocations;
}

}  // namespace

DWORD FormatMessageWithStrings(DWORD flags, LPCVOID source, DWORD messageId, DWORD languageId, LPSTR buffer, DWORD size,
                               std::span<const std::string_view> arguments) {
  BoundedArguments bounded(arguments);
  return Format(flags, source, messageId, languageId, buffer, size, bounded);
}

DWORD FormatMessageWithArguments(DWORD flags, LPCVOID source, DWORD messageId, DWORD languageId, LPSTR buffer, DWORD size,
                                 MessageArguments& arguments) {
  return Format(flags, source, messageId, languageId, buffer, size, arguments);
}

}  // namespace evtkit::win32

DWORD FormatMessageA(DWORD flags, LPCVOID source, DWORD messageId, DWORD languageId, LPSTR buffer, DWORD size,
                     va_list* arguments) {
  if (flags & FORMAT_MESSAGE_ARGUMENT_ARRAY) {
    evtkit::win32::PointerArrayArguments array(reinterpret_cast<const char* const*>(arguments));
    return evtkit::win32::Format(flags, source, messageId, languageId, buffer, size, array);
  }
  // With FORMAT_MESSAGE_IGNORE_INSERTS the arguments are not looked at.
  evtkit::win32::VariadicArguments variadic((flags & FORMAT_MESSAGE_IGNORE_INSERTS) ? nullptr : arguments);
  return evtkit::win32::Format(flags, source, messageId, languageId, buffer, size, variadic);
}

HLOCAL LocalAlloc(UINT flags, std::size_t bytes) {
  void* memory = (flags & LMEM_ZEROINIT) ? std::calloc(bytes ? bytes : 1, 1) : std::malloc(bytes ? bytes : 1);
  if (!memory) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  try {
    auto& allocations = evtkit::win32::Allocations();
    std::lock_guard guard(allocations.lock);
    allocations.live.insert(memory);
  } catch (const std::bad_alloc&) {
    std::free(memory);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  return memory;
}

HLOCAL LocalFree(HLOCAL memory) {
  if (!memory) return nullptr;
  {
    auto& allocations = evtkit::win32::Allocations();
    std::lock_guard guard(allocations.lock);
    if (allocations.live.erase(memory) == 0) {
      SetLastError(ERROR_INVALID_HANDLE);
      return memory;
    }
  }
  std::free(memory);
  return nullptr;
}
