#pragma once
// A manifest provider as the local machine registers it, and the compiled manifests of its
// modules. A publisher is the key {GUID} below
// SOFTWARE\Microsoft\Windows\CurrentVersion\WINEVT\Publishers: its default value names it,
// MessageFileName, ResourceFileName and ParameterFileName list its modules (";"-separated,
// each with environment references). Modules are found through the message module cache by
// the path text as the registry wrote it. A module that
// keeps its resources in %SystemRoot%\SystemResources\<name>.mun (Windows 10 and later) is
// served from there where the module itself lacks them.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "formats/wevt/wevt_manifest.h"
#include "win32/win32_types.h"

namespace evtkit::messages {

struct PublisherRegistration {
  std::string guid;  // "{XXXXXXXX-...}" as the key is named
  win32::wevt::Guid guidBytes{};
  std::string name;  // the key's default value; empty when it has none
  // The pieces of each list as written (unexpanded); empty pieces left out.
  std::vector<std::string> resourceFiles;
  std::vector<std::string> messageFiles;
  std::vector<std::string> parameterFiles;
};

// The publisher of a provider GUID ("{...}" or bare, any case) on the local machine; null
// when no such key exists. Kept per GUID text and machine generation.
EVTKIT_INTERNAL std::shared_ptr<const PublisherRegistration> FindPublisher(std::string_view providerGuid);

// The parameter files of a log's EventLog key where a publisher names none: the
// ParameterMessageFile of the source `sourceName` in log `logName`, else of the log's key
// itself (the Security log's names its parameter module so); the pieces as written.
EVTKIT_INTERNAL std::vector<std::string> LogParameterFiles(std::string_view logName, std::string_view sourceName);

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" read back to the manifest's byte form; nullopt when
// the text is not a GUID.
EVTKIT_INTERNAL std::optional<win32::wevt::Guid> GuidOfText(std::string_view text);

// A module of a publisher's list as rendering uses it.
struct PublisherModule {
  HMODULE module = nullptr;
  std::string windowsPath;  // the path text with the machine's environment put in
};

// The modules whose message tables serve one path text: the module itself (its language files
// come first, see FindModuleMessageInLanguage) and then its .mun, each where it loads.
EVTKIT_INTERNAL std::vector<PublisherModule> MessageModulesOfPath(const std::string& pathText);

// The compiled manifest that a path text's module holds (else its .mun's); null when neither
// loads or holds one, or the manifest is damaged. Read once per module and machine
// generation; `windowsPath` receives the file it came from.
EVTKIT_INTERNAL std::shared_ptr<const win32::wevt::Manifest> ManifestOfPath(const std::string& pathText,
                                                                            std::string* windowsPath = nullptr);

}  // namespace evtkit::messages
