#pragma once

namespace orvane::ProcessMemory {

// The C library's allocator, set for a host that runs for weeks. It gives
// each thread that allocates an arena of its own, up to eight a core, and an
// arena gives free pages back only from the top of its heap, so the memory
// of sessions that ended (their encoder, capture and pacer threads come and
// go) stayed with the process: 73 MiB at idle became 598 MiB after 13
// sessions. The host caps the arenas at start and hands free pages back when
// a session is over. Under AddressSanitizer, whose allocator replaces the C
// library's, both do nothing.

// At most `arenas` arenas; before the process starts its second thread,
// since threads bind to arenas as they first allocate.
void capArenas(int arenas);

// Gives the free pages of every arena back to the system. It holds each
// arena's lock while it walks that arena, so it belongs on a queue that
// nothing waits for, not on a stream's path.
void returnFreedMemory();

}  // namespace orvane::ProcessMemory
