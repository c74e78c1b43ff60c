// The interface's commands while a song plays, loads or drains: each
// command's effect on the captured output or on the engine's state, with a
// scripted interface that returns a planned command at a planned read (one
// read a block while nothing is pending), and the seek that replays the
// state-changing events as playing through would.
#include <algorithm>
#include <cmath>

#include "engine_fixture.h"
#include "player/dispatch/commands.h"

using namespace enginetest;

namespace {

// Stands in for the real pause wait, so a paused song polls again at once and the tests can count
// how often it waited.
int pause_waits = 0;
void count_wait(int64) { pause_waits++; }

// Loops over cases call SetUp() again to start each case from a fresh engine, while TearDown()
// runs once at the end. real_wait is initialised when the fixture is built, before the first
// SetUp() installs count_wait, so repeated calls cannot overwrite the saved hook.
struct Commands : EngineTest {
    Patch patch;
    void (*const real_wait)(int64) = pause_wait_hook;
    void SetUp() override {
        reset_engine(8000);
        make_a440(patch, false);  // about 730 frames, then the voice ends by itself
        // The bank holds a pointer to the fixture's patch, so a test that calls make_a440 on it
        // again changes the sound without registering it anew.
        tonebank[0]->tone[0].instrument = &patch.inst;
        pause_waits = 0;
        pause_wait_hook = count_wait;
    }
    void TearDown() override {
        pause_wait_hook = real_wait;
        play_pause_flag = 0;
        EngineTest::TearDown();
    }
    // Reads count from 0. A second plan for the same read replaces the first.
    void plan(int read, int cmd, int32 val = 0) { script.at_read[read] = {cmd, val}; }
    // The capture is interleaved stereo, two samples to a frame.
    size_t frames() const { return capture.pcm.size() / 2; }
    // Output frames at which a short note starts sounding after silence
    // (a sine has single zero points of its own).
    std::vector<size_t> onsets() const {
        auto left = channel_of(0);
        std::vector<size_t> at;
        // Starts above the threshold so that a note at the very first frame counts as an onset.
        size_t zeros = 1000;
        for (size_t i = 0; i < left.size(); i++) {
            // Twenty zero frames in a row mean silence. A short note lasts about 730 frames of a
            // 2048-frame block, so notes on neighbouring blocks stay apart. The sine's own first
            // sample is zero, so a note at frame t is found at t + 1, hence the + 1 in the
            // expected lists.
            if (left[i] != 0 && zeros >= 20) at.push_back(i);
            zeros = left[i] == 0 ? zeros + 1 : 0;
        }
        return at;
    }
    int events_of(int type) const {
        return static_cast<int>(std::count_if(script.events.begin(), script.events.end(),
                                              [&](const ControlEvent &e) { return e.type == type; }));
    }
    // Searches from the newest event back; null when no event of that type was sent. The pointer
    // goes into script.events and is good only until that list changes.
    const ControlEvent *last_event(int type) const {
        for (auto it = script.events.rbegin(); it != script.events.rend(); ++it)
            if (it->type == type) return &*it;
        return nullptr;
    }
};

// 2048 frames: three blocks are the 6144 frames at which the seek test below stops.
constexpr int32 B = AUDIO_BUFFER_SIZE;

// One short note at each of the times, then the end.  With every event
// on a block boundary each read comes at the start of a block: read n at
// frame n * B.
Song blips(std::initializer_list<int32> times, int32 end) {
    Song s;
    // No note-off is needed, since the fixture's patch ends by itself.
    for (int32 t : times) s.on(t, 0, 69);
    s.end(end);
    return s;
}

// A note on every block boundary keeps the song going for the blocks.
Song steady(int blocks) {
    Song s;
    for (int k = 0; k < blocks; k++) s.on(k * B, 0, 69);
    s.end(blocks * B);
    return s;
}

TEST_F(Commands, StopCodesEndTheSongWithTheirCode) {
    for (int code : {CMD_QUIT, CMD_NEXT, CMD_PREV_FILE, CMD_LOAD_FILE, CMD_SONG_END, CMD_STOP}) {
        SetUp();
        plan(2, code);
        Song s = blips({0}, 10 * B);
        EXPECT_EQ(render(s), code) << code;
        // Read 2 comes before the third block is rendered, so exactly two blocks are heard.
        EXPECT_EQ(frames(), 2u * B) << code;
    }
}

TEST_F(Commands, ForwardSkipsTheFramesAndBackReplaysThem) {
    struct Case {
        int cmd;
        int read;
        int32 frames;
        std::vector<size_t> want;  // onsets of the notes at 0, 2B and 5B
    } cases[] = {
        // From B to 3B + 500: the note at 2B is skipped.
        {CMD_FORWARD, 1, 2 * B + 500, {1, B + (5 * B - 3 * B - 500) + 1}},
        // From 3B back to B: the note at 2B sounds again.
        {CMD_BACK, 3, 2 * B, {1, 2 * B + 1, 4 * B + 1, 7 * B + 1}},
        {CMD_BACK, 1, 100000, {1, B + 1, 3 * B + 1, 6 * B + 1}},  // beyond the start: from 0
    };
    // Worked through for the forward case: read 1 comes at output frame 2048 and the song moves to
    // 3B + 500 = 6644. The note at 5B = 10240 is then 3596 frames away and is found at 2048 + 3596
    // + 1 = 5645. For the back case, output is at 3B and the song at B, so the notes at 2B and 5B
    // sound B and 4B frames later.
    for (auto &c : cases) {
        SetUp();
        plan(c.read, c.cmd, c.frames);
        Song s = blips({0, 2 * B, 5 * B}, 6 * B);
        EXPECT_EQ(render(s), CMD_SONG_END);
        EXPECT_EQ(onsets(), c.want) << c.cmd << " " << c.frames;
        EXPECT_GE(events_of(EV_CURRENT_TIME), 1);
    }
}

TEST_F(Commands, ForwardOrJumpPastTheEndEndsTheSong) {
    struct Case {
        int cmd;
        int32 val;
    } cases[] = {{CMD_FORWARD, 5 * B}, {CMD_JUMP, 6 * B}};
    // Both commands land exactly on 6B, the song's length: B + 5B for the relative one, 6B for the
    // absolute one. Landing on the end already counts as past it, and only the block before the
    // command is heard.
    for (auto &c : cases) {
        SetUp();
        plan(1, c.cmd, c.val);
        Song s = blips({0}, 6 * B);
        EXPECT_EQ(render(s), CMD_SONG_END);
        EXPECT_EQ(frames(), static_cast<size_t>(B));
    }
}

TEST_F(Commands, JumpGoesToTheFrame) {
    plan(1, CMD_JUMP, 4 * B + 100);
    Song s = blips({0, 2 * B, 5 * B}, 6 * B);
    EXPECT_EQ(render(s), CMD_SONG_END);
    // The jump is to an absolute frame, not relative to the position. From 4B + 100 the note at 5B
    // is 1948 frames away, so it is found at 2048 + 1948 + 1 = 3997.
    EXPECT_EQ(onsets(), (std::vector<size_t>{1, B + (B - 100) + 1}));
}

TEST_F(Commands, RestartPlaysTheSongFromItsFirstEvent) {
    plan(2, CMD_RESTART);
    Song s = blips({0, 2 * B, 5 * B}, 6 * B);
    EXPECT_EQ(render(s), CMD_SONG_END);
    // The command is read at 2B before the note there starts, so the onset at 2B + 1 is the first
    // note again. The other two follow 2B and 5B frames after the restart.
    EXPECT_EQ(onsets(), (std::vector<size_t>{1, 2 * B + 1, 4 * B + 1, 7 * B + 1}));
}

TEST_F(Commands, PreviousGivesThePreviousFileInTheFirstTwoSecondsElseRestarts) {
    // 8000 frames a second: read 7 comes at 14336 frames (1.79 s).
    plan(7, CMD_PREV);
    Song s = steady(20);
    EXPECT_EQ(render(s), CMD_PREV_FILE);
    // Eight blocks of 2048 are 16384 frames, which is 2 s at 8192 a second: the boundary itself
    // already restarts the song.
    reset_engine(8192);  // read 8 at exactly 2 s
    // Set again after the engine reset, as SetUp() does; the patch itself is still filled in.
    tonebank[0]->tone[0].instrument = &patch.inst;
    plan(8, CMD_PREV);
    Song t = steady(10);
    EXPECT_EQ(render(t), CMD_SONG_END);
    auto on = onsets();
    ASSERT_EQ(on.size(), 18u) << "8 notes, then all 10 again";
    EXPECT_EQ(on[8], 8u * B + 1);
}

TEST_F(Commands, PauseStopsRenderingUntilTheToggleAndResumesWhereItStopped) {
    plan(2, CMD_PAUSE_TOGGLE);
    plan(6, CMD_PAUSE_TOGGLE);  // reads 3..5 find nothing and wait
    Song s = blips({0, 2 * B, 5 * B}, 6 * B);
    EXPECT_EQ(render(s), CMD_SONG_END);
    // The toggles at reads 2 and 6 are not waits, only the empty reads between them are.
    EXPECT_EQ(pause_waits, 3);
    EXPECT_EQ(events_of(EV_PAUSE), 2);
    EXPECT_EQ(play_pause_flag, 0);
    EXPECT_EQ(onsets(), (std::vector<size_t>{1, 2 * B + 1, 5 * B + 1})) << "no frames lost or added";
}

// Read 1 pauses at B, read 2 seeks, read 3 finds nothing and waits once, read 4 resumes. The seek
// must not end the pause by itself.
TEST_F(Commands, SeekingWhilePausedOnlyMovesTheResumePoint) {
    struct Case {
        int cmd;
        int32 val;
        int32 resume;
    } cases[] = {
        {CMD_FORWARD, 2000, B + 2000},
        {CMD_BACK, 1000, B - 1000},
        {CMD_BACK, 100000, 0},
        {CMD_FORWARD, 100000, 6 * B},  // at most the song's length
        {CMD_JUMP, 4 * B, 4 * B},
    };
    for (auto &c : cases) {
        SetUp();
        plan(1, CMD_PAUSE_TOGGLE);
        plan(2, c.cmd, c.val);
        plan(4, CMD_PAUSE_TOGGLE);
        Song s = blips({0, 2 * B, 5 * B}, 6 * B);
        render(s);
        EXPECT_EQ(pause_waits, 1) << c.cmd;
        EXPECT_EQ(frames() >= static_cast<size_t>(B), true);
        auto on = onsets();
        // The note at 5B is still ahead only if the resume point lies before it. One block was
        // already heard, so it sounds at B + (5B - resume) + 1; resuming at B + 2000 = 4048 gives
        // 2048 + 6192 + 1 = 8241.
        if (c.resume < 5 * B) {
            ASSERT_GE(on.size(), 2u) << c.cmd;
            EXPECT_EQ(on.back(), static_cast<size_t>(B + 5 * B - c.resume + 1)) << c.cmd << " " << c.val;
        } else {
            EXPECT_EQ(on, std::vector<size_t>{1}) << "nothing left to play";
        }
    }
}

TEST_F(Commands, PauseKeepsReadingWhileAnInterruptIsPending) {
    plan(1, CMD_PAUSE_TOGGLE);
    script.at_read[3] = {CMD_NONE, 0};
    Song s = blips({0}, 6 * B);
    // The interrupt arrives while paused: the next empty read quits.
    plan(2, CMD_NONE);
    intr = 0;
    // A lambda without captures converts to the plain function pointer the hook is; it can set
    // intr because that is a global. The wait after read 2 raises the flag and read 3 then quits.
    // TearDown() puts the real hook back.
    pause_wait_hook = [](int64) { intr = 1; };
    EXPECT_EQ(render(s), CMD_QUIT);
    // The flag is global and would otherwise stay set for the tests that follow.
    intr = 0;
}

// The volume starts at 70, so a change of +70 gives 140 and -70 gives 0; the large steps check the
// limits 0 and 800.
TEST_F(Commands, VolumeIsClampedAndRescalesTheSoundingVoices) {
    struct Case {
        int32 delta;
        int32 want;
    } cases[] = {{-1000, 0}, {1000, 800}, {70, 140}, {-70, 0}};
    for (auto &c : cases) {
        SetUp();
        // A held sound, unlike the fixture's short one, so that the same voice is sounding both
        // before and after the change.
        make_a440(patch, true);
        plan(2, CMD_VOLUME, c.delta);
        Song s;
        s.on(0, 0, 69);
        s.off(6 * B, 0, 69);
        s.end(6 * B + 10);
        render(s);
        EXPECT_EQ(amplification, c.want) << c.delta;
        const ControlEvent *e = last_event(EV_MASTER_VOLUME);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->v1, c.want);
        auto left = channel_of(0);
        // The command comes at 2B. The block right after it is left out of both windows, so the
        // peaks compare settled levels.
        double before = peak(left, B, 2 * B), after = peak(left, 3 * B, 4 * B);
        // 70 to 140 doubles the amplitude.
        if (c.want == 140) {
            EXPECT_NEAR(after / before, 2.0, 0.05);
        }
        if (c.want == 0) {
            EXPECT_EQ(after, 0);
        }
    }
}

