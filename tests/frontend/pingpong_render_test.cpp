// A whole-program render of a note on a ping-pong patch whose loop starts
// well after the first block: the attack must play through to the loop,
// so the output never steps further than the sine's own slope.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "player/gus_patch_writer.h"
#include "run_program.h"
#include "sine_fixture.h"

namespace {

constexpr int RATE = 44100;

// The largest step between neighbouring frames of the left channel.
int largest_step(const std::vector<int16_t> &left, size_t from, size_t to) {
    int m = 0;
    for (size_t i = std::max<size_t>(from, 1); i < to && i < left.size(); i++)
        m = std::max(m, std::abs(left[i] - left[i - 1]));
    return m;
}

class PingPongRender : public testing::TestWithParam<const char *> {};

TEST_P(PingPongRender, TheAttackPlaysIntoTheLoopWithoutAClick) {
    std::string dir = make_temp_dir(std::string("pingpong_") + GetParam());
    // 20000 points (0.45 s), ping-pong looped over the last 5000, and one
    // A4 of a second.
    std::string cfg = write_sine_patch(dir, "pingpong", 20000, 15000, 20000,
                                       gus::M16 | gus::MLOOP | gus::MPINGPONG | gus::MSUSTAIN);
    write_a4_song(dir, "a4", 960);
    std::string out = dir + "/a4.raw";
    ProgramResult r = run_program(larkspin_path(GetParam()),
                                  {"-c", cfg, "-Or", "-s", std::to_string(RATE), "-o", out, dir + "/a4.mid"}, dir,
                                  {"HOME=" + dir});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::string raw = read_file(out);
    std::vector<int16_t> left;
    for (size_t i = 0; i + 3 < raw.size(); i += 4)
        left.push_back(static_cast<int16_t>(static_cast<uint8_t>(raw[i]) | static_cast<uint8_t>(raw[i + 1]) << 8));
    ASSERT_GT(left.size(), static_cast<size_t>(RATE));
    // The sine's own step, from the second half of the note (in the loop).
    int own = largest_step(left, RATE / 2, RATE * 9 / 10);
    ASSERT_GT(own, 100) << "the note sounds";
    // The attack reaches the loop start at about 0.34 s; the whole held
    // note stays within the sine's slope (interpolation adds a little).
    int whole = largest_step(left, 0, RATE * 99 / 100);
    RecordProperty("largest_step", whole);
    RecordProperty("sine_step", own);
    EXPECT_LE(whole, own * 11 / 10) << "a click: the waveform steps " << whole << ", the sine " << own;
}

INSTANTIATE_TEST_SUITE_P(Builds, PingPongRender, testing::Values("larkspin", "larkspinL"),
                         [](const testing::TestParamInfo<const char *> &info) { return std::string(info.param); });

}  // namespace
