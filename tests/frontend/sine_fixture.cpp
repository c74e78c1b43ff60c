/*
 * Writes a playable setup into a folder: a patch of one sine sample, a configuration that puts it
 * at program 0 of bank 0, and songs that select program 0 and hold note 69. Callers get back the
 * configuration's path.
 */
#include "sine_fixture.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "player/gus_patch_writer.h"
#include "player/smf_builder.h"
#include "run_program.h"

std::string write_sine_patch(const std::string &dir, const std::string &name, int points, int loop_start,
                             int loop_end, uint8_t modes) {
    gus::PatchSample s;
    s.rate = 44100;
    // 44100 / 100 is 441 Hz, so this field counts thousandths of a hertz.
    s.root_freq = 441000;  // a period of 100 points at 44100 Hz
    s.modes = modes;
    std::vector<int16_t> pts(points);
    for (size_t i = 0; i < pts.size(); i++) pts[i] = static_cast<int16_t>(16000 * sin(2 * M_PI * i / 100.0));
    s.points(pts);
    s.loop_start = loop_start * 2;  // bytes of 16-bit points
    s.loop_end = loop_end * 2;
    uint8_t rates[6] = {63, 63, 63, 63, 63, 63};
    uint8_t offsets[6] = {250, 250, 250, 0, 0, 0};
    memcpy(s.env_rate, rates, 6);
    memcpy(s.env_offset, offsets, 6);
    gus::Patch p;
    p.samples.push_back(s);
    gus::write_file(dir + "/" + name + ".pat", gus::build(p));
    write_file(dir + "/" + name + ".cfg", "dir " + dir + "\nbank 0\n0 " + name + ".pat\n");
    return dir + "/" + name + ".cfg";
}

void write_a4_song(const std::string &dir, const std::string &name, uint32_t ticks) {
    smf::Track t;
    t.raw({0x00, 0xC0, 0x00});
    t.raw({0x00, 0x90, 69, 100});
    t.delta(ticks).raw({0x80, 69, 64});
    t.meta(0, 0x2F, {});
    smf::Bytes song = smf::file(0, 480, {t});
    write_file(dir + "/" + name + ".mid", std::string(song.begin(), song.end()));
}

std::string make_sine_setup(const std::string &dir) {
    // 1000 points are ten whole periods of 100, so the loop's end meets its start without a jump
    // in the wave.
    std::string cfg = write_sine_patch(dir, "sine", 1000, 0, 1000, gus::M16 | gus::MLOOP | gus::MSUSTAIN);
    write_a4_song(dir, "a4", 480);
    return cfg;
}

// The name must carry its extension here, while write_a4_song appends .mid itself.
void write_long_sine_song(const std::string &dir, const std::string &name, bool with_lyrics) {
    smf::Track t;
    t.b = {0x00, 0xC0, 0x00, 0x00, 0x90, 69, 100};
    uint32_t ticks = 0;
    if (with_lyrics) {
        const std::string line(100, 'a');
        for (int i = 0; i < 480; i++, ticks += 120) t.text(120, 0x05, line + "\n");
    }
    const uint32_t length = 9000u * 480;  // 9000 quarters at 120 a minute
    // Lyrics have already used 480 * 120 = 57600 ticks, so the note-off then waits 4320000 - 57600
    // = 4262400, and the song lasts equally long with or without them.
    t.off(length - ticks, 0, 69);
    t.end();
    smf::Bytes song = smf::file(0, 480, {t});
    write_file(dir + "/" + name, std::string(song.begin(), song.end()));
}