TEST_F(Commands, KeyShiftTransposesTheNotesThatFollow) {
    make_a440(patch, true);
    plan(1, CMD_KEY_UP, 12);
    Song s;
    s.on(3 * B, 0, 69);
    s.off(6 * B, 0, 69);
    s.end(6 * B + 10);
    render(s);
    EXPECT_EQ(note_key_offset, 12);
    // Twelve semitones up from 440 Hz is 880 Hz. The window opens 200 frames into the note to
    // leave out its start.
    EXPECT_NEAR(crossing_frequency(channel_of(0), 3 * B + 200, 6 * B, 8000), 880, 3);
    SetUp();
    make_a440(patch, true);
    // The value carries its own minus sign, and -12 gives the octave below, 220 Hz.
    plan(1, CMD_KEY_DOWN, -12);
    Song t = s;
    render(t);
    EXPECT_NEAR(crossing_frequency(channel_of(0), 3 * B + 200, 6 * B, 8000), 220, 1.5);
}

TEST_F(Commands, TempoStepsScaleTheRestOfTheSongAndKeepThePosition) {
    struct Case {
        int cmd;
        int32 steps;
        double ratio;
    } cases[] = {{CMD_TEMPO_UP, 2, 1 / std::pow(2.0, 2 / 12.0)}, {CMD_TEMPO_DOWN, 3, std::pow(2.0, 3 / 12.0)}};
    // A step is a twelfth of a doubling, and the ratio multiplies times, so a faster tempo gives a
    // ratio below 1.
    for (auto &c : cases) {
        SetUp();
        plan(2, c.cmd, c.steps);
        Song s = blips({0, B, 5 * B}, 6 * B);
        render(s);
        EXPECT_NEAR(midi_time_ratio, c.ratio, 1e-12);
        auto on = onsets();
        ASSERT_EQ(on.size(), 3u);
        EXPECT_EQ(on[1], B + 1u) << "notes before the change keep their time";
        // From the change at 2B the song runs at the new speed.
        double want = 2 * B + 3 * B * c.ratio;
        // Two steps up give a ratio of about 0.891, so the note at 5B is due near 4096 + 6144 *
        // 0.891 = 9570 instead of 10240. The tolerance takes in the one-frame onset offset and
        // rounding.
        EXPECT_NEAR(static_cast<double>(on[2]), want, 2.0);
    }
}

