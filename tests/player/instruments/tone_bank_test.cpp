// Loading the instruments that tone banks and drum sets ask for: bank 0
// fallbacks, the failed mark, stopping on a user command, releasing
// instruments and the default instrument.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "common/command_poll.h"
#include "common/temp_dir.h"
#include "player/gus_patch_writer.h"
#include "player/instruments/instrument.h"
#include "player/message_capture.h"
#include "support/memory.h"

namespace {

// Each test fills slots of the global tonebank and drumset tables by hand, calls a loader or a
// release function, and then checks the slots' instrument pointers, the returned error count and
// the captured messages. A slot's pointer doubles as its state: null, the pending mark, the failed
// mark or a real instrument. SetUp writes two patch files, one with a single sample and one with
// two, so a sample count tells which of them was loaded. The tables outlive a test, so TearDown
// releases the instruments and then empties the slots.
struct Banks : ::testing::Test {
    capture::Scope scope;
    CommandPollScope poll;
    TempDir tmp;
    std::string good, other;

    void SetUp() override {
        gus::PatchSample s;
        s.points({1000, -1000, 500});
        gus::Patch p;
        p.samples.push_back(s);
        good = tmp.path + "/good.pat";
        other = tmp.path + "/other.pat";
        ASSERT_TRUE(gus::write_file(good, gus::build(p)));
        p.samples.push_back(s);
        ASSERT_TRUE(gus::write_file(other, gus::build(p)));
    }
    void TearDown() override {
        // Must run before the slots are reset: SoundFont instruments are found through the slot
        // pointers, which the loop below overwrites.
        free_instruments(0);
        for (int b = 0; b < 128; b++)
            for (ToneBank *bank : {tonebank[b], drumset[b]})
                if (bank)
                    for (auto &t : bank->tone) {
                        free(t.name);
                        free(t.comment);
                        t = ToneSlot{};
                    }
    }
    // Leaves the slot named and pending, so the next fill_bank of its bank tries to load it. The
    // name is a heap copy because TearDown frees it. Tests that need a named slot nobody has asked
    // for set the instrument to null afterwards.
    static void name_slot(ToneSlot &t, const std::string &name) {
        free(t.name);
        t.name = safe_strdup(name.c_str());
        t.note = t.pan = t.strip_loop = t.strip_envelope = t.strip_tail = -1;
        t.amp = -1;
        t.instrument = INSTRUMENT_PENDING;
    }
};

// Installed as the read hook, it answers each poll with a quit and leaves the value argument
// untouched.
int quit_read(int32 *) { return CMD_QUIT; }

}  // namespace

TEST_F(Banks, MissingProgramFallsBackToBankZero) {
    ToneBank *b5 = alloc_instrument_bank(0, 5);
    name_slot(tonebank[0]->tone[7], good);
    tonebank[0]->tone[7].instrument = nullptr;  // named but not wanted yet
    b5->tone[7].instrument = INSTRUMENT_PENDING;  // wanted, no name in bank 5
    // The missing mapping counts as one error although bank 0 can take over. The request moves:
    // bank 5's mark is cleared and bank 0's slot goes from null to pending, but nothing is loaded
    // until bank 0 itself is filled.
    EXPECT_EQ(fill_bank(0, 5, nullptr), 1);
    EXPECT_EQ(b5->tone[7].instrument, nullptr);
    EXPECT_EQ(tonebank[0]->tone[7].instrument, INSTRUMENT_PENDING);
    EXPECT_TRUE(capture::has("No instrument mapped to tone bank 5, program 7"));
    EXPECT_FALSE(capture::has("will not be heard"));
    EXPECT_EQ(fill_bank(0, 0, nullptr), 0);
    EXPECT_TRUE(is_real_instrument(tonebank[0]->tone[7].instrument));
}

TEST_F(Banks, LoadMissingLoadsBankZeroLast) {
    ToneBank *d3 = alloc_instrument_bank(1, 3);
    name_slot(drumset[0]->tone[36], good);
    drumset[0]->tone[36].instrument = nullptr;
    d3->tone[36].instrument = INSTRUMENT_PENDING;
    // A value the loader would not leave by chance, so the CMD_NONE check below proves that rc was
    // written.
    int rc = -5;
    // Drum set 3 passes its request to set 0, and set 0 is loaded within the same call. Had set 0
    // been handled first, its slot would still be pending at the end.
    EXPECT_EQ(load_missing_instruments(&rc), 1);
    EXPECT_EQ(rc, CMD_NONE);
    EXPECT_TRUE(capture::has("No instrument mapped to drum set 3, program 36"));
    EXPECT_TRUE(is_real_instrument(drumset[0]->tone[36].instrument));
}

