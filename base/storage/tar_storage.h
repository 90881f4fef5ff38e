// The experiment archive: one POSIX ustar file, written front to back in a
// single pass and read through an index of its members built by scanning the
// headers. Members written here are named "." followed by the member name
// (long names use the ustar prefix field) and carry their data as type '0'
// entries; archives made by other tools are read as long as their entries
// are ustar. Saving writes a new file beside the old archive and renames it
// over it only once every byte is on disk; the first ".bac" backup of an
// archive that is replaced is kept. Offsets are 64-bit; a member stream
// holds less than 2 GiB.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/storage/safe_file.h"
#include "base/storage/shared_file.h"
#include "base/storage/storage.h"
#include "base/stream.h"

namespace TAR {

struct THeader {
    std::string name;  // the member name, canonical ("/data.xml")
    int64_t size = 0;
    int type = 0;      // the type byte; 0 marks the end of the archive
};

}  // namespace TAR

namespace ko {

// Reads one 512-byte header block. A block whose type byte is 0 only sets
// the type. Raises `Exception` on a bad checksum or a size field that is not
// a plain octal number.
void parseTarHeader(TAR::THeader& header, const char* block);

class TTarStorage : public TStorage {
public:
    struct TFile {
        int64_t offset = 0;  // of the member's data from the archive's start
        int64_t size = 0;
    };

    TTarStorage() = default;
    ~TTarStorage() override;
    TTarStorage(const TTarStorage&) = delete;
    TTarStorage& operator=(const TTarStorage&) = delete;

    // No file at the path gives an empty storage.
    void openRead(const std::string& path) override;
    // Creates the folder when needed; the archive at the path stays as it
    // is until `close` has written the new one completely.
    void openWrite(const std::string& path) override;
    void reset() override { m_index.clear(); }
    // Writing: appends the end blocks and replaces the archive; raises, and
    // leaves the previous archive, when any member or step failed or a
    // member is still open (its bytes would be lost).
    void close() override;
    // Drops the archive being written (its temporary file goes, the old
    // archive stays); a later `close` has nothing to commit.
    void abandon() override;
    TStream* open(const std::string& name, const std::string& mode) override;
    bool exists(const std::string& name) override;
    void createFolder(const std::string&) override {}

    void readIndex(const std::string& path);
    void writeHeader(const std::string& name, int64_t size);
    void writePadding(const void* data, int64_t size);

    // The bounded buffer a member writes through: the member it holds goes to
    // the archive in pieces of this size once it outgrows it.
    static constexpr int32_t kBufferSize = 1 << 20;

    const std::map<std::string, TFile>& index() const { return m_index; }
    bool isWriting() const { return m_writing; }
    // The archive open for reading as a file of its own (see TSharedFile):
    // its members stay readable at their index offsets after this storage
    // closed. Null when no archive is open for reading.
    std::shared_ptr<TSharedFile> shareFile() const;
    // The last written archive was renamed over its path (also when `close`
    // then raised because only the folder could not be synced).
    bool committed() const { return m_out.committed(); }

    // Used by the member streams. A stream made before the storage opened
    // another archive (or closed) is refused rather than reading or writing
    // the wrong file.
    uint64_t generation() const { return m_generation; }
    // Raises for a stream of an archive this storage no longer reads.
    void checkReadable(uint64_t generation) const;
    int32_t readAt(uint64_t generation, int64_t offset, void* buffer, int32_t count);
    // Appends a whole member, or keeps it until the member that streams
    // into the archive closes.
    void writeMember(uint64_t generation, const std::string& name, const void* data, int64_t size);
    using TStorage::writeMember;

private:
    friend class TTarWriteStream;
    // Archive steps of the streaming member; a failure fails the save.
    int64_t beginStream(const std::string& name);
    void appendData(const void* data, int64_t size);
    void patchData(int64_t offset, const void* data, int64_t size);
    void readData(int64_t offset, void* data, int64_t size);
    void endStream(const std::string& name, int64_t header, int64_t size);
    void writeHeld();
    [[noreturn]] void failSave(const Exception& e);

