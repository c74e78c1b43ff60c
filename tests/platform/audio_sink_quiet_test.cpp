// A sound device that cannot be opened: the sound library's own lines stay
// off standard error, and the error code reaches the caller, whose message
// says what happened.
#include <gtest/gtest.h>

#include <string>

#include "platform/audio_sink.h"

TEST(AudioSinkQuiet, AFailedOpenPrintsNothingOfTheLibrary) {
    for (const char *name : {"", "nosuch_sound_device"}) {
        auto sink = make_audio_sink(name);
        ASSERT_TRUE(sink) << name;
        testing::internal::CaptureStderr();
        const int rc = sink->open(32000, 2, 16);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err.find("ALSA"), std::string::npos) << name << ": " << err;
        // A device that does not exist never opens; the default one may.
        if (std::string(name) != "") {
            EXPECT_NE(rc, 0);
        }
        if (rc != 0) {
            EXPECT_EQ(err, "") << name;
        }
    }
}