TEST_F(Commands, VoiceLimitMovesAndNeverDropsBelowOne) {
    struct Case {
        int cmd;
        int32 n;
        int want;
    } cases[] = {{CMD_VOICES_FEWER, 60, 4}, {CMD_VOICES_MORE, 10, 74}, {CMD_VOICES_FEWER, 1000, 1},
                 {CMD_VOICES_MORE, 1000, MAX_VOICES}};
    // The limit starts at 64, so 60 fewer leaves 4 and 10 more gives 74. Steps of 1000 stop at 1
    // and at MAX_VOICES.
    for (auto &c : cases) {
        SetUp();
        plan(1, c.cmd, c.n);
        Song s = steady(3);
        render(s);
        EXPECT_EQ(voices, c.want) << c.cmd << " " << c.n;
        const ControlEvent *e = last_event(EV_MAX_VOICES);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->v1, c.want);
    }
}

// Works on the voice table directly, without rendering: three slots, all in use, at a limit of
// three, so lowering the limit has to cost a voice.
TEST_F(Commands, FewerVoicesCutTheQuietestReleasedVoice) {
    reset_midi(0);
    upper_voices = voices = 3;
    for (int i = 0; i < 3; i++) {
        voice[i] = Voice{};
        voice[i].status = VOICE_ON;
        // The levels rise with the slot, 1000, 2000, 3000, and the notes 60 to 62 tell afterwards
        // which voice ended up where.
        voice[i].left_mix = voice[i].right_mix = 1000 * (i + 1);
        voice[i].panned = PANNED_MYSTERY;
        voice[i].note = static_cast<uint8>(60 + i);
    }
    // Slot 1 is the only released voice. It is the one to go although slot 0 is quieter, because
    // slot 0 is still held.
    voice[1].status = VOICE_OFF;
    voice_decrement(1);
    EXPECT_EQ(voices, 2);
    EXPECT_EQ(cut_notes, 1);
    EXPECT_EQ(voice[1].note, 62) << "the top voice took the freed slot";
    voice_decrement_conservative(1);  // both left are held on: nothing is cut
    EXPECT_EQ(voices, 2);
    // With a free slot the conservative call can lower the limit: the remaining voice moves from
    // slot 1 to slot 0.
    voice[0].status = VOICE_FREE;
    voice_decrement_conservative(1);
    EXPECT_EQ(voices, 1);
    EXPECT_EQ(voice[0].note, 62) << "moved down without cutting";
    EXPECT_EQ(cut_notes, 1);
}

