// The engine's shared state: the voice table, the 32 channel records, the
// drum-note overrides, the globals and options that the song loop, the
// event dispatch, the voice allocator, the resampler and the mixer share,
// and the functions they call in one another.  The song readers and the
// front end see the engine only through what is declared here.
#pragma once
#include <type_traits>

#include "player/common/engine_options.h"
#include "player/instruments/instrument.h"
#include "player/common/midi_event.h"
#include "support/mblock.h"
#include "support/shared_tables.h"

constexpr int MAX_VOICES = 256;
constexpr int AUDIO_BUFFER_BITS = 11;
constexpr int AUDIO_BUFFER_SIZE = 1 << AUDIO_BUFFER_BITS;  // frames of one block
constexpr int DEFAULT_VOICES = 64;
constexpr int MAX_AMPLIFICATION = 800;
constexpr int MAX_SAMPLES_PER_NOTE = 32;

enum {
    VOICE_FREE = 1,
    VOICE_ON = 2,
    VOICE_SUSTAINED = 4,
    VOICE_OFF = 8,
    VOICE_DIE = 16,
};
enum {
    PANNED_MYSTERY = 0,
    PANNED_LEFT = 1,
    PANNED_RIGHT = 2,
    PANNED_CENTER = 3,
};

struct cache_hash;

struct Voice {
    uint8 status, channel, note, velocity;
    int32 vid;
    Sample *sample;
    int32 orig_frequency, frequency, sample_offset, sample_increment;
    int32 envelope_volume, envelope_target, envelope_increment;
    int32 tremolo_sweep, tremolo_sweep_position, tremolo_phase, tremolo_phase_increment;
    int32 vibrato_sweep, vibrato_sweep_position;
    int32 left_mix, right_mix;
    double left_amp, right_amp, tremolo_volume;
    int32 vibrato_sample_increment[32];
    int32 vibrato_delay, vibrato_phase;
    int32 orig_vibrato_control_ratio, vibrato_control_ratio;
    int32 vibrato_depth, vibrato_control_counter;
    int32 envelope_stage, control_counter, panning, panned;
    int32 modulation_wheel;
    int32 porta_control_ratio, porta_control_counter, porta_dpb, porta_pb;
    int32 delay;
    int32 timeout;  // frame at which a sustained voice ends; -1 none
    cache_hash *cache;
};

struct DrumNoteParams {
    int32 panning;  // -1 unset
    int32 envelope_rate[6];
    int32 random_pan;
};
static_assert(sizeof(DrumNoteParams) == 32, "drum-note record is 32 bytes");

struct ChannelState {
    int8 bank_msb, bank_lsb, bank, program, volume, expression, sustain, panning;
    uint8 mono, portamento;
    int8 modulation_wheel, key_shift, chorus_level, reverb_level;
    int32 reverb_id;
    uint8 special_sample;
    int32 pitchbend;
    double pitchfactor;
    uint8 porta_time_msb, porta_time_lsb;
    int32 porta_control_ratio, porta_dpb;
    int32 last_note_fine;
    DrumNoteParams *drums[128];
    int32 vibrato_ratio, vibrato_delay, vibrato_depth;
    uint8 rpnmap[24];
    uint8 rpn_lsb, rpn_msb, nrpn_selected;
    int32 data_entry_locked;
    int32 mapID;
    AltAssign *altassign;
    int32 lasttime;
    int32 random_pan;
    int32 envelope_rate[6];  // overrides; 0 = the sample's own
};

// RPN parameter indices of rpnmap.
enum {
    NRPN_ADDR_0108 = 0, NRPN_ADDR_0109 = 1, NRPN_ADDR_010A = 2,
    NRPN_ADDR_1C00 = 15,
    RPN_ADDR_0000 = 19, RPN_ADDR_0001 = 20, RPN_ADDR_0002 = 21,
    RPN_ADDR_7F7F = 22, RPN_ADDR_FFFF = 23,
    RPN_MAX_DATA_ADDR = 24,
};

extern Voice voice[MAX_VOICES];
extern ChannelState channel[MAX_CHANNELS];

// Song loop and block loop.
extern int32 common_buffer[AUDIO_BUFFER_SIZE * 2];
extern int32 *buffer_pointer;
extern int32 buffered_count;
extern int32 sample_count;
extern MidiEvent *event_list, *current_event;
extern double midi_time_ratio;
extern int32 midi_restart_time;
extern int32 check_eot_flag;
extern int32 cut_notes, lost_notes;
extern MemBlockPool playmidi_pool;
extern int32 file_from_stdin;
extern int32 upper_voices;
extern int32 voices;
extern int32 free_instruments_afterwards;
extern int32 opt_realtime_playing;

// Songs that could not be opened or read so far (each was reported); the
// program then ends with status 1.
extern int32 unreadable_songs;

