// Instrument maps and exclusive note groups of drum sets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "player/instruments/instrument.h"

namespace {

// Checks how a bank and program pair goes through an instrument map, how note groups are parsed,
// listed and searched, and how banks are created on demand. The map tests write to tables that
// nothing here resets, so each of them uses map ids of its own. The group tests pass the head
// returned by one call into the next, because both adding and clearing can change it. The helpers
// turn strings into the pointer array the parser takes, and turn a group's bit set back into a
// list of notes.
AltAssign *add(AltAssign *old, std::vector<std::string> items) {
    std::vector<char *> p;
    // The pointers refer to this function's own copy of the strings, so they hold until the
    // return. Iterating by value instead of by reference would leave them dangling.
    for (auto &s : items) p.push_back(s.data());
    return add_altassign_string(old, p.data(), static_cast<int>(p.size()));
}

// The 128 notes are spread over 32-bit words: note 42 is bit 10 of word 1. The result is in
// ascending order, whatever order the items had.
std::vector<int> notes_of(const AltAssign *a) {
    std::vector<int> v;
    for (int n = 0; n < 128; n++)
        if (a->bits[n / 32] & (1u << (n % 32))) v.push_back(n);
    return v;
}

std::vector<int> range(int a, int b) {
    std::vector<int> v;
    for (int i = a; i <= b; i++) v.push_back(i);
    return v;
}

}  // namespace

TEST(InstrumentMap, NoMapAndUnmappedBankZeroLeavePairAlone) {
    int b = 0, p = 7;
    EXPECT_EQ(instrument_map(INST_NO_MAP, &b, &p), 0);
    EXPECT_EQ(instrument_map(SC_55_TONE_MAP, &b, &p), 0);
    EXPECT_EQ(b, 0);
    EXPECT_EQ(p, 7);
}

TEST(InstrumentMap, TableOfSourceBankReplacesPair) {
    // The arguments are the map, the source bank and program, then the target pair: 8/4 becomes
    // 3/9.
    set_instrument_map(SC_88_TONE_MAP, 8, 4, 3, 9);
    int b = 8, p = 4;
    EXPECT_EQ(instrument_map(SC_88_TONE_MAP, &b, &p), 1);
    EXPECT_EQ(b, 3);
    EXPECT_EQ(p, 9);
    // Entries never set map to bank 0, program 0.
    b = 8, p = 5;
    EXPECT_EQ(instrument_map(SC_88_TONE_MAP, &b, &p), 1);
    EXPECT_EQ(b, 0);
    EXPECT_EQ(p, 0);
}

TEST(InstrumentMap, BankWithoutTableFallsBackToBankZeroTable) {
    // Without any bank-0 table: 2, unchanged.
    int b = 5, p = 5;
    EXPECT_EQ(instrument_map(XG_SFX64_MAP, &b, &p), 2);
    EXPECT_EQ(b, 5);
    EXPECT_EQ(p, 5);
    set_instrument_map(XG_SFX64_MAP, 0, 5, 64, 12);
    b = 9, p = 5;
    // The result is 2 with or without a bank 0 table, so only the pair shows whether a replacement
    // took place.
    EXPECT_EQ(instrument_map(XG_SFX64_MAP, &b, &p), 2);
    EXPECT_EQ(b, 64);
    EXPECT_EQ(p, 12);
    b = 9, p = 6;
    EXPECT_EQ(instrument_map(XG_SFX64_MAP, &b, &p), 2);
    EXPECT_EQ(b, 0);
    EXPECT_EQ(p, 0);
}

TEST(InstrumentMap, OutOfRangeNumbersAreRefusedNotWritten) {
    set_instrument_map(11, 0, 0, 1, 1);
    set_instrument_map(-1, 0, 0, 1, 1);
    set_instrument_map(XG_DRUM_MAP, 128, 0, 1, 1);
    set_instrument_map(XG_DRUM_MAP, 0, 128, 1, 1);
    int b = 200, p = 3;
    EXPECT_EQ(instrument_map(XG_DRUM_MAP, &b, &p), 0);
    b = 0, p = 300;
    EXPECT_EQ(instrument_map(XG_DRUM_MAP, &b, &p), 0);
    b = 0, p = 3;
    EXPECT_EQ(instrument_map(12, &b, &p), 0);
}

TEST(AltAssign, ItemsMakeOneGroup) {
    struct Case {
        std::vector<std::string> items;
        std::vector<int> notes;
    } cases[] = {
        {{"42", "44", "46"}, {42, 44, 46}},
        {{"46-42"}, range(42, 46)},
        {{"42-46"}, range(42, 46)},
        {{"120-200"}, range(120, 127)},
        {{"-3"}, range(0, 3)},
        {{"125-"}, range(125, 127)},
        {{"-"}, range(0, 127)},
        {{"0"}, {0}},
        {{"127"}, {127}},
    };
    // Ranges may be reversed or open at either end, and they stop at note 127: "120-200" gives 120
    // to 127.
    for (auto &c : cases) {
        AltAssign *a = add(nullptr, c.items);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(notes_of(a), c.notes) << c.items[0];
        EXPECT_EQ(a->next, nullptr);
        a = add(a, {"clear"});
        EXPECT_EQ(a, nullptr);
    }
}

TEST(AltAssign, NewGroupsGoFirstAndClearReplacesAll) {
    EXPECT_EQ(add(nullptr, {}), nullptr);
    AltAssign *a = add(nullptr, {"100"});
    a = add(a, {"42", "44"});
    EXPECT_EQ(notes_of(a), (std::vector<int>{42, 44}));
    ASSERT_NE(a->next, nullptr);
    EXPECT_EQ(find_altassign(a, 100), a->next);
    EXPECT_EQ(find_altassign(a, 44), a);
    // The search only runs forward from the group it is given, so starting at the second group
    // misses note 44 in the first.
    EXPECT_EQ(find_altassign(a->next, 44), nullptr);
    EXPECT_EQ(find_altassign(a, 43), nullptr);
    EXPECT_EQ(find_altassign(nullptr, 44), nullptr);
    EXPECT_EQ(find_altassign(a, 128), nullptr);
    EXPECT_EQ(find_altassign(a, -1), nullptr);
    // Items after "clear" form one new group, which is then the whole list.
    a = add(a, {"clear", "35", "36"});
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->next, nullptr);
    EXPECT_EQ(notes_of(a), (std::vector<int>{35, 36}));
    EXPECT_EQ(add(a, {"clear"}), nullptr);
}

TEST(ToneBanks, AllocCreatesZeroBankOnceAndKeepsBankZero) {
    ToneBank *t0 = tonebank[0];
    EXPECT_EQ(alloc_instrument_bank(0, 0), t0);
    ASSERT_EQ(drumset[77], nullptr);
    ToneBank *d = alloc_instrument_bank(1, 77);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(drumset[77], d);
    // The first argument selects the array: 1 fills drumset and leaves the same number in tonebank
    // empty.
    EXPECT_EQ(tonebank[77], nullptr);
    EXPECT_EQ(alloc_instrument_bank(1, 77), d);
    for (auto &s : d->tone) {
        EXPECT_EQ(s.name, nullptr);
        EXPECT_EQ(s.instrument, nullptr);
        EXPECT_EQ(s.note, 0);
        EXPECT_EQ(s.amp, 0);
    }
    EXPECT_EQ(d->alt, nullptr);
    EXPECT_EQ(alloc_instrument_bank(0, 128), nullptr);
    EXPECT_EQ(alloc_instrument_bank(0, -1), nullptr);
}