TEST_F(Banks, ProgramMissingInBankZeroIsMarkedFailed) {
    // progbase shifts only the number shown in the message: slot 9 is reported as program 10. It
    // is global, so it goes back to 0 right after the call.
    progbase = 1;
    tonebank[0]->tone[9].instrument = INSTRUMENT_PENDING;
    EXPECT_EQ(fill_bank(0, 0, nullptr), 1);
    progbase = 0;
    EXPECT_EQ(tonebank[0]->tone[9].instrument, INSTRUMENT_FAILED);
    EXPECT_TRUE(capture::has("No instrument mapped to tone bank 0, program 10 - this instrument will not be heard"));
    // Not retried until the marks are cleared.
    capture::messages().clear();
    EXPECT_EQ(fill_bank(0, 0, nullptr), 0);
    EXPECT_FALSE(capture::has("No instrument"));
    // Clearing turns the failed mark into null, not into pending, so the program has to be asked
    // for again before a load is tried.
    clear_magic_instruments();
    EXPECT_EQ(tonebank[0]->tone[9].instrument, nullptr);
}

TEST_F(Banks, UnloadablePatchIsReportedAndLeftEmpty) {
    ToneBank *b2 = alloc_instrument_bank(0, 2);
    name_slot(b2->tone[4], tmp.path + "/missing");
    // A name whose file is missing counts as an error too, but the slot ends up null. The failed
    // mark is for a bank 0 program without a name.
    EXPECT_EQ(fill_bank(0, 2, nullptr), 1);
    EXPECT_EQ(b2->tone[4].instrument, nullptr);
    EXPECT_TRUE(capture::has("Couldn't load instrument " + tmp.path + "/missing (tone bank 2, program 4)"));
}

TEST_F(Banks, UserCommandStopsLoadingAtNextNamedSlot) {
    name_slot(tonebank[0]->tone[1], good);
    name_slot(tonebank[0]->tone[2], other);
    capture::read_hook() = quit_read;
    int rc = 0;
    // The command is no error: the count stays 0 and the quit comes back through rc. Both slots
    // keep their pending marks, which lets the later fill_bank pick up where this call stopped.
    EXPECT_EQ(load_missing_instruments(&rc), 0);
    EXPECT_EQ(rc, CMD_QUIT);
    EXPECT_EQ(tonebank[0]->tone[1].instrument, INSTRUMENT_PENDING);
    EXPECT_EQ(tonebank[0]->tone[2].instrument, INSTRUMENT_PENDING);
    capture::read_hook() = nullptr;
    EXPECT_EQ(fill_bank(0, 0, &rc), 0);
    EXPECT_TRUE(is_real_instrument(tonebank[0]->tone[1].instrument));
    EXPECT_TRUE(is_real_instrument(tonebank[0]->tone[2].instrument));
}

TEST_F(Banks, SamePatchInTwoSlotsIsSharedAndFreedOnce) {
    name_slot(tonebank[0]->tone[1], good);
    ToneBank *b1 = alloc_instrument_bank(0, 1);
    name_slot(b1->tone[1], good);
    EXPECT_EQ(load_missing_instruments(nullptr), 0);
    // Equal pointers show that the second slot got the cached instrument and not a second copy of
    // the file.
    EXPECT_EQ(tonebank[0]->tone[1].instrument, b1->tone[1].instrument);
    // A mark is not an address: free_instruments has to clear it without trying to release it.
    tonebank[0]->tone[5].instrument = INSTRUMENT_FAILED;
    free_instruments(0);  // the sanitizers catch a double release
    EXPECT_EQ(tonebank[0]->tone[1].instrument, nullptr);
    EXPECT_EQ(b1->tone[1].instrument, nullptr);
    EXPECT_EQ(tonebank[0]->tone[5].instrument, nullptr);
    // The cache was emptied: the next load reads the file again.
    std::remove(good.c_str());
    // The slot kept its name through free_instruments, so marking it pending is enough to ask
    // again. With the file gone, an instrument still in the cache would make the count 0 instead
    // of 1.
    tonebank[0]->tone[1].instrument = INSTRUMENT_PENDING;
    EXPECT_EQ(fill_bank(0, 0, nullptr), 1);
}

