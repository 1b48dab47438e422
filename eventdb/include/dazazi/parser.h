// The parser plug-in interface. The plug-in library ("kernos.so", loaded
// from the directory of libdazazi.so) exports
//     extern "C" CParser* ztParserInit(CEventBase* eventBase, FILE* dump);
// which returns a new parser for one collection, or null with its reason
// left in the event base's Tcl interpreter result. The collector takes the
// parser into a smart_ptr and hands it every decoded event; the parser
// builds contexts and events through the event base's exported operations.
//
// A plug-in may also export
//     extern "C" long long ztParserKernelErrors(const CParser* parser);
// the number of records of the collection so far that made no sense to the
// kernel. It is asked once, when the collection ends (after collectionEnd),
// and goes into the load report. A plug-in without it loads and works as
// before; its report says -1.
//
// And it may export
//     extern "C" void ztParserKernelNumbers(ZTKernelNumbers* numbers);
// which the collector calls once, right after ztParserInit, with the
// defaults filled in: the plug-in sets the numbers of its kernel's event
// types that the library treats specially (below). The event base keeps
// them (CEventBase::kernelNumbers); without the entry point the defaults
// stay.
//
// Each is taken only as a function defined by the plug-in itself: a data
// symbol of the name, or one that only a library the plug-in depends on
// defines, counts as missing.
#ifndef DAZAZI_PARSER_H
#define DAZAZI_PARSER_H

#include <cstdint>
#include <cstdio>

#include "dazazi/export.h"
#include "dazazi/smart_ptr.h"

class CEventBase;

// The event types that the library treats specially, as the kernel numbers
// them. The defaults are the system's own: user events from 40000 (a fixed
// description, numbered from 40000 in their names), interrupt entries 102
// to 599 (numbered from 102), the log's bookkeeping records 52 to 56 and
// its end 70 (a cursor never stops at them, and a log that ends with 70 is
// complete). size is the size of the structure the library passes, so that
// a plug-in built for a shorter one leaves the rest alone.
//
// After them, the records and event states that the timeline's replay and
// the timing analyses follow (who runs, who waits for what, and why), each
// a type number, or kNoType for a record the kernel does not have. A
// record about a named task carries its task id as parameter 0.
struct ZTKernelNumbers {
  static constexpr uint32_t kNoType = 0xFFFFFFFFu;

  uint32_t size = sizeof(ZTKernelNumbers);
  uint32_t userFirst = 40000;
  uint32_t intEnterFirst = 102;
  uint32_t intEnterLast = 599;
  uint32_t bookkeepingFirst = 52;
  uint32_t bookkeepingLast = 56;
  uint32_t logEnd = 70;

  uint32_t intExit = 100;   // leaves the innermost interrupt entered
  uint32_t ctxSwitch = 10;  // parameter 0: the unique id of the context switched to
  uint32_t taskInfo = 5;    // a task of the list at the log's start; parameter 1: its priority
  uint32_t taskCreate = 6;  // parameter 1: its priority
  uint32_t taskDelete = 7;
  uint32_t taskPrioritySet = 8;  // parameter 1: the new priority
  uint32_t taskSuspend = 11;
  uint32_t taskResume = 12;
  uint32_t taskDelay = 13;  // the running task waits for a time
  uint32_t taskReady = 14;
  uint32_t taskPend = 15;     // the running task waits for the object of parameter 0
  uint32_t taskMigrate = 16;  // the task left for another processor
  uint32_t semCreate = 20;    // parameter 0: the semaphore, 1: its kind (2 a mutex)
  uint32_t semGive = 21;      // parameter 0: the semaphore
  uint32_t semTake = 22;
  uint32_t semFlush = 23;
  uint32_t semDelete = 24;
  uint32_t msgQCreate = 30;  // parameter 0: the queue
  // The states an event leaves its task in (ZTEvent::state, 0 running).
  uint32_t stateReady = 1;
  uint32_t stateSuspended = 4;
  uint32_t stateDeleted = 5;
  uint32_t stateElsewhere = 6;  // on another processor

  bool isUserEvent(unsigned type) const { return type >= userFirst; }
  bool isIntEnter(unsigned type) const { return type >= intEnterFirst && type <= intEnterLast; }
  // The number a type's name shows for "%d", or -1.
  int typeNumber(unsigned type) const {
    if (isIntEnter(type)) return static_cast<int>(type - intEnterFirst);
    if (isUserEvent(type)) return static_cast<int>(type - userFirst);
    return -1;
  }
  // Records of the log itself, not of the target: a cursor never stops at them.
  bool isBookkeeping(unsigned type) const {
    return (type >= bookkeepingFirst && type <= bookkeepingLast) || type == logEnd;
  }
};

// What the kernel says about event types; supplied by the parser.
class DAZAZI_EXPORT CKernelInfo : public smart_base {
 public:
  ~CKernelInfo() override;
  virtual int isCtxSwitchEvent(uint16_t type) = 0;
};

class DAZAZI_EXPORT CParser : public smart_base {
 public:
  CParser(CEventBase* eventBase, FILE* dumpFile);
  CParser(const CParser& other);
  CParser& operator=(const CParser& other);
  ~CParser() override;

  // Once, right after ztParserInit.
  virtual void collectionBegin();
  // When the collection ends.
  virtual void collectionEnd();
  // Once per decoded event, in log order. timestamp is in raw ticks and
  // means nothing when hasTimestamp is 0; a STRING argument arrives as its
  // event-data handle (CEventBase::eventDataGet), its length in the
  // argument before it.
  virtual void eventParse(uint16_t type, int hasTimestamp, uint32_t timestamp, int nArgs,
                          const uint32_t* args) = 0;
  // Never called by the library; keeps its place in the interface.
  virtual void reserved();
  // Once, after collectionBegin; the event base keeps the answer.
  virtual smart_ptr<CKernelInfo> kernelInfo() = 0;

  CEventBase* eventBase() const { return eventBase_; }
  FILE* dumpFile() const { return dumpFile_; }

 protected:
  CEventBase* eventBase_;
  FILE* dumpFile_;
};

extern "C" {
typedef CParser* ztParserInitProc(CEventBase* eventBase, FILE* dumpFile);
typedef long long ztParserKernelErrorsProc(const CParser* parser);
typedef void ztParserKernelNumbersProc(ZTKernelNumbers* numbers);
}

#endif
