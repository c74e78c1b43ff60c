// Event dispatch and channel state: applies one played event to the 32
// channel records (controllers, RPN/NRPN, program and drum selection, tone
// maps, reverb grouping), starts and stops notes through the voice
// allocator, and sends the display events the interface shows.
#include <cstring>

#include "player/output/display_trace.h"
#include "player/song/event_list.h"
#include "player/dispatch/commands.h"
#include "player/reading/read_song.h"
#include "player/dispatch/event_dispatch.h"
#include "player/synth/mixer.h"
#include "player/dispatch/song_loop.h"
#include "player/synth/voices.h"
#include "player/synth/resample.h"
#include "player/common/tables.h"
#include "player/wrd/wrd_dispatch.h"
#include "support/random.h"

// play_event_dispatch is the entry for playing: it writes an event's value into the channel's
// record, walks the voices of that channel so that sounding notes follow, and tells the interface.
// Registered parameters take two stages: selecting events store a number, and later data entry
// looks up its slot and derives the working values from it. Volume is a product of the user's
// amplification and the song's master volume ratio, kept in master_volume. reset_midi brings the
// channels to the defaults of the current system mode, so the mode must be set before it runs.
int32 master_volume_ratio = 0xFFFF;
// Microseconds per quarter note, as in a MIDI tempo event; 500000 is 120 beats a minute.
int32 current_play_tempo = 500000;
int32 amplification = DEFAULT_AMPLIFICATION;
// At 1 the song sets chorus levels and at 0 its chorus events are ignored. A negative value fixes
// the level at its magnitude, so -40 gives 40.
int32 opt_chorus_control = 1;
int32 opt_channel_pressure = 0, adjust_panning_immediately = 1;
// Set when a reverb level changes, to say that the reverb_id groups no longer match; make_rvid
// clears it.
int32 rvid_stale = 1;

// The time and voice count last shown, so an unchanged one is not sent again.
struct ShownTime {
    // Neither value can be -1 in practice, so the first timestamp after a reset is sent.
    int32 last_secs = -1, last_voices = -1;
};
static ShownTime shown;

void event_dispatch_reset(void) {
    master_volume_ratio = 0xFFFF;
    current_play_tempo = 500000;
    amplification = DEFAULT_AMPLIFICATION;
    opt_chorus_control = 1;
    opt_channel_pressure = 0;
    adjust_panning_immediately = 1;
    rvid_stale = 1;
    shown = ShownTime{};
}

// --- Display events --------------------------------------------------------

static int32 seconds_of(int32 samples) {
    double d = midi_time_ratio * output_rate();
    return d > 0 ? static_cast<int32>(samples / d) : 0;
}


// Uses the audible position, not the rendered one, so the clock agrees with what is heard. A
// change in either the second or the voice count is enough to send both.
void ctl_timestamp(void) {
    int32 secs = seconds_of(heard_sample());
    int32 nv = 0;
    for (int i = 0; i < upper_voices; i++)
        if (voice[i].status != VOICE_FREE) nv++;
    if (secs == shown.last_secs && nv == shown.last_voices) return;
    shown.last_secs = secs;
    shown.last_voices = nv;
    ctl_mode_event(EV_CURRENT_TIME, 1, secs, nv);
}

void ctl_updatetime(int32 samples) {
    ctl_mode_event(EV_CURRENT_TIME, 0, seconds_of(samples), 0);
    ctl_mode_event(EV_REFRESH, 0, 0, 0);
}

// Built by hand because the third value carries the pointer to the instrument name. When the
// interface traces playing, the event goes through the display trace instead of being sent at
// once.
void ctl_prog_event(int ch) {
    ControlEvent ce{};
    ce.type = EV_PROGRAM;
    ce.v1 = ch;
    ce.v2 = channel[ch].program;
    ce.v3 = reinterpret_cast<intptr_t>(channel_instrum_name(ch));
    if (ctl->trace_playing) push_midi_trace_ce(ctl->event, &ce);
    else if (ctl->event) ctl->event(&ce);
}

void ctl_pause_event(int pause, int32 samples) { ctl_mode_event(EV_PAUSE, 0, pause, seconds_of(samples)); }

