// A parser plug-in that writes every call it gets to the dump stream, one
// line each, so that a test can compare what the collector handed on:
//   init | begin | kernelInfo | end
//   <type> ts=<flag>:<timestamp> <arg> ...
// A STRING argument is written as #<handle>'<hex of its stored bytes>'.
// A taskInfo record (type 5: tid, priority, nameLen, name) also adds a
// context named after it, as a kernel parser would. The first record of a
// type whose first argument is 0xBAD throws instead (as a parser whose
// store is full), and is taken like any other when it comes again.
#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "dazazi/event_base.h"
#include "dazazi/event_format.h"
#include "dazazi/parser.h"
#include "dazazi/zt_error.h"

namespace {

class SwitchInfo : public CKernelInfo {
 public:
  int isCtxSwitchEvent(uint16_t type) override { return type == 10; }
};

class RecordingParser : public CParser {
 public:
  RecordingParser(CEventBase* base, FILE* dump) : CParser(base, dump) { line("init"); }

  void collectionBegin() override { line("begin"); }
  void collectionEnd() override { line("end"); }
  smart_ptr<CKernelInfo> kernelInfo() override {
    line("kernelInfo");
    return smart_ptr<CKernelInfo>(new SwitchInfo);
  }

  void eventParse(uint16_t type, int hasTimestamp, uint32_t timestamp, int nArgs,
                  const uint32_t* args) override {
    if (nArgs > 0 && args[0] == 0xBAD && thrown_.insert(type).second)
      throw zt_error("the recording parser refuses this record once", 2, 0);
    const EventFormat* format = eventBase_->eventFormat(type);
    std::string text =
        std::to_string(type) + " ts=" + std::to_string(hasTimestamp) + ":" + std::to_string(timestamp);
    for (int i = 0; i < nArgs; ++i) {
      text += ' ';
      if (format && i > 0 && format->argType[i] == EventFormat::kString) {
        text += "#" + std::to_string(args[i]) + "'" + stored(args[i], args[i - 1]) + "'";
      } else {
        text += std::to_string(args[i]);
      }
    }
    line(text.c_str());
    if (type == 5 && nArgs == 4) {
      std::string name(std::min<uint32_t>(args[2], 512), '\0');
      if (!name.empty()) eventBase_->eventDataGet(args[3], &name[0], static_cast<unsigned>(name.size()));
      eventBase_->contextAdd(name, args[0], static_cast<int>(args[1]), 0);
    }
  }

 private:
  std::set<uint16_t> thrown_;

  void line(const char* text) {
    if (dumpFile_) std::fprintf(dumpFile_, "%s\n", text);
  }

  std::string stored(uint32_t handle, uint32_t length) {
    std::vector<unsigned char> bytes(std::min<uint32_t>(length, 512));
    if (!bytes.empty()) eventBase_->eventDataGet(handle, bytes.data(), static_cast<unsigned>(bytes.size()));
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char b : bytes) {
      hex += digits[b >> 4];
      hex += digits[b & 15];
    }
    return hex;
  }
};

}  // namespace

extern "C" DAZAZI_EXPORT CParser* ztParserInit(CEventBase* eventBase, FILE* dumpFile) {
  return new RecordingParser(eventBase, dumpFile);
}
