// evtkit: reads Windows NT event logs taken from Windows machines.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <map>
#include <string>

#include "host/command_registry.h"
#include "machine/host_folder_file_system.h"
#include "win32/kernel32/locale_names.h"
#include "host/terminal_text.h"
#include "support/code_page_holes.h"

namespace evtkit::host {
std::vector<Command>& Commands() {
  static std::vector<Command> commands;
  return commands;
}
}  // namespace evtkit::host

int main(int argc, char** argv) {
  using namespace evtkit::host;
  // Texts such as "%c" times must not depend on the user's locale.
  std::setlocale(LC_ALL, "C");

  CLI::App app{"evtkit - read, render, translate and archive Windows NT event logs", "evtkit"};
  app.set_version_flag("--version", "evtkit " EVTKIT_VERSION);
  app.footer("Exit codes: 0 success, 1 the operation failed, 2 wrong usage.");
  app.require_subcommand(0, 1);
  // Every error line the command prints starts with its name.
  app.failure_message([](const CLI::App*, const CLI::Error& e) {
    return std::string("evtkit: ") + e.what() + " (see evtkit --help)\n";
  });
  GlobalOptions global;
  app.add_option("--machine", global.machines,
                 "folder holding a copy of the local machine's system drive (read: may be given more than once)")
      ->allow_extra_args(false);  // one folder each time, never the command's name
  app.add_option("--volume", global.volume,
                 "volume of a disk image given as the machine, as evtkit volumes numbers them "
                 "(default: the one volume that holds Windows)")
      ->check(CLI::Range(1, 128));
  app.add_option("--servers", global.servers, "folder with one machine folder per named server");
  app.add_flag_callback(
      "--follow-links", [] { evtkit::win32::SetFollowLinksOutOfMachines(true); },
      "follow symbolic links in machine folders that lead out of the machine (refused with a warning by default)");
  app.add_option("--tz", global.timeZone,
                 "time zone of the times printed: UTC, machine (the zone of the machine read) or an IANA zone "
                 "such as Europe/Berlin")
      ->capture_default_str();
  app.add_option("--language", global.language,
                 "language of the messages of manifest providers' events (read, translate, save), such as de-DE; "
                 "default: the machine's UI languages, then en-US")
      ->check(CLI::Validator(
          [](std::string& name) {
            return evtkit::win32::LanguageOfLocaleName(name) ? std::string() : "unknown language " + name;
          },
          "LANG"));

  auto commands = Commands();
  std::sort(commands.begin(), commands.end(), [](const Command& a, const Command& b) { return a.name < b.name; });
  std::map<CLI::App*, std::function<int()>> runners;
  for (const auto& command : commands) {
    CLI::App* sub = app.add_subcommand(command.name, command.description);
    runners[sub] = command.setup(*sub, global);
  }

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e) == 0 ? kExitSuccess : kExitUsage;
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e) == 0 ? kExitSuccess : kExitUsage;
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    app.exit(e);
    return kExitUsage;
  }
  for (auto& [sub, run] : runners)
    if (sub->parsed()) {
      const int exitCode = run();
      // Bytes of the machine's code page that no table maps were read as U+FFFD: said once each.
      for (const auto& warning : evtkit::win32::TakeUnmappedByteWarnings())
        evtkit::host::TerminalPrintf(stderr, "evtkit: warning: %s\n", warning.c_str());
      return exitCode;
    }
  // No command: wrong usage, so the usage goes where the other usage errors go.
  std::fprintf(stderr, "%s", app.help().c_str());
  return kExitUsage;
}
