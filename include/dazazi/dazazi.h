// dazazi: the whole exported class interface in one header.
//
// Threads. An event base runs on one thread: the one its Tcl interpreter
// runs on. Every call into it, its Tcl commands, the parser plug-in and the
// analysis packs it calls, and the progress and Tcl callbacks it makes,
// happen on that thread, one at a time; an event base itself is not locked.
// Independent event bases, each with its own Tcl interpreter, may be
// loaded, collected into and read (contexts, events, cursors, packs) on
// separate threads at the same time: what they share is made for it. The
// registries of event base handles ("zteb<n>") and cursors ("ztco<n>") are
// guarded by locks, the counters every event base draws from (context
// unique ids and sequence numbers, handle and temporary file serials) are
// atomic, the text that ZTEventBase::eventAsString returns lives in a
// buffer of the calling thread, each page store keeps its own access clock,
// and the plug-in and pack libraries are loaded through the system's
// thread-safe loader. Objects are not shared: a context, cursor, event
// stream or smart_ptr of one event base is used on that base's thread only
// (reference counts are not atomic), and a handle found in the registry is
// only used on the thread of its event base. Several live collections into
// one event base are interleaved by the host, one call at a time.
#ifndef DAZAZI_DAZAZI_H
#define DAZAZI_DAZAZI_H

#include "dazazi/context.h"
#include "dazazi/disk_heap.h"
#include "dazazi/event.h"
#include "dazazi/event_base.h"
#include "dazazi/event_collector.h"
#include "dazazi/event_format.h"
#include "dazazi/event_stack.h"
#include "dazazi/event_stream.h"
#include "dazazi/load_report.h"
#include "dazazi/page_allocator.h"
#include "dazazi/pagefile.h"
#include "dazazi/parser.h"
#include "dazazi/record_list.h"
#include "dazazi/smart_ptr.h"
#include "dazazi/tcl_package.h"
#include "dazazi/zt_analyses.h"
#include "dazazi/zt_analysis_pack.h"
#include "dazazi/zt_coords.h"
#include "dazazi/zt_error.h"
#include "dazazi/zt_event_base.h"
#include "dazazi/zt_event_merge.h"
#include "dazazi/zt_handles.h"
#include "dazazi/zt_query.h"
#include "dazazi/zt_sqlite.h"
#include "dazazi/zt_timeline.h"

#endif
