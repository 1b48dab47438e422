// libFuzzer target: the Tcl package as a hostile script would drive it.
// The input becomes commands: every top-level command, the object commands
// (event bases, contexts, cursors, timelines, packs) with every subcommand
// word, and words drawn from the input (numbers, edge numbers such as
// huge pixel counts, infinities and NaN, times, names, handles, strings,
// the two simulator logs, a loopback TCP channel with log bytes queued on
// it). Some commands install host callbacks whose bodies are commands
// drawn the same way: searchListUpdate, ztExportExcel, delete traces on
// commands and read traces on the dictionary array; "killme" deletes the
// interpreter from anywhere, also from inside a callback. A script error is
// an answer; a crash, an overrun or a leak is a finding.
//
// Speed: making an interpreter, and every new event base with events
// (which sources the dictionary and sets up its tables), cost milliseconds
// under the sanitizers; most commands cost microseconds. So one
// interpreter serves many runs, and every run starts from the same state:
// the package, the dictionary, two event bases loaded from the simulator
// logs ("eb" little-endian, "eb2" big-endian), a socket channel with the
// start of a log queued on it, and nothing else. After each run the
// interpreter is brought back to that state: the run's callbacks are
// disarmed and removed, the event bases it made are destroyed, the
// commands and global variables it made are deleted; a loaded event base
// whose commands it renamed or replaced gets them made again, one it
// destroyed or changed (a pack export, a collection) is loaded again, and
// anything else it changed (a Tcl command renamed or replaced, the
// dictionary written, the interpreter deleted) makes a new interpreter, as
// every 4096 runs do. While the dictionary array is untouched, the
// dictionary script is known to give it again and is not read; Tcl's
// auto-loading "unknown" is replaced by a plain error. Per-run work is
// bounded: 64 commands, 16 callback bodies; loads are one top-level
// command in eight that could load, at most one written a run, and
// libFuzzer is told to pick slow inputs less often (LLVMFuzzerInitialize).
//
// A finding reproduces from its input alone (tcl_fuzz crash-file): what a
// run sees does not depend on earlier runs, except for the handle and
// cursor numbers the library hands out and the caches inside the loaded
// event bases. Should one not, the runs before it are replayed with
// "tcl_fuzz -runs=N corpus-dir", or with DAZAZI_FUZZ_TRACE=1 to see them.
#include <arpa/inet.h>
#include <dirent.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <tcl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "dazazi/tcl_package.h"
#include "dazazi/zt_coords.h"
#include "dazazi/zt_event_base.h"
#include "dazazi/zt_handles.h"
#include "fuzz_util.h"