// Tries the cases from most to least special, and the result is never null. Module songs, types
// 700 to 799, take the name from the channel's special sample, where 0 means none is set.
const char *channel_instrum_name(int ch) {
    ChannelState *cp = &channel[ch & 31];
    if (is_drum_channel(ch)) return "";
    if (cp->program == -1) return "Special Program";
    if (current_file_info && current_file_info->song_type >= 700 && current_file_info->song_type <= 799) {
        SpecialPatch *s = cp->special_sample > 0 ? special_patch[cp->special_sample] : nullptr;
        return s && s->name ? s->name : "MOD";
    }
    int b = cp->bank & 127;
    // A missing bank falls back to bank 0, and a tone without a comment then takes the one bank 0
    // has for the same program.
    if (!tonebank[b]) b = 0;
    if (!tonebank[b]) return "";
    const char *comm = tonebank[b]->tone[cp->program & 127].comment;
    if (!comm && tonebank[0]) comm = tonebank[0]->tone[cp->program & 127].comment;
    return comm ? comm : "";
}

// --- Channel levels ----------------------------------------------------------

void set_reverb_level(int ch, int level) {
    if (opt_reverb_control > 0) {
        channel[ch].reverb_level = static_cast<int8>(level);
        rvid_stale = 1;
    } else {
        channel[ch].reverb_level = static_cast<int8>(-opt_reverb_control);
        rvid_stale = 0;
    }
}

int get_reverb_level(int ch) {
    if (opt_reverb_control <= 0) return -opt_reverb_control;
    // An unset level is reported as 54, while the record keeps -1 so that make_rvid can tell it
    // apart.
    return channel[ch].reverb_level == -1 ? 54 : channel[ch].reverb_level;
}

int get_chorus_level(int ch) {
    if (is_drum_channel(ch)) return 0;
    if (opt_chorus_control != 1) return -opt_chorus_control;
    return channel[ch].chorus_level;
}

// Gives channels of equal reverb level one id, the lowest channel number having that level. Levels
// 40, -1, 64, 40 with the rest unset give ids 0, -1, 2, 0. The first loop marks the unset channels
// at the top, so the pairwise search stops at the last channel in use; with none set it does not
// run at all.
void make_rvid(void) {
    int top;
    for (top = MAX_CHANNELS - 1; top >= 0; top--) {
        if (channel[top].reverb_level == -1) channel[top].reverb_id = -1;
        else if (channel[top].reverb_level >= 0) break;
    }
    for (int i = 0; i <= top; i++) {
        int lv = channel[i].reverb_level;
        if (lv == -1) {
            channel[i].reverb_id = -1;
            continue;
        }
        channel[i].reverb_id = i;
        for (int j = 0; j < i; j++)
            if (channel[j].reverb_level == lv) {
                channel[i].reverb_id = j;
                break;
            }
    }
    rvid_stale = 0;
}

// Amplification is a percentage and the ratio a 16-bit fraction: 70 with 0xFFFF gives 0.7, and
// with 0x8000 about 0.35.
void adjust_amplification(void) { master_volume = amplification / 100.0 * (master_volume_ratio / 65535.0); }

void adjust_master_volume(void) {
    adjust_amplification();
    // Amplitudes derive from master_volume, so it must be refreshed before this loop.
    for (int i = 0; i < upper_voices; i++)
        if (voice[i].status & (VOICE_ON | VOICE_SUSTAINED)) {
            recompute_amp(i);
            apply_envelope_to_amp(i);
        }
}

// --- Voice updates over one channel -------------------------------------------

template <class F>
static void for_channel_voices(int ch, int status_mask, F f) {
    for (int i = 0; i < upper_voices; i++)
        if ((voice[i].status & status_mask) && voice[i].channel == ch) f(i);
}

// The key is first turned into the note the voices carry, and the pressure then replaces their
// velocity outright.
static void adjust_pressure(MidiEvent *e) {
    int ch = e->channel & 31, note = sounding_note(ch, e->a);
    for_channel_voices(ch, VOICE_ON, [&](int i) {
        if (voice[i].note != note) return;
        voice[i].velocity = e->b;
        recompute_amp(i);
        apply_envelope_to_amp(i);
    });
}

