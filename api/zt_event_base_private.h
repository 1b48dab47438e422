// What a ZTEventBase keeps out of its interface: the records of the Tcl
// commands made for it (tcl/event_base_command.cpp) and the state of its
// live collections and capture files (api/zt_event_base.cpp).
#ifndef DAZAZI_API_ZT_EVENT_BASE_PRIVATE_H
#define DAZAZI_API_ZT_EVENT_BASE_PRIVATE_H

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "dazazi/event_stream.h"
#include "dazazi/smart_ptr.h"
#include "dazazi/zt_event_base.h"

// What this layer and the layers above it but under the Tcl layer ask of
// the Tcl layer (the Tcl commands of event bases and contexts). The Tcl
// layer installs them when the library is loaded (tcl/tcl_package.cpp), so that
// no layer under it needs its code. Without it (a test of the layers
// below) a load makes no automatic command, a computed context gets no
// command, and an event base has no commands to delete.
struct TclLayerHooks {
  // ZTEventBase::tclCmdCreate: 0, or 1 when the command cannot be made.
  int (*eventBaseCommand)(ZTEventBase* eventBase, Tcl_Interp* interp, const std::string& name);
  // ZTEventBase::tclCommandsDelete.
  void (*eventBaseCommandsDelete)(ZTEventBase* eventBase);
  // ZTContext::tclCmdCreate: 0, or 1 when the command cannot be made.
  int (*contextCommand)(const ZTContext& context, Tcl_Interp* interp, const std::string& name);
};
void tclLayerHooksSet(const TclLayerHooks& hooks);
const TclLayerHooks& tclLayerHooks();

struct ZTEventBase::Private {
  std::vector<TclBinding*> tclBindings;
  std::vector<std::string> captureFiles;  // every capture file made, deleted with the object
  // The streams of the running live collections, to tell their end.
  std::map<int, smart_ptr<SocketStream>> liveStreams;
  std::map<int, std::string> liveCaptures;   // their capture files' names
  std::set<std::string> incompleteCaptures;  // capture files with a failed write
  // The load in progress (by load or by steps): its file, the descriptor
  // that keys its collection, and how far it has come.
  struct Loading {
    bool active = false;
    bool atEnd = false;
    bool stepwise = false;  // begun by loadBegin
    int fd = -1;
    std::string fileName;
    int64_t fileSize = 0;
    int64_t bytesRead = 0;
    bool writerThread = false;  // the page file's writes are on a thread for it
  } loading;
  bool threadedLoad = true;  // see ZTEventBase::setThreadedLoad
};

#endif
