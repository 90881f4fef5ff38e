/*
 * Keeps a sequence of frames within a byte budget by giving each one a slot that holds the frame
 * itself, a place in a file, or both while a frame read back is cached. Appending decides between
 * memory and the scratch file; reading looks the slot up under the lock, loads without it, then
 * takes the lock again to cache the result. Slots are only added at the end or dropped all
 * together, so the indices in the use list stay valid. The lock guards all of this state and is
 * not recursive, so the helpers that expect it held never take it.
 */
#include "experiment/frame_store.h"

#include <algorithm>
#include <exception>
#include <memory>

#include "base/logger.h"
#include "base/platform.h"
#include "config/folders.h"

namespace verdilux {

namespace {
ko::Logger& frameStoreChannel() {
    static ko::Logger log("TExpData");
    return log;
}

// The bytes a frame takes in memory.
int64_t bytesOf(const ko::TFrameData& f) { return std::max<int64_t>(f.byteCount(), 0); }
}  // namespace

// The slots, the use list and the counters go in one locked step, because the use list holds slot
// indices and each cached slot holds an iterator into that list. A reader that already has a frame
// keeps it alive through its own shared pointer.
void TFrameStore::clear() {
    std::vector<TSlot> slots;
    std::shared_ptr<ko::TSharedFile> scratch;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        slots.swap(m_slots);
        scratch.swap(m_scratch);
        m_uses.clear();
        m_keptBytes = m_cachedBytes = m_peakBytes = 0;
        m_spilled = 0;
    }
    // frames and the file go outside the lock
}

// Only cached frames give way to a smaller budget; measured frames already kept in memory stay
// there, even when they exceed it.
void TFrameStore::setBudget(int64_t bytes) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_budget = std::max<int64_t>(bytes, 0);
    makeRoom(0);
}

int64_t TFrameStore::budget() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_budget;
}

int64_t TFrameStore::spare() const {
    std::lock_guard<std::mutex> hold(m_lock);
    // With a budget of 256 MiB and 128 MiB kept, the cache's share is 32 MiB and 96 MiB are spare;
    // with 240 MiB kept, the cache may take the last 16 MiB and nothing is spare.
    return std::max<int64_t>(0, m_budget - m_keptBytes - cacheLimit());
}

// Takes effect when the next scratch file is made; one already open stays where it is.
void TFrameStore::setScratchFolder(const std::string& folder) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_scratchFolder = folder;
}

std::string TFrameStore::scratchFolder() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return scratchFolderHeld();
}

std::string TFrameStore::scratchFolderHeld() const {
    return m_scratchFolder.empty() ? joinPath(folders().getDataDir(), "temp") : m_scratchFolder;
}

int32_t TFrameStore::count() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return int32_t(m_slots.size());
}

int64_t TFrameStore::cacheLimit() const {
    // With a budget of 256 MiB the share is 32 MiB; once 240 MiB are kept, only the remaining 16
    // MiB count. The outer bound covers a budget lowered beneath the kept bytes, where the
    // difference is negative.
    return std::max<int64_t>(0, std::min(m_budget - m_keptBytes, m_budget / kCacheShare));
}

void TFrameStore::makeRoom(int64_t bytes) {
    // Stops at an empty list even if the bytes still do not fit, so a caller about to cache a
    // frame compares its size with the limit first.
    while (!m_uses.empty() && m_cachedBytes + bytes > cacheLimit()) {
        TSlot& s = m_slots[size_t(m_uses.back())];
        m_uses.pop_back();
        m_cachedBytes -= bytesOf(*s.frame);
        s.cached = false;
        s.frame.reset();
    }
}

void TFrameStore::noteHeld() { m_peakBytes = std::max(m_peakBytes, m_keptBytes + m_cachedBytes); }

void TFrameStore::append(std::unique_ptr<ko::TFrameData> frame) {
    if (!frame) ko::raiseError("TFrameStore::append -> no frame");
    const int64_t bytes = bytesOf(*frame);
    std::unique_lock<std::mutex> hold(m_lock);
    if (m_keptBytes + bytes <= m_budget) {
        // Raising the kept bytes shrinks the cache limit, so eviction has to come after it, and
        // the peak is noted only once the cache has shrunk.
        m_keptBytes += bytes;
        makeRoom(0);
        TSlot slot;
        slot.frame = std::shared_ptr<const ko::TFrameData>(frame.release());
        m_slots.push_back(std::move(slot));
        noteHeld();
        return;
    }
    spill(hold, *frame);
}

void TFrameStore::appendCopy(const ko::TFrameData& frame) {
    const int64_t bytes = bytesOf(frame);
    std::unique_lock<std::mutex> hold(m_lock);
    // A frame of a camera's size goes to the scratch file first, straight
    // from the caller's buffer: a copy kept in memory would take fresh pages,
    // and faulting in fresh pages was most of what a measurement cost the
    // measuring program (the frames written to the file take none, past the
    // page cache). Only when the file cannot take the frame is it kept.
    std::exception_ptr refused;
    if (bytes >= ko::TSharedFile::kDirectMinBytes) {
        try {
            spill(hold, frame);
            return;
        } catch (const Exception&) {
            // A failed spill adds no slot and no count, so the frame can still be kept in memory
            // at the same index.
            refused = std::current_exception();
        }
    }
    if (m_keptBytes + bytes <= m_budget) {
        // The lock must be released here anyway, since append takes it again. Append also repeats
        // the budget check, as another thread may have used the room during the copy.
        hold.unlock();  // the copy is made without the lock
        append(std::make_unique<ko::TFrameData>(frame));
        return;
    }
    // The file has already refused this frame, so its error is passed on instead of trying again.
    // Only frames below the direct size reach the spill after it.
    if (refused) std::rethrow_exception(refused);
    spill(hold, frame);
}