TEST_F(Banks, DefaultInstrumentSurvivesFreeAndIsReloaded) {
    std::string name = good;
    EXPECT_EQ(set_default_instrument(name.data()), 0);
    Instrument *d = default_instrument;
    ASSERT_NE(d, nullptr);
    // Setting a default instrument also writes -1 to the channels' default programs.
    for (int ch = 0; ch < 32; ch++) EXPECT_EQ(default_program[ch], -1);
    name.assign("clobbered");  // the remembered name is a copy

    free_instruments(0);
    EXPECT_EQ(default_instrument, d);
    EXPECT_EQ(load_gus_instrument(good.data(), nullptr, 0, 0, nullptr), d);  // still cached

    // With 1 the default instrument is released as well and loaded again from the remembered name.
    // The address may differ from d, so the test checks the sample count.
    free_instruments(1);
    ASSERT_NE(default_instrument, nullptr);
    EXPECT_EQ(default_instrument->samples, 1);

    std::string missing = tmp.path + "/none.pat";
    Instrument *before = default_instrument;
    // A failed load must leave the current default in place, so the new one has to be loaded
    // before the old one is given up.
    EXPECT_EQ(set_default_instrument(missing.data()), -1);
    EXPECT_EQ(default_instrument, before);

    // Replacing it releases the old one exactly once.
    EXPECT_EQ(set_default_instrument(other.data()), 0);
    EXPECT_EQ(default_instrument->samples, 2);
    EXPECT_EQ(set_default_instrument(other.data()), 0);  // the same cached one again
    EXPECT_EQ(default_instrument->samples, 2);
    // Two samples after the reload show that the remembered name followed the change to the second
    // file.
    free_instruments(1);
    EXPECT_EQ(default_instrument->samples, 2);
    // default_program is global, so the -1 entries are put back to 0 for the tests that follow.
    for (int ch = 0; ch < 32; ch++) default_program[ch] = 0;
}

TEST_F(Banks, SpecialPatchesAreReleased) {
    for (int id : {3, 200}) {
        auto *p = static_cast<SpecialPatch *>(safe_malloc(sizeof(SpecialPatch)));
        p->type = INSTRUMENT_MODULE;
        p->samples = 1;
        p->sample = static_cast<Sample *>(safe_malloc(sizeof(Sample)));
        memset(p->sample, 0, sizeof(Sample));
        // The sample data comes from the large allocator and owns_data is set, so releasing the
        // patch has to release this block too.
        p->sample[0].data = static_cast<sample_t *>(safe_large_malloc(64));
        p->sample[0].owns_data = 1;
        p->name = safe_strdup("mod sample");
        p->sample_offset = 0;
        special_patch[id] = p;
    }
    free_special_patch(3);
    EXPECT_EQ(special_patch[3], nullptr);
    EXPECT_NE(special_patch[200], nullptr);
    // -1 releases all the entries that are left, here number 200.
    free_special_patch(-1);
    EXPECT_EQ(special_patch[200], nullptr);
    free_special_patch(999);  // out of range: nothing
}

TEST_F(Banks, SoundFontInstrumentsAreReleasedByTheirSlots) {
    // Builds an instrument without going through the file loader, so the slots hold the only
    // pointers to it once the test has stored it.
    auto make = [] {
        auto *ip = static_cast<Instrument *>(safe_malloc(sizeof(Instrument)));
        ip->type = INSTRUMENT_SOUNDFONT;
        ip->samples = 1;
        ip->sample = static_cast<Sample *>(safe_malloc(sizeof(Sample)));
        memset(ip->sample, 0, sizeof(Sample));
        ip->sample[0].data = static_cast<sample_t *>(safe_large_malloc(32));
        ip->sample[0].owns_data = 1;
        return ip;
    };
    ToneBank *b4 = alloc_instrument_bank(0, 4);
    ToneBank *d4 = alloc_instrument_bank(1, 4);
    Instrument *shared = make();
    b4->tone[10].instrument = shared;            // also in bank 0: released once, there
    tonebank[0]->tone[10].instrument = shared;
    b4->tone[11].instrument = make();            // its own
    d4->tone[40].instrument = make();
    // Sharing is decided by pointer, not by program number: set 4 and set 0 both use program 40
    // but hold different instruments, and each must be released.
    drumset[0]->tone[40].instrument = make();    // same program, another instrument
    free_instruments(0);  // the leak checker and the sanitizers see the rest
    EXPECT_EQ(b4->tone[10].instrument, nullptr);
    EXPECT_EQ(tonebank[0]->tone[10].instrument, nullptr);
    EXPECT_EQ(d4->tone[40].instrument, nullptr);
    EXPECT_EQ(drumset[0]->tone[40].instrument, nullptr);
}
