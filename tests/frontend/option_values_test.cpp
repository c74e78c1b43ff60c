// Option values the dispatcher accepts: each row applies one option to the
// built-in defaults and checks the value it sets, or the message it gives
// and that it left the value alone.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "frontend/audio_file_writer.h"
#include "frontend/dumb_interface.h"
#include "frontend/options.h"
#include "frontend/dumb_wrd_tracer.h"
#include "player/instruments/instrument.h"
#include "player/message_capture.h"
#include "player/reading/read_song.h"
#include "player/song/smf_reader.h"
#include "player/output/effects.h"
#include "player/dispatch/event_dispatch.h"
#include "player/synth/mixer.h"
#include "player/dispatch/song_loop.h"
#include "player/wrd/wrd_dispatch.h"
#include "player/synth/sample_processing.h"

namespace {

// Drives the option dispatcher from a table: each row names an option letter and its argument, the
// result and message expected, and a function that checks the globals afterwards. One test body
// passes the row to set_lrk_opt while messages are captured, then runs that function. Options
// write to program-wide variables, so the fixture restores the defaults before and after every
// row, and many rows depend on those starting values. Channel masks are written with channels
// counted from 1, so bit(10) is 1 << 9.
constexpr uint32 bit(int ch) { return 1u << (ch - 1); }

// Rows are filled in by position, so the order of the fields matters. The check functions take no
// arguments and capture nothing; they read the globals directly.
struct OptionCase {
    const char *name;
    char letter;
    const char *arg;
    int result;                  // 0 accepted, 1 an option error
    const char *message;         // an error text that must be shown, or nullptr for none
    std::function<void()> check;  // the values the option must have set (or kept)
};

// Frees the old text first, so var must be null or hold memory from malloc, and text must not
// point into it. The copy keeps a string literal out of a variable that is later freed.
void set_text(char *&var, const char *text) {
    free(var);
    var = strdup(text);
}

// The values every row starts from: the program's initial ones.
void reset_defaults() {
    opt_output_rate = 0;
    // Two megabytes, 2 * 1048576 bytes.
    allocate_cache_size = 2097152;
    modify_release = 0;
    voices = 64;
    auto_reduce_polyphony = 1;
    default_drumchannels = bit(10) | bit(26);
    default_drumchannel_mask = 0;
    set_text(opt_aq_max_buff, "5.0");
    set_text(opt_aq_fill_buff, "100%");
    // Without ENC_MONO this means stereo. The wave rows change this starting value letter by
    // letter, so their expected encodings depend on it.
    wave_play_mode.encoding = ENC_SIGNED | ENC_16BIT;
    // Verbosity starts at 1, not 0, which is why two v letters are expected to give 3.
    dumb_control_mode.verbosity = 1;
    dumb_control_mode.trace_playing = 0;
    dumb_control_mode.flags = 0;
    opt_modulation_wheel = opt_portamento = opt_nrpn_vibrato = opt_overlap_voice_allow = 1;
    opt_channel_pressure = opt_trace_text_meta_event = 0;
    opt_default_mid = opt_system_mid = 0;
    default_tonebank = 0;
    special_tonebank = -1;
    effect_lr_mode = -1;
    effect_lr_delay_msec = 25;
    opt_reverb_control = opt_chorus_control = 1;
    opt_surround_chorus = 0;
    noise_sharp_type = 0;
    wrdt = &null_wrdt_mode;
    // The text is freed before the pointer is cleared, and the table below is emptied before it is
    // set up again; otherwise each row would leak what the one before it stored.
    free(wrdt_open_opts);
    wrdt_open_opts = nullptr;
    delete_string_table(&wrd_read_opts);
    init_string_table(&wrd_read_opts);
}

// Gives a readable word for an empty list, so a failed comparison prints it instead of following a
// null pointer.
std::string first_wrd_read_opt() { return wrd_read_opts.head ? wrd_read_opts.head->string : "(none)"; }

// googletest finds this by its name and argument type and prints the row's name in place of its
// raw bytes.
void PrintTo(const OptionCase &c, std::ostream *os) { *os << c.name; }

class OptionValues : public testing::TestWithParam<OptionCase> {
  protected:
    void SetUp() override { reset_defaults(); }
    // The reset after a row keeps its values from reaching other tests in the same process.
    void TearDown() override { reset_defaults(); }
};

TEST_P(OptionValues, SetsItsValue) {
    const OptionCase &c = GetParam();
    capture::Scope scope;  // also undoes the choice of device and interface
    // A writable copy, because the row's text is a string literal and the dispatcher is handed a
    // plain char pointer. It lives until the checks below are done.
    std::string arg = c.arg;
    // Both sides are reduced to zero or not, so any nonzero return counts as an option error.
    EXPECT_EQ(set_lrk_opt(c.letter, arg.data()) != 0, c.result != 0) << capture::errors_and_warnings();
    if (c.message)
        EXPECT_TRUE(capture::has(c.message)) << "missing: " << c.message << "\n" << capture::errors_and_warnings();
    else
        EXPECT_EQ(capture::count(MSG_ERROR), 0) << capture::errors_and_warnings();
    // Runs even if an expectation above failed, and while scope is still alive, so the checks see
    // the device and interface that the option chose.
    c.check();
}

// googletest needs these names to be unique and made of letters and digits, so a new row must
// follow that.
std::string case_name(const testing::TestParamInfo<OptionCase> &info) { return info.param.name; }

// In the first rows, small rates are read as kilohertz (44.1 becomes 44100) and large ones as
// hertz. NaN has a row of its own because it compares false with both limits, so a test for too
// low or too high alone would let it through. Cache sizes take a k or M suffix in powers of two,
// 1.5M being 1.5 * 1048576 = 1572864, and a bare number is bytes. A refused value must leave the
// default in place.
INSTANTIATE_TEST_SUITE_P(
    Table, OptionValues,
    testing::Values(
        OptionCase{"RateInKilohertz", 's', "44.1", 0, nullptr, [] { EXPECT_EQ(opt_output_rate, 44100); }},
        OptionCase{"RateWholeKilohertz", 's', "22", 0, nullptr, [] { EXPECT_EQ(opt_output_rate, 22000); }},
        OptionCase{"RateInHertz", 's', "44100", 0, nullptr, [] { EXPECT_EQ(opt_output_rate, 44100); }},
        OptionCase{"RateTooLow", 's', "3", 1, "Resampling frequency must be between 4000 and 65000",
                   [] { EXPECT_EQ(opt_output_rate, 0); }},
        // Found by fuzzing the configuration's "opt -s": the kilohertz
        // reading overflowed an int (undefined; the sanitizer build stops).
        OptionCase{"RateInKilohertzPastAnyInt", 's', "2.2e6", 1, "Resampling frequency must be between 4000 and 65000",
                   [] { EXPECT_EQ(opt_output_rate, 0); }},
        OptionCase{"RateNotANumber", 's', "nan", 1, "Resampling frequency must be between 4000 and 65000",
                   [] { EXPECT_EQ(opt_output_rate, 0); }},
        OptionCase{"CacheKilobytes", 'S', "2k", 0, nullptr, [] { EXPECT_EQ(allocate_cache_size, 2048); }},
        OptionCase{"CacheFractionalMegabytes", 'S', "1.5M", 0, nullptr,
                   [] { EXPECT_EQ(allocate_cache_size, 1572864); }},
        OptionCase{"CacheBytes", 'S', "1000", 0, nullptr, [] { EXPECT_EQ(allocate_cache_size, 1000); }},
        OptionCase{"ReleaseZeroMeans800", 'R', "0", 0, nullptr, [] { EXPECT_EQ(modify_release, 800); }},
        OptionCase{"ReleaseTooLong", 'R', "5001", 1, "Modify Release must be between 0 and 5000",
                   [] { EXPECT_EQ(modify_release, 0); }},
        OptionCase{"PolyphonyAndToggle", 'p', "32a", 0, nullptr,
                   [] {
                       // The digits set the polyphony and the letter then turns the automatic
                       // reduction off, from its default of 1.
                       EXPECT_EQ(voices, 32);
                       EXPECT_EQ(auto_reduce_polyphony, 0);
                   }},
        OptionCase{"PolyphonyToggleOnly", 'p', "a", 0, nullptr,
                   [] {
                       // With no digits before the letter the polyphony must keep its default, not
                       // become 0.
                       EXPECT_EQ(voices, 64);
                       EXPECT_EQ(auto_reduce_polyphony, 0);
                   }},
        OptionCase{"PolyphonyTooMany", 'p', "300", 1, "Polyphony must be between 1 and 256",
                   [] { EXPECT_EQ(voices, 64); }},
        OptionCase{"DrumChannelMadeMelodic", 'D', "-10", 0, nullptr,
                   [] {
                       // The minus takes channel 10 out of the drum set but puts it in the mask,
                       // which starts at zero. Channel 26 is not named and keeps its drum bit.
                       EXPECT_EQ(default_drumchannels, bit(26));
                       EXPECT_EQ(default_drumchannel_mask, bit(10));
                   }},
        OptionCase{"DrumChannelsEmptied", 'D', "0", 0, nullptr,
                   [] {
                       // Channel 0 stands for clearing everything: unlike the row above, no mask
                       // bit is left behind.
                       EXPECT_EQ(default_drumchannels, 0u);
                       EXPECT_EQ(default_drumchannel_mask, 0u);
                   }},
        OptionCase{"QueueLengthOnly", 'q', "2.5", 0, nullptr,
                   [] {
                       // A value without a slash is the queue length alone. The settings are kept
                       // as text, so they are compared as strings, with the percent sign included.
                       EXPECT_STREQ(opt_aq_max_buff, "2.5");
                       EXPECT_STREQ(opt_aq_fill_buff, "100%");
                   }},
        OptionCase{"QueueFillOnly", 'q', "/50%", 0, nullptr,
                   [] {
                       // A leading slash leaves the length part empty, and the default length must
                       // survive.
                       EXPECT_STREQ(opt_aq_max_buff, "5.0");
                       EXPECT_STREQ(opt_aq_fill_buff, "50%");
                   }},
        OptionCase{"QueueBoth", 'q', "3/60%", 0, nullptr,
                   [] {
                       EXPECT_STREQ(opt_aq_max_buff, "3");
                       EXPECT_STREQ(opt_aq_fill_buff, "60%");
                   }},
        OptionCase{"WaveMuLaw", 'O', "wU", 0, nullptr,
                   [] {
                       EXPECT_EQ(play_mode, &wave_play_mode);
                       // Exact equality also shows that the signed and 16-bit flags are gone.
                       EXPECT_EQ(wave_play_mode.encoding, ENC_ULAW);  // stereo, as the device was
                   }},
        OptionCase{"Wave16BitStereo", 'O', "w1S", 0, nullptr,
                   [] {
                       EXPECT_EQ(play_mode, &wave_play_mode);
                       // This equals the starting encoding, so the row shows that the letters are
                       // accepted and leave no extra flag behind.
                       EXPECT_EQ(wave_play_mode.encoding, ENC_SIGNED | ENC_16BIT);
                   }},
        OptionCase{"WaveMonoByteSwapped", 'O', "wMx", 0, nullptr,
                   [] { EXPECT_EQ(wave_play_mode.encoding, ENC_SIGNED | ENC_16BIT | ENC_MONO | ENC_BYTESWAP); }},
        OptionCase{"WaveBadModifierKeepsTheLettersBefore", 'O', "w8Q", 1, "Unknown format modifier `Q'",
                   [] {
                       // Letters are applied as they are read: the 8 has already removed the
                       // 16-bit flag when Q is refused, and neither that nor the choice of device
                       // is rolled back.
                       EXPECT_EQ(play_mode, &wave_play_mode);
                       EXPECT_EQ(wave_play_mode.encoding, ENC_SIGNED);
                   }},
        OptionCase{"InterfaceVerboseTracing", 'i', "dvvt", 0, nullptr,
                   [] {
                       EXPECT_EQ(ctl, &dumb_control_mode);
                       // Each v adds one to the starting 1, and t switches tracing on.
                       EXPECT_EQ(dumb_control_mode.verbosity, 3);
                       EXPECT_EQ(dumb_control_mode.trace_playing, 1);
                   }},
        OptionCase{"InterfaceLoopShuffleSort", 'i', "dlrs", 0, nullptr,
                   [] { EXPECT_EQ(dumb_control_mode.flags, CTLF_LIST_LOOP | CTLF_LIST_RANDOM | CTLF_LIST_SORT); }},
        OptionCase{"ExtensionLetters", 'E', "wPm41b8", 0, nullptr,
                   [] {
                       // Lower case turns a feature on and upper case turns it off. The m takes
                       // exactly two hexadecimal digits: the b after 41 is a valid digit too, but
                       // must be read as the next option, the bank.
                       EXPECT_EQ(opt_modulation_wheel, 1);
                       EXPECT_EQ(opt_portamento, 0);
                       EXPECT_EQ(opt_default_mid, 0x41);
                       // A bank that fits is stored as given. The next row passes 300 and expects
                       // 44, which is 300 - 256, the low bits that remain.
                       EXPECT_EQ(default_tonebank, 8);
                   }},
        OptionCase{"ExtensionBankMasked", 'E', "b300", 0, nullptr, [] { EXPECT_EQ(default_tonebank, 44); }},
        OptionCase{"ExtensionSpecialBankWithoutDigits", 'E', "B", 0, nullptr,
                   [] { EXPECT_EQ(special_tonebank, -1); }},
        OptionCase{"ExtensionSystemMode", 'E', "MxgVs", 0, nullptr,
                   [] {
                       // The maker is given by name here, not by digits, and the two letters after
                       // it must still be read as separate switches.
                       EXPECT_EQ(opt_system_mid, 0x43);
                       EXPECT_EQ(opt_nrpn_vibrato, 0);
                       EXPECT_EQ(opt_channel_pressure, 1);
                   }},
        OptionCase{"ExtensionBadManufacturer", 'E', "mzzp", 1, "-Em: Illegal value",
                   [] { EXPECT_EQ(opt_default_mid, 0); }},
        OptionCase{"ReverbLevel", 'E', "Freverb=1,200", 0, nullptr, [] { EXPECT_EQ(opt_reverb_control, -72); }},
        OptionCase{"ReverbGlobal", 'E', "Freverb=2", 0, nullptr, [] { EXPECT_EQ(opt_reverb_control, 2); }},
        OptionCase{"ReverbBad", 'E', "Freverb=9", 1, "-EFreverb=9: unsupported effect",
                   [] { EXPECT_EQ(opt_reverb_control, 1); }},
        OptionCase{"ChorusSurround", 'E', "Fchorus=2", 0, nullptr,
                   [] {
                       // Type 2 is kept in its own flag, and the control value stays at its
                       // default of 1.
                       EXPECT_EQ(opt_surround_chorus, 1);
                       EXPECT_EQ(opt_chorus_control, 1);
                   }},
        OptionCase{"ChorusLevel", 'E', "Fchorus=1,30", 0, nullptr,
                   [] {
                       EXPECT_EQ(opt_surround_chorus, 0);
                       // A level is stored negated, which tells it apart from the plain types. The
                       // reverb row above does the same with a level cut to seven bits: 200 - 128
                       // = 72, stored as -72.
                       EXPECT_EQ(opt_chorus_control, -30);
                   }},
        OptionCase{"ChorusOff", 'E', "Fchorus=0", 0, nullptr,
                   [] {
                       EXPECT_EQ(opt_chorus_control, 0);
                       EXPECT_EQ(opt_surround_chorus, 0);
                   }},
        OptionCase{"DelayUnknownModeChangesNothing", 'E', "Fdelay=x", 0, nullptr,
                   [] {
                       // An unknown mode letter gives no error, so the kept defaults are the only
                       // sign that it was ignored.
                       EXPECT_EQ(effect_lr_mode, -1);
                       EXPECT_EQ(effect_lr_delay_msec, 25);
                   }},
        OptionCase{"DelayBothWithTime", 'E', "Fdelay=b,40", 0, nullptr,
                   [] {
                       EXPECT_EQ(effect_lr_mode, 2);
                       EXPECT_EQ(effect_lr_delay_msec, 40);
                   }},
        OptionCase{"DelayNegativeTimeTurnsItOff", 'E', "Fdelay=l,-5", 0, nullptr,
                   [] {
                       // The mode ends at -1 although l was given, and the time becomes 0 instead
                       // of staying at 25.
                       EXPECT_EQ(effect_lr_mode, -1);
                       EXPECT_EQ(effect_lr_delay_msec, 0);
                   }},
        OptionCase{"NoiseShaping", 'E', "Fns=3", 0, nullptr, [] { EXPECT_EQ(noise_sharp_type, 3); }},
        OptionCase{"NoiseShapingOutOfRange", 'E', "Fns=5", 1, "-EFns argument range is 0 to 4",
                   [] { EXPECT_EQ(noise_sharp_type, 0); }},
        OptionCase{"WrdReaderOption", 'W', "Rd=1", 0, nullptr,
                   [] {
                       // After R the rest of the argument goes into the reader's list, and the
                       // choice of tracer is untouched.
                       EXPECT_EQ(first_wrd_read_opt(), "d=1");
                       EXPECT_EQ(wrdt, &null_wrdt_mode);
                   }},
        OptionCase{"WrdTracerWithOpenText", 'W', "dfoo", 0, nullptr,
                   [] {
                       EXPECT_EQ(wrdt, &dumb_wrdt_mode);
                       // A failed ASSERT returns from this function, so the string comparison
                       // below never gets a null pointer.
                       ASSERT_NE(wrdt_open_opts, nullptr);
                       EXPECT_STREQ(wrdt_open_opts, "foo");
                   }},
        OptionCase{"WrdTracerUnknown", 'W', "z", 1, "WRD Tracer `z' is not compiled in.",
                   [] { EXPECT_EQ(wrdt, &null_wrdt_mode); }}),
    case_name);

}  // namespace
