// zt import TRACE_DIR -o OUT_DIR: an LTTng kernel trace in CTF becomes one
// reference-kernel log per CPU, OUT_DIR/cpuN.log, with OUT_DIR/import.json.
#include <fmt/format.h>

#include "commands.h"
#include "common.h"
#include "ctf_import.h"
#include "os.h"

namespace zt {

namespace {

// CLI11 fills this while it parses, and run reads it afterwards; an option left off the command
// line keeps the value given here.
struct Options {
  std::string trace;
  std::string out;
  bool json = false;
  bool strict = false;
  double timeout = 10;
};

// Builds the whole line first and hands it to descriptor 2 in one call, apart from the summary
// that run writes through Out.
void warnLine(const std::string& trace, const std::string& what) {
  std::string line = fmt::format("zt: {}: warning: {}\n", trace, what);
  os::writeAll(2, line.data(), line.size());
}

// Warnings come first, then the summary as JSON or text, and last a Failure if the reader stopped
// early. A trace that was cut off thus still gets its whole summary before the command fails.
void run(const Options& options) {
  ztimport::ImportOptions importOptions;
  importOptions.stop = [] { return os::interrupted(); };
  importOptions.strict = options.strict;
  importOptions.timeoutSeconds = options.timeout;
  ztimport::ImportSummary summary;
  // Turns the importer's own exceptions into those of the command line: an ImportError becomes a
  // Failure about the same path, a stop becomes Interrupted. Other exceptions pass through
  // unchanged.
  try {
    summary = ztimport::importCtfTrace(options.trace, options.out, importOptions);
  } catch (const ztimport::ImportError& e) {
    throw Failure{e.path(), e.what()};
  } catch (const ztimport::ImportStopped&) {
    throw Interrupted{};
  }

  for (const std::string& w : summary.warnings) warnLine(options.trace, w);
  {
    // Lives in a block of its own so that it is destroyed before the Failure below is thrown, not
    // while that exception unwinds the function.
    Out out;
    if (options.json) {
      nlohmann::ordered_json logs = nlohmann::ordered_json::array();
      for (const ztimport::CpuSummary& c : summary.cpus)
        logs.push_back({{"cpu", c.cpu},
                        {"log", c.log},
                        {"events", c.events},
                        {"records", c.records},
                        {"contexts", c.contexts},
                        {"ignored", c.ignored},
                        {"cutOff", c.cutOff}});
      // Starts as an explicit object so that an import with nothing unmapped gives {} and not
      // null, which is what a default ordered_json holds.
      nlohmann::ordered_json unmapped = nlohmann::ordered_json::object();
      for (const auto& u : summary.unmapped) unmapped[u.first] = u.second;
      nlohmann::ordered_json leftOut = nlohmann::ordered_json::object();
      for (const auto& u : summary.leftOut) leftOut[u.first] = u.second;
      jsonPrint(out, {{"logs", logs},
                      {"unmapped", unmapped},
                      {"leftOut", leftOut},
                      {"manifest", summary.manifest},
                      {"complete", summary.readerStopped.empty()}});
    } else {
      for (const ztimport::CpuSummary& c : summary.cpus) {
        out.write(fmt::format("{}: {} records, {} contexts, {} events ignored{}", c.log, c.records,
                              c.contexts, c.ignored, c.cutOff ? ", cut off" : ""));
        out.lineEnd();
      }
      // An empty list prints nothing, not even its title. Counts are right-aligned to nine columns
      // after two spaces, so 42 is preceded by nine spaces in all.
      auto counts = [&out](const char* title, const ztimport::Counts& list) {
        if (list.empty()) return;
        out.write(title);
        out.lineEnd();
        for (const auto& u : list) {
          out.write(fmt::format("  {:>9} {}", u.second, u.first));
          out.lineEnd();
        }
      };
      counts("events with no mapping:", summary.unmapped);
      counts("records left out:", summary.leftOut);
    }
  }
  // Cut off: the logs are kept, and the status says the trace was not read whole.
  if (!summary.readerStopped.empty()) throw Failure{options.trace, summary.readerStopped};
}

}  // namespace

// The callback holds a copy of the shared pointer, which keeps the options alive after this
// function returns; CLI11 writes through references into them when it parses later.
void addImportCommand(CLI::App& app) {
  auto options = std::make_shared<Options>();
  CLI::App* command = app.add_subcommand(
      "import", "an LTTng kernel trace (CTF) as one reference-kernel log per CPU, OUT_DIR/cpuN.log");
  command
      ->add_option("TRACE_DIR", options->trace, "the trace's directory (with metadata and the stream files)")
      ->required();
  command
      ->add_option("-o,--output", options->out, "the directory for the logs: new, empty or an earlier import")
      ->required();
  command->add_flag("--json", options->json, "the summary as one JSON document");
  command->add_flag("--strict", options->strict,
                    "a trace that cannot be read to its end gives no logs (else they are kept, cut off)");
  command
      ->add_option("--timeout", options->timeout,
                   "seconds the trace reader may go without progress before it counts as hung (default 10)")
      ->check(CLI::Range(0.1, 86400.0));
  command->callback([options] { run(*options); });
}

}  // namespace zt
