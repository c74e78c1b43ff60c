// The inflating stream kind over a memory stream: decoded bytes, position,
// the compressed-size limit and closing of the stream below.
#include <gtest/gtest.h>

#include <cstring>

#include "deflate_fixtures.h"
#include "streams/inflate.h"
#include "streams/url_mem.h"

using namespace deflate_fixtures;

namespace {

// A memory stream that counts the bytes read from it and its closing.
struct Counted {
    UrlStream *mem;
    long taken = 0;
    bool closed = false;
};

Counted *counted_current = nullptr;
long (*mem_read)(UrlStream *, void *, long) = nullptr;
void (*mem_close)(UrlStream *) = nullptr;

long counting_read(UrlStream *url, void *buf, long n) {
    long r = mem_read(url, buf, n);
    if (r > 0) counted_current->taken += r;
    return r;
}

void counting_close(UrlStream *url) {
    counted_current->closed = true;
    mem_close(url);
}

UrlStream *counted_mem(Counted *c, Bytes &data) {
    c->mem = url_mem_open(reinterpret_cast<char *>(data.data()), static_cast<long>(data.size()), 0);
    mem_read = c->mem->url_read;
    mem_close = c->mem->url_close;
    c->mem->url_read = counting_read;
    c->mem->url_close = counting_close;
    c->mem->url_fgetc = nullptr;
    counted_current = c;
    return c->mem;
}

TEST(InflateStream, ReadsTheDecodedBytes) {
    Bytes data = sample_data(100000, 12);
    Bytes z = zlib_deflate(data, 6);
    z.insert(z.end(), {'t', 'a', 'i', 'l'});  // bytes after the data stay unread by the caller
    Counted c;
    UrlStream *u = url_inflate_open(counted_mem(&c, z), -1, 1);
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(u->type, URL_inflate_t);
    std::vector<char> buf(30000);
    EXPECT_EQ(url_read(u, buf.data(), 30000), 30000);
    EXPECT_EQ(url_tell(u), 30000);
    EXPECT_EQ(memcmp(buf.data(), data.data(), 30000), 0);
    Bytes rest(data.size());
    long got = url_nread(u, rest.data(), static_cast<long>(rest.size()));
    EXPECT_EQ(got, 70000);
    EXPECT_EQ(memcmp(rest.data(), data.data() + 30000, 70000), 0);
    EXPECT_EQ(url_tell(u), 100000);
    EXPECT_EQ(url_read(u, buf.data(), 10), 0);
    url_close(u);
    EXPECT_TRUE(c.closed);
}

TEST(InflateStream, LinesAndCharactersThroughRead) {
    std::string text = "first line\nsecond line\n";
    Bytes data(text.begin(), text.end());
    Bytes z = zlib_deflate(data, 9);
    UrlStream *mem = url_mem_open(reinterpret_cast<char *>(z.data()), static_cast<long>(z.size()), 0);
    UrlStream *u = url_inflate_open(mem, -1, 1);
    ASSERT_NE(u, nullptr);
    char line[64];
    ASSERT_NE(url_gets(u, line, sizeof line), nullptr);
    EXPECT_STREQ(line, "first line\n");
    EXPECT_EQ(url_fgetc(u), 's');
    url_close(u);
}

TEST(InflateStream, CompressedSizeLimit) {
    Bytes data = sample_data(50000, 13);
    Bytes z = zlib_deflate(data, 6);
    size_t real = z.size();
    z.insert(z.end(), 1000, 0xAA);

    // Limited to the data's own size: decodes, never reads past it.
    Counted c;
    UrlStream *u = url_inflate_open(counted_mem(&c, z), static_cast<long>(real), 0);
    Bytes out(60000);
    EXPECT_EQ(url_nread(u, out.data(), 60000), 50000);
    EXPECT_LE(c.taken, static_cast<long>(real));
    url_close(u);
    EXPECT_FALSE(c.closed);
    url_close(c.mem);

    // A limit of 0 reads as empty.
    Counted c0;
    u = url_inflate_open(counted_mem(&c0, z), 0, 0);
    EXPECT_EQ(url_read(u, out.data(), 100), 0);
    EXPECT_EQ(c0.taken, 0);
    url_close(u);
    url_close(c0.mem);

    // A limit inside the data cuts it: an error, after the bytes before.
    Counted c1;
    u = url_inflate_open(counted_mem(&c1, z), static_cast<long>(real / 2), 0);
    long total = 0, n;
    while ((n = url_read(u, out.data(), 4096)) > 0) total += n;
    EXPECT_EQ(n, -1);
    EXPECT_LT(total, 50000);
    EXPECT_LE(c1.taken, static_cast<long>(real / 2));
    url_close(u);
    url_close(c1.mem);
}

}  // namespace
