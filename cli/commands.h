// The commands of zt: each one adds its subcommand (options and the
// function that runs it) to the application. main.cpp calls them in the
// order they appear in --help; a new command is one more line here and one
// in main.cpp.
#ifndef ZT_COMMANDS_H
#define ZT_COMMANDS_H

#include <CLI/CLI.hpp>
#include <string>
#include <vector>

#include "common.h"

namespace zt {

void addInfoCommand(CLI::App& app);      // info.cpp
void addContextsCommand(CLI::App& app);  // contexts.cpp
void addEventsCommand(CLI::App& app);    // events.cpp
void addStatsCommand(CLI::App& app);     // stats.cpp
void addCpuloadCommand(CLI::App& app);   // cpuload.cpp
void addRecordCommand(CLI::App& app);    // record.cpp
void addImportCommand(CLI::App& app);    // import/import_command.cpp
void addExportCommand(CLI::App& app);    // export.cpp
// latency, irq, waits, inversions, values, diff
void addAnalysisCommands(CLI::App& app);  // analyses.cpp
void addSqlCommand(CLI::App& app);        // sql.cpp

// The lines of zt events --csv (or --json) for the logs and filters given,
// into out: zt export's row formats.
void eventLinesWrite(const LogOptions& logs, const std::vector<std::string>& contexts,
                     const std::vector<std::string>& types, bool json, Out& out);  // events.cpp

// zt itself on a command line (main.cpp): its exit status. The program's
// main (zt_main.cpp) is only this; a fuzz target calls it in-process.
int run(int argc, char** argv);

}  // namespace zt

#endif
