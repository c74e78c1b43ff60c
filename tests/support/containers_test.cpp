// Pools, the chained buffer and string tables.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/mblock.h"
#include "support/memb.h"
#include "support/string_table.h"

// These tests pin down the exact sizes, layout and ownership rules of three containers: the block
// pool, the chained byte buffer and the string table. Each test initialises its container, fills
// it, checks the fields or the data read back, and then releases the memory. Standard pool blocks
// outlive their pool on a free list shared by all pools, so a test that counts them has to drain
// that list first.
TEST(MemBlockPool, SmallRequestsShareOneStandardBlock) {
    MemBlockPool pool;
    init_mblock(&pool);
    char *a = static_cast<char *>(new_segment(&pool, 1));
    char *b = static_cast<char *>(new_segment(&pool, 1));
    EXPECT_EQ(b - a, 8);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 8, 0u);
    EXPECT_EQ(pool.allocated_size, 8192);
    reuse_mblock(&pool);
    EXPECT_EQ(pool.first, nullptr);
    EXPECT_EQ(pool.allocated_size, 0);
}

TEST(MemBlockPool, OversizeAndExactBlocks) {
    MemBlockPool pool;
    init_mblock(&pool);
    // 8193 rounds up to the next multiple of 8, 8200, which is more than a standard block holds,
    // so the request gets a block of its own size.
    new_segment(&pool, 8193);
    ASSERT_NE(pool.first, nullptr);
    EXPECT_EQ(pool.first->capacity, 8200u);
    EXPECT_EQ(pool.allocated_size, 8200);
    new_segment(&pool, 8192);  // fills a standard block exactly
    // The newest block becomes the first one, which is why the capacity seen here changes from
    // 8200 to 8192.
    EXPECT_EQ(pool.first->capacity, 8192u);
    EXPECT_EQ(pool.first->used, 8192u);
    MemBlock *full = pool.first;
    new_segment(&pool, 8);  // no room left: a new block
    EXPECT_NE(pool.first, full);
    EXPECT_EQ(pool.allocated_size, 8200 + 8192 + 8192);
    reuse_mblock(&pool);
    free_global_mblock();
}

TEST(MemBlockPool, StandardBlocksComeBackFromTheFreeList) {
    // Draining the shared list first makes the count at the end cover only blocks from this test.
    free_global_mblock();
    MemBlockPool pool;
    init_mblock(&pool);
    new_segment(&pool, 100);
    MemBlock *first = pool.first;
    new_segment(&pool, 9000);  // oversize: goes back to the heap
    reuse_mblock(&pool);
    new_segment(&pool, 16);
    // Getting the same address back shows that the block was reused, not allocated again.
    EXPECT_EQ(pool.first, first);
    reuse_mblock(&pool);
    // The result is the number of blocks freed: one standard block, since the 9000-byte one was
    // never kept. The second call finds the list empty.
    EXPECT_EQ(free_global_mblock(), 1);
    EXPECT_EQ(free_global_mblock(), 0);
}

TEST(MemBlockPool, StrdupCopiesIntoThePool) {
    MemBlockPool pool;
    init_mblock(&pool);
    char *s = strdup_mblock(&pool, "larkspin");
    EXPECT_STREQ(s, "larkspin");
    reuse_mblock(&pool);
}

