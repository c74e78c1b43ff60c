// The default tables hold the values of their defining formulas at the
// points where those are known exactly or by ear: concert pitch and its
// octaves, middle C, unity gains and the quarter sine's ends.
#include <gtest/gtest.h>

#include <cmath>

#include "core/default_tables.h"

TEST(DefaultTables, NoteFrequenciesAreEqualTemperedFromConcertPitch) {
    int32_t f[128];
    fill_default_freq_table(f);
    EXPECT_EQ(f[69], 440000);
    EXPECT_EQ(f[57], 220000);
    EXPECT_EQ(f[81], 880000);
    EXPECT_EQ(f[60], 261626);  // middle C, 261.6256 Hz
    EXPECT_EQ(f[0], 8176);
    EXPECT_EQ(f[127], 12543854);
    for (int i = 1; i < 128; i++) EXPECT_GT(f[i], f[i - 1]);
}

TEST(DefaultTables, BendFactorsReachAnOctaveAndStartAtUnity) {
    double fine[256], coarse[128];
    fill_bend_fine(fine);
    fill_bend_coarse(coarse);
    EXPECT_DOUBLE_EQ(fine[0], 1.0);
    EXPECT_DOUBLE_EQ(coarse[0], 1.0);
    EXPECT_NEAR(coarse[12], 2.0, 1e-12);
    EXPECT_NEAR(coarse[24], 4.0, 1e-12);
    // 256 fine steps are one coarse step (a semitone) less one fine step.
    EXPECT_NEAR(fine[255] * std::pow(2.0, 1 / 3072.0), std::pow(2.0, 1 / 12.0), 1e-12);
}

TEST(DefaultTables, VolumeCurvesEndAtUnityAndFallBySixAndEightOctaves) {
    double def[128], gs[128];
    fill_default_vol_table(def);
    fill_gs_vol_table(gs);
    EXPECT_DOUBLE_EQ(def[127], 1.0);
    EXPECT_DOUBLE_EQ(gs[127], 1.0);
    EXPECT_NEAR(def[0], 1.0 / 64, 1e-15);
    EXPECT_NEAR(gs[0], 1.0 / 256, 1e-15);
    for (int i = 1; i < 128; i++) EXPECT_GT(gs[i] / gs[i - 1], def[i] / def[i - 1]) << "the GS curve is steeper";
}

TEST(DefaultTables, QuarterSineAndMidiTimes) {
    double s[257], t[128], t2[128];
    fill_quarter_sine(s);
    fill_midi_time_table(t);
    fill_midi_time_table2(t2);
    EXPECT_DOUBLE_EQ(s[0], 0.0);
    EXPECT_DOUBLE_EQ(s[256], 1.0);
    EXPECT_NEAR(s[128], std::sqrt(0.5), 1e-15);
    EXPECT_DOUBLE_EQ(t[64], 1.0);
    EXPECT_DOUBLE_EQ(t[0], 1.0 / 16);
    EXPECT_DOUBLE_EQ(t2[0], 1.0);
    EXPECT_NEAR(t2[127], std::pow(2.0, 127 / 2048.0), 1e-15);
}
