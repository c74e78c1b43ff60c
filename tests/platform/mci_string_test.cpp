// Command strings: every verb and flag becomes the right message, flags and
// parameter block for the named device; replies become text by their type;
// mistakes give their own errors and send nothing.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "platform/media.h"
#include "tests/platform/stub_access.h"

namespace {
// Both values are non-zero, so a window or user value lost on the way shows as a mismatch instead
// of passing as a default 0.
constexpr ULONG WINDOW = 0x4321;
constexpr uint16_t USER = 9;

// One row of the table below: a command string, and the message and flags the driver must receive
// for it. Flags are compared whole, so a stray extra bit fails the row as much as a missing one.
struct Sent {
    const char *name;
    const char *command;
    uint16_t message;
    ULONG flags;
    // Looks into the parameter block where the flags do not tell the whole story, such as the
    // position in "seek d to 3000". A row that passes nullptr leaves it empty, and the test body
    // then skips it.
    std::function<void(const StubCall &)> check;
};

// GoogleTest finds this by argument-dependent lookup and prints a failing row as its command;
// without it the struct would be shown as raw bytes.
void PrintTo(const Sent &c, std::ostream *os) { *os << c.command; }

// A device named d, open for the test's time.
template <class Param>
class WithDevice : public ::testing::TestWithParam<Param> {
protected:
    // Runs before each row, so every command meets a freshly opened d. A fatal failure here makes
    // GoogleTest skip the test body, so no row is judged against a device that did not open.
    void SetUp() override {
        stub_driver();
        ASSERT_EQ(mciSendString("open song.mid alias d wait", nullptr, 0, 0, 0), 0u);
    }
    // The result is not checked, because a row may have closed d itself: after "close d wait" this
    // second close finds no such name and returns an error.
    void TearDown() override { mciSendString("close d", nullptr, 0, 0, 0); }
};

class MciStringSends : public WithDevice<Sent> {};
}  // namespace

