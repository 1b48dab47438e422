// zt import TRACE_DIR -o OUT_DIR: an LTTng kernel trace in CTF becomes one
// reference-kernel log per CPU, OUT_DIR/cpuN.log.
#include <fmt/format.h>

#include "commands.h"
#include "common.h"
#include "ctf_import.h"
#include "os.h"

namespace zt {

namespace {

struct Options {
  std::string trace;
  std::string out;
  bool json = false;
};

void run(const Options& options) {
  ztimport::ImportOptions importOptions;
  importOptions.stop = [] { return os::interrupted(); };
  ztimport::ImportSummary summary;
  try {
    summary = ztimport::importCtfTrace(options.trace, options.out, importOptions);
  } catch (const ztimport::ImportError& e) {
    throw Failure{e.path(), e.what()};
  } catch (const ztimport::ImportStopped&) {
    throw Interrupted{};
  }

  Out out;
  if (options.json) {
    nlohmann::ordered_json logs = nlohmann::ordered_json::array();
    for (const ztimport::CpuSummary& c : summary.cpus)
      logs.push_back({{"cpu", c.cpu},
                      {"log", c.log},
                      {"events", c.events},
                      {"records", c.records},
                      {"contexts", c.contexts},
                      {"ignored", c.ignored}});
    nlohmann::ordered_json unmapped = nlohmann::ordered_json::object();
    for (const auto& u : summary.unmapped) unmapped[u.first] = u.second;
    jsonPrint(out, {{"logs", logs}, {"unmapped", unmapped}});
    return;
  }
  for (const ztimport::CpuSummary& c : summary.cpus) {
    out.write(fmt::format("{}: {} records, {} contexts, {} events ignored", c.log, c.records, c.contexts,
                          c.ignored));
    out.lineEnd();
  }
  if (summary.unmapped.empty()) return;
  out.write("events with no mapping:");
  out.lineEnd();
  for (const auto& u : summary.unmapped) {
    out.write(fmt::format("  {:>9} {}", u.second, u.first));
    out.lineEnd();
  }
}

}  // namespace

void addImportCommand(CLI::App& app) {
  auto options = std::make_shared<Options>();
  CLI::App* command = app.add_subcommand(
      "import", "an LTTng kernel trace (CTF) as one reference-kernel log per CPU, OUT_DIR/cpuN.log");
  command
      ->add_option("TRACE_DIR", options->trace, "the trace's directory (with metadata and the stream files)")
      ->required();
  command->add_option("-o,--output", options->out, "the directory for the logs (made when missing)")
      ->required();
  command->add_flag("--json", options->json, "the summary as one JSON document");
  command->callback([options] { run(*options); });
}

}  // namespace zt
