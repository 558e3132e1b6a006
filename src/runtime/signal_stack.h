#pragma once
// Alternate signal stacks, so that a crash handler installed with SA_ONSTACK also runs
// when a thread's own stack is used up.

namespace corvane::rt {

// Gives the calling thread its alternate signal stack (once per thread; freed with it).
// The runtime's own threads get one when they start.
void ensure_thread_signal_stack();

}  // namespace corvane::rt