    void releaseFile();

    std::map<std::string, TFile> m_index;
    int m_fd = -1;           // archive open for reading
    TSafeFile m_out;         // archive being written
    std::string m_path;
    bool m_writing = false;
    std::string m_failure;   // first failed member write of this archive
    uint64_t m_generation = 0;
    std::vector<char> m_buffer;           // kBufferSize bytes once a member wrote
    class TTarWriteStream* m_owner = nullptr;  // the member using m_buffer
    bool m_streaming = false;             // m_owner's header is in the archive
    // Members closed while another streamed into the archive, in closing order.
    std::vector<std::pair<std::string, std::string>> m_held;
    // Members opened for writing in this archive and not closed yet.
    std::set<class TTarWriteStream*> m_open;
};

// A member being read. The stored forms read themselves a field or a
// string's byte at a time, so a small read takes a block of the member
// ahead (kReadAhead bytes, at most the rest of the member) and the reads
// after it come from there; a read as large as that goes straight to the
// archive. Every read still checks that its archive is open.
class TTarReadStream : public TStream {
public:
    static constexpr int32_t kReadAhead = 4096;

    TTarReadStream(TTarStorage* storage, const std::string& name, const TTarStorage::TFile& file);
    int32_t write(const void*, int32_t) override { return 0; }
    int32_t read(void* buffer, int32_t count) override;
    // Origin 0: from the start, 1: from the position, 2: size plus offset.
    // The position stays within the member.
    int32_t seek(int32_t offset, int32_t origin) override;
    int32_t size() override { return m_size; }
    int32_t position() override { return m_position; }
    bool eof() override { return m_position >= m_size; }
    int32_t close() override { return 0; }

private:
    TTarStorage* m_storage;
    uint64_t m_generation;
    int64_t m_offset;
    int32_t m_size;
    int32_t m_position = 0;
    std::string m_name;
    // the block read ahead: its bytes from member position m_aheadAt on
    std::unique_ptr<char[]> m_ahead;
    int32_t m_aheadAt = 0;
    int32_t m_aheadSize = 0;
};

// A member being written. The first member that writes while no other
// holds it uses the storage's bounded buffer: a member that fits it is
// written whole (header, data, zero fill) when it closes, a larger one goes
// to the archive one buffer at a time behind a header whose size is filled
// in when it closes. A member opened while another holds the buffer keeps
// its bytes in memory and is appended when it closes (after the streaming
// member, when one streams). Seeks, overwrites and reads anywhere in the
// member work as in a memory stream; a member holds less than 2 GiB.
class TTarWriteStream : public TStream {
public:
    TTarWriteStream(TTarStorage* storage, const std::string& name);
    ~TTarWriteStream() override;
    int32_t write(const void* bytes, int32_t count) override;
    int32_t read(void* buffer, int32_t count) override;
    int32_t seek(int32_t offset, int32_t origin) override;
    int32_t size() override { return m_owner ? m_size : m_memory.size(); }
    int32_t position() override { return m_owner ? m_position : m_memory.position(); }
    bool eof() override { return position() == size(); }
    int32_t close() override;

private:
    friend class TTarStorage;
    bool owns() const;
    void takeBuffer();
    void putBytes(const char* bytes, int64_t count);

    std::string m_name;
    TTarStorage* m_storage;
    bool m_pending = true;
    uint64_t m_generation;
    int32_t m_size = 0;
    int32_t m_position = 0;
    bool m_owner = false;     // uses the storage's buffer
    int64_t m_header = -1;    // streaming: the header's offset in the archive
    int64_t m_flushed = 0;    // streaming: bytes already in the archive
    TMStream m_memory;        // not the owner: the bytes so far
};

}  // namespace ko