namespace {

const char* const kCommands[] = {"ztEventBaseLoad", "ztCoordsCreate", "ztEventBaseOpen", "ztEventBaseCreate",
                                 "ztEventBaseSave", "ztCollection",   "ztTimeline",      "ztAnalysisPack"};
const char* const kNames[] = {"eb", "eb2", "c1", "c2", "tl", "pk"};
const char* const kSubcommands[] = {
    "names",   "handle",        "interval",  "destroy",   "report",  "taskId",  "priority",    "index",
    "events",  "time",          "++",        "--",        "*",       "timeSet", "contextName", "contextLock",
    "next",    "eventTypeLock", "prev",      "info",      "perform", "values",  "table",       "clear",
    "export",  "update",        "contexts",  "stretches", "row",     "event",   "nearest",     "state",
    "running", "draw",          "begin",     "read",      "end",     "-v",      "-vv",         "-dump",
    "-format", "-progress",     "-timeline", "-ids",      "0",       "1",       "-1",          "activity",
    "find",    "type",          "object",    "text"};
// Numbers at and past the edges: huge pixel counts and indexes, the ends of
// 32- and 64-bit integers, infinities, NaN, denormals, and forms Tcl reads
// as numbers (hexadecimal, a sign, exponents); reversed ranges come from
// two of them in a row.
const char* const kNumbers[] = {"1e308",
                                "-1e308",
                                "Inf",
                                "-Inf",
                                "NaN",
                                "2147483647",
                                "2147483648",
                                "-2147483649",
                                "4294967296",
                                "9223372036854775807",
                                "18446744073709551616",
                                "1e-320",
                                "0x7fffffff",
                                "-0",
                                "1000000000",
                                "99999999999",
                                "-1e9",
                                "0.5e-9",
                                "1e+400"};
const char* const kFormats[] = {"%n %t %s", "%T", "%p0 %p1 %p2", "%x", "%%", "%99999999d", "%s%s%s%s"};
// Commands no script of a run may reach: they would end the process, wait,
// or reach outside the scratch directory; and Tcl's commands that are
// also subcommand words, which the run would otherwise replace by objects
// of that name (which needs a new interpreter).
const char* const kHidden[] = {"exit", "exec", "after", "vwait", "gets", "read",   "socket",
                               "open", "cd",   "load",  "info",  "time", "update", "next"};

constexpr int kCommandsPerRun = 64;
constexpr int kCallbacksPerRun = 16;
constexpr int kLoadsPerRun = 1;            // commands written to load (a callback's may run more than once)
constexpr unsigned kRunsPerInterp = 4096;  // then a new one, so that nothing piles up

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

// A file the words name that runs need as it was made: a script may write
// over any file it can name (-dump, ztEventBaseSave), so one that changed
// is made again after the run, under a new inode (a mapped pack stays
// whole).
struct Fixture {
  std::string path;
  std::string bytes;
  struct stat made {};
};

// An event base loaded when the interpreter is made, and what it looked
// like then.
struct Loaded {
  const char* name;
  int log;
  ZTEventBase* base = nullptr;
  std::string handle;
  unsigned contexts = 0;
  int events = 0;
  int collections = 0;
  std::set<std::string> commands;  // its commands (its name's, its contexts', automatic ones)
  std::vector<std::string> names;  // of its own commands, in the order the load made them
};

struct Harness {
  Tcl_Interp* master = nullptr;
  Tcl_Interp* child = nullptr;  // preserved while it is ours
  Fixture fixtures[3];          // the two simulator logs and a copy of the pack
  std::string logs[2];
  std::string pack;
  std::string scratch;
  // The working directory: files a run makes there go after it.
  std::set<std::string> cwdFiles;
  struct timespec cwdTime {};
  Loaded loaded[2] = {{"eb", 0, nullptr, {}, 0, 0, 0, {}, {}}, {"eb2", 1, nullptr, {}, 0, 0, 0, {}, {}}};
  // The state every run starts from: the global commands with what they
  // run, and the global variables.
  std::vector<std::pair<std::string, Tcl_CmdInfo>> commands;
  Tcl_HashTable known;  // their names
  std::set<std::string> globals;
  Tcl_CmdInfo source{};                // Tcl's own source command
  Tcl_CmdProc* bindingProc = nullptr;  // what runs an event base's commands
  std::string dictionary;              // the dictionary script's path
  bool dictionaryKnown = false;        // ztEventInfo is what the script makes
  int channelPeer = -1;                // the other end of the channel
  std::string channel;
  bool channelUsed = true;  // by the run: its bytes are queued again
  // The run under way.
  unsigned generation = 0;
  std::vector<std::string> bodies;  // of its callbacks
  int callbacks = 0;
  int loads = 0;                  // load commands written
  std::vector<std::string> made;  // handles its top-level commands returned
  std::set<std::string> traced;   // command names it put traces on
  unsigned runs = 0;              // since the interpreter was made
};

Harness& harness();

template <size_t N>
const char* pick(const char* const (&table)[N], unsigned b) {
  return table[b % N];
}

std::string merge(const std::vector<std::string>& words) {
  std::vector<const char*> argv;
  for (const std::string& w : words) argv.push_back(w.c_str());
  char* merged = Tcl_Merge(static_cast<int>(argv.size()), argv.data());
  std::string script = merged;
  Tcl_Free(merged);
  return script;
}

// The same procedures and data (a string command made again, as every new
// event base makes the top-level commands again, is the same command).
bool sameCommand(const Tcl_CmdInfo& a, const Tcl_CmdInfo& b) {
  if (a.isNativeObjectProc != b.isNativeObjectProc || a.namespacePtr != b.namespacePtr ||
      a.deleteProc != b.deleteProc || a.deleteData != b.deleteData)
    return false;
  if (a.isNativeObjectProc) return a.objProc == b.objProc && a.objClientData == b.objClientData;
  return a.proc == b.proc && a.clientData == b.clientData;
}

// What a command of the run's interpreter gives (its hidden commands too),
// held by the caller.
Tcl_Obj* listObjOf(Tcl_Interp* master, std::initializer_list<const char*> words) {
  std::vector<Tcl_Obj*> objv;
  for (const char* w : {"interp", "invokehidden", "child", "-global"})
    objv.push_back(Tcl_NewStringObj(w, -1));
  for (const char* w : words) objv.push_back(Tcl_NewStringObj(w, -1));
  for (Tcl_Obj* o : objv) Tcl_IncrRefCount(o);
  const bool ok = Tcl_EvalObjv(master, static_cast<int>(objv.size()), objv.data(), TCL_EVAL_GLOBAL) == TCL_OK;
  Tcl_Obj* result = ok ? Tcl_GetObjResult(master) : Tcl_NewObj();
  Tcl_IncrRefCount(result);
  for (Tcl_Obj* o : objv) Tcl_DecrRefCount(o);
  Tcl_ResetResult(master);
  return result;
}

// The same as strings.
std::vector<std::string> listOf(Tcl_Interp* master, std::initializer_list<const char*> words) {
  Tcl_Obj* list = listObjOf(master, words);
  std::vector<std::string> out;
  int n = 0;
  Tcl_Obj** items = nullptr;
  if (Tcl_ListObjGetElements(nullptr, list, &n, &items) == TCL_OK)
    for (int i = 0; i < n; ++i) out.emplace_back(Tcl_GetString(items[i]));
  Tcl_DecrRefCount(list);
  return out;
}

// ::fuzz::callback generation index ?catch?: runs a body of the current
// run (the result is the body's, or caught), and nothing for a stale one
// or once the run's callbacks are used up.
int callbackProc(void*, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  Harness& h = harness();
  int generation = 0, index = 0;
  if (objc < 3 || Tcl_GetIntFromObj(nullptr, objv[1], &generation) != TCL_OK ||
      Tcl_GetIntFromObj(nullptr, objv[2], &index) != TCL_OK)
    return TCL_OK;
  if (static_cast<unsigned>(generation) != h.generation || index < 0 ||
      static_cast<size_t>(index) >= h.bodies.size() || h.callbacks >= kCallbacksPerRun)
    return TCL_OK;
  ++h.callbacks;
  const std::string body = h.bodies[index];  // the body may end the run's table
  const int code = Tcl_EvalEx(interp, body.c_str(), -1, TCL_EVAL_GLOBAL);
  if (objc > 3 && std::strcmp(Tcl_GetString(objv[3]), "catch") == 0) {
    Tcl_ResetResult(interp);
    return TCL_OK;
  }
  return code;
}

// unknown: Tcl's own looks for the command on the auto_path and in
// packages, which takes milliseconds; here a command that does not exist
// is an error at once.
int unknownProc(void*, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  Tcl_SetObjResult(interp,
                   Tcl_ObjPrintf("invalid command name \"%s\"", objc > 1 ? Tcl_GetString(objv[1]) : ""));
  return TCL_ERROR;
}

// source: the dictionary script, while ztEventInfo is known to be what it
// made when the interpreter was new, would set the same elements to the
// same values again: it is not read. Everything else goes to Tcl's own
// source.
int sourceProc(void*, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  Harness& h = harness();
  if (objc == 2 && h.dictionaryKnown && h.dictionary == Tcl_GetString(objv[1])) return TCL_OK;
  return h.source.objProc(h.source.objClientData, interp, objc, objv);
}

// Any write or unset of ztEventInfo makes its content unknown: from then
// on the dictionary script is sourced for real, and the run ends with a
// new interpreter.
char* dictionaryWritten(void*, Tcl_Interp*, const char*, const char*, int) {
  harness().dictionaryKnown = false;
  return nullptr;
}

void commandsRecord(Harness& h) {
  h.commands.clear();
  Tcl_DeleteHashTable(&h.known);
  Tcl_InitHashTable(&h.known, TCL_STRING_KEYS);
  for (const std::string& name : listOf(h.master, {"info", "commands"})) {
    Tcl_CmdInfo info;
    if (!Tcl_GetCommandInfo(h.child, name.c_str(), &info)) continue;
    h.commands.emplace_back(name, info);
    int isNew = 0;
    Tcl_CreateHashEntry(&h.known, name.c_str(), &isNew);
  }
  h.globals.clear();
  for (const std::string& name : listOf(h.master, {"info", "globals"})) h.globals.insert(name);
  Tcl_ResetResult(h.child);
}

bool fileRead(const std::string& path, std::string* bytes) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  char buf[65536];
  size_t n;
  bytes->clear();
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes->append(buf, n);
  std::fclose(f);
  return true;
}