static void adjust_channel_pressure(MidiEvent *e) {
    if (!opt_channel_pressure) return;
    for_channel_voices(e->channel & 31, VOICE_ON, [&](int i) {
        voice[i].velocity = e->a;
        recompute_amp(i);
        apply_envelope_to_amp(i);
    });
}

static void adjust_panning(int ch) {
    // Notes held by the pedal are included, so they move along with those whose keys are down.
    for_channel_voices(ch, VOICE_ON | VOICE_SUSTAINED, [&](int i) {
        voice[i].panning = channel[ch].panning & 127;
        recompute_amp(i);
        apply_envelope_to_amp(i);
    });
}

static void adjust_drum_panning(int ch, int note) {
    if (!is_drum_channel(ch) || !channel[ch].drums[note] || channel[ch].drums[note]->panning == 255) return;
    for_channel_voices(ch, VOICE_ON | VOICE_SUSTAINED, [&](int i) {
        if (voice[i].note != note) return;
        voice[i].panning = channel[ch].drums[note]->panning & 127;
        recompute_amp(i);
        apply_envelope_to_amp(i);
    });
}

static void drop_sustain(int ch) {
    for_channel_voices(ch, VOICE_SUSTAINED, [](int i) { finish_note(i); });
}

static void adjust_pitchbend(int ch) {
    // The mask takes in every state but free, so notes already fading out keep bending instead of
    // standing still in pitch.
    for_channel_voices(ch, 0xFF & ~VOICE_FREE, [](int i) { recompute_freq(i); });
}

static void adjust_volume(int ch) {
    for_channel_voices(ch, VOICE_ON | VOICE_SUSTAINED, [](int i) {
        recompute_amp(i);
        apply_envelope_to_amp(i);
    });
}

static void update_channel_freq(int ch) { adjust_pitchbend(ch); }

static void update_modulation_wheel(int ch, int val) {
    for_channel_voices(ch, 0xFF & ~VOICE_FREE, [&](int i) {
        voice[i].modulation_wheel = val;
        // Without this a voice still waiting for its vibrato to begin would not answer the wheel
        // at once.
        voice[i].vibrato_delay = 0;
        recompute_freq(i);
    });
}

// The channel's glide values are worked out first and then copied to its voices. A voice with a
// zero ratio is not gliding and is left alone, so a new time cannot start a glide on it.
static void update_portamento_time(int ch) {
    update_portamento_controls(ch);
    const ChannelState *cp = &channel[ch];
    for_channel_voices(ch, 0xFF & ~VOICE_FREE, [&](int i) {
        if (!voice[i].porta_control_ratio) return;
        voice[i].porta_control_ratio = cp->porta_control_ratio;
        voice[i].porta_dpb = cp->porta_dpb;
        recompute_freq(i);
    });
}

// --- Drum channels, programs, maps ----------------------------------------------

void midi_program_change(int ch, int prog) {
    ChannelState *cp = &channel[ch & 31];
    prog &= 127;
    if (play_system_mode == GS_SYSTEM_MODE) {
        bool dr = is_drum_channel(ch);
        switch (cp->bank_lsb) {
        case 1: cp->mapID = dr ? SC_55_DRUM_MAP : SC_55_TONE_MAP; break;
        case 2: cp->mapID = dr ? SC_88_DRUM_MAP : SC_88_TONE_MAP; break;
        case 3: cp->mapID = dr ? SC_88PRO_DRUM_MAP : SC_88PRO_TONE_MAP; break;
        default: break;
        }
    } else if (play_system_mode == XG_SYSTEM_MODE) {
        switch (static_cast<uint8>(cp->bank_msb)) {
        case 0: midi_drumpart_change(ch, 0); cp->mapID = XG_NORMAL_MAP; break;
        case 64: midi_drumpart_change(ch, 0); cp->mapID = XG_SFX64_MAP; break;
        case 126: midi_drumpart_change(ch, 1); cp->mapID = XG_SFX126_MAP; break;
        case 127: midi_drumpart_change(ch, 1); cp->mapID = XG_DRUM_MAP; break;
        default: break;
        }
    }
    // XG has spent the MSB on the kind of part, so its LSB names the bank; the other modes use the
    // MSB.
    int bank = play_system_mode == XG_SYSTEM_MODE ? cp->bank_lsb : cp->bank_msb;
    if (is_drum_channel(ch)) {
        // On a drum channel the program number selects the drum set and is therefore stored as the
        // bank. A set without alternate assignments borrows those of set 0.
        cp->bank = static_cast<int8>(prog);
        cp->altassign = drumset[prog] && drumset[prog]->alt ? drumset[prog]->alt : (drumset[0] ? drumset[0]->alt : nullptr);
    } else {
        cp->bank = static_cast<int8>(special_tonebank >= 0 ? special_tonebank : bank);
        cp->altassign = nullptr;
    }
    // A default program of -1 marks a channel given a special instrument, which program changes in
    // the song may not replace.
    if (!is_drum_channel(ch) && channel_default_program(ch) == -1) cp->program = -1;
    else cp->program = static_cast<int8>(prog);
}