void TFrameStore::spill(std::unique_lock<std::mutex>&, const ko::TFrameData& frame) {
    const int64_t bytes = bytesOf(frame);
    if (!m_scratch) {
        const std::string folder = scratchFolderHeld();
        m_scratch = ko::TSharedFile::scratch(folder);
        frameStoreChannel().info("frames not kept in memory (budget %lld bytes) go to a scratch file in %s",
                                 (long long)m_budget, folder.c_str());
    }
    // the stored frame form, written straight from the frame's pixels
    uint8_t head[ko::TFrameData::kStoredHeadBytes];
    frame.storedHead(head);
    const int64_t stored = int64_t(sizeof head) + bytes;
    // A slot keeps its size in 32 bits, so head and pixels together may take at most 2147483647
    // bytes. Checking before the write leaves the file untouched.
    if (stored > INT32_MAX) ko::raiseError("TFrameStore::append -> a frame of %lld bytes", (long long)bytes);
    TSlot slot;
    // The write comes before the slot is added: if it raises, the store has no entry pointing at
    // missing data.
    slot.offset = m_scratch->append(head, sizeof head, frame.pixels(), bytes);
    slot.size = int32_t(stored);
    slot.file = m_scratch;
    m_slots.push_back(std::move(slot));
    ++m_spilled;
}

void TFrameStore::appendStored(std::shared_ptr<const ko::TSharedFile> file, int64_t offset, int32_t size) {
    std::lock_guard<std::mutex> hold(m_lock);
    TSlot slot;
    slot.file = std::move(file);
    slot.offset = offset;
    slot.size = size;
    m_slots.push_back(std::move(slot));
}

TFrameStore::TWhere TFrameStore::where(int32_t k) {
    std::lock_guard<std::mutex> hold(m_lock);
    if (k < 0 || k >= int32_t(m_slots.size())) throw Exception("Error");
    TSlot& s = m_slots[size_t(k)];
    if (s.frame) {
        // Splicing moves the list node without invalidating iterators, so the slot's own iterator
        // stays right.
        if (s.cached) m_uses.splice(m_uses.begin(), m_uses, s.use);
        return {s.frame, nullptr, 0, 0};
    }
    return {nullptr, s.file, s.offset, s.size};
}

std::shared_ptr<const ko::TFrameData> TFrameStore::get(int32_t k) {
    const TWhere at = where(k);
    if (at.frame) return at.frame;
    const std::shared_ptr<const ko::TSharedFile>& file = at.file;
    const int64_t offset = at.offset;
    // read without the lock: other readers go on meanwhile
    auto frame = std::make_shared<ko::TFrameData>();
    ko::TSharedFileStream stream(file, offset, at.size);
    frame->load(stream);

    // The local copy of the file pointer keeps that file alive, so an equal pointer here really
    // means the same file and not a new one at a reused address.
    std::lock_guard<std::mutex> hold(m_lock);
    // the store may have been cleared or refilled while the frame was read
    if (k >= int32_t(m_slots.size()) || m_slots[size_t(k)].file != file || m_slots[size_t(k)].offset != offset)
        return frame;
    TSlot& s = m_slots[size_t(k)];
    // Sharing the first reader's frame keeps a single copy in the cache and counts its bytes once.
    if (s.frame) return s.frame;  // another reader was first
    const int64_t bytes = bytesOf(*frame);
    if (bytes > cacheLimit()) return frame;  // no room at all: not cached
    makeRoom(bytes);
    s.frame = frame;
    s.cached = true;
    m_uses.push_front(k);
    s.use = m_uses.begin();
    m_cachedBytes += bytes;
    noteHeld();
    return frame;
}

void TFrameStore::copyFrame(int32_t k, ko::TFrameData& into) {
    const TWhere at = where(k);
    if (at.frame) {
        into.assign(*at.frame);
        return;
    }
    ko::TSharedFileStream stream(at.file, at.offset, at.size);
    into.load(stream);
}

void TFrameStore::moveTo(std::shared_ptr<const ko::TSharedFile> file, const std::vector<TPlace>& places) {
    std::shared_ptr<ko::TSharedFile> scratch;
    std::lock_guard<std::mutex> hold(m_lock);
    if (!file || places.size() != m_slots.size()) return;
    int32_t spilled = 0;
    for (size_t k = 0; k < m_slots.size(); ++k) {
        TSlot& s = m_slots[k];
        // A cached frame is also given its new place, since it must be read from there after
        // eviction; a kept frame has no file to replace.
        const bool kept = s.frame && !s.cached;
        if (!kept && places[k].offset >= 0 && places[k].size == s.size) {
            s.file = file;
            s.offset = places[k].offset;
        }
        // The null test matters: without it, kept frames would count as spilled whenever there is
        // no scratch file.
        if (s.file && s.file == m_scratch) ++spilled;
    }
    m_spilled = spilled;
    if (spilled == 0) scratch.swap(m_scratch);  // closed (and gone) after the lock
}

TFrameStore::TStats TFrameStore::stats() const {
    std::lock_guard<std::mutex> hold(m_lock);
    TStats st;
    st.heldBytes = m_keptBytes + m_cachedBytes;
    st.peakHeldBytes = m_peakBytes;
    for (const TSlot& s : m_slots)
        if (s.frame) ++st.heldFrames;
    st.spilledFrames = m_spilled;
    st.scratchBytes = m_scratch ? m_scratch->size() : 0;
    return st;
}

}  // namespace verdilux