void fixtureMake(Fixture& f) {
  const std::string temp = f.path + ".new";
  if (!fuzz::writeFile(temp, reinterpret_cast<const uint8_t*>(f.bytes.data()), f.bytes.size()) ||
      std::rename(temp.c_str(), f.path.c_str()) != 0 || stat(f.path.c_str(), &f.made) != 0)
    std::abort();
}

void fixturesRestore(Harness& h) {
  for (Fixture& f : h.fixtures) {
    struct stat now;
    if (stat(f.path.c_str(), &now) != 0 || now.st_ino != f.made.st_ino || now.st_size != f.made.st_size ||
        now.st_mtim.tv_sec != f.made.st_mtim.tv_sec || now.st_mtim.tv_nsec != f.made.st_mtim.tv_nsec)
      fixtureMake(f);
  }
}

// Files libFuzzer itself writes in the working directory.
bool libFuzzerFile(const std::string& name) {
  for (const char* prefix : {"crash-", "leak-", "timeout-", "oom-", "slow-unit-", "fuzz-"})
    if (name.compare(0, std::strlen(prefix), prefix) == 0) return true;
  return false;
}

// The regular files of the working directory, and whether they changed
// since last time (the directory's time).
bool cwdChanged(Harness& h) {
  struct stat now;
  if (stat(".", &now) != 0) return false;
  const bool changed = now.st_mtim.tv_sec != h.cwdTime.tv_sec || now.st_mtim.tv_nsec != h.cwdTime.tv_nsec;
  h.cwdTime = now.st_mtim;
  return changed;
}

