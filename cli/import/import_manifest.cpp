/*
 * Turns the record of an import into a JSON file and back. Writing refuses to replace a file and
 * reports failures as text; reading accepts a document by its "format" string, fills absent
 * members with defaults and turns malformed ones into an error. The lookup by log path builds on
 * the reader and also requires the manifest to list that log.
 */
#include "import_manifest.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

namespace ztimport {

namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

constexpr int kVersion = 2;

}  // namespace

bool writeManifest(const std::string& path, const Manifest& m, std::string* error) {
  ordered_json cpus = ordered_json::array();
  for (const ManifestCpu& c : m.cpus)
    cpus.push_back({{"cpu", c.cpu},
                    {"log", c.log},
                    {"events", c.events},
                    {"records", c.records},
                    {"contexts", c.contexts},
                    {"ignored", c.ignored},
                    {"cutOff", c.cutOff}});
  // JSON keys are strings, so level 5 is stored under "5"; readManifest turns the key back into a
  // number.
  ordered_json levels = ordered_json::object();
  for (const auto& l : m.levelNames) levels[std::to_string(l.first)] = l.second;
  ordered_json doc = {
      {"format", "dazazi import"},        {"version", kVersion},   {"trace", m.trace}, {"reader", m.reader},
      {"clockOffsetNs", m.clockOffsetNs}, {"complete", m.complete}};
  if (!m.complete) doc["readerStopped"] = m.readerStopped;
  doc["cpus"] = cpus;
  doc["interruptLevels"] = levels;
  // Names from the trace may hold any bytes: replaced where not UTF-8.
  std::string text = doc.dump(2, ' ', false, ordered_json::error_handler_t::replace) + "\n";
  // The x makes the open fail when the file already exists, so an earlier manifest is never
  // overwritten.
  std::FILE* f = std::fopen(path.c_str(), "wbx");
  if (!f) {
    *error = std::strerror(errno);
    return false;
  }
  bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  if (!ok) *error = std::strerror(errno);
  // Buffered bytes may reach the disk only at the close, so a full disk can show up first here.
  // The test of ok keeps the reason of an earlier failed write.
  if (std::fclose(f) != 0 && ok) {
    ok = false;
    *error = std::strerror(errno);
  }
  return ok;
}

bool readManifest(const std::string& path, Manifest* m, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = "cannot be read";
    return false;
  }
  std::stringstream text;
  text << in.rdbuf();
  ordered_json doc = ordered_json::parse(text.str(), nullptr, false);
  if (doc.is_discarded() || !doc.is_object() || doc.value("format", "") != "dazazi import") {
    *error = "not a manifest of zt import";
    return false;
  }
  // value() throws when a member has the wrong type and stoul when a key is no number; both end as
  // a false return. *m may then be partly filled, so use it only after true.
  try {
    *m = Manifest();
    m->trace = doc.value("trace", "");
    m->reader = doc.value("reader", "");
    m->clockOffsetNs = doc.value("clockOffsetNs", int64_t(0));
    m->complete = doc.value("complete", true);
    m->readerStopped = doc.value("readerStopped", "");
    // On a non-const document a missing key is added as null, which is no array, so the loop is
    // skipped.
    const ordered_json& cpus = doc["cpus"];
    for (size_t i = 0; cpus.is_array() && i < cpus.size(); ++i) {
      const ordered_json& c = cpus[i];
      ManifestCpu cpu;
      cpu.cpu = c.value("cpu", 0u);
      cpu.log = c.value("log", "");
      cpu.events = c.value("events", uint64_t(0));
      cpu.records = c.value("records", uint64_t(0));
      cpu.contexts = c.value("contexts", uint64_t(0));
      cpu.ignored = c.value("ignored", uint64_t(0));
      cpu.cutOff = c.value("cutOff", false);
      m->cpus.push_back(cpu);
    }
    const ordered_json& levels = doc["interruptLevels"];
    if (levels.is_object())
      for (const auto& l : levels.items()) {
        // A level above UINT32_MAX is skipped and not narrowed: 4294967296 would otherwise become
        // level 0.
        unsigned long level = std::stoul(l.key());
        if (l.value().is_string() && level <= UINT32_MAX)
          m->levelNames[static_cast<uint32_t>(level)] = l.value().get<std::string>();
      }
  } catch (const std::exception& e) {
    *error = std::string("not a manifest of zt import: ") + e.what();
    return false;
  }
  return true;
}

// A bare "cpu0.log" has an empty parent path, so the manifest is then looked for in the current
// directory.
bool readManifestBeside(const std::string& logPath, Manifest* m) {
  fs::path log(logPath);
  std::string error;
  if (!readManifest((log.parent_path() / kManifestName).string(), m, &error)) return false;
  const std::string name = log.filename().string();
  for (const ManifestCpu& c : m->cpus)
    if (c.log == name) return true;
  return false;
}

}  // namespace ztimport