TEST_F(Commands, DrumToggleAndReloadAskForAReloadAtThePosition) {
    SongFileInfo *info = get_midi_file_info(const_cast<char *>("toggle.mid"), 1);
    // The toggle is also recorded in the current file's info, which is checked below along with
    // the engine's own channel bits.
    current_file_info = info;
    uint32 before = info->drum_channels;
    plan(2, CMD_DRUM_TOGGLE, 3);
    Song s = steady(6);
    EXPECT_EQ(render(s), CMD_RELOAD);
    EXPECT_EQ(midi_restart_time, 2 * B);
    // Only channel 9 is a drum channel after a reset, so toggling channel 3 turns it on. The mask
    // bit marks the channel as explicitly chosen.
    EXPECT_TRUE(drumchannels & (1u << 3));
    EXPECT_TRUE(drumchannel_mask & (1u << 3));
    EXPECT_EQ(info->drum_channels, before ^ (1u << 3));
    EXPECT_TRUE(info->drum_mask & (1u << 3));

    SetUp();
    plan(3, CMD_RELOAD);
    Song t = steady(6);
    EXPECT_EQ(render(t), CMD_RELOAD);
    EXPECT_EQ(midi_restart_time, 3 * B);
    SetUp();
    plan(1, CMD_DRUM_TOGGLE, 40);  // no such channel: nothing changes
    Song u = blips({0}, 3 * B);
    EXPECT_EQ(render(u), CMD_SONG_END);
    EXPECT_EQ(drumchannels, 1u << 9);
    // The pointer is global; cleared so that later tests do not write into this file's info.
    current_file_info = nullptr;
}

