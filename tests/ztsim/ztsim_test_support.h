// Test-side tools for the simulator's tests: the reference kernel's event
// dictionary as kernel/database.tcl must define it, a decoder that cuts a log
// into records by that dictionary alone; the account's reader is shared
// (tests/ztsim_account.h).
#ifndef ZTSIM_TEST_SUPPORT_H
#define ZTSIM_TEST_SUPPORT_H

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "ztsim_account.h"

namespace zttest {

// Gives the tests their own definition of the log format and a decoder driven by it. lookupType()
// finds a type's definition in a table built on first use, or the one shared by user events, and
// decodeLog() follows that definition to cut bytes into Decoded records. hexParam() and hexData()
// then write values as the account does, so decoded arguments can be compared with its text. The
// account's own reader is brought in under this namespace.
struct ArgDef {
  std::string name;
  std::string type;
};

// args lists the parameters in log order. A name with a leading dot marks a derived parameter that
// takes no bytes in the log, and a STRING must come directly after the argument that holds its
// length.
struct TypeDef {
  std::string name;
  int timestamp = 1;
  int objArg = -1;
  std::vector<ArgDef> args;

  // Each comparison adds 0 or 1, so ctxSwitch, with "to" and ".tid", has two parameters but one
  // logged argument.
  int logArgs() const {
    int n = 0;
    for (const ArgDef& a : args) n += a.name[0] != '.';
    return n;
  }
};

// Types 4..599 of the reference kernel.
inline const std::map<int, TypeDef>& referenceDictionary() {
  // The lambda runs once, at the first call. The map then lives unchanged until the program ends,
  // so the pointers lookupType() returns into it stay valid.
  static const std::map<int, TypeDef> dict = [] {
    auto arg = [&](const char* name, const char* type = "UINT32") { return ArgDef{name, type}; };
    std::map<int, TypeDef> d;
    d[4] = {"logBegin", 1, -1, {arg("version"), arg("ticksPerSec"), arg("cpuId"), arg("thinMode")}};
    d[5] = {"taskInfo", 0, 0, {arg("tid"), arg("priority"), arg("nameLen"), arg("name", "STRING")}};
    d[6] = {"taskCreate", 1, 0, {arg("tid"), arg("priority"), arg("nameLen"), arg("name", "STRING")}};
    d[7] = {"taskDelete", 1, 0, {arg("tid")}};
    d[8] = {"taskPrioritySet", 1, 0, {arg("tid"), arg("priority")}};
    d[10] = {"ctxSwitch", 1, 1, {arg("to"), arg(".tid")}};
    d[11] = {"taskSuspend", 1, 0, {arg("tid")}};
    d[12] = {"taskResume", 1, 0, {arg("tid")}};
    d[13] = {"taskDelay", 1, -1, {arg("ticks")}};
    d[14] = {"taskReady", 1, 0, {arg("tid")}};
    d[15] = {"taskPend", 1, 0, {arg("objId")}};
    d[16] = {"taskMigrate", 1, 0, {arg("tid"), arg("cpu")}};
    d[20] = {"semCreate", 1, 0, {arg("semId"), arg("kind"), arg("initial")}};
    d[21] = {"semGive", 1, 0, {arg("semId"), arg("count")}};
    d[22] = {"semTake", 1, 0, {arg("semId"), arg("timeout")}};
    d[23] = {"semFlush", 1, 0, {arg("semId")}};
    d[24] = {"semDelete", 1, 0, {arg("semId")}};
    d[30] = {"msgQCreate", 1, 0, {arg("qId"), arg("maxMsgs"), arg("maxLen")}};
    d[31] = {"msgQSend", 1, 0, {arg("qId"), arg("len"), arg("nMsgs")}};
    d[32] = {"msgQReceive", 1, 0, {arg("qId"), arg("len"), arg("nMsgs")}};
    d[33] = {"msgQDelete", 1, 0, {arg("qId")}};
    d[40] = {"wdStart", 1, 0, {arg("wdId"), arg("delay")}};
    d[41] = {"wdCancel", 1, 0, {arg("wdId")}};
    d[42] = {"wdExpire", 1, 0, {arg("wdId")}};
    d[52] = {"tickRollover", 1, -1, {}};
    d[53] = {"eventsLost", 1, -1, {arg("count")}};
    d[54] = {"logPause", 1, -1, {}};
    d[55] = {"logResume", 1, -1, {}};
    d[56] = {"taskListEnd", 0, -1, {}};
    d[70] = {"logEnd", 1, -1, {}};
    d[71] = {"time", 1, -1, {}};
    d[72] = {"value", 1, -1, {arg("value")}};
    d[100] = {"intExit", 1, -1, {}};
    // One entry for each of the 498 interrupt types, all with the same name pattern; the level is
    // the type less 102.
    for (int t = 102; t <= 599; ++t) d[t] = {"intEnter%d", 1, -1, {}};
    return d;
  }();
  return dict;
}

inline const TypeDef& userType() {
  static const TypeDef user = {"user%d", 1, -1, {{"addr", "UINT32"}, {"size", "UINT32"}, {"data", "STRING"}}};
  return user;
}

inline const TypeDef* lookupType(int type) {
  // User types have no entries in the map and are caught first. Types from 600 to 39999, and the
  // gaps below 600, give null.
  if (type >= 40000) return &userType();
  auto it = referenceDictionary().find(type);
  return it == referenceDictionary().end() ? nullptr : &it->second;
}

struct Decoded {
  uint16_t type = 0;
  bool hasTimestamp = false;
  uint32_t ticks = 0;
  std::vector<uint32_t> args;  // the logged UINT32 arguments
  std::string data;            // the STRING argument, whole
};

// Cuts a whole log into records; false with a reason when it does not cut
// exactly (unknown type, truncated record, bad first record).
inline bool decodeLog(const std::string& bytes, std::vector<Decoded>& out, bool& bigEndian,
                      std::string& why) {
  out.clear();
  // The first record must be logBegin, and its type also shows the byte order: bytes 04 00 mean
  // little-endian, 00 04 big-endian.
  if (bytes.size() < 2 || !((bytes[0] == 4 && bytes[1] == 0) || (bytes[0] == 0 && bytes[1] == 4))) {
    why = "log does not begin with type 4";
    return false;
  }
  bigEndian = bytes[0] == 0;
  size_t at = 0;
  // at never passes the end, so the subtraction cannot wrap, whereas at + n might with a huge
  // length read from the log.
  auto have = [&](size_t n) { return bytes.size() - at >= n; };
  auto get = [&](int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) {
      // Bytes are taken from the most significant down. Little-endian e8 03 00 00 is read from its
      // last byte to its first and gives 0x3e8. The caller must have checked with have() first,
      // and the cast keeps bytes above 0x7f from being sign-extended.
      uint32_t b = static_cast<unsigned char>(bytes[at + (bigEndian ? i : n - 1 - i)]);
      v = v << 8 | b;
    }
    at += n;
    return v;
  };
  while (at < bytes.size()) {
    size_t start = at;
    if (!have(2)) break;
    Decoded d;
    d.type = static_cast<uint16_t>(get(2));
    const TypeDef* def = lookupType(d.type);
    if (!def) {
      why = "unknown type " + std::to_string(d.type) + " at offset " + std::to_string(start);
      return false;
    }
    // Holds the latest 32-bit value read, which is how a STRING finds its length. For taskInfo
    // with id 0x10, priority 50 and nameLen 1, last is 1 when the name is reached, so one byte is
    // taken.
    uint32_t last = 0;
    if (def->timestamp) {
      if (!have(4)) break;
      d.ticks = last = get(4);
      d.hasTimestamp = true;
    }
    bool cut = false;
    for (const ArgDef& a : def->args) {
      if (a.name[0] == '.') continue;
      if (a.type == "STRING") {
        if (!have(last)) {
          cut = true;
          break;
        }
        d.data = bytes.substr(at, last);
        at += last;
      } else {
        if (!have(4)) {
          cut = true;
          break;
        }
        last = get(4);
        d.args.push_back(last);
      }
    }
    if (cut) break;
    out.push_back(d);
  }
  if (at != bytes.size()) {
    why = "log ends inside a record";
    return false;
  }
  return true;
}

using testutil::Account;
using testutil::AccountContext;
using testutil::AccountEvent;
using testutil::parseAccount;

inline std::string hexParam(uint32_t v) {
  std::ostringstream s;
  // No padding, as in the account: 1000 gives 0x3e8 and 0 gives 0x0.
  s << "0x" << std::hex << v;
  return s.str();
}

inline std::string hexData(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  // The prefix keeps an empty string visible as a word of its own, so the account's parameter
  // count still holds. The bytes 41 ff give data=41ff.
  std::string s = "data=";
  for (unsigned char b : bytes) {
    s += digits[b >> 4];
    s += digits[b & 15];
  }
  return s;
}

inline std::string readFile(const std::string& path) {
  // Binary mode keeps the bytes as they are. A file that cannot be opened gives an empty string,
  // the same as an empty file.
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

}  // namespace zttest

#endif
