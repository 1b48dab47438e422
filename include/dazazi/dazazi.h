// dazazi: the whole exported class interface in one header.
//
// Threads. The library runs on one thread: the host's, the one its Tcl
// interpreter runs on. Every call into it, its Tcl commands, the parser
// plug-in and the analysis packs it calls, and the progress and Tcl
// callbacks it makes, happen on that thread, one at a time; nothing is
// locked. Process-wide state is shared by all event bases and unguarded:
// the registries of event base handles ("zteb<n>") and cursors ("ztco<n>"),
// the buffer holding the text that ZTEventBase::eventAsString returns, the
// loaded plug-in and pack libraries, and the reference counts of smart_ptr.
// The counters that every event base draws from (context unique ids and
// sequence numbers, the page access clock, temporary file serials) are
// atomic, but that alone makes no other part safe to call from a second
// thread. Several live collections are interleaved by the host, one call at
// a time.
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
#include "dazazi/zt_analysis_pack.h"
#include "dazazi/zt_coords.h"
#include "dazazi/zt_error.h"
#include "dazazi/zt_event_base.h"
#include "dazazi/zt_event_merge.h"
#include "dazazi/zt_handles.h"
#include "dazazi/zt_query.h"
#include "dazazi/zt_timeline.h"

#endif
