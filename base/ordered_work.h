// Work over a sequence of items spread over the processors through the job
// pool, while what must keep the item order stays in it: an export reads
// frame i, encodes it and writes its file in frame order, and only the
// encoding (and where the source allows, the reading) runs on several
// threads at once.
//
// Each item passes three steps, and a fourth that holds nothing:
// - `prepare(i, slot)` on the calling thread, in item order; or, with
//   `prepareOnLanes`, on the lane that takes item i, right before its work
//   (items go out in order, but several may be prepared at once);
// - `work(i, slot, lane)` on any of the lanes: the calling thread and up to
//   lanes - 1 pool jobs;
// - `finish(i, slot)` in item order, once the work of every item before it
//   is finished too: on the calling thread; or, with `finishOnLanes`, on
//   whichever lane sees item i's work done when every item before it is
//   finished (one finish at a time, never two at once), so the lanes never
//   wait for the calling thread to write what they made;
// - `report(i)` on the calling thread, in item order, after item i's finish
//   (the progress a caller shows); the item's slot may be in use again.
// At most `window` items are in hand at once; item i uses slot i % window,
// which is free again once item i is finished, so a caller keeps one set of
// buffers per slot (the item's input and output) and one per lane (scratch
// of the work) and reuses them for every item.
//
// The first failure in item order wins: when a step of item k raises, the
// items before k are finished and reported, none after it (a failing
// `report(k)` comes after item k's finish: with `finishOnLanes` some items
// after k may be finished then, none is reported), and the exception leaves
// `runOrdered` once no lane works any more. So a failing run writes exactly
// what the same items one after the other would have written.
//
// A pool job that is cancelled (the pool shuts down) takes no new item; the
// calling thread does what is left. With one lane everything runs on the
// calling thread, one item after the other.
#pragma once

#include <cstdint>
#include <functional>

namespace ko {

// Lanes at most: beyond this, frame-sized buffers per lane cost more memory
// than the extra threads gain.
constexpr int32_t kMaxWorkLanes = 8;

// The processors this thread may run on (its affinity), 1 .. the limit.
int32_t workLanes();
// The most lanes work is spread over from now on, 1 .. kMaxWorkLanes
// (0: kMaxWorkLanes); for measuring on a given number of threads.
void setWorkLanesLimit(int32_t lanes);

struct TOrderedWork {
    int32_t count = 0;
    // Threads at most, the calling one included; 0 (or below): workLanes().
    int32_t lanes = 0;
    // Items in hand at once; 0 (or below): two more than the lanes (one
    // with one lane).
    // Work without buffers per slot may take all items at once, so the
    // lanes never wait for the calling thread.
    int32_t window = 0;
    std::function<void(int32_t item, int32_t slot)> prepare;  // may be empty
    std::function<void(int32_t item, int32_t slot, int32_t lane)> work;
    std::function<void(int32_t item, int32_t slot)> finish;  // may be empty
    std::function<void(int32_t item)> report;                 // may be empty
    // `prepare` may run on any lane, for several items at once (a source
    // that several threads may read at the same time).
    bool prepareOnLanes = false;
    // `finish` may run on any lane (still in item order, one at a time): it
    // needs nothing of the calling thread.
    bool finishOnLanes = false;
};

// The lanes a run of `work` uses (1 .. kMaxWorkLanes) and its window with
// that many lanes.
int32_t orderedLanes(const TOrderedWork& work);
int32_t orderedWindow(const TOrderedWork& work, int32_t lanes);

// Runs every item through its steps (see above); returns when all are
// finished and reported, or raises the first failure in item order.
void runOrdered(const TOrderedWork& work);

}  // namespace ko
