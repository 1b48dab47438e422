// dazazi: the whole exported class interface in one header.
#ifndef DAZAZI_DAZAZI_H
#define DAZAZI_DAZAZI_H

#include "dazazi/chunked_array.h"
#include "dazazi/context.h"
#include "dazazi/disk_heap.h"
#include "dazazi/event.h"
#include "dazazi/event_base.h"
#include "dazazi/event_collector.h"
#include "dazazi/event_format.h"
#include "dazazi/event_stack.h"
#include "dazazi/event_stream.h"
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
#include "dazazi/zt_handles.h"
#include "dazazi/zt_query.h"

#endif