std::vector<std::string> cwdList() {
  std::vector<std::string> names;
  if (DIR* dir = opendir(".")) {
    while (const dirent* entry = readdir(dir)) {
      struct stat st;
      if (stat(entry->d_name, &st) == 0 && S_ISREG(st.st_mode)) names.emplace_back(entry->d_name);
    }
    closedir(dir);
  }
  return names;
}

// The files a run made in the working directory go (a later run must not
// read them), libFuzzer's own apart.
void cwdRestore(Harness& h) {
  if (!cwdChanged(h)) return;
  for (const std::string& name : cwdList())
    if (!h.cwdFiles.count(name) && !libFuzzerFile(name)) unlink(name.c_str());
  cwdChanged(h);
}

bool loadedReload(Harness& h, Loaded& l) {
  const std::vector<std::string> before = listOf(h.master, {"info", "commands"});
  const std::string script = "ztEventBaseLoad " + h.logs[l.log] + " " + l.name;
  if (Tcl_EvalEx(h.child, script.c_str(), -1, TCL_EVAL_GLOBAL) != TCL_OK) return false;
  const std::string handle = Tcl_GetStringResult(h.child);
  l.commands.clear();
  for (const std::string& name : listOf(h.master, {"info", "commands"})) l.commands.insert(name);
  for (const std::string& name : before) l.commands.erase(name);
  l.names.clear();
  for (const std::string& name : l.commands)
    if (name.find('.') == std::string::npos && name != l.name) l.names.push_back(name);
  l.names.push_back(l.name);
  l.handle = handle;
  l.base = ZTEventBase::ptrFromHandle(l.handle);
  if (!l.base) return false;
  l.contexts = l.base->size();
  l.events = l.base->numEvents();
  l.collections = l.base->collectionCount();
  return true;
}

void interpDrop(Harness& h) {
  if (!h.child) return;
  if (!Tcl_InterpDeleted(h.child)) Tcl_Eval(h.master, "interp delete child");
  Tcl_Release(h.child);
  h.child = nullptr;
  h.channel.clear();
  if (h.channelPeer >= 0) close(h.channelPeer);
  h.channelPeer = -1;
}

// A new interpreter in the state every run starts from.