// Turns down the rate request alone and accepts the others.
int refused_rate(int request, void *) { return request == OUT_REQ_RATE ? -1 : 0; }

TEST_F(Commands, RateChangesAreCheckedAndReloadTheSong) {
    struct Case {
        int32 rate;
        bool refuse;
        int want_rc;
        const char *message;
    } cases[] = {
        {3999, false, CMD_SONG_END, "Out of sample rate: 3999"},
        {65001, false, CMD_SONG_END, "Out of sample rate: 65001"},
        {8000, false, CMD_SONG_END, nullptr},  // already at that rate
        {22050, true, CMD_SONG_END, "Can't change sample rate to 22050"},
        {22050, false, CMD_RELOAD, nullptr},
    };
    // A refused rate leaves the song playing to its end with a message, or silently when the rate
    // is already set. An accepted one stops it with CMD_RELOAD and keeps the position, B, for the
    // restart.
    for (auto &c : cases) {
        SetUp();
        if (c.refuse) capture_mode.acntl = refused_rate;
        plan(1, CMD_RATE, c.rate);
        Song s = steady(3);
        EXPECT_EQ(render(s), c.want_rc) << c.rate;
        if (c.message) {
            EXPECT_TRUE(has_message(c.message)) << c.message;
        }
        if (c.want_rc == CMD_RELOAD) {
            EXPECT_EQ(midi_restart_time, B);
            EXPECT_NE(std::find(capture.requests.begin(), capture.requests.end(), OUT_REQ_RATE),
                      capture.requests.end());
        }
        // capture_mode is shared by the cases and the other tests, so the refusing handler must
        // not outlive its case.
        capture_mode.acntl = cap_acntl;
    }
}

