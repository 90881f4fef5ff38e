#pragma once
// The frames of one experiment within a memory budget. A frame is held in
// one of three ways:
// - in memory: a measured frame while the measured frames kept in memory fit
//   the budget (a frame the caller keeps only when it is small, or when the
//   scratch file cannot take it);
// - in the scratch file: a measured frame beyond the budget, and a frame the
//   caller keeps of a camera's size, written in its stored form to an
//   unnamed file beside the archive (or in the data folder's "temp"), which
//   goes when the store is cleared or destroyed and leaves nothing behind
//   after a crash;
// - in a file: an archive member (stored frame form), read when asked for.
// Frames read from a file stay in a small cache: at most an eighth of the
// budget, and no more than the measured frames leave of it; the least
// recently used go first (a walk over the frames in order reads each once). Readers on any thread hold the
// frame they get for as long as they use it.
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/frame_data.h"
#include "base/storage/shared_file.h"

namespace verdilux {

// A frame a reader holds; it converts to a plain pointer for a short look
// (valid while the store still holds the frame).
class TFrameRef {
public:
    TFrameRef() = default;
    explicit TFrameRef(std::shared_ptr<const ko::TFrameData> frame) : m_frame(std::move(frame)) {}
    const ko::TFrameData* get() const { return m_frame.get(); }
    operator const ko::TFrameData*() const { return m_frame.get(); }
    const ko::TFrameData* operator->() const { return m_frame.get(); }
    const ko::TFrameData& operator*() const { return *m_frame; }
    const std::shared_ptr<const ko::TFrameData>& shared() const { return m_frame; }
    friend bool operator==(const TFrameRef& a, const TFrameRef& b) { return a.get() == b.get(); }

private:
    std::shared_ptr<const ko::TFrameData> m_frame;
};

class TFrameStore {
public:
    static constexpr int64_t kDefaultBudget = int64_t(256) << 20;
    // The cache takes at most this part of the budget.
    static constexpr int64_t kCacheShare = 8;

    TFrameStore() = default;
    ~TFrameStore() = default;
    TFrameStore(const TFrameStore&) = delete;
    TFrameStore& operator=(const TFrameStore&) = delete;

    // Drops every frame; the scratch file goes.
    void clear();
    // Bytes of frames held in memory (measured frames and the cache); for the
    // frames added from now on and the cache. Below 0: none.
    void setBudget(int64_t bytes);
    int64_t budget() const;
    // What the budget leaves beside the measured frames kept in memory and
    // the cache's share: room for frame-sized buffers of work beside the
    // frames (the threads of work spread over the processors count theirs
    // against it, so frames and buffers stay within the budget). 0 when the
    // frames take it all.
    int64_t spare() const;
    // Where the scratch file is made; empty: "temp" of the data folder.
    void setScratchFolder(const std::string& folder);
    std::string scratchFolder() const;

    int32_t count() const;
    // A measured frame: kept in memory while it fits the budget, otherwise
    // written to the scratch file (raises when that fails; the store is then
    // as before).
    void append(std::unique_ptr<ko::TFrameData> frame);
    // A frame the caller keeps (the camera's, filled again for the next
    // frame): one of TSharedFile::kDirectMinBytes or more is written to the
    // scratch file straight from the caller's pixels, so that a measurement
    // takes no fresh memory for its frames; a smaller one, or one the file
    // cannot take (no room, no folder), is copied and kept in memory while it
    // fits the budget. Raises when it can be neither written nor kept (the
    // store is then as before).
    void appendCopy(const ko::TFrameData& frame);
    // A frame stored in a file: `size` bytes at `offset` in the stored frame
    // form, read when asked for.
    void appendStored(std::shared_ptr<const ko::TSharedFile> file, int64_t offset, int32_t size);
    // Frame k; raises "Error" outside [0, count), and what reading raises.
    std::shared_ptr<const ko::TFrameData> get(int32_t k);
    // Frame k copied into `into`: from memory when the store holds it,
    // otherwise read from its file straight into `into` and not cached, so
    // that a walk copying every frame once (an export) reuses its buffers
    // instead of taking fresh memory for each frame, and leaves the cache as
    // it was. Raises as get does.
    void copyFrame(int32_t k, ko::TFrameData& into);

    // Where frame k's stored form lies in a file; a negative offset: unknown.
    struct TPlace {
        int64_t offset = -1;
        int32_t size = 0;
    };
    // After a save: the frames not kept in memory are read from the saved
    // archive from now on, each at its place there (one place per frame; a
    // frame whose place is unknown or of another size keeps its source). The
    // scratch file goes once no frame comes from it.
    void moveTo(std::shared_ptr<const ko::TSharedFile> file, const std::vector<TPlace>& places);

    // What the store holds in memory, for tests and benchmarks.
    struct TStats {
        int64_t heldBytes = 0;      // frames held in memory now (kept and cached)
        int64_t peakHeldBytes = 0;  // the most at any time since the last clear
        int32_t heldFrames = 0;
        int32_t spilledFrames = 0;  // measured frames in the scratch file
        int64_t scratchBytes = 0;
    };
    TStats stats() const;

private:
    // With the lock: the frame's stored form at the end of the scratch file,
    // as a new slot.
    void spill(std::unique_lock<std::mutex>& hold, const ko::TFrameData& frame);

    struct TSlot {
        std::shared_ptr<const ko::TFrameData> frame;  // in memory (kept or cached)
        std::shared_ptr<const ko::TSharedFile> file;  // else read from here
        int64_t offset = 0;
        int32_t size = 0;
        bool cached = false;
        std::list<int32_t>::iterator use;  // place in m_uses while cached
    };
    // Where frame `k` is now: in memory (`frame`, and marked as just used
    // when cached), else in `file`; throws for a `k` out of range. The
    // slot's place is copied, so the frame is read without the lock.
    struct TWhere {
        std::shared_ptr<const ko::TFrameData> frame;
        std::shared_ptr<const ko::TSharedFile> file;
        int64_t offset = 0;
        int32_t size = 0;
    };
    TWhere where(int32_t k);
    // With the lock: the folder of the scratch file.
    std::string scratchFolderHeld() const;
    // With the lock: the bytes the cache may hold now.
    int64_t cacheLimit() const;
    // With the lock: drops cached frames, least recently used first, until
    // `bytes` more fit the cache.
    void makeRoom(int64_t bytes);
    void noteHeld();

    mutable std::mutex m_lock;
    std::vector<TSlot> m_slots;
    std::list<int32_t> m_uses;  // cached slots, most recently used first
    int64_t m_budget = kDefaultBudget;
    int64_t m_keptBytes = 0;    // measured frames in memory
    int64_t m_cachedBytes = 0;
    int64_t m_peakBytes = 0;
    int32_t m_spilled = 0;
    std::string m_scratchFolder;
    std::shared_ptr<ko::TSharedFile> m_scratch;
};

}  // namespace verdilux
