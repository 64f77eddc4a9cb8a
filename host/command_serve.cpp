// evtkit serve: a local web page over the logs of the machines given (host/serve).
#include <csignal>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "host/command_registry.h"
#include "host/log_reading.h"
#include "host/log_sources.h"
#include "host/serve/page_server.h"

namespace evtkit::host {
namespace {

struct ServeOptions {
  std::string bind = "127.0.0.1";
  int port = 8080;
};

serve::PageServer* g_running = nullptr;

bool IsLoopback(const std::string& address) {
  return address == "localhost" || address == "::1" || address.rfind("127.", 0) == 0;
}

int RunServe(const ServeOptions& options, const GlobalOptions& global) {
  if (!ApplyMachineOptions(global, true)) return kExitFailure;
  auto times = ChooseTimeWriter(global, "");
  if (!times) return kExitUsage;
  std::vector<SourceMachine> machines;
  for (const auto& folder : global.machines) machines.push_back({SourceMachine::Kind::kFolder, folder});
  if (machines.empty()) machines.push_back({});
  serve::PageServer server(machines, *times);
  std::string problem;
  const int port = server.Bind(options.bind, options.port, problem);
  if (port < 0) {
    std::fprintf(stderr, "evtkit: serve: %s\n", problem.c_str());
    return kExitFailure;
  }
  if (!IsLoopback(options.bind))
    std::fprintf(stderr,
                 "evtkit: warning: serving on %s: the page has no login, and anyone who reaches this address "
                 "reads these machines' logs\n",
                 options.bind.c_str());
  const bool ipv6 = options.bind.find(':') != std::string::npos;
  const std::string shown = options.bind == "0.0.0.0" || options.bind == "::" ? std::string("127.0.0.1")
                            : ipv6                                           ? "[" + options.bind + "]"
                                                                             : options.bind;
  std::printf("evtkit serve: http://%s:%d/ (Ctrl-C stops)\n", shown.c_str(), port);
  std::fflush(stdout);
  g_running = &server;
  auto stop = [](int) {
    if (g_running) g_running->Stop();
  };
  std::signal(SIGINT, stop);
  std::signal(SIGTERM, stop);
  server.Run();
  g_running = nullptr;
  return kExitSuccess;
}

const CommandRegistration kServe{{
    "serve",
    "serve a local web page over the machines' logs: records, filters, histogram, details",
    [](CLI::App& sub, const GlobalOptions& global) -> std::function<int()> {
      auto options = std::make_shared<ServeOptions>();
      sub.add_option("--port", options->port, "port to listen on (0: any free port)")
          ->check(CLI::Range(0, 65535))
          ->capture_default_str();
      sub.add_option("--bind", options->bind,
                     "address to listen on; another than 127.0.0.1 exposes the page, which has no login")
          ->capture_default_str();
      sub.footer("Exit codes: 0 stopped, 1 a machine cannot be read or the port cannot be bound, 2 wrong usage.");
      return [options, &global] { return RunServe(*options, global); };
    },
}};

}  // namespace
}  // namespace evtkit::host