// A note of -1 covers all 128. Notes without a record are skipped, not given one.
void reset_drum_controllers(DrumNoteParams *d[], int note) {
    int lo = note == -1 ? 0 : note, hi = note == -1 ? 127 : note;
    for (int i = lo; i <= hi; i++)
        if (d[i]) {
            d[i]->panning = -1;
            memset(d[i]->envelope_rate, 0, sizeof d[i]->envelope_rate);
        }
}

// Creates the record on first need and keeps an existing one, so repeated calls are harmless. The
// memory belongs to playmidi_pool and is not freed singly. Zeroing comes first because the reset
// then sets panning to -1, its unset value.
void play_midi_setup_drums(int ch, int note) {
    ChannelState *cp = &channel[ch & 31];
    note &= 127;
    if (cp->drums[note]) return;
    auto *d = static_cast<DrumNoteParams *>(new_segment(&playmidi_pool, sizeof(DrumNoteParams)));
    memset(d, 0, sizeof *d);
    cp->drums[note] = d;
    reset_drum_controllers(cp->drums, note);
}

// Leaves program, bank and channel panning alone; reset_midi sets those itself. This is why a
// reset-controllers event does not change the instrument.
void reset_controllers(int c) {
    ChannelState *cp = &channel[c];
    cp->volume = play_system_mode == XG_SYSTEM_MODE ? 100 : 90;
    cp->expression = 127;
    cp->sustain = 0;
    // The centre of the 14-bit wheel: low byte 0 and high byte 64 give 0 + 128 * 64 = 8192.
    cp->pitchbend = 0x2000;
    cp->pitchfactor = 0;
    cp->modulation_wheel = 0;
    cp->porta_time_msb = cp->porta_time_lsb = 0;
    cp->porta_control_ratio = 0;
    cp->portamento = 0;
    cp->last_note_fine = -1;
    reset_drum_controllers(cp->drums, -1);
    cp->vibrato_ratio = cp->vibrato_depth = cp->vibrato_delay = 0;
    memset(cp->envelope_rate, 0, sizeof cp->envelope_rate);
    // Runs after the times are zeroed, since it derives the glide values from them.
    update_portamento_controls(c);
    set_reverb_level(c, -1);
    cp->chorus_level = static_cast<int8>(opt_chorus_control == 1 ? 0 : -opt_chorus_control);
    cp->mono = 0;
}

void redraw_controllers(int c) {
    ctl_mode_event(EV_VOLUME, 1, c, channel[c].volume);
    ctl_mode_event(EV_EXPRESSION, 1, c, channel[c].expression);
    ctl_mode_event(EV_SUSTAIN, 1, c, channel[c].sustain);
    ctl_mode_event(EV_MODULATION, 1, c, channel[c].modulation_wheel);
    ctl_mode_event(EV_PITCH_BEND, 1, c, channel[c].pitchbend);
    ctl_prog_event(c);
    ctl_mode_event(EV_CHORUS, 1, c, get_chorus_level(c));
    ctl_mode_event(EV_REVERB, 1, c, get_reverb_level(c));
}