TEST_F(Commands, OutputChangeSwitchesToTheChosenDevice) {
    // A copy with the same callbacks, so the output is still captured after the switch.
    PlayMode other = capture_mode;
    other.id_name = "other";
    target_play_mode = &other;
    plan(1, CMD_OUTPUT_CHANGED);
    Song s = steady(3);
    EXPECT_EQ(render(s), CMD_RELOAD);
    EXPECT_EQ(play_mode, &other);
    EXPECT_EQ(target_play_mode, nullptr);
    EXPECT_EQ(midi_restart_time, B);
    // other lives on this function's stack, so play_mode must stop pointing at it before the test
    // returns.
    play_mode = &capture_mode;
}

TEST_F(Commands, UnknownAndIgnoredCodesLeaveTheSongPlaying) {
    for (int code : {23, 27, 24, 25, 99, static_cast<int>(CMD_RESYNC)}) {
        SetUp();
        plan(1, code, 0);
        plan(2, code, 0);
        Song s = blips({0, 2 * B, 3 * B}, 4 * B);
        EXPECT_EQ(render(s), CMD_SONG_END) << code;
        EXPECT_EQ(onsets(), (std::vector<size_t>{1, 2 * B + 1, 3 * B + 1})) << code;
    }
}

TEST_F(Commands, LoadingPollHandlesItsOwnCommandsAndPassesTheRest) {
    struct Case {
        int cmd;
        int32 val;
        int want;
    } cases[] = {
        {CMD_VOLUME, 30, CMD_VOLUME}, {CMD_RESYNC, 0, CMD_RESYNC},  {CMD_PAUSE_TOGGLE, 0, 0},
        {CMD_RATE, 100, 0},           {CMD_RATE, 22050, CMD_RELOAD}, {23, 22050, CMD_RELOAD},
        {CMD_OUTPUT_CHANGED, 0, CMD_RELOAD}, {CMD_NEXT, 0, CMD_NEXT}, {CMD_FORWARD, 5, CMD_FORWARD},
    };
    // A result of 0 means there is nothing for the loader to act on, whether the command was
    // handled, like the pause, or turned down, like a rate of 100. Other commands come back as
    // their own code, and a change of rate or device as CMD_RELOAD.
    for (auto &c : cases) {
        SetUp();
        plan(0, c.cmd, c.val);
        EXPECT_EQ(check_apply_control(), c.want) << c.cmd;
    }
    SetUp();
    plan(0, CMD_VOLUME, 30);
    EXPECT_EQ(check_apply_control(), CMD_VOLUME);
    // 70 + 30: the volume is applied here as well as returned.
    EXPECT_EQ(amplification, 100);
    plan(1, CMD_PAUSE_TOGGLE);
    check_apply_control();
    EXPECT_EQ(play_pause_flag, 1);
    play_pause_flag = 0;
    file_from_stdin = 1;
    plan(2, CMD_NEXT);
    EXPECT_EQ(check_apply_control(), 0) << "a song from standard input is not interrupted";
    // Reads 0 and 1 were made above. The planned read 2 never happens: the interface is not even
    // asked while the song comes from standard input.
    EXPECT_EQ(script.reads, 2);
    file_from_stdin = 0;
}