TEST(MemChainBuffer, CrossesNodeBoundaries) {
    MemChainBuffer b;
    init_memb(&b);
    std::vector<char> data(10000);
    // The i / 251 term stops the bytes from repeating every 256 positions, so data read from a
    // wrong offset would show up: data[0] is 0 but data[256] is 1.
    for (size_t i = 0; i < data.size(); i++) data[i] = static_cast<char>(i * 7 + i / 251);
    push_memb(&b, data.data(), 10000);
    ASSERT_NE(b.head, nullptr);
    // A node holds 8176 bytes, leaving 10000 - 8176 = 1824 for the second.
    EXPECT_EQ(b.head->size, 8176);
    ASSERT_NE(b.head->next, nullptr);
    EXPECT_EQ(b.head->next->size, 1824);
    EXPECT_EQ(b.total_size, 10000);

    std::vector<char> out(14000);
    // This read crosses nodes, taking 8176 bytes from the first and 824 from the second. The next
    // one asks for 5000 but gets the 1000 that remain, and after that reads return 0.
    EXPECT_EQ(read_memb(&b, out.data(), 9000), 9000);
    EXPECT_EQ(read_memb(&b, out.data() + 9000, 5000), 1000);
    EXPECT_EQ(read_memb(&b, out.data(), 10), 0);
    EXPECT_EQ(0, memcmp(out.data(), data.data(), 10000));

    rewind_memb(&b);
    // Skipping 8180 bytes stops 4 bytes into the second node, so the next byte read must be
    // data[8180].
    EXPECT_EQ(skip_read_memb(&b, 8180), 8180);
    char c;
    EXPECT_EQ(read_memb(&b, &c, 1), 1);
    EXPECT_EQ(c, data[8180]);
    EXPECT_EQ(skip_read_memb(&b, 0), 0);
    // One byte has been read since the skip, so the position is 8181 and only 1819 bytes are left
    // to skip.
    EXPECT_EQ(skip_read_memb(&b, 100000), 10000 - 8181);
    delete_memb(&b);
    EXPECT_EQ(read_memb(&b, &c, 1), 0);
}

TEST(MemChainBuffer, ManySmallPushesKeepOrder) {
    MemChainBuffer b;
    init_memb(&b);
    std::string all;
    // The pieces add up to 13890 bytes, more than one node holds, so order is also checked across
    // a node boundary.
    for (int i = 0; i < 3000; i++) {
        std::string piece = std::to_string(i) + ",";
        push_memb(&b, piece.data(), static_cast<long>(piece.size()));
        all += piece;
    }
    std::string out(all.size(), '\0');
    EXPECT_EQ(read_memb(&b, out.data(), static_cast<long>(out.size())), static_cast<long>(all.size()));
    EXPECT_EQ(out, all);
    delete_memb(&b);
}

TEST(StringTable, LayoutOfTheArray) {
    StringTable st;
    init_string_table(&st);
    EXPECT_EQ(make_string_array(&st), nullptr);  // empty table
    // The length argument decides how much is copied, and a NUL is added after it: 3 characters of
    // "abcdef" give "abc".
    StringTableEntry *e = put_string_table(&st, "abcdef", 3);
    EXPECT_STREQ(e->string, "abc");
    put_string_table(&st, "bc", 2);
    char **a = make_string_array(&st);
    ASSERT_NE(a, nullptr);
    EXPECT_STREQ(a[0], "abc");
    EXPECT_EQ(a[1], a[0] + 4);  // one block holding abc NUL bc NUL
    EXPECT_STREQ(a[1], "bc");
    EXPECT_EQ(a[2], nullptr);
    // Building the array empties the table and passes the memory to the caller.
    EXPECT_EQ(st.nstring, 0u);
    EXPECT_EQ(st.head, nullptr);
    // All strings share the block at a[0], so two frees release everything. The strings go first
    // because a[0] is read from the array.
    free(a[0]);
    free(a);
}

TEST(StringTable, ReservedEntryIsFilledByCaller) {
    StringTable st;
    init_string_table(&st);
    StringTableEntry *e = put_string_table(&st, nullptr, 4);
    // Reserving 4 characters also leaves room for the NUL, so 5 bytes may be written.
    memcpy(e->string, "wxyz", 5);
    char **a = make_string_array(&st);
    EXPECT_STREQ(a[0], "wxyz");
    free(a[0]);
    free(a);
}

TEST(StringTable, SeventyThousandEntries) {
    StringTable st;
    init_string_table(&st);
    // 70000 entries go past 65535, so a count or index kept in 16 bits would wrap and fail the
    // checks below.
    for (int i = 0; i < 70000; i++) {
        std::string s = "song" + std::to_string(i) + ".mid";
        put_string_table(&st, s.c_str(), static_cast<int>(s.size()));
    }
    EXPECT_EQ(st.nstring, 70000u);
    char **a = make_string_array(&st);
    ASSERT_NE(a, nullptr);
    EXPECT_STREQ(a[0], "song0.mid");
    EXPECT_STREQ(a[65535], "song65535.mid");
    EXPECT_STREQ(a[69999], "song69999.mid");
    EXPECT_EQ(a[70000], nullptr);
    free(a[0]);
    free(a);
}