// Ends the list at the first failed write of the output device.
int dumb_pass_playing_list(int number_of_files, char *list_of_files[]);
int play_midi_file(char *fn);
int play_midi_load_file(char *fn, MidiEvent **event, int32 *nsamples);
int play_midi(MidiEvent *eventlist, int32 samples);
int play_event(MidiEvent *ev);
int compute_data(int32 count);
void do_compute_data(int32 count);
int check_midi_play_end(MidiEvent *e, int len);
int midi_play_end(void);
void default_ctl_lyric(int lyricid);
void playmidi_stream_init(void);
void playmidi_tmr_reset(void);

// Commands, seeking and the voice limit.
extern int32 play_pause_flag;
extern int32 note_key_offset;
extern int32 playmidi_seek_flag;
extern int32 reduce_voice_threshold, auto_reduce_polyphony;
// Set by a restart that leaves current_event on the next event to play.
extern int32 restart_on_first_event;
int apply_controls(void);
void skip_to(int32 until_time);
void seek_forward(int32 until_time);
void restore_voices(int save_voices);
void voice_increment(int n);
void voice_decrement(int n);
void voice_decrement_conservative(int n);
int reduce_voice_CPU(void);
// After each block, with an output that reports its own timing.
void adapt_polyphony(void);
void reset_polyphony_statistics(void);

// Event dispatch and channel state.
extern int32 master_volume_ratio;
extern double master_volume;
extern int32 current_play_tempo;
extern int32 amplification;
extern int32 opt_chorus_control, opt_surround_chorus;
extern int32 opt_channel_pressure, adjust_panning_immediately;
extern int32 opt_overlap_voice_allow, opt_nrpn_vibrato, opt_modulation_wheel, opt_portamento;
extern int32 rvid_stale;  // the reverb grouping must be made again

// 1 when the channel's drum state may change (set as asked), 0 when -D fixed it.
int midi_drumpart_change(int ch, int isdrum);
void midi_program_change(int ch, int prog);
int play_event_dispatch(MidiEvent *ev);
void reset_midi(int playing);
void reset_controllers(int c);
void redraw_controllers(int c);
void reset_drum_controllers(DrumNoteParams *d[], int note);
void play_midi_setup_drums(int ch, int note);
void adjust_amplification(void);
void adjust_master_volume(void);
void set_reverb_level(int ch, int level);
int get_reverb_level(int ch);
int get_chorus_level(int ch);
void make_rvid(void);
void update_portamento_controls(int ch);
int last_rpn_addr(int ch);
void data_entry_msb(int ch, int a, int update_now);
void data_entry_lsb(int ch);
void update_rpn_map(int ch, int addr, int update_now);
int midi_cnv_vib_rate(int rate);
int midi_cnv_vib_depth(int depth);
int midi_cnv_vib_delay(int delay);
void ctl_mode_event(int type, int trace, intptr_t arg1, intptr_t arg2);
void ctl_note_event(int noteID);
void ctl_timestamp(void);
void ctl_updatetime(int32 samples);
void ctl_prog_event(int ch);
void ctl_pause_event(int pause, int32 samples);
const char *channel_instrum_name(int ch);
int get_default_mapID(int ch);

// The per-channel default program; the configuration writes it.  Written so
// that it reads one value or one per channel, whichever the loader keeps.
template <class T>
inline int default_program_value(const T &dp, int ch) {
    if constexpr (std::is_array_v<T>)
        return dp[ch];
    else
        return dp;
}
inline int channel_default_program(int ch) { return default_program_value(default_program, ch & 31); }

// Voices and notes.
extern int32 prescanning_flag;
void note_on(MidiEvent *e);
void note_off(MidiEvent *e);
int find_samples(MidiEvent *e, int *vlist);
int select_play_sample(Sample *splist, int nsp, int note, int *vlist, MidiEvent *e);
int find_voice(MidiEvent *e);
int find_free_voice(void);
int reduce_voice(void);
void start_note(MidiEvent *e, int i, int vid, int cnt);
void finish_note(int i);
void kill_note(int i);
void kill_all_voices(void);
void reset_voices(void);
void new_chorus_voice(int v, int level);
void new_chorus_voice_alternate(int v, int level);
void set_voice_timeout(Voice *vp, int ch, int note);
void all_notes_off(int c);
void all_sounds_off(int c);
int new_vidq(int ch, int note);
int last_vidq(int ch, int note);
void recompute_freq(int v);
void recompute_amp(int v);
Instrument *play_midi_load_instrument(int dr, int bk, int prog);
// Frees a voice and reports it; the one way a slot becomes free.
void free_voice(int v);
int voice_loudness(const Voice *vp);
// A pre-resampled drum: cheap to keep, so the voice cutters spare it.
bool protected_voice(const Voice *vp);
int sounding_note(int ch, int note);

// Mixer.
void mix_voice(int32 *buf, int v, int32 c);
int recompute_envelope(int v);
int apply_envelope_to_amp(int v);
void update_tremolo(int v);
int32 effective_control_ratio(void);