// A song that changes the replayed fields on two channels before 6000.
Song busy_song() {
    Song s;
    s.add(0, ME_TONE_BANK_MSB, 1, 0);
    s.add(10, ME_PROGRAM, 1, 0);
    s.add(20, ME_MAINVOLUME, 0, 90);
    s.add(30, ME_EXPRESSION, 1, 70);
    s.add(40, ME_PAN, 0, 10);
    s.add(50, ME_SUSTAIN, 1, 100);
    s.add(60, ME_MODULATION_WHEEL, 0, 40);
    s.add(70, ME_KEYSHIFT, 1, 66);
    // The order matters: the two RPN events select parameter 0,0, the bend range, and the data
    // entry after them sets it to 12.
    s.add(80, ME_RPN_MSB, 0, 0);
    s.add(81, ME_RPN_LSB, 0, 0);
    s.add(82, ME_DATA_ENTRY_MSB, 0, 12);
    s.on(100, 0, 60);
    s.add(200, ME_PITCHWHEEL, 0, 0x10, 0x50);
    s.add(300, ME_MASTER_VOLUME, 0, 0x34, 0x12);
    s.add(400, ME_TEMPO, 0x10, 0x07, 0xA1);
    s.add(500, ME_PORTAMENTO, 1, 127);
    s.add(600, ME_MONO, 1, 0);
    s.add(700, ME_REVERB_EFFECT, 0, 50);
    s.off(900, 0, 60);
    // A second volume on the same channel: a seek must end with 33, not the earlier 90.
    s.add(1000, ME_MAINVOLUME, 0, 33);
    for (int k = 1; k < 5; k++) s.on(k * B, 1, 69);  // the song goes on
    s.end(9000);
    return s;
}

struct Fields {
    int8 volume[2], expression[2], panning[2], sustain[2], modulation[2], key_shift[2], reverb[2], bank[2],
        program[2];
    uint8 portamento[2], mono[2], bend_range;
    int32 pitchbend[2], master, tempo;
    // The defaulted comparison covers the arrays element by element, so a field added to the
    // struct is compared without more code.
    bool operator==(const Fields &) const = default;
};