// With playing set, sounding voices are killed and the interface is sent the new values; otherwise
// the voice table is simply reset.
void reset_midi(int playing) {
    for (int i = 0; i < MAX_CHANNELS; i++) {
        ChannelState *cp = &channel[i];
        reset_controllers(i);
        cp->program = static_cast<int8>(channel_default_program(i));
        cp->panning = -1;
        cp->random_pan = 0;
        if (is_drum_channel(i)) {
            cp->bank = 0;
            cp->altassign = drumset[0] ? drumset[0]->alt : nullptr;
        } else {
            cp->bank = static_cast<int8>(special_tonebank >= 0 ? special_tonebank : default_tonebank);
        }
        cp->bank_lsb = 0;
        // In XG mode channels 9 and 25 start with the drum bank, so that a program change there
        // keeps them as drum parts.
        cp->bank_msb = play_system_mode == XG_SYSTEM_MODE && i % 16 == 9 ? 127 : 0;
        // Restores the default bend range and tunings and unlocks data entry.
        update_rpn_map(i, RPN_ADDR_FFFF, 0);
        cp->special_sample = 0;
        cp->key_shift = 0;
        cp->mapID = get_default_mapID(i);
        cp->lasttime = 0;
    }
    if (playing) {
        kill_all_voices();
        for (int i = 0; i < MAX_CHANNELS; i++) redraw_controllers(i);
    } else {
        reset_voices();
    }
    master_volume_ratio = 0xFFFF;
    adjust_amplification();
    // The file's own drum settings win over the defaults, and they include channels the user
    // toggled while playing.
    if (current_file_info) {
        drumchannels = current_file_info->drum_channels;
        drumchannel_mask = current_file_info->drum_mask;
    } else {
        drumchannels = default_drumchannels;
        drumchannel_mask = default_drumchannel_mask;
    }
    ctl_mode_event(EV_MASTER_VOLUME, 0, amplification, 0);
}

// --- RPN / NRPN ---------------------------------------------------------------

namespace {
// A parameter number, MSB * 256 + LSB, matches when its masked bits equal key; addr is then its
// slot in the channel's rpnmap.
struct RpnRow {
    uint16 key, mask;
    uint8 addr;
};
// The first three are MIDI's bend range, fine tuning and coarse tuning, and 0x7F7F is its null
// parameter.
const RpnRow rpn_rows[] = {
    {0x0000, 0xFFFF, 19}, {0x0001, 0xFFFF, 20}, {0x0002, 0xFFFF, 21},
    {0x7F7F, 0xFFFF, 22}, {0xFFFF, 0xFFFF, 23},
};
// Rows masked with 0xFF00 ignore the LSB because it holds a drum note. 0x1C24 matches 0x1C00 and
// gives slot 15, the panning of drum note 36.
const RpnRow nrpn_rows[] = {
    {0x0108, 0xFFFF, 0},  {0x0109, 0xFFFF, 1},  {0x010A, 0xFFFF, 2},  {0x0120, 0xFFFF, 3},
    {0x0121, 0xFFFF, 4},  {0x0163, 0xFFFF, 5},  {0x0164, 0xFFFF, 6},  {0x0166, 0xFFFF, 7},
    {0x1400, 0xFF00, 8},  {0x1500, 0xFF00, 9},  {0x1600, 0xFF00, 10}, {0x1700, 0xFF00, 11},
    {0x1800, 0xFF00, 12}, {0x1900, 0xFF00, 13}, {0x1A00, 0xFF00, 14}, {0x1C00, 0xFF00, 15},
    {0x1D00, 0xFF00, 16}, {0x1E00, 0xFF00, 17}, {0x1F00, 0xFF00, 18},
};
}  // namespace

// Data entry sets the selected parameter; while playing the voices follow
// at once, while a seek replays they are updated once at its end.
void data_entry_msb(int ch, int a, int update_now) {
    ChannelState *cp = &channel[ch];
    if (cp->data_entry_locked) return;
    int addr = last_rpn_addr(ch);
    if (addr < 0) return;
    // Stored before the update, which reads its value back from the map.
    cp->rpnmap[addr] = static_cast<uint8>(a);
    update_rpn_map(ch, addr, update_now);
}

// The low byte is not used as a value; it ends the entry by deselecting the parameter. After bend
// range, MSB 12 and an LSB, another MSB is ignored until a parameter is selected again.
void data_entry_lsb(int ch) {
    if (!channel[ch].data_entry_locked) channel[ch].nrpn_selected = 0xFF;
}

