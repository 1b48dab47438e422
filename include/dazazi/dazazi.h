// dazazi: the whole exported class interface in one header.
#ifndef DAZAZI_DAZAZI_H
#define DAZAZI_DAZAZI_H

#include "dazazi/zt_error.h"
#include "dazazi/smart_ptr.h"
#include "dazazi/pagefile.h"
#include "dazazi/page_allocator.h"
#include "dazazi/disk_heap.h"
#include "dazazi/record_list.h"

#endif
