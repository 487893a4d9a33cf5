/*
 * Asks glibc's malloc_trim, with zero padding, to release free heap pages.
 */
#include "host/mem_trim.h"

#include <malloc.h>

namespace orv {

void memTrim() { ::malloc_trim(0); }

}  // namespace orv