// Answers -1 when nothing is selected, when half of the number is still unset, or when the number
// is not in the tables, and callers then ignore the data.
int last_rpn_addr(int ch) {
    const ChannelState *cp = &channel[ch];
    if (cp->nrpn_selected == 0xFF || cp->rpn_lsb == 0xFF || cp->rpn_msb == 0xFF) return -1;
    int num = cp->rpn_msb * 256 + cp->rpn_lsb;
    if (cp->nrpn_selected) {
        for (const RpnRow &r : nrpn_rows)
            if ((num & r.mask) == r.key) return r.addr;
    } else {
        for (const RpnRow &r : rpn_rows)
            if ((num & r.mask) == r.key) return r.addr;
    }
    return -1;
}

// When the part really changes, the program is applied again, because on a drum channel the same
// number names a drum set.
static void make_drum_channel(int ch, int update_now) {
    if (midi_drumpart_change(ch, 1)) {
        midi_program_change(ch, channel[ch].program);
        if (update_now) ctl_prog_event(ch);
    }
}

int midi_cnv_vib_rate(int rate) {
    return static_cast<int>(output_rate() / (384.0 * midi_time_table[rate & 127]));
}
// A quarter of the controller value, so 127 becomes 31. The modulation wheel uses the same scale.
int midi_cnv_vib_depth(int depth) { return static_cast<int>(depth * 0.25); }
int midi_cnv_vib_delay(int delay) { return static_cast<int>(midi_time_table[delay & 127]); }

// Derives the working values from the slot just stored. The case numbers are the addr values of
// the two tables above.
void update_rpn_map(int ch, int addr, int update_now) {
    ChannelState *cp = &channel[ch];
    int val = cp->rpnmap[addr];
    switch (addr) {
    case 0: cp->vibrato_ratio = midi_cnv_vib_rate(val); break;
    case 1: cp->vibrato_depth = midi_cnv_vib_depth(val); break;
    case 2: cp->vibrato_delay = midi_cnv_vib_delay(val); break;
    // These drum parameters turn the channel into a drum part except in GS mode, where they leave
    // it as it is.
    case 8: case 9: case 10: case 11: case 13:
        if (play_system_mode != GS_SYSTEM_MODE) make_drum_channel(ch, update_now);
        break;
    case 12: case 14: case 16: case 17: case 18:
        make_drum_channel(ch, update_now);
        break;
    case 15: {
        int note = cp->rpn_lsb & 127;
        play_midi_setup_drums(ch, note);
        DrumNoteParams *d = cp->drums[note];
        // Zero asks for a random position, drawn once here and kept for the note; values from 1 up
        // are used directly.
        if (val == 0) {
            val = int_rand(128);
            d->random_pan = 1;
        } else {
            d->random_pan = 0;
        }
        d->panning = val;
        if (update_now && adjust_panning_immediately) adjust_drum_panning(ch, note);
        make_drum_channel(ch, update_now);
        break;
    }
    case 19: case 20: case 21: cp->pitchfactor = 0; break;
    case 22: cp->data_entry_locked = 1; break;
    case 23:
        cp->data_entry_locked = 0;
        memset(cp->rpnmap, 0, sizeof cp->rpnmap);
        cp->rpn_msb = cp->rpn_lsb = 0;
        cp->nrpn_selected = 0;
        // The defaults are a bend range of two semitones, and 64 as the centre of both tunings.
        cp->rpnmap[RPN_ADDR_0000] = 2;
        cp->rpnmap[RPN_ADDR_0001] = 64;
        cp->rpnmap[RPN_ADDR_0002] = 64;
        cp->pitchfactor = 0;
        break;
    default: break;
    }
    if (addr <= 2 && update_now) update_channel_freq(ch);
}

// --- Dispatch -------------------------------------------------------------------

static void wrd_event_at_once(int cmd, int arg) { wrd_midi_event(cmd, arg); }
static void sherry_at_once(int addr) { wrd_sherry_event(addr); }

