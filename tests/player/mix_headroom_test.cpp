// The block loop lets the mixer skip its overflow test while no sum can
// leave the int32 range; past that it must hold the sums again.  Fifteen
// in-phase full-scale notes at full gain pass 2^31 at every crest: held, the
// crests clip at the top; wrapped, they would come out negative.
#include "engine_fixture.h"

using namespace enginetest;

namespace {

struct MixHeadroom : EngineTest {
    Patch patch;
    void SetUp() override {
        reset_engine();
        make_sine(patch, 44000, 440000, 100, 40, 32767, true, false);
        tonebank[0]->tone[0].instrument = &patch.inst;
    }
};

TEST_F(MixHeadroom, CrestsOfManyLoudVoicesClipAtTheTopInsteadOfWrapping) {
    for (int voices : {1, 15}) {
        SCOPED_TRACE(voices);
        reset_engine();
        tonebank[0]->tone[0].instrument = &patch.inst;
        amplification = 800;
        Song s;
        for (int ch = 0, n = 0; n < voices; ch++) {
            if (ch == 9) continue;  // the drum channel
            s.on(0, ch, 69);
            n++;
        }
        s.end(20000);
        render(s);
        const auto left = channel_of(0);
        ASSERT_GT(left.size(), 19000u);
        // The sine's crests: the middle half of each positive half-cycle.
        int crests = 0, clipped = 0, negative = 0;
        for (size_t i = 2000; i < 19000; i++) {
            const double phase = std::fmod(static_cast<double>(i - 1) * 440.0 / 44100.0, 1.0);
            if (phase < 0.125 || phase > 0.375) continue;
            crests++;
            clipped += left[i] == 32767;
            negative += left[i] < 0;
        }
        ASSERT_GT(crests, 1000);
        EXPECT_EQ(negative, 0);
        if (voices == 15) EXPECT_EQ(clipped, crests);
        else EXPECT_LT(clipped, crests);
    }
}

}  // namespace
