#pragma once
// Locale names ("en-US") of Windows language identifiers, as the folders of language resource
// files (<locale>\<module>.mui) are named.
#include <optional>
#include <string_view>

#include "win32/win32_types.h"

namespace evtkit::win32 {

EVTKIT_INTERNAL std::optional<std::string_view> LocaleNameOfLanguage(LANGID language);

}  // namespace evtkit::win32
