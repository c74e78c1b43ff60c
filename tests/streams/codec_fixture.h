// Helpers for the decoder tests: bit writers in both bit orders, an input
// callback over a byte vector, sample data, and running archiver tools in
// a scratch directory (tests skip when a tool is missing).
#pragma once
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace codec_fixture {

using Bytes = std::vector<uint8_t>;

// Bits packed from the most significant end of each byte (LZH).
struct MsbBitWriter {
    Bytes out;
    int used = 8;
    void put(unsigned value, int nbits) {
        for (int i = nbits - 1; i >= 0; i--) {
            if (used == 8) {
                out.push_back(0);
                used = 0;
            }
            if ((value >> i) & 1) out.back() |= static_cast<uint8_t>(0x80 >> used);
            used++;
        }
    }
};

// Bits packed from the least significant end of each byte (zip).
struct LsbBitWriter {
    Bytes out;
    int used = 8;
    void put(unsigned value, int nbits) {
        for (int i = 0; i < nbits; i++) {
            if (used == 8) {
                out.push_back(0);
                used = 0;
            }
            if ((value >> i) & 1) out.back() |= static_cast<uint8_t>(1 << used);
            used++;
        }
    }
    void put_byte(uint8_t b) {
        used = 8;
        out.push_back(b);
    }
};

// Input callback state: hands out at most `chunk` bytes a call and counts
// what was asked for past the end.
struct Source {
    const Bytes *data;
    size_t pos = 0;
    long chunk = 1 << 30;
    long calls_after_end = 0;
    size_t delivered = 0;
};

inline long source_read(char *buf, long size, void *v) {
    auto *s = static_cast<Source *>(v);
    if (s->pos >= s->data->size()) {
        s->calls_after_end++;
        return 0;
    }
    long n = size < s->chunk ? size : s->chunk;
    long left = static_cast<long>(s->data->size() - s->pos);
    if (n > left) n = left;
    for (long i = 0; i < n; i++) buf[i] = static_cast<char>((*s->data)[s->pos++]);
    s->delivered += static_cast<size_t>(n);
    return n;
}

struct DecodeResult {
    Bytes out;
    bool failed = false;
    int calls = 0;
};

// Drives a decode function until it returns 0 or -1, with a cap on the
// calls so that a decoder that never finishes fails the test instead of
// hanging it.
template <typename Handler, typename Fn>
DecodeResult decode_all(Handler h, Fn decode, long bufsize, size_t limit = 1 << 22) {
    DecodeResult r;
    std::vector<char> buf(static_cast<size_t>(bufsize));
    while (r.calls < 4000000) {
        r.calls++;
        long n = decode(h, buf.data(), bufsize);
        if (n < 0) {
            r.failed = true;
            break;
        }
        if (n == 0) break;
        if (n > bufsize) {
            r.failed = true;
            break;
        }
        r.out.insert(r.out.end(), buf.begin(), buf.begin() + n);
        if (r.out.size() > limit) break;
    }
    return r;
}

// Text, runs and noise, so that every method sees literals, short and long
// matches and distant repeats.
inline Bytes sample_data(size_t size, uint32_t seed) {
    Bytes d;
    uint32_t x = seed;
    auto rnd = [&x]() {
        x = x * 1103515245U + 12345U;
        return x >> 16;
    };
    static const char *words[] = {"note ", "velocity ", "channel ", "program ", "tempo ", "sysex ", "\n"};
    while (d.size() < size) {
        switch (rnd() % 4) {
        case 0:
            for (int i = 0; i < 40; i++) {
                const char *w = words[rnd() % 7];
                d.insert(d.end(), w, w + strlen(w));
            }
            break;
        case 1:
            d.insert(d.end(), 20 + rnd() % 400, static_cast<uint8_t>(rnd()));
            break;
        case 2:
            for (int i = 0; i < 300; i++) d.push_back(static_cast<uint8_t>(rnd()));
            break;
        default:
            if (d.size() > 1000) {  // a distant repeat
                size_t from = rnd() % (d.size() - 600);
                Bytes copy(d.begin() + static_cast<long>(from), d.begin() + static_cast<long>(from) + 500);
                d.insert(d.end(), copy.begin(), copy.end());
            }
        }
    }
    d.resize(size);
    return d;
}

inline bool tool_exists(const std::string &name) {
    return system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

inline bool file_exists(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

inline int run(const std::string &cmd) { return system((cmd + " >/dev/null 2>&1").c_str()); }

inline void write_file(const std::string &path, const Bytes &b) {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char *>(b.data()), static_cast<std::streamsize>(b.size()));
}

inline Bytes read_file(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// A scratch directory removed with its files at the end of the test.
struct ScratchDir {
    std::string path;
    ScratchDir() {
        char tmpl[] = "/tmp/larkspin-codec-XXXXXX";
        if (mkdtemp(tmpl) != nullptr) path = tmpl;
    }
    ~ScratchDir() {
        if (!path.empty()) run("rm -rf '" + path + "'");
    }
    std::string file(const std::string &name) const { return path + "/" + name; }
};

inline uint32_t read_le(const Bytes &b, size_t pos, int n) {
    uint32_t v = 0;
    for (int i = n - 1; i >= 0; i--) v = (v << 8) | b[pos + static_cast<size_t>(i)];
    return v;
}

}  // namespace codec_fixture
