// libFuzzer target: the Tcl package as a hostile script would drive it.
// Every run makes a child interpreter with the package, then turns the
// input into commands: every top-level command, the object commands
// (event bases, contexts, cursors, timelines, packs) with every subcommand
// word, and words drawn from the input (numbers, times, names, handles,
// strings, the two simulator logs). Some commands install host callbacks
// whose bodies are commands drawn the same way: searchListUpdate,
// ztExportExcel, delete traces on commands and read traces on the
// dictionary array; "killme" deletes the child interpreter from anywhere,
// also from inside a callback. A script error is an answer; a crash, an
// overrun or a leak is a finding.
#include <tcl.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "dazazi/tcl_package.h"
#include "fuzz_util.h"

namespace {

const char* const kCommands[] = {"ztEventBaseLoad", "ztCoordsCreate", "ztEventBaseOpen", "ztEventBaseCreate",
                                 "ztEventBaseSave", "ztCollection",   "ztTimeline",      "ztAnalysisPack"};
const char* const kNames[] = {"eb", "eb2", "c1", "c2", "tl", "pk"};
const char* const kSubcommands[] = {
    "names",         "handle",    "interval", "destroy",   "report",  "taskId",  "priority",    "index",
    "events",        "time",      "++",       "--",        "*",       "timeSet", "contextName", "contextLock",
    "eventTypeLock", "next",      "prev",     "info",      "perform", "values",  "table",       "clear",
    "export",        "update",    "contexts", "stretches", "row",     "event",   "nearest",     "state",
    "running",       "begin",     "read",     "end",       "-v",      "-vv",     "-dump",       "-format",
    "-progress",     "-timeline", "0",        "1",         "-1"};
const char* const kFormats[] = {"%n %t %s", "%T", "%p0 %p1 %p2", "%x", "%%", "%99999999d", "%s%s%s%s"};

struct Input {
  const uint8_t* data;
  size_t size;
  size_t pos = 0;
  bool more() const { return pos < size; }
  unsigned byte() { return pos < size ? data[pos++] : 0; }
  std::string text() {
    const size_t n = std::min<size_t>(byte() % 24, size - std::min(pos, size));
    std::string s(reinterpret_cast<const char*>(data + pos), n);
    pos += n;
    return s;
  }
};

struct Run {
  Tcl_Interp* child;
  std::string logs[2];
  std::string pack;
  std::string scratch;
};

template <size_t N>
const char* pick(const char* const (&table)[N], unsigned b) {
  return table[b % N];
}

std::string contextCommand(Run& run, unsigned b) {
  if (Tcl_Eval(run.child, "info commands *.*") != TCL_OK) return "eb.idle";
  int n = 0;
  const char** words = nullptr;
  std::string name = "eb.idle";
  if (Tcl_SplitList(nullptr, Tcl_GetStringResult(run.child), &n, &words) == TCL_OK && n > 0)
    name = words[b % n];
  if (words) Tcl_Free(reinterpret_cast<char*>(words));
  return name;
}

std::string word(Run& run, Input& in) {
  const unsigned kind = in.byte();
  const unsigned b = in.byte();
  switch (kind % 12) {
    case 0:
      return std::to_string(static_cast<int>(b) - 16);
    case 1:
      return std::to_string(b / 7.0);
    case 2:
      return run.logs[b & 1];
    case 3:
      return pick(kNames, b);
    case 4:
      return "zteb" + std::to_string(b % 8);
    case 5:
      return pick(kSubcommands, b);
    case 6:
      return in.text();
    case 7:
      return pick(kFormats, b);
    case 8:
      return run.pack;
    case 9:
      return run.scratch;
    case 10:
      return contextCommand(run, b);
    default:
      return std::to_string(b * 1000003u);
  }
}

std::string merge(const std::vector<std::string>& words) {
  std::vector<const char*> argv;
  for (const std::string& w : words) argv.push_back(w.c_str());
  char* merged = Tcl_Merge(static_cast<int>(argv.size()), argv.data());
  std::string script = merged;
  Tcl_Free(merged);
  return script;
}

// One command: a top-level command, an object command or a callback.
std::string command(Run& run, Input& in, int depth) {
  std::vector<std::string> words;
  unsigned kind = in.byte() % 10;
  const unsigned b = in.byte();
  // A callback that installs callbacks grows without bound (each read of
  // the dictionary would add another trace): the script's doing, not the
  // package's. Callbacks are installed from the top level only.
  if (kind == 7 && depth > 0) kind = 3;
  switch (kind) {
    case 0:
    case 1:
    case 2:
      words.push_back(pick(kCommands, b));
      break;
    case 3:
    case 4:
    case 5:
      words.push_back(pick(kNames, b));
      words.push_back(pick(kSubcommands, in.byte()));
      break;
    case 6:
      words.push_back(contextCommand(run, b));
      words.push_back(pick(kSubcommands, in.byte()));
      break;
    case 7: {  // a host callback whose body is another command
      const std::string body = command(run, in, depth + 1);
      switch (b % 4) {
        case 0:
          return merge({"proc", "searchListUpdate", "args", body});
        case 1:
          return merge({"proc", "ztExportExcel", "args", body});
        case 2:
          return merge({"trace", "add", "command", word(run, in), "delete",
                        "apply {{body args} {catch $body}} " + merge({body})});
        default:
          return merge({"trace", "add", "variable", "ztEventInfo", "read",
                        "apply {{body args} {catch $body}} " + merge({body})});
      }
    }
    case 8:
      return b % 8 == 0 ? "killme" : merge({"rename", word(run, in), b % 2 ? "" : pick(kNames, in.byte())});
    default:
      words.push_back(pick(kNames, b));
      break;
  }
  const unsigned extra = in.byte() % 6;
  for (unsigned i = 0; i < extra && in.more(); ++i) words.push_back(word(run, in));
  return merge(words);
}

Tcl_Interp* master() {
  static Tcl_Interp* m = [] {
    Tcl_Interp* interp = fuzz::sharedInterp();
    return interp;
  }();
  return m;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Run run = [] {
    Run r{};
    r.logs[0] = fuzz::simulatorLog("tcl-le.log", "--seed 3 --events 400");
    r.logs[1] = fuzz::simulatorLog("tcl-be.log", "--seed 4 --events 400 --big-endian --tasks 3");
    const char* base = std::getenv("ORRIN_BASE");
    r.pack = std::string(base ? base : ".") + "/lib/dazazi/packs/cpuload.so";
    r.scratch = fuzz::scratch("tcl-scratch.log");
    return r;
  }();
  Tcl_Interp* m = master();
  if (Tcl_Eval(m, "interp create child") != TCL_OK) std::abort();
  Tcl_Interp* child = Tcl_GetSlave(m, "child");
  Tcl_Preserve(child);
  Tcl_Eval(m, "interp alias child killme {} interp delete child");
  run.child = child;
  if (Dazazi_Init(child) != TCL_OK) std::abort();
  // DAZAZI_FUZZ_TRACE=1 prints each script and its result (to read a finding).
  static const bool trace = std::getenv("DAZAZI_FUZZ_TRACE") != nullptr;
  Input in{data, size};
  for (int commands = 0; commands < 64 && in.more() && !Tcl_InterpDeleted(child); ++commands) {
    const std::string script = command(run, in, 0);
    if (Tcl_InterpDeleted(child)) break;
    const int code = Tcl_EvalEx(child, script.c_str(), -1, TCL_EVAL_GLOBAL);
    if (trace) std::fprintf(stderr, "%s\n  -> %d %s\n", script.c_str(), code, Tcl_GetStringResult(child));
  }
  if (!Tcl_InterpDeleted(child)) Tcl_Eval(m, "interp delete child");
  Tcl_Release(child);
  return 0;
}
