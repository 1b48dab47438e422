// What a ZTEventBase keeps out of its interface: the records of the Tcl
// commands made for it (tcl/event_base_command.cpp) and the state of its
// live collections and capture files (api/zt_event_base.cpp).
#ifndef DAZAZI_API_ZT_EVENT_BASE_PRIVATE_H
#define DAZAZI_API_ZT_EVENT_BASE_PRIVATE_H

#include <map>
#include <set>
#include <string>
#include <vector>

#include "dazazi/event_stream.h"
#include "dazazi/smart_ptr.h"
#include "dazazi/zt_event_base.h"

// How an event base gets a Tcl command (ZTEventBase::tclCmdCreate): the Tcl
// layer installs it when the library is loaded (tcl/package.cpp), so that
// this layer needs none of that layer's code. Without it a load makes no
// automatic command.
typedef int EventBaseCommandHook(ZTEventBase* eventBase, Tcl_Interp* interp, const std::string& name);
void eventBaseCommandHookSet(EventBaseCommandHook* hook);

struct ZTEventBase::Private {
  std::vector<TclBinding*> tclBindings;
  std::vector<std::string> captureFiles;  // every capture file made, deleted with the object
  // The streams of the running live collections, to tell their end.
  std::map<int, smart_ptr<SocketStream>> liveStreams;
  std::map<int, std::string> liveCaptures;   // their capture files' names
  std::set<std::string> incompleteCaptures;  // capture files with a failed write
};

#endif
