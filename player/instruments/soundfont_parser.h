// The SoundFont file parser: reads a RIFF "sfbk" bank (version 2, and the
// version 1 SBK layout) into headers and zones of generators, and holds the
// generator catalogue the manager combines zones with.  Sample data is not
// read here; the manager reads it from the file when an instrument is built.
#pragma once
#include <string>
#include <vector>

#include "streams/input_file.h"
#include "support/shared_tables.h"

struct GeneratorRecord {
    int16 oper;
    int16 amount;  // ranges: low byte the low end, high byte the high end
};

struct GeneratorLayer {
    std::vector<GeneratorRecord> list;
};

struct InstrumentHeader {
    char name[20];
    uint16 bag_index;
    std::vector<GeneratorLayer> layers;
};

struct PresetHeader {
    char name[20];
    uint16 bag_index;
    std::vector<GeneratorLayer> layers;
    uint16 preset, bank;
};

struct SampleHeader {
    char name[20];
    int32 start, end, loop_start, loop_end;  // points from the start of the smpl data
    int32 sample_rate;
    uint8 original_pitch;
    int8 pitch_correction;
    uint16 sample_link, sample_type;
};

struct SoundFontInfo {
    std::string name;
    bool has_name = false;
    uint16 version = 0, minor_version = 0;
    int32 sample_data_pos = 0, sample_data_size = 0;
    int32 info_pos = 0, info_size = 0;
    std::vector<PresetHeader> presets;
    std::vector<SampleHeader> samples;
    std::vector<InstrumentHeader> instruments;
};

constexpr int SF_GEN_COUNT = 59;
enum {
    SF_modLfoToPitch = 5, SF_vibLfoToPitch = 6, SF_initialFilterFc = 8, SF_initialFilterQ = 9,
    SF_modEnvToFilterFc = 11, SF_endAddrsCoarseOffset = 12, SF_modLfoToVolume = 13, SF_pan = 17,
    SF_freqModLFO = 22, SF_freqVibLFO = 24, SF_sustainModEnv = 29, SF_attackVolEnv = 34, SF_holdVolEnv = 35,
    SF_decayVolEnv = 36, SF_sustainVolEnv = 37, SF_releaseVolEnv = 38, SF_instrument = 41, SF_keyRange = 43,
    SF_velRange = 44, SF_startloopAddrsCoarse = 45, SF_keynum = 46, SF_velocity = 47,
    SF_initialAttenuation = 48, SF_endloopAddrsCoarse = 50, SF_coarseTune = 51, SF_fineTune = 52,
    SF_sampleId = 53, SF_sampleModes = 54, SF_samplePitch = 55, SF_scaleTuning = 56,
    SF_overridingRootKey = 58,
};

enum { SF_ADD, SF_REPLACE, SF_RANGE, SF_IF_UNSET };
enum {
    T_NOP, T_CUTOFF, T_FILTERQ, T_TENPCT, T_PANPOS, T_ATTEN, T_SCALE, T_TIME, T_TM_KEY, T_FREQ, T_PSHIFT,
    T_CSHIFT, T_TREMOLO, T_MODSUST, T_VOLSUST,
};

struct LayerItem {
    int copy;   // combine kind
    int type;   // version 1 conversion
    int16 defv; // default
};
// Not const: the manager switches four defaults for version 1 files.
extern LayerItem layer_items[SF_GEN_COUNT];

int load_soundfont(SoundFontInfo *sf, InputFile *fd, const char *fname);
void free_soundfont(SoundFontInfo *sf);
void correct_samples(SoundFontInfo *sf);
int sbk_to_sf2(int oper, int amount);
