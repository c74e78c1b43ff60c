// Module samples tuned against each other: two samples of the same data,
// the second with a finetune, play the same period one after the other;
// the program's render measures the second note that many eighths of a
// semitone away from the first.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "player/mod_writer.h"
#include "run_program.h"
#include "common/frequency.h"

namespace {

constexpr int RATE = 44100;
constexpr double ROW_SECONDS = 6 / 50.0;  // speed 6 at 125 beats a minute

struct TuneCase {
    const char *name;
    uint8_t byte;  // the header's finetune byte; its low nibble counts
    double cents;
};

const TuneCase tune_cases[] = {
    {"Zero", 0x00, 0.0},          {"PlusFour", 0x04, 50.0},  {"MinusFour", 0x0C, -50.0},
    {"PlusSeven", 0x07, 87.5},    {"MinusEight", 0x08, -100.0}, {"HighNibbleIgnored", 0xF4, 50.0},
};

// Channel 0 (panned left) plays sample 1 from row 0 and sample 2 from row
// 16, both at period 428 (note 60); a break at row 32 ends the song.
std::string make_module(const std::string &dir, uint8_t second_tune) {
    modw::Module m;
    std::vector<int8_t> sine(2048);
    for (size_t i = 0; i < sine.size(); i++) sine[i] = static_cast<int8_t>(std::lround(100 * sin(2 * M_PI * i / 32.0)));
    for (int s = 0; s < 2; s++) {
        m.samples[s].name = s ? "tuned" : "untuned";
        m.samples[s].data = sine;
        m.samples[s].loop_start = 0;
        m.samples[s].loop_length = 1024;  // words: the whole sample
    }
    m.samples[1].finetune = second_tune;
    m.patterns.push_back(modw::Pattern(4));
    m.patterns[0].at(0, 0) = {1, 428, 0, 0};
    m.patterns[0].at(16, 0) = {2, 428, 0, 0};
    m.patterns[0].at(32, 0) = {0, 0, 0xD, 0};
    modw::Bytes b = modw::build(m);
    std::string path = dir + "/tuned.mod";
    write_file(path, std::string(b.begin(), b.end()));
    return path;
}

double left_frequency(const std::vector<int16_t> &left, double from_s, double to_s) {
    return crossing_frequency(left, static_cast<size_t>(from_s * RATE), static_cast<size_t>(to_s * RATE), RATE);
}

void PrintTo(const TuneCase &c, std::ostream *os) { *os << c.name; }

class ModFinetune : public testing::TestWithParam<TuneCase> {};

TEST_P(ModFinetune, TheTunedSampleSoundsItsEighthsOfASemitoneAway) {
    const TuneCase &c = GetParam();
    std::string dir = make_temp_dir(std::string("finetune_") + c.name);
    std::string song = make_module(dir, c.byte), out = dir + "/tuned.raw", cfg = dir + "/empty.cfg";
    write_file(cfg, "# a module brings its own instruments\n");
    ProgramResult r = run_program(larkspin_path(), {"-c", cfg, "-Or", "-s", std::to_string(RATE), "-o", out, song},
                                  dir, {"HOME=" + dir});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::string raw = read_file(out);
    std::vector<int16_t> left;
    for (size_t i = 0; i + 3 < raw.size(); i += 4)
        left.push_back(static_cast<int16_t>(static_cast<uint8_t>(raw[i]) | static_cast<uint8_t>(raw[i + 1]) << 8));
    ASSERT_GT(left.size(), static_cast<size_t>(32 * ROW_SECONDS * RATE));
    double untuned = left_frequency(left, 0.2, 16 * ROW_SECONDS - 0.2);
    double tuned = left_frequency(left, 16 * ROW_SECONDS + 0.2, 32 * ROW_SECONDS - 0.2);
    // Period 428 plays the data at 8363.375 points a second: 32 a cycle.
    EXPECT_NEAR(untuned, 8363.375 / 32, 0.5);
    ASSERT_GT(tuned, 0);
    double cents = 1200 * std::log2(tuned / untuned);
    RecordProperty("untuned_hz", std::to_string(untuned));
    RecordProperty("tuned_hz", std::to_string(tuned));
    EXPECT_NEAR(cents, c.cents, 2.0) << untuned << " Hz and " << tuned << " Hz";
}

INSTANTIATE_TEST_SUITE_P(Tunes, ModFinetune, testing::ValuesIn(tune_cases),
                         [](const testing::TestParamInfo<TuneCase> &info) { return std::string(info.param.name); });

}  // namespace
