// import.json, the manifest that zt import writes beside the logs: where
// they come from (the trace, the reader), how their ticks map to the wall
// clock, each CPU's log and summary, and the names of interrupt levels.
// Anything that shows an imported log reads it through readManifestBeside.
#ifndef ZT_IMPORT_IMPORT_MANIFEST_H
#define ZT_IMPORT_IMPORT_MANIFEST_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace ztimport {

constexpr const char* kManifestName = "import.json";

struct ManifestCpu {
  uint32_t cpu = 0;
  std::string log;  // the log's file name, in the manifest's directory
  uint64_t events = 0;
  uint64_t records = 0;
  uint64_t contexts = 0;
  uint64_t ignored = 0;
  bool cutOff = false;
};

struct Manifest {
  std::string trace;   // the trace's directory, absolute
  std::string reader;  // "babeltrace2 2.0.4"
  // Epoch nanoseconds of tick 0 (the trace's first event): a record at
  // t seconds happened at clockOffsetNs + t * 1e9.
  int64_t clockOffsetNs = 0;
  bool complete = true;
  std::string readerStopped;  // why the trace was cut off
  std::vector<ManifestCpu> cpus;
  std::map<uint32_t, std::string> levelNames;  // interrupt level -> name
};

// Writes the manifest as path (a new file); false with the reason in *error.
bool writeManifest(const std::string& path, const Manifest& manifest, std::string* error);

// The manifest of the directory holding logPath, when it has one that reads
// and names that log. False when there is none or it does not read.
bool readManifestBeside(const std::string& logPath, Manifest* manifest);
// The same, of a manifest file.
bool readManifest(const std::string& path, Manifest* manifest, std::string* error);

}  // namespace ztimport

#endif
