// Opening, writing and closing the output of the file writers, and the
// header rewrite they share.  Size fields are written with pwrite at the
// header's own position, so the data stream's position is never moved; an
// output that cannot seek (a pipe) or that appends keeps the placeholder
// sizes after one warning.
#include "frontend/audio_file_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstring>

namespace {

bool is_stdout(const AudioFileWriter *w) { return w->pm->fd == STDOUT_FILENO; }

// 0, or -1 with errno; *done gets the bytes written either way.
int write_all(int fd, const void *buf, size_t n, size_t *done) {
    const char *p = static_cast<const char *>(buf);
    *done = 0;
    while (n > 0) {
        const ssize_t r = write(fd, p, n);
        if (r < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        p += r;
        n -= static_cast<size_t>(r);
        *done += static_cast<size_t>(r);
    }
    return 0;
}

int pwrite_all(int fd, const uint8 *p, size_t n, off_t off) {
    while (n > 0) {
        const ssize_t r = pwrite(fd, p, n, off);
        if (r < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        p += r;
        off += r;
        n -= static_cast<size_t>(r);
    }
    return 0;
}

void drop_descriptor(AudioFileWriter *w) {
    if (w->pm->fd != -1 && !is_stdout(w)) close(w->pm->fd);
    w->pm->fd = -1;
}

void warn_no_header(AudioFileWriter *w, const char *why) {
    ctl->cmsg(MSG_WARNING, LEVEL_VERBOSE, "Warning: %s: %s: Can't make valid header",
              audio_file_name(w), why);
    w->already_warning_lseek = 1;
}

// 0, or -1 after a failed write (the descriptor is then closed).
int rewrite_header(AudioFileWriter *w) {
    if (w->update_message == nullptr || w->already_warning_lseek) return 0;
    const int fd = w->pm->fd;
    if (lseek(fd, 0, SEEK_CUR) == -1) {
        warn_no_header(w, strerror(errno));
        return 0;
    }
    const int fl = fcntl(fd, F_GETFL);
    if (fl != -1 && (fl & O_APPEND)) {
        // Every write of an appending descriptor lands at the end.
        warn_no_header(w, "output is opened for appending");
        return 0;
    }
    HeaderSizeField fields[4];
    const int n = w->size_fields(w, fields);
    for (int i = 0; i < n; i++) {
        std::vector<uint8> b;
        put_u32(b, fields[i].value, w->big_endian);
        if (pwrite_all(fd, b.data(), b.size(), w->header_base + fields[i].offset) == -1) {
            ctl->cmsg(MSG_ERROR, LEVEL_NORMAL, "%s: write: %s", audio_file_name(w), strerror(errno));
            drop_descriptor(w);
            return -1;
        }
    }
    ctl->cmsg(MSG_INFO, LEVEL_DETAIL, w->update_message, audio_file_name(w),
              static_cast<unsigned>(saturate_size32(w->bytes_output)));
    return 0;
}

}  // namespace

uint32 saturate_size32(uint64 v) { return v > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32>(v); }

void put_fourcc(std::vector<uint8> &h, const char *id) { h.insert(h.end(), id, id + 4); }

void put_u16(std::vector<uint8> &h, uint32 v, bool big_endian) {
    if (big_endian)
        h.insert(h.end(), {static_cast<uint8>(v >> 8), static_cast<uint8>(v)});
    else
        h.insert(h.end(), {static_cast<uint8>(v), static_cast<uint8>(v >> 8)});
}

void put_u32(std::vector<uint8> &h, uint32 v, bool big_endian) {
    if (big_endian) {
        put_u16(h, v >> 16, true);
        put_u16(h, v & 0xFFFF, true);
    } else {
        put_u16(h, v & 0xFFFF, false);
        put_u16(h, v >> 16, false);
    }
}

const char *audio_file_name(const AudioFileWriter *w) {
    return w->pm->name != nullptr ? w->pm->name : w->default_name;
}

int audio_file_open(AudioFileWriter *w, const std::vector<uint8> &header) {
    const char *name = audio_file_name(w);
    w->header_base = 0;
    if (std::strcmp(name, "-") == 0) {
        w->pm->fd = STDOUT_FILENO;
        // Standard output redirected into a file may not start at 0.
        const off_t pos = lseek(STDOUT_FILENO, 0, SEEK_CUR);
        if (pos > 0) w->header_base = pos;
    } else {
        // A default name lies in whatever directory the program runs in,
        // which may hold a planted link, a FIFO that would block the open
        // or a device: only a name the user gave may be one of those.
        const bool given = w->pm->name != nullptr && w->pm->name != w->default_name;
        const int fd = open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | (given ? 0 : O_NOFOLLOW | O_NONBLOCK), 0644);
        struct stat st;
        const bool fifo_without_reader = fd == -1 && !given && errno == ENXIO;
        if (fifo_without_reader || (fd != -1 && !given && (fstat(fd, &st) == -1 || !S_ISREG(st.st_mode)))) {
            if (fd != -1) close(fd);
            ctl->cmsg(MSG_ERROR, LEVEL_NORMAL, "%s: not a regular file (name the output with -o)", name);
            return -1;
        }
        if (fd == -1) {
            ctl->cmsg(MSG_ERROR, LEVEL_NORMAL, "%s: %s", name, strerror(errno));
            return -1;
        }
        if (!given) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        w->pm->fd = fd;
    }
    size_t done = 0;
    if (!header.empty() && write_all(w->pm->fd, header.data(), header.size(), &done) == -1) {
        ctl->cmsg(MSG_ERROR, LEVEL_NORMAL, "%s: write: %s", name, strerror(errno));
        drop_descriptor(w);
        return -1;
    }
    w->bytes_output = 0;
    w->next_bytes = 131072;
    w->already_warning_lseek = 0;
    return 0;
}

int audio_file_output(AudioFileWriter *w, const char *buf, int32 bytes) {
    if (w->pm->fd == -1 || bytes < 0) return -1;
    size_t done = 0;
    if (write_all(w->pm->fd, buf, static_cast<size_t>(bytes), &done) == -1) {
        ctl->cmsg(MSG_ERROR, LEVEL_NORMAL, "%s: %s", audio_file_name(w), strerror(errno));
        // The header rewritten at close then describes what the file holds.
        w->bytes_output += done;
        return -1;
    }
    if (w->update_message != nullptr) {
        w->bytes_output += static_cast<uint64>(bytes);
        if (w->bytes_output >= w->next_bytes) {
            if (rewrite_header(w) == -1) return -1;
            w->next_bytes = w->bytes_output + 131072;
        }
    }
    return bytes;
}

void audio_file_close(AudioFileWriter *w) {
    if (w->pm->fd == -1) return;
    if (rewrite_header(w) == -1) return;  // the descriptor is closed already
    if (!is_stdout(w) && close(w->pm->fd) == -1)
        ctl->cmsg(MSG_ERROR, LEVEL_NORMAL, "%s: %s", audio_file_name(w), strerror(errno));
    w->pm->fd = -1;
}

int audio_file_acntl(int request, void *) { return request == OUT_REQ_DISCARD ? 0 : -1; }
