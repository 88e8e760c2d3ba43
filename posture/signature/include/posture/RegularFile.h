// Descriptors of the posture programs: FileHandle owns one (closed at destruction), and
// OpenRegularFile opens a path for reading only when it names a regular file. The path is looked
// up without opening what it names (O_PATH: a device is never acted on, a FIFO never waited
// on), the kind is checked on that lookup, and the very file checked is opened through it, so a
// name swapped in between changes nothing.
#pragma once

#include <sys/stat.h>

class FileHandle {
public:
    explicit FileHandle(int a_fd = -1) : m_fd(a_fd) {}
    ~FileHandle() { reset(); }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    FileHandle(FileHandle&& a_other) noexcept : m_fd(a_other.release()) {}
    FileHandle& operator=(FileHandle&& a_other) noexcept
    {
        if (this != &a_other)
            reset(a_other.release());
        return *this;
    }
    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    void reset(int a_fd = -1);
    int release()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }

private:
    int m_fd;
};

enum RegularFileResult {
    REGULAR_FILE_OPEN = 0,       // a_file reads it; a_st is its status
    REGULAR_FILE_UNREADABLE = 1, // a regular file this process may not read; a_st is its status
    REGULAR_FILE_NONE = -1,      // missing, unreachable, or not a regular file (errno tells)
};

// a_nFlags: 0 follows links, O_NOFOLLOW takes none (a link is no regular file).
RegularFileResult OpenRegularFile(const char* a_pszPath, int a_nFlags, FileHandle& a_file, struct stat& a_st);
