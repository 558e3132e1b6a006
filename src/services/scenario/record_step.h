#pragma once
// Feeding the scenario recorder: a step the user just performed is kept while a
// recording runs, with a sleep before it after a long pause and a wait for the run after
// a workflow run.
#include "services/scenario/recorder.h"
#include "services/scenario/step.h"
#include "ui/reactive.h"

namespace corvane {

// Nothing happens unless recording is on. One write of the signal.
void record_step(const ui::Signal<RecorderState>& recorder, Step step);

}  // namespace corvane