// A connected TCP pair on 127.0.0.1 (pair[0] the harness's channel, pair[1]
// the peer that queues the log bytes). On failure, `failed` names the call
// that failed; errno says why.
bool loopbackPairOnce(int pair[2], const char*& failed) {
  pair[0] = pair[1] = -1;
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener < 0) {
    failed = "socket";
    return false;
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  failed = nullptr;
  if (bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
    failed = "bind";
  else if (listen(listener, 1) != 0)
    failed = "listen";
  else if (getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    failed = "getsockname";
  else if ((pair[0] = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) < 0)
    failed = "socket";
  else if (connect(pair[0], reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
    failed = "connect";
  else if ((pair[1] = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC)) < 0)
    failed = "accept";
  const int saved = errno;
  close(listener);
  if (!failed) return true;
  if (pair[0] >= 0) close(pair[0]);
  errno = saved;
  return false;
}

// The pair, tried again for a while when the machine is short of sockets
// or ports (many fuzzing processes at once); the harness cannot go on
// without it, so it says why before it stops.
void loopbackPair(int pair[2]) {
  const char* failed = nullptr;
  useconds_t wait = 1000;
  for (int attempt = 1; attempt <= 20; ++attempt) {
    if (loopbackPairOnce(pair, failed)) return;
    const int saved = errno;
    std::fprintf(stderr, "tcl_fuzz: no loopback TCP pair (attempt %d of 20): %s: %s\n", attempt, failed,
                 std::strerror(saved));
    usleep(wait);
    wait = std::min<useconds_t>(wait * 2, 500000);
  }
  std::abort();
}

void interpMake(Harness& h) {
  interpDrop(h);
  if (Tcl_Eval(h.master, "interp create child") != TCL_OK) std::abort();
  h.child = Tcl_GetSlave(h.master, "child");
  Tcl_Preserve(h.child);
  Tcl_Eval(h.master, "interp alias child killme {} interp delete child");
  for (const char* name : kHidden) Tcl_HideCommand(h.child, name, name);
  if (!Tcl_GetCommandInfo(h.child, "source", &h.source) || !h.source.isNativeObjectProc) std::abort();
  Tcl_CreateObjCommand(h.child, "source", sourceProc, nullptr, nullptr);
  Tcl_CreateObjCommand(h.child, "unknown", unknownProc, nullptr, nullptr);
  Tcl_Eval(h.child, "namespace eval ::fuzz {}");
  Tcl_CreateObjCommand(h.child, "::fuzz::callback", callbackProc, nullptr, nullptr);
  const char* base = std::getenv("ORRIN_BASE");
  h.dictionary = std::string(base ? base : ".") + "/host/resource/tcl/app-config/Zentrace/database.tcl";
  h.dictionaryKnown = false;
  if (Dazazi_Init(h.child) != TCL_OK) std::abort();
  // A socket channel for live collections, with the start of a log queued:
  // a TCP connection on 127.0.0.1, as a target's is.
  int pair[2];
  loopbackPair(pair);
  Tcl_Channel channel = Tcl_MakeTcpClientChannel(reinterpret_cast<void*>(static_cast<intptr_t>(pair[0])));
  Tcl_RegisterChannel(h.child, channel);
  h.channel = Tcl_GetChannelName(channel);
  h.channelPeer = pair[1];
  h.channelUsed = true;
  for (Loaded& l : h.loaded)
    if (!loadedReload(h, l)) std::abort();
  h.dictionaryKnown = true;
  Tcl_TraceVar2(h.child, "ztEventInfo", nullptr, TCL_GLOBAL_ONLY | TCL_TRACE_WRITES | TCL_TRACE_UNSETS,
                dictionaryWritten, nullptr);
  Tcl_CmdInfo info;
  if (!Tcl_GetCommandInfo(h.child, "eb", &info)) std::abort();
  h.bindingProc = info.proc;
  commandsRecord(h);
  h.runs = 0;
}

// Log bytes queued on the channel for a collection to read; what a run
// left there is read away first.
void channelFill(Harness& h) {
  if (!h.channelUsed) return;
  h.channelUsed = false;
  char sink[4096];
  while (recv(h.channelPeer, sink, sizeof sink, MSG_DONTWAIT) > 0) {
  }
  int fd = -1;
  ClientData handle = nullptr;
  Tcl_Channel channel = Tcl_GetChannel(h.child, h.channel.c_str(), nullptr);
  if (channel && Tcl_GetChannelHandle(channel, TCL_READABLE, &handle) == TCL_OK)
    fd = static_cast<int>(reinterpret_cast<intptr_t>(handle));
  if (fd >= 0)
    while (recv(fd, sink, sizeof sink, MSG_DONTWAIT) > 0) {
    }
  static std::vector<char> start = [&] {
    std::vector<char> bytes(8192);
    FILE* f = std::fopen(h.logs[0].c_str(), "rb");
    if (!f) std::abort();
    bytes.resize(std::fread(bytes.data(), 1, bytes.size(), f));
    std::fclose(f);
    return bytes;
  }();
  if (send(h.channelPeer, start.data(), start.size(), MSG_DONTWAIT) < 0) {
  }
}

void baseDestroy(ZTEventBase* base) {
  if (base && !base->inUse()) delete base;
}

// Back to the state every run starts from (see the top of the file).
void reset(Harness& h) {
  fixturesRestore(h);
  cwdRestore(h);
  ++h.generation;  // the run's callbacks do nothing from now on
  h.bodies.clear();
  h.callbacks = 0;
  h.loads = 0;
  std::vector<std::string> made;
  made.swap(h.made);
  std::set<std::string> traced;
  traced.swap(h.traced);
  if (!h.child || Tcl_InterpDeleted(h.child) || !h.dictionaryKnown || ++h.runs >= kRunsPerInterp ||
      !Tcl_GetChannel(h.child, h.channel.c_str(), nullptr))
    return interpMake(h);
  Tcl_Interp* interp = h.child;
  // The commands every run starts with must still run what they ran.
  bool disturbed[2] = {false, false};
  bool repair = false;  // a top-level command of the package is missing
  for (const auto& [name, info] : h.commands) {
    Tcl_CmdInfo now;
    if (Tcl_GetCommandInfo(interp, name.c_str(), &now) && sameCommand(now, info)) continue;
    bool ours = false;
    for (int i = 0; i < 2; ++i)
      if (h.loaded[i].commands.count(name)) disturbed[i] = ours = true;
    for (const char* top : kCommands)
      if (name == top) repair = ours = true;
    if (!ours) return interpMake(h);
  }
  // The run's callbacks go (they do nothing already).
  std::string script =
      "foreach t [trace info variable ztEventInfo] {trace remove variable ztEventInfo {*}$t}\n";
  for (const std::string& name : traced)
    if (Tcl_FindHashEntry(&h.known, name.c_str()))
      script +=
          merge({"apply", "n {foreach t [trace info command $n] {trace remove command $n {*}$t}}", name}) +
          "\n";
  Tcl_EvalEx(interp, script.c_str(), -1, TCL_EVAL_GLOBAL);
  // The event bases the run made, found by their handles and commands.
  std::set<ZTEventBase*> doomed;
  for (const std::string& handle : made)
    if (ZTEventBase* base = ZTEventBase::ptrFromHandle(handle)) doomed.insert(base);
  std::vector<std::string> extra;
  Tcl_Obj* all = listObjOf(h.master, {"info", "commands"});
  int count = 0;
  Tcl_Obj** items = nullptr;
  Tcl_ListObjGetElements(nullptr, all, &count, &items);
  for (int i = 0; i < count; ++i) {
    const char* name = Tcl_GetString(items[i]);
    Tcl_CmdInfo info;
    const bool known = Tcl_FindHashEntry(&h.known, name) != nullptr;
    if (known && !disturbed[0] && !disturbed[1]) continue;
    if (!known) extra.push_back(name);
    if (!Tcl_GetCommandInfo(interp, name, &info) || info.proc != h.bindingProc) continue;
    Tcl_Obj* words[2] = {Tcl_NewStringObj(name, -1), Tcl_NewStringObj("handle", -1)};
    Tcl_Obj* script = Tcl_NewListObj(2, words);
    Tcl_IncrRefCount(script);
    if (Tcl_EvalObjEx(interp, script, TCL_EVAL_GLOBAL) == TCL_OK)
      if (ZTEventBase* base = ZTEventBase::ptrFromHandle(Tcl_GetStringResult(interp))) doomed.insert(base);
    Tcl_DecrRefCount(script);
  }
  Tcl_DecrRefCount(all);
  bool changed[2] = {false, false};  // destroyed, or its content changed
  for (int i = 0; i < 2; ++i) {
    const Loaded& l = h.loaded[i];
    doomed.erase(l.base);
    changed[i] = ZTEventBase::ptrFromHandle(l.handle) != l.base || l.base->size() != l.contexts ||
                 l.base->numEvents() != l.events || l.base->collectionCount() != l.collections;
  }
  for (ZTEventBase* base : doomed) baseDestroy(base);
  std::sort(extra.begin(), extra.end());
  // A cursor's command is ended as a host ends it, by "destroy", which gives
  // its walk back (the cursor itself stays in the registry for good);
  // deleting the command alone would keep the walk while its event base
  // lives, and "eb" and "eb2" live for thousands of runs.
  for (const std::string& name : extra) {
    Tcl_CmdInfo info;
    if (Tcl_GetCommandInfo(interp, name.c_str(), &info) && info.proc == ZTCoords::tclCmdHandler) {
      const char* words[] = {name.c_str(), "destroy", nullptr};
      ZTCoords::tclCmdHandler(info.clientData, interp, 2, words);
    }
    Tcl_DeleteCommand(interp, name.c_str());
  }
  // As every new event base does.
  if (repair && ztCommandsAdd(interp) != 0) return interpMake(h);
  bool remade = false;
  for (int i = 0; i < 2; ++i) {
    Loaded& l = h.loaded[i];
    if (Tcl_InterpDeleted(interp)) return interpMake(h);
    if (changed[i]) {  // loaded again
      if (ZTEventBase::ptrFromHandle(l.handle) == l.base) baseDestroy(l.base);
      if (!loadedReload(h, l)) return interpMake(h);
      remade = true;
    } else if (disturbed[i]) {  // its commands made again, as the load made them
      l.base->tclCommandsDelete();
      for (const std::string& name : l.names)
        if (l.base->tclCmdCreate(interp, name) != 0) return interpMake(h);
      remade = true;
    }
  }
  for (const std::string& name : listOf(h.master, {"info", "globals"}))
    if (!h.globals.count(name)) Tcl_UnsetVar(interp, name.c_str(), TCL_GLOBAL_ONLY);
  if (Tcl_InterpDeleted(interp) || !h.dictionaryKnown) return interpMake(h);
  if (remade) commandsRecord(h);
  Tcl_ResetResult(interp);
}

Harness& harness() {
  static Harness h;
  if (!h.master) {
    h.fixtures[0].path = fuzz::simulatorLog("tcl-le.log", "--seed 3 --events 400");
    h.fixtures[1].path = fuzz::simulatorLog("tcl-be.log", "--seed 4 --events 400 --big-endian --tasks 3");
    const char* base = std::getenv("ORRIN_BASE");
    const std::string pack = std::string(base ? base : ".") + "/lib/dazazi/packs/cpuload.so";
    h.fixtures[2].path = fuzz::scratch("tcl-cpuload.so");
    if (!fileRead(h.fixtures[0].path, &h.fixtures[0].bytes) ||
        !fileRead(h.fixtures[1].path, &h.fixtures[1].bytes))
      std::abort();
    fileRead(pack, &h.fixtures[2].bytes);
    for (Fixture& f : h.fixtures) fixtureMake(f);
    // The pack is loaded once here, so that every later load of that name
    // is this mapping, and the file under the name is made again: writing
    // over the name can then never change a mapped library.
    if (!h.fixtures[2].bytes.empty()) dlopen(h.fixtures[2].path.c_str(), RTLD_NOW | RTLD_LOCAL);
    fixtureMake(h.fixtures[2]);
    h.logs[0] = h.fixtures[0].path;
    h.logs[1] = h.fixtures[1].path;
    h.pack = h.fixtures[2].path;
    h.scratch = fuzz::scratch("tcl-scratch.log");
    std::atexit([] {
      for (const Fixture& f : harness().fixtures) unlink(f.path.c_str());
      unlink(harness().scratch.c_str());
    });
    for (const std::string& name : cwdList()) h.cwdFiles.insert(name);
    cwdChanged(h);
    Tcl_InitHashTable(&h.known, TCL_STRING_KEYS);
    h.master = fuzz::sharedInterp();
  }
  return h;
}

std::string contextCommand(Harness& h, unsigned b) {
  // Sorted: the order of Tcl's command table depends on what was in it.
  std::vector<std::string> names = listOf(h.master, {"info", "commands", "*.*"});
  std::sort(names.begin(), names.end());
  return names.empty() ? "eb.idle" : names[b % names.size()];
}

std::string handleOf(Harness& h, unsigned b) {
  switch (b % 4) {
    case 0:
    case 1: {
      const std::string script = std::string(pick(kNames, b / 4)) + " handle";
      if (Tcl_EvalEx(h.child, script.c_str(), -1, TCL_EVAL_GLOBAL) == TCL_OK)
        return Tcl_GetStringResult(h.child);
      break;
    }
    case 2:
      if (!h.made.empty()) return h.made[(b / 4) % h.made.size()];
      break;
    default:
      break;
  }
  return "zteb" + std::to_string(b % 8);
}

// The unique id of a context of a loaded event base (timelines and packs
// name contexts so); the ids grow with every load, so they are looked up.
std::string contextId(Harness& h, unsigned b) {
  const Loaded& l = h.loaded[b & 1];
  if (ZTEventBase::ptrFromHandle(l.handle) != l.base || l.base->size() == 0) return "0";
  return std::to_string((*l.base)[(b / 2) % l.base->size()].uniqueId());
}

std::string word(Harness& h, Input& in) {
  const unsigned kind = in.byte();
  const unsigned b = in.byte();
  switch (kind % 13) {
    case 0:
      return std::to_string(static_cast<int>(b) - 16);
    case 1:
      return std::to_string(b / 7.0);
    case 2:
      return h.logs[b & 1];
    case 3:
      return pick(kNames, b);
    case 4:
      return handleOf(h, b);
    case 5:
      return pick(kSubcommands, b);
    case 6:
      return in.text();
    case 7:
      return pick(kFormats, b);
    case 8:
      return h.pack;
    case 9:
      if (b & 1) return h.scratch;
      h.channelUsed = true;
      return h.channel;
    case 10:
      return contextCommand(h, b);
    case 11:
      return b % 4 == 0 ? pick(kNumbers, b / 4) : std::to_string(b * 1000003u);
    default:
      return b & 1 ? contextId(h, b / 2) : std::to_string(b % 4);
  }
}

// A callback: the body is kept in the run's table, the script calls it.
std::string callback(Harness& h, const std::string& body, bool caught) {
  h.bodies.push_back(body);
  return merge({"::fuzz::callback", std::to_string(h.generation), std::to_string(h.bodies.size() - 1)}) +
         (caught ? " catch" : "");
}

// One command: a top-level command, an object command or a callback.
std::string command(Harness& h, Input& in, int depth) {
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
      // A load costs milliseconds (every new event base with events does,
      // even when the file cannot be read), the other commands microseconds:
      // one top-level command in eight that could load does, at most one a
      // run; the others make empty event bases.
      words.push_back(pick(kCommands, b));
      if (b % 8 == 0 || b % 8 == 2) {
        if (b / 8 % 8 != 0 || h.loads >= kLoadsPerRun)
          words.back() = "ztEventBaseCreate";
        else
          ++h.loads;
      }
      break;
    case 3:
    case 4:
    case 5:
      words.push_back(pick(kNames, b));
      words.push_back(pick(kSubcommands, in.byte()));
      break;
    case 6:
      words.push_back(contextCommand(h, b));
      words.push_back(pick(kSubcommands, in.byte()));
      break;
    case 7: {  // a host callback whose body is another command
      const std::string body = command(h, in, depth + 1);
      switch (b % 4) {
        case 0:
          return merge({"proc", "searchListUpdate", "args", callback(h, body, false)});
        case 1:
          return merge({"proc", "ztExportExcel", "args", callback(h, body, false)});
        case 2: {
          const std::string target = word(h, in);
          h.traced.insert(target);
          return merge({"trace", "add", "command", target, "delete", callback(h, body, true)});
        }
        default:
          return merge({"trace", "add", "variable", "ztEventInfo", "read", callback(h, body, true)});
      }
    }
    case 8: {  // the interpreter deleted, or a command of the package deleted or renamed
      // Rare, as it costs a new interpreter; never from the zero bytes past
      // the end of the input.
      if (b % 64 == 63 && in.byte() % 16 == 15) return "killme";
      const unsigned which = in.byte();
      const std::string from = which % 3 == 0   ? pick(kNames, which / 3)
                               : which % 3 == 1 ? contextCommand(h, which / 3)
                                                : pick(kCommands, which / 3);
      return merge({"rename", from, b % 2 ? "" : pick(kNames, in.byte())});
    }
    default:
      words.push_back(pick(kNames, b));
      break;
  }
  const unsigned extra = in.byte() % 6;
  for (unsigned i = 0; i < extra && in.more(); ++i) words.push_back(word(h, in));
  return merge(words);
}

}  // namespace

// A run that makes a new interpreter or loads a log costs milliseconds
// (making an event base takes most of it), the others well under one:
// unless told otherwise, libFuzzer picks inputs less often the slower
// they run, so that the corpus does not tilt towards the slow ones.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  static const char kFlag[] = "-entropic_scale_per_exec_time";
  for (int i = 1; i < *argc; ++i)
    if (std::strncmp((*argv)[i], kFlag, sizeof kFlag - 1) == 0) return 0;
  static std::vector<char*> args;
  static char flag[] = "-entropic_scale_per_exec_time=1";
  args.assign(*argv, *argv + *argc);
  args.insert(args.begin() + 1, flag);
  args.push_back(nullptr);
  ++*argc;
  *argv = args.data();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Harness& h = harness();
  if (!h.child) interpMake(h);
  channelFill(h);
  // DAZAZI_FUZZ_TRACE=1 prints each script and its result (to read a finding).
  static const bool trace = std::getenv("DAZAZI_FUZZ_TRACE") != nullptr;
  Input in{data, size};
  for (int commands = 0; commands < kCommandsPerRun && in.more() && !Tcl_InterpDeleted(h.child); ++commands) {
    const std::string script = command(h, in, 0);
    if (Tcl_InterpDeleted(h.child)) break;
    const int code = Tcl_EvalEx(h.child, script.c_str(), -1, TCL_EVAL_GLOBAL);
    const bool gone = Tcl_InterpDeleted(h.child);
    const char* result = gone ? "(interpreter deleted)" : Tcl_GetStringResult(h.child);
    if (trace) std::fprintf(stderr, "%s\n  -> %d %s\n", script.c_str(), code, result);
    if (gone) break;
    if (code == TCL_OK && std::strncmp(result, "zteb", 4) == 0) h.made.emplace_back(result);
  }
  reset(h);
  return 0;
}
