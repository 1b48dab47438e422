// zt: the command line tool for event logs. It is a host program of the
// library like any other: it uses only the exported interface.
#include <fmt/format.h>

#include <CLI/CLI.hpp>
#include <cstdlib>
#include <string>

#include "commands.h"
#include "common.h"
#include "os.h"

#ifndef ZT_VERSION
#define ZT_VERSION "unknown"
#endif

namespace {

// File names and words from the command line or a log are shown escaped,
// as in table output.
void complain(const std::string& file, const std::string& what) {
  std::string line = file.empty() ? fmt::format("zt: {}\n", zt::visible(what))
                                  : fmt::format("zt: {}: {}\n", zt::visible(file), zt::visible(what));
  zt::os::writeAll(2, line.data(), line.size());
}

// The usage line of the deepest command given on the command line.
std::string usageLine(const CLI::App& app) {
  const CLI::App* command = &app;
  for (;;) {
    std::vector<const CLI::App*> given = command->get_subcommands([](const CLI::App*) { return true; });
    const CLI::App* next = nullptr;
    for (const CLI::App* sub : given)
      if (sub->parsed()) next = sub;
    if (!next) break;
    command = next;
  }
  std::string name = command == &app ? "zt" : "zt " + command->get_name();
  std::string usage = CLI::Formatter().make_usage(command, name);
  std::size_t start = usage.find_first_not_of('\n');
  usage = start == std::string::npos ? usage : usage.substr(start);
  if (usage.rfind("Usage:", 0) == 0) usage = "usage:" + usage.substr(6);
  while (!usage.empty() && usage.back() == '\n') usage.pop_back();
  return usage + "\n";
}

// The dictionary script lies under the installation root, one level above
// bin/; ORRIN_BASE, when set, says where that root is.
void installationRootFind() {
  if (std::getenv("ORRIN_BASE")) return;
  std::string dir = zt::os::programDirectory();
  if (dir.empty()) return;
  std::string root = dir + "/..";
  if (zt::os::exists(root + "/host/resource/tcl/app-config/Zentrace/database.tcl"))
    setenv("ORRIN_BASE", root.c_str(), 0);
}

}  // namespace

int zt::run(int argc, char** argv) {
  CLI::App app{"zt: what is in an event log, what ran, when and for how long; live recording", "zt"};
  app.set_version_flag("--version", std::string("zt ") + ZT_VERSION);
  app.require_subcommand(1);
  app.fallthrough(false);

  zt::addInfoCommand(app);
  zt::addContextsCommand(app);
  zt::addEventsCommand(app);
  zt::addStatsCommand(app);
  zt::addCpuloadCommand(app);
  zt::addAnalysisCommands(app);
  zt::addRecordCommand(app);
  zt::addImportCommand(app);
  zt::addExportCommand(app);
  zt::addSqlCommand(app);

  installationRootFind();
  zt::os::signalsCatch();
  if (argc <= 1) {
    // No command: what --help says, the commands with what each does.
    std::string help = app.help();
    zt::os::writeAll(1, help.data(), help.size());
    return 0;
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    const bool commandGiven = !app.get_subcommands().empty();
    if (!commandGiven && argc > 1 && argv[1][0] != '-')
      complain("", fmt::format("unknown command '{}'", argv[1]));
    else
      complain("", e.what());
    std::string usage = usageLine(app);
    zt::os::writeAll(2, usage.data(), usage.size());
    return 2;
  } catch (const zt::UsageError& e) {
    complain("", e.what);
    std::string usage = usageLine(app);
    zt::os::writeAll(2, usage.data(), usage.size());
    return 2;
  } catch (const zt::Failure& e) {
    complain(e.file, e.what);
    return 1;
  } catch (const zt::Tripped& e) {
    for (const std::string& line : e.lines) complain("", line);
    return 3;
  } catch (const zt_error& e) {
    complain("", e.what() ? e.what() : "failure in the library");
    return 1;
  } catch (const zt::Interrupted&) {
    return 130;
  } catch (const zt::ClosedPipe&) {
    return 0;
  } catch (const std::exception& e) {
    complain("", e.what());
    return 1;
  }
  return 0;
}
