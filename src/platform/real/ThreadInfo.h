// The calling thread's kernel identity: a name that ps, top and /proc show,
// and the id other threads use to change its scheduling.
#pragma once

namespace zor {

// Names the calling thread (at most 15 characters are kept).
void NameCurrentThread(const char* name);
// The calling thread's kernel thread id.
int CurrentThreadId();

}  // namespace zor
