// Lines cut out of blocks read from a descriptor.
#include "app/journal/linereader.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace Orvik {
namespace VARN {

namespace {

constexpr size_t BlockBytes = 65536;

}  // namespace

LineReader::LineReader(int fd, size_t maxLine) : fd(fd), maxLine(maxLine), buffer(maxLine + 1 + BlockBytes) {}

LineReader::Result LineReader::next(std::string &line) {
    for (;;) {
        const char *first = buffer.data() + begin;
        const char *newline = static_cast<const char *>(std::memchr(first, '\n', end - begin));
        const size_t length = newline ? size_t(newline - first) : end - begin;
        if (length > maxLine) return Result::TooLong;
        if (!newline && errorNumber != 0) return Result::Failed;
        if (newline || (atEnd && length > 0)) {
            line.assign(first, length);
            begin += length + (newline ? 1 : 0);
            ++lines;
            return Result::Line;
        }
        if (atEnd) return Result::End;
        fill();
    }
}

void LineReader::fill() {
    // The buffer holds a whole line of the longest kind and a block behind it, so there is always
    // room for a block once the part of a line read so far is at the front.
    std::memmove(buffer.data(), buffer.data() + begin, end - begin);
    end -= begin;
    begin = 0;
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data() + end, std::min(BlockBytes, buffer.size() - end));
        if (n > 0) {
            end += size_t(n);
            return;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) errorNumber = errno;
        atEnd = true;
        return;
    }
}

}  // namespace VARN
}  // namespace Orvik