Fields fields_now() {
    Fields f{};
    for (int c = 0; c < 2; c++) {
        const ChannelState &cp = channel[c];
        f.volume[c] = cp.volume;
        f.expression[c] = cp.expression;
        f.panning[c] = cp.panning;
        f.sustain[c] = cp.sustain;
        f.modulation[c] = cp.modulation_wheel;
        f.key_shift[c] = cp.key_shift;
        f.reverb[c] = cp.reverb_level;
        f.bank[c] = cp.bank;
        f.program[c] = cp.program;
        f.portamento[c] = cp.portamento;
        f.mono[c] = cp.mono;
        f.pitchbend[c] = cp.pitchbend;
    }
    // The bend range is kept per channel among the RPN values; channel 0 is the one the song sets.
    f.bend_range = channel[0].rpnmap[RPN_ADDR_0000];
    f.master = master_volume_ratio;
    f.tempo = current_play_tempo;
    return f;
}

TEST_F(Commands, ASeekLeavesTheReplayedFieldsAsPlayingThroughDoes) {
    Song s = busy_song();
    plan(3, CMD_STOP);  // stops at 6144, past every change
    render(s);
    Fields played = fields_now();
    EXPECT_EQ(played.master, 0x1234);

    SetUp();
    Song t = busy_song();
    // No render() here, so the test sets the song's length and event list itself and resets the
    // channels before it seeks.
    sample_count = 9000;
    event_list = t.ev.data();
    reset_midi(0);
    skip_to(3 * B);
    Fields seeked = fields_now();
    EXPECT_TRUE(played == seeked);
    // The comparison above only says that something differs; these name the field and the channel.
    for (int c = 0; c < 2; c++) {
        EXPECT_EQ(played.volume[c], seeked.volume[c]) << c;
        EXPECT_EQ(played.expression[c], seeked.expression[c]) << c;
        EXPECT_EQ(played.panning[c], seeked.panning[c]) << c;
        EXPECT_EQ(played.sustain[c], seeked.sustain[c]) << c;
        EXPECT_EQ(played.modulation[c], seeked.modulation[c]) << c;
        EXPECT_EQ(played.key_shift[c], seeked.key_shift[c]) << c;
        EXPECT_EQ(played.reverb[c], seeked.reverb[c]) << c;
        EXPECT_EQ(played.bank[c], seeked.bank[c]) << c;
        EXPECT_EQ(played.program[c], seeked.program[c]) << c;
        EXPECT_EQ(played.portamento[c], seeked.portamento[c]) << c;
        EXPECT_EQ(played.mono[c], seeked.mono[c]) << c;
        EXPECT_EQ(played.pitchbend[c], seeked.pitchbend[c]) << c;
    }
    EXPECT_EQ(played.bend_range, seeked.bend_range);
    EXPECT_EQ(played.tempo, seeked.tempo);
    // The low seven bits come first: 16 + 128 * 80 = 10256.
    EXPECT_EQ(seeked.pitchbend[0], 0x10 + 128 * 0x50);
    EXPECT_EQ(channel[0].pitchfactor, 0) << "the bend factor is recomputed when a note needs it";
    EXPECT_EQ(master_volume_ratio, 0x1234);
    EXPECT_EQ(current_sample, 3 * B);
    EXPECT_EQ((current_event + 1)->time, 3 * B) << "the caller's advance lands on the first event not replayed";
    EXPECT_EQ(playmidi_seek_flag, 0);
}

TEST_F(Commands, ASeekPastTheLastEventEndsTheSongAtOnce) {
    Song t = busy_song();
    sample_count = 9000;
    event_list = t.ev.data();
    // The target lies beyond the length of 9000, so the position stops at 9000 and the next event
    // to play is the end of the song.
    skip_to(20000);
    EXPECT_EQ(current_sample, 9000);
    EXPECT_EQ((current_event + 1)->type, ME_EOT);
    EXPECT_EQ(playmidi_seek_flag, 0);
}

}  // namespace
