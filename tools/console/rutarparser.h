// The archive converter's own tar reader: it indexes the regular members of
// an experiment archive by base name and reads one member at a time. Plain
// C++ and POSIX; it shares nothing with the main program.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct TTarFileInfo {
    std::string name;    // base name: the member's name after its last '/'
    int64_t size = 0;    // data length in bytes
    int64_t offset = 0;  // first data byte, from the start of the archive
};

class TTarParser {
public:
    explicit TTarParser(const std::string& archivePath);
    ~TTarParser();
    TTarParser(const TTarParser&) = delete;
    TTarParser& operator=(const TTarParser&) = delete;

    // Builds the index; true when it holds at least one member. The scan ends
    // at the first all-zero block or at the end of the file; a header it
    // cannot trust ends it too and marks the archive damaged.
    bool scan(const std::string& archivePath);
    // Index position of the first member with this base name, -1 when absent.
    int find(const std::string& name) const;
    // Positions the member stream on the member's first data byte.
    bool openMember(const std::string& name);
    // Copies the member byte for byte into a new file; 1 when copied, else 0.
    int extractMember(const std::string& name, const std::string& outPath);

    // Reading the open member. Nothing is read beyond the member's end.
    int64_t memberSize() const { return m_memberSize; }
    int64_t memberPos() const { return m_memberPos; }
    int64_t remaining() const { return m_memberSize - m_memberPos; }
    // Reads up to n bytes; fewer only at the member's end.
    size_t read(void* dst, size_t n);
    // Reads the next line without its LF; the last line may lack the LF.
    // False when the member holds no further byte.
    bool readLine(std::string& line);
    // Skips past the next NUL byte; false when the member has none left.
    bool skipPastNul();
    void seekMember(int64_t pos);
    void closeMember();

    const std::vector<TTarFileInfo>& index() const { return m_index; }
    // Bytes of the read buffer: the largest member opened so far, at most 1 MiB.
    size_t bufferSize() const { return m_buffer.size(); }
    // Why the archive cannot be trusted (empty when it can): it could not be
    // opened, a size field is not a number, a member runs past the end of
    // the file, the file ends inside a header, or it changed while read.
    const std::string& damage() const { return m_damage; }

private:
    bool fill();

    int m_memberFd = -1;            // the member stream, open while a member is read
    int64_t m_memberSize = 0;       // size of the member last opened
    std::vector<TTarFileInfo> m_index;
    std::string m_archivePath;

    int64_t m_memberStart = 0;
    int64_t m_memberPos = 0;        // next byte handed out, from the member's start
    std::vector<char> m_buffer;
    size_t m_bufPos = 0, m_bufLen = 0;
    std::string m_damage;
};