// Moves the selected parameter by one and stops at 0 and 127, so the stored byte cannot wrap
// round.
static void data_entry_step(int ch, int delta) {
    ChannelState *cp = &channel[ch];
    if (cp->data_entry_locked) return;
    int addr = last_rpn_addr(ch);
    if (addr < 0) return;
    int v = cp->rpnmap[addr];
    if (delta > 0 && v < 127) cp->rpnmap[addr] = static_cast<uint8>(v + 1);
    if (delta < 0 && v > 0) cp->rpnmap[addr] = static_cast<uint8>(v - 1);
    update_rpn_map(ch, addr, 1);
}

// Returns 0 to carry on; only the end-of-track event answers with the result of midi_play_end. The
// channel is masked for indexing, but some events use that field as a data byte and read it whole
// from ev.
int play_event_dispatch(MidiEvent *ev) {
    int ch = ev->channel & 31;
    ChannelState *cp = &channel[ch];
    int a = ev->a, b = ev->b;
    switch (ev->type) {
    case ME_NOTEOFF: note_off(ev); break;
    case ME_NOTEON: note_on(ev); break;
    case ME_KEYPRESSURE: adjust_pressure(ev); break;
    case ME_PROGRAM:
        midi_program_change(ch, a);
        ctl_prog_event(ch);
        break;
    case ME_CHANNEL_PRESSURE: adjust_channel_pressure(ev); break;
    case ME_PITCHWHEEL:
        cp->pitchbend = a + 128 * b;
        cp->pitchfactor = 0;
        adjust_pitchbend(ch);
        ctl_mode_event(EV_PITCH_BEND, 1, ch, cp->pitchbend);
        break;
    case ME_TONE_BANK_MSB: cp->bank_msb = static_cast<int8>(a); break;
    case ME_TONE_BANK_LSB: cp->bank_lsb = static_cast<int8>(a); break;
    case ME_MODULATION_WHEEL:
        // The record holds the scaled depth, not the raw controller, and the interface is sent
        // that too.
        cp->modulation_wheel = static_cast<int8>(midi_cnv_vib_depth(a));
        update_modulation_wheel(ch, cp->modulation_wheel);
        ctl_mode_event(EV_MODULATION, 1, ch, cp->modulation_wheel);
        break;
    case ME_MAINVOLUME:
        cp->volume = static_cast<int8>(a & 127);
        adjust_volume(ch);
        ctl_mode_event(EV_VOLUME, 1, ch, a);
        break;
    case ME_PAN:
        cp->panning = static_cast<int8>(a & 127);
        cp->random_pan = 0;
        if (adjust_panning_immediately) adjust_panning(ch);
        ctl_mode_event(EV_PANNING, 1, ch, a);
        break;
    case ME_EXPRESSION:
        cp->expression = static_cast<int8>(a & 127);
        adjust_volume(ch);
        ctl_mode_event(EV_EXPRESSION, 1, ch, a);
        break;
    case ME_SUSTAIN:
        cp->sustain = a > 63;
        if (a == 0) drop_sustain(ch);
        ctl_mode_event(EV_SUSTAIN, 1, ch, cp->sustain);
        break;
    case ME_PORTAMENTO_TIME_MSB:
        cp->porta_time_msb = static_cast<uint8>(a);
        update_portamento_time(ch);
        break;
    case ME_PORTAMENTO_TIME_LSB:
        cp->porta_time_lsb = static_cast<uint8>(a);
        update_portamento_time(ch);
        break;
    case ME_PORTAMENTO:
        cp->portamento = a > 63;
        if (!cp->portamento) drop_portamento(ch);
        break;
    case ME_DATA_ENTRY_MSB: data_entry_msb(ch, a, 1); break;
    case ME_DATA_ENTRY_LSB: data_entry_lsb(ch); break;
    case ME_REVERB_EFFECT:
        if (opt_reverb_control) {
            set_reverb_level(ch, a);
            ctl_mode_event(EV_REVERB, 1, ch, get_reverb_level(ch));
        }
        break;
    case ME_CHORUS_EFFECT:
        if (opt_chorus_control == 0) break;
        // With a fixed level the event's value is dropped and the fixed one written again.
        cp->chorus_level = static_cast<int8>(opt_chorus_control == 1 ? a : -opt_chorus_control);
        ctl_mode_event(EV_CHORUS, 1, ch, get_chorus_level(ch));
        break;
    case ME_RPN_INC: data_entry_step(ch, 1); break;
    case ME_RPN_DEC: data_entry_step(ch, -1); break;
    // The four selecting events share two bytes, and the latest decides which table data entry
    // searches. Nothing else changes until data arrives.
    case ME_NRPN_LSB: cp->rpn_lsb = static_cast<uint8>(a); cp->nrpn_selected = 1; break;
    case ME_NRPN_MSB: cp->rpn_msb = static_cast<uint8>(a); cp->nrpn_selected = 1; break;
    case ME_RPN_LSB: cp->rpn_lsb = static_cast<uint8>(a); cp->nrpn_selected = 0; break;
    case ME_RPN_MSB: cp->rpn_msb = static_cast<uint8>(a); cp->nrpn_selected = 0; break;
    case ME_ALL_SOUNDS_OFF: all_sounds_off(ch); break;
    case ME_RESET_CONTROLLERS:
        reset_controllers(ch);
        redraw_controllers(ch);
        break;
    case ME_ALL_NOTES_OFF: all_notes_off(ch); break;
    // Changing between mono and poly also ends the channel's notes, as MIDI specifies.
    case ME_MONO: cp->mono = 1; all_notes_off(ch); break;
    case ME_POLY: cp->mono = 0; all_notes_off(ch); break;
    case ME_RANDOM_PAN:
        cp->panning = static_cast<int8>(int_rand(128));
        cp->random_pan = 1;
        if (adjust_panning_immediately) adjust_panning(ch);
        break;
    case ME_SET_PATCH:
        cp->special_sample = static_cast<uint8>(a);
        // A newly chosen patch starts from its beginning, not from an offset left by an earlier
        // event.
        if (special_patch[a]) special_patch[a]->sample_offset = 0;
        ctl_prog_event(ch);
        break;
    case ME_DRUMPART:
        if (midi_drumpart_change(ch, a)) midi_program_change(ch, cp->program);
        ctl_prog_event(ch);
        break;
    case ME_KEYSHIFT: {
        // 64 means no shift, so 60 is four down. Sounding notes began under the old shift and are
        // cut before it changes; an equal shift leaves them ringing.
        int k = a - 64;
        if (k != cp->key_shift) {
            all_sounds_off(ch);
            cp->key_shift = static_cast<int8>(k);
        }
        break;
    }
    case ME_TEMPO:
        // The three bytes of a MIDI tempo, lowest in the channel field: 7, 161 and 32 give 458752
        // + 41216 + 32 = 500000.
        current_play_tempo = ev->channel + 256 * b + 65536 * a;
        ctl_mode_event(EV_TEMPO, 1, current_play_tempo, 0);
        break;
    case ME_CHORUS_TEXT: case ME_LYRIC: case ME_MARKER: case ME_INSERT_TEXT: case ME_TEXT:
    case ME_KARAOKE_LYRIC:
        // The event carries a 16-bit number, low byte first, and the interface is sent that
        // number, not the text.
        ctl_mode_event(EV_LYRIC, 1, a + 256 * b, 0);
        break;
    case ME_GSLCD: ctl_mode_event(EV_GSLCD, 1, a + 256 * b, 0); break;
    case ME_MASTER_VOLUME:
        master_volume_ratio = a + 256 * b;
        adjust_master_volume();
        break;
    case ME_RESET:
        // The mode goes first because the reset picks volumes, banks and maps by it.
        change_system_mode(a);
        reset_midi(1);
        break;
    case ME_NOTE_STEP:
        ctl_mode_event(EV_NOTE_STEP, 1, a + 256 * b, 0);
        if (readmidi_wrd_mode && wrdt && wrdt->update_events) wrdt->update_events();
        break;
    case ME_PATCH_OFFS:
        if (special_patch[ch]) special_patch[ch]->sample_offset = a + 256 * b;
        break;
    // Passed through the display trace instead of being called here. Both this and the next case
    // need the whole channel byte, as it is part of the data.
    case ME_WRD: push_midi_trace2(wrd_event_at_once, ev->channel, a + 256 * b); break;
    case ME_SHERRY: push_midi_trace1(sherry_at_once, ev->channel + 256 * a + 65536 * b); break;
    case ME_EOT: return midi_play_end();
    default: break;
    }
    return 0;
}
