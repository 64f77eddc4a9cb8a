// evtkit: reads Windows NT event logs taken from Windows machines.
#include <CLI/CLI.hpp>

#include <cstdio>

int main(int argc, char** argv) {
  CLI::App app{"evtkit - read, render, translate and archive Windows NT event logs", "evtkit"};
  app.set_version_flag("--version", "evtkit 0.1.0");
  CLI11_PARSE(app, argc, argv);
  std::printf("%s", app.help().c_str());
  return 0;
}