TEST_P(MciStringSends, MessageFlagsAndBlock) {
    const Sent &c = GetParam();
    const StubDriver &s = stub_driver();
    // Taken after SetUp's open, so the difference of one belongs to the command under test alone.
    const size_t before = s.count();
    char reply[64] = "kept";
    const ULONG rc = mciSendString(c.command, reply, sizeof reply, WINDOW, USER);
    // This one ends the test on failure: had nothing been sent, s.last() would still be the open
    // from SetUp and the checks below would judge the wrong call.
    ASSERT_EQ(s.count(), before + 1) << c.command;
    const StubCall got = s.last();
    EXPECT_EQ(got.message, c.message);
    EXPECT_EQ(got.flags, c.flags);
    EXPECT_EQ(got.user, USER);
    EXPECT_EQ(got.instance, s.instance());
    // The window is expected with commands that lack notify too: "play d" carries it just as "PLAY
    // d wait notify" does.
    EXPECT_EQ(window_of(got), WINDOW);
    if (c.check) c.check(got);
    // Status and capability queries answer with text, so their result and buffer are left to the
    // reply tests further down. For the other messages the buffer must still hold its old text
    // although its address and size were passed in.
    if (c.message != MCI_STATUS && c.message != MCI_GETDEVCAPS) {
        EXPECT_EQ(rc, 0u);
        EXPECT_STREQ(reply, "kept");  // no reply: the buffer is left alone
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Verbs, MciStringSends, ::testing::Values(
    Sent{"Play", "play d", MCI_PLAY, 0, nullptr},
    Sent{"PlayWaitNotify", "PLAY d wait notify", MCI_PLAY, MCI_WAIT | MCI_NOTIFY, nullptr},
    Sent{"Pause", "pause d", MCI_PAUSE, 0, nullptr},
    Sent{"ResumeNotify", "resume d notify", MCI_RESUME, MCI_NOTIFY, nullptr},
    Sent{"StopWait", "stop d wait", MCI_STOP, MCI_WAIT, nullptr},
    Sent{"SeekTo", "seek d to 3000", MCI_SEEK, MCI_TO,
         [](const StubCall &c) { EXPECT_EQ(block_of<MCI_SEEK_PARMS>(c).ulTo, 3000u); }},
    Sent{"SeekToStart", "seek d to start wait", MCI_SEEK, MCI_SEEK_TO_START | MCI_WAIT, nullptr},
    Sent{"SeekToEnd", "seek d notify to end", MCI_SEEK, MCI_SEEK_TO_END | MCI_NOTIFY, nullptr},
    Sent{"Status", "status d length", MCI_STATUS, MCI_STATUS_ITEM,
         [](const StubCall &c) { EXPECT_EQ(block_of<MCI_STATUS_PARMS>(c).ulItem, 2u); }},
    Sent{"StatusPhrase", "status d position in track wait", MCI_STATUS, MCI_STATUS_ITEM | MCI_WAIT,
         [](const StubCall &c) { EXPECT_EQ(block_of<MCI_STATUS_PARMS>(c).ulItem, 6u); }},
    Sent{"SetMilliseconds", "set d time format milliseconds", MCI_SET, MCI_SET_TIME_FORMAT,
         [](const StubCall &c) { EXPECT_EQ(block_of<MCI_SET_PARMS>(c).ulTimeFormat, MCI_FORMAT_MILLISECONDS); }},
    Sent{"SetMmtime", "set d time format mmtime wait", MCI_SET, MCI_SET_TIME_FORMAT | MCI_WAIT,
         [](const StubCall &c) { EXPECT_EQ(block_of<MCI_SET_PARMS>(c).ulTimeFormat, MCI_FORMAT_MMTIME); }},
    Sent{"SetAudioVolume", "set d audio volume 50", MCI_SET, MCI_SET_AUDIO,
         [](const StubCall &c) { EXPECT_EQ(block_of<MCI_SET_PARMS>(c).ulLevel, 50u); }},
    Sent{"Capability", "capability d can play", MCI_GETDEVCAPS, MCI_GETDEVCAPS_ITEM,
         [](const StubCall &c) { EXPECT_EQ(block_of<MCI_GETDEVCAPS_PARMS>(c).ulItem, 3u); }},
    Sent{"Load", "load d other.mid wait", MCI_LOAD, MCI_OPEN_ELEMENT | MCI_WAIT,
         [](const StubCall &c) { EXPECT_STREQ(c.element, "other.mid"); }},
    Sent{"LoadQuoted", "load d \"my songs/a b.mid\"", MCI_LOAD, MCI_OPEN_ELEMENT,
         [](const StubCall &c) { EXPECT_STREQ(c.element, "my songs/a b.mid"); }},
    Sent{"CueOn", "setcuepoint d on at 1500 notify", MCI_SET_CUEPOINT, MCI_SET_CUEPOINT_ON | MCI_NOTIFY,
         [](const StubCall &c) {
             // The user value travels twice for a cue point: as the call's own user argument,
             // checked in the test body, and inside the block, checked here.
             auto b = block_of<MCI_CUEPOINT_PARMS>(c);
             EXPECT_EQ(b.ulCuepoint, 1500u);
             EXPECT_EQ(b.usUserParm, USER);
         }},
    Sent{"CueOff", "setcuepoint d off at 1500", MCI_SET_CUEPOINT, MCI_SET_CUEPOINT_OFF,
         [](const StubCall &c) { EXPECT_EQ(block_of<MCI_CUEPOINT_PARMS>(c).ulCuepoint, 1500u); }},
    Sent{"AdviseOn", "setpositionadvise d on every 3000", MCI_SET_POSITION_ADVISE, MCI_SET_POSITION_ADVISE_ON,
         [](const StubCall &c) {
             auto b = block_of<MCI_POSITION_PARMS>(c);
             EXPECT_EQ(b.ulUnits, 3000u);
             EXPECT_EQ(b.usUserParm, USER);
         }},
    Sent{"AdviseOff", "setpositionadvise d off wait", MCI_SET_POSITION_ADVISE, MCI_SET_POSITION_ADVISE_OFF | MCI_WAIT,
         nullptr},
    Sent{"Close", "close d wait", MCI_CLOSE, MCI_WAIT, nullptr}),
    [](const ::testing::TestParamInfo<Sent> &i) { return std::string(i.param.name); });
// clang-format on

TEST(MciString, OpenForms) {
    // This test has no fixture, so it closes the names it opens itself: one left open would make a
    // later open under that name fail with MCIERR_DUPLICATE_ALIAS.
    const StubDriver &s = stub_driver();
    // An element without alias is named by the element, quotes and all spaces kept.
    ASSERT_EQ(mciSendString("open \"dir with space/song.mid\" type sequencer notify", nullptr, 0, WINDOW, 3), 0u);
    StubCall c = s.last();
    EXPECT_EQ(c.message, MCI_OPEN);
    EXPECT_STREQ(c.element, "dir with space/song.mid");
    // The type word gives MCI_OPEN_TYPE_ID, the quoted file name MCI_OPEN_ELEMENT, and notify its
    // own bit.
    EXPECT_EQ(c.flags, MCI_OPEN_TYPE_ID | MCI_OPEN_ELEMENT | MCI_NOTIFY);
    EXPECT_EQ(c.window, WINDOW);
    EXPECT_EQ(c.user, 3);
    EXPECT_EQ(mciSendString("stop \"DIR WITH SPACE/song.mid\"", nullptr, 0, 0, 0), 0u);  // names ignore case
    EXPECT_EQ(s.last().message, MCI_STOP);
    EXPECT_EQ(mciSendString("close \"dir with space/song.mid\"", nullptr, 0, 0, 0), 0u);

    // A device with no element, named by its type, to load later.
    ASSERT_EQ(mciSendString("open sequencer", nullptr, 0, 0, 0), 0u);
    // Without a file name the element flag stays off, and the element value that reaches the
    // driver is 0.
    EXPECT_EQ(s.last().flags, MCI_OPEN_TYPE_ID);
    EXPECT_EQ(s.last().element_value, 0u);
    // Neither open gives an alias, so both would be called "sequencer", and a name can belong to
    // one open device at a time.
    EXPECT_EQ(mciSendString("open sequencer", nullptr, 0, 0, 0), MCIERR_DUPLICATE_ALIAS);
    EXPECT_EQ(mciSendString("load sequencer a.mid", nullptr, 0, 0, 0), 0u);
    EXPECT_EQ(mciSendString("close sequencer", nullptr, 0, 0, 0), 0u);

    ASSERT_EQ(mciSendString("open sequencer alias \"My Seq\" wait", nullptr, 0, 0, 0), 0u);
    // Unquoted, the tab ends the alias after "my", and "seq" is left over as a word that open does
    // not know.
    EXPECT_EQ(mciSendString("open x.mid alias my\tseq", nullptr, 0, 0, 0), MCIERR_UNRECOGNIZED_KEYWORD);
    // In quotes the name is whole again and clashes with "My Seq", since case is ignored here as
    // well.
    EXPECT_EQ(mciSendString("open y.mid alias \"my seq\"", nullptr, 0, 0, 0), MCIERR_DUPLICATE_ALIAS);
    EXPECT_EQ(mciSendString("close \"my seq\"", nullptr, 0, 0, 0), 0u);
    EXPECT_EQ(mciSendString("close \"my seq\"", nullptr, 0, 0, 0), MCIERR_INVALID_DEVICE_NAME);  // gone

    // A failed open frees its name.
    EXPECT_EQ(mciSendString("open missing.mid alias m", nullptr, 0, 0, 0), MCIERR_FILE_NOT_FOUND);
    // The failed open left nothing under m, so a good file can take the name on the next line.
    EXPECT_EQ(mciSendString("play m", nullptr, 0, 0, 0), MCIERR_INVALID_DEVICE_NAME);
    EXPECT_EQ(mciSendString("open song.mid alias m", nullptr, 0, 0, 0), 0u);
    EXPECT_EQ(mciSendString("close m", nullptr, 0, 0, 0), 0u);
}

namespace {
struct Reply {
    const char *name;
    const char *command;
    const char *text;
};
void PrintTo(const Reply &c, std::ostream *os) { *os << c.command; }
class MciStringReplies : public WithDevice<Reply> {};
}  // namespace

TEST_P(MciStringReplies, TextByReplyType) {
    // The old text would show up a missing terminator: "1234" written without one would read
    // "1234anged".
    char reply[200] = "Unchanged";
    EXPECT_EQ(mciSendString(GetParam().command, reply, sizeof reply, 0, 0), 0u);
    EXPECT_STREQ(reply, GetParam().text);
}

// The item asked for decides how the answer is written: length stays a number, mode, time format
// and device type become words, and yes-or-no items become TRUE or FALSE. The preroll type comes
// back as the bare number 1, not as a word.
INSTANTIATE_TEST_SUITE_P(Types, MciStringReplies,
                         ::testing::Values(Reply{"Integer", "status d length", "1234"},
                                           Reply{"Mode", "status d mode", "playing"},
                                           Reply{"True", "status d media present", "TRUE"},
                                           Reply{"False", "status d clipboard", "FALSE"},
                                           Reply{"TimeFormat", "status d time format", "mmtime"},
                                           Reply{"DeviceType", "capability d device type", "sequencer"},
                                           Reply{"CapTrue", "capability d can play", "TRUE"},
                                           Reply{"CapFalse", "capability d can eject", "FALSE"},
                                           Reply{"PrerollType", "capability d preroll type", "1"},
                                           Reply{"PrerollTime", "capability d preroll time", "0"}),
                         [](const ::testing::TestParamInfo<Reply> &i) { return std::string(i.param.name); });

TEST(MciString, ReplyIsCutToTheBufferAndResultKeepsItsLowWord) {
    stub_driver();
    ASSERT_EQ(mciSendString("open song.mid alias c", nullptr, 0, 0, 0), 0u);
    char reply[8];
    // Fills the whole array, so a byte that still reads 'x' later was not written.
    memset(reply, 'x', sizeof reply);
    // The driver answers 0x1000 << 16 for this query; the caller sees 0.
    EXPECT_EQ(mciSendString("status c length", reply, 3, 0, 0), 0u);
    // A length of 3 holds two characters and the terminator, so "1234" is cut to "12".
    EXPECT_STREQ(reply, "12");
    EXPECT_EQ(reply[3], 'x');  // nothing past the length
    // With length 0 not even a terminator may be stored, so the '1' of the earlier reply must
    // survive.
    EXPECT_EQ(mciSendString("status c length", reply, 0, 0, 0), 0u);
    EXPECT_EQ(reply[0], '1');
    // An error from the driver: no reply text.
    strcpy(reply, "same");
    // The whole buffer is offered this time, so it is the error, not a lack of room, that leaves
    // the old text in place.
    EXPECT_EQ(mciSendString("status c number of tracks", reply, sizeof reply, 0, 0), MCIERR_INVALID_ITEM_FLAG);
    EXPECT_STREQ(reply, "same");
    mciSendString("close c", nullptr, 0, 0, 0);
}

namespace {
struct Bad {
    const char *name;
    const char *command;
    ULONG error;
};
void PrintTo(const Bad &c, std::ostream *os) { *os << c.command; }
class MciStringErrors : public WithDevice<Bad> {};
}  // namespace

// Many rows name d, which the fixture holds open, so that the error comes from the grammar and not
// from an unknown device. OpenTakenName depends on it as well: "alias D" clashes with d because
// names ignore case.
TEST_P(MciStringErrors, RefusedWithoutSending) {
    const StubDriver &s = stub_driver();
    const size_t before = s.count();
    char reply[32] = "Unchanged";
    // The error tells how far parsing got: "play d from ten" fails on its number with
    // MCIERR_BAD_INTEGER, while the well-formed "play d from 10" is turned down as an unsupported
    // flag. In the seek rows, 4294967296 is 2 to the power 32, one more than 32 bits can hold.
    EXPECT_EQ(mciSendString(GetParam().command, reply, sizeof reply, 0, 0), GetParam().error);
    EXPECT_EQ(s.count(), before);
    EXPECT_STREQ(reply, "Unchanged");
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Grammar, MciStringErrors, ::testing::Values(
    Bad{"Empty", "", MCIERR_MISSING_COMMAND_STRING},
    Bad{"Blank", " \t ", MCIERR_MISSING_COMMAND_STRING},
    Bad{"UnknownVerb", "eject d", MCIERR_UNRECOGNIZED_COMMAND},
    Bad{"QuotedVerb", "\"play\" d", MCIERR_UNRECOGNIZED_COMMAND},
    Bad{"NoDevice", "play", MCIERR_MISSING_DEVICE_NAME},
    Bad{"OpenNothing", "open", MCIERR_MISSING_DEVICE_NAME},
    Bad{"UnknownDevice", "play nosuch", MCIERR_INVALID_DEVICE_NAME},
    Bad{"OpenOtherType", "open a.wav type waveaudio", MCIERR_INVALID_DEVICE_NAME},
    Bad{"OpenTypeMissing", "open a.mid type", MCIERR_MISSING_STRING_ARGUMENT},
    Bad{"OpenAliasMissing", "open a.mid alias", MCIERR_MISSING_STRING_ARGUMENT},
    Bad{"OpenTakenName", "open x.mid alias D", MCIERR_DUPLICATE_ALIAS},
    Bad{"UnclosedQuote", "load d \"a.mid", MCIERR_MISSING_STRING_ARGUMENT},
    Bad{"ExtraWord", "stop d now", MCIERR_UNRECOGNIZED_KEYWORD},
    Bad{"PlayFrom", "play d from 10", MCIERR_UNSUPPORTED_FLAG},
    Bad{"PlayTo", "play d to 20 wait", MCIERR_UNSUPPORTED_FLAG},
    Bad{"PlayFromNoNumber", "play d from", MCIERR_MISSING_STRING_ARGUMENT},
    Bad{"PlayFromBadNumber", "play d from ten", MCIERR_BAD_INTEGER},
    Bad{"SeekNoTo", "seek d", MCIERR_MISSING_PARAMETER},
    Bad{"SeekNegative", "seek d to -5", MCIERR_BAD_INTEGER},
    Bad{"SeekTooBig", "seek d to 4294967296", MCIERR_BAD_INTEGER},
    Bad{"SeekTrailing", "seek d to 12x", MCIERR_BAD_INTEGER},
    Bad{"StatusNoItem", "status d wait", MCIERR_MISSING_PARAMETER},
    Bad{"StatusUnknownItem", "status d colour", MCIERR_UNRECOGNIZED_KEYWORD},
    Bad{"CapabilityUnknownItem", "capability d can fly", MCIERR_UNRECOGNIZED_KEYWORD},
    Bad{"SetNothing", "set d", MCIERR_MISSING_PARAMETER},
    Bad{"SetOther", "set d speed 2", MCIERR_UNRECOGNIZED_KEYWORD},
    Bad{"SetFormatMissing", "set d time format", MCIERR_MISSING_STRING_ARGUMENT},
    Bad{"SetFormatUnknown", "set d time format frames", MCIERR_UNRECOGNIZED_KEYWORD},
    Bad{"LoadNothing", "load d", MCIERR_MISSING_STRING_ARGUMENT},
    Bad{"CueNoSwitch", "setcuepoint d at 5", MCIERR_UNRECOGNIZED_KEYWORD},
    Bad{"CueNoPosition", "setcuepoint d off", MCIERR_MISSING_PARAMETER},
    Bad{"AdviseOnNoInterval", "setpositionadvise d on", MCIERR_MISSING_PARAMETER},
    Bad{"AdviseBadInterval", "setpositionadvise d on every x", MCIERR_BAD_INTEGER}),
    [](const ::testing::TestParamInfo<Bad> &i) { return std::string(i.param.name); });
// clang-format on

TEST(MciString, NullCommand) { EXPECT_EQ(mciSendString(nullptr, nullptr, 0, 0, 0), MCIERR_MISSING_COMMAND_STRING); }
