// A descriptor read line by line, with a bound on the length of one line and none on the size of the
// file, so that a file of any length is read in the memory of one line and one block.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace Orvik {
namespace VARN {

class LineReader {
public:
    enum class Result {
        Line,     ///< a line, without its '\n'; the file's last line needs none
        End,      ///< no more lines
        TooLong,  ///< the next line is longer than the bound; reading stops there
        Failed,   ///< a read failed; error() holds its errno
    };

    /// Reads `fd` (not owned, blocking reads) from where it stands; lines of up to `maxLine` bytes.
    LineReader(int fd, size_t maxLine);

    /// The next line in `line`.
    Result next(std::string &line);
    /// Lines returned so far: the number of the last one, counted from 1.
    size_t lineNumber() const { return lines; }
    /// The errno of a failed read.
    int error() const { return errorNumber; }

private:
    /// Moves what is left to the front and reads more behind it, or notes the end or the failure.
    void fill();

    int fd;
    size_t maxLine;
    std::vector<char> buffer;
    /// The unread bytes are buffer[begin, end).
    size_t begin = 0, end = 0;
    bool atEnd = false;
    int errorNumber = 0;
    size_t lines = 0;
};

}  // namespace VARN
}  // namespace Orvik
