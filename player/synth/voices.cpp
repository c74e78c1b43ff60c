// Voices and notes: a note-on becomes one or more voices (instrument found
// through the channel's bank, program, map and drum state, loaded on demand,
// samples chosen by velocity and pitch), a free slot is found or taken from
// another note, and each voice is started with its pitch, gains, panning,
// envelope, vibrato and portamento.  Note-offs, the pedal, time limits and
// the all-notes controllers end voices; chorus adds a detuned or spread copy.
#include <cstring>

#include "player/output/audio_queue.h"
#include "player/synth/mixer.h"
#include "player/synth/voice_controls.h"
#include "player/synth/voices.h"
#include "player/synth/resample.h"
#include "player/synth/sample_processing.h"
#include "player/common/tables.h"
#include "support/random.h"

// A note-on travels from find_samples, which claims slots and lists them, through start_note,
// which fills each one, to a chorus function that may copy it. A slot arrives at start_note with
// its sample and base frequency already set, so the order of those two steps is fixed. Searches
// for a voice to cut, release or kill look below upper_voices, so a slot in use has to lie under
// it. Two counters per channel and note match a note-off to the voices of one note-on.
Voice voice[MAX_VOICES];
int32 voices = DEFAULT_VOICES;
int32 upper_voices = 0;
int32 prescanning_flag = 0;
int32 notes_asked = 0, notes_sounded = 0;
int32 cut_notes = 0, lost_notes = 0;

// One counter per channel and note, at index channel * 128 + note. Heads count note-ons and tails
// count note-offs; equal values mean that no note-on is waiting for its note-off. Both are bytes
// and wrap together from 255 to 0.
static uint8 vidq_head[MAX_CHANNELS * 128], vidq_tail[MAX_CHANNELS * 128];
// The next pan step per channel for chorus copies of centred voices. It runs from 0 to 63 and
// round again, so successive copies spread over the pan positions 32 to 95.
static int32 cpan[MAX_CHANNELS];

// The number by which a voice is known and matched; starting, finding and releasing a note must
// all derive it here or they would not meet. A drum keeps its key. A melodic note 60 with offset 2
// and key shift -5 becomes 57, and a result past the range wraps, so 131 becomes 3.
int sounding_note(int ch, int note) {
    if (is_drum_channel(ch)) return note & 127;
    return (note + note_key_offset + channel[ch & 31].key_shift) & 127;
}

void free_voice(int v) {
    voice[v].status = VOICE_FREE;
    if (!prescanning_flag) ctl_note_event(v);
}

// Drains the count to zero, with one display event for each end. During the prescan the count is
// drained all the same, so no old ends are reported later.
void report_voice_end(int v) {
    for (; voice[v].ended > 0; voice[v].ended--)
        if (!prescanning_flag) ctl_note_event(v);
}

// The report has to follow the mixer's step, because that step is where an end is counted.
int recompute_envelope(int v) {
    int ended = mix_recompute_envelope(v);
    report_voice_end(v);
    return ended;
}

int apply_envelope_to_amp(int v) {
    int ended = mix_envelope_to_amp(v);
    report_voice_end(v);
    return ended;
}

// Held as a pointer so that another pitch function can stand in; voices_reset puts recompute_freq
// back.
void (*portamento_pitch_update)(int v) = recompute_freq;

// A voice panned between the bands has a gain on each side, and the louder one counts. In the
// other pan modes recompute_amp gives the voice a single gain, kept on the left even for a voice
// panned right, so left_mix alone tells its level.
int voice_loudness(const Voice *vp) {
    if (vp->panned == PANNED_MYSTERY) return vp->left_mix > vp->right_mix ? vp->left_mix : vp->right_mix;
    return vp->left_mix;
}

// A pre-resampled drum: its data plays as stored and is cheap to keep.
bool protected_voice(const Voice *vp) {
    // A sample_rate of 0 is the mark of such a sample. recompute_freq leaves its pitch alone, and
    // note_on gives it no chorus copy.
    return is_drum_channel(vp->channel) && vp->sample && vp->sample->sample_rate == 0;
}

// Returns the count before raising it, so the first note-on gets id 0 and an overlapping second
// one gets 1. With overlap off each id is 0, and the note number alone decides the match.
int new_vidq(int ch, int note) {
    if (!opt_overlap_voice_allow) return 0;
    int i = (ch & 31) * 128 + (note & 127);
    return vidq_head[i]++;
}

// Hands back ids in the order new_vidq gave them, so the oldest note-on is released first. With no
// note-on waiting it returns -1, which cannot equal an id, and note_off then does nothing.
int last_vidq(int ch, int note) {
    if (!opt_overlap_voice_allow) return 0;
    int i = (ch & 31) * 128 + (note & 127);
    if (vidq_head[i] == vidq_tail[i]) {
        ctl->cmsg(MSG_WARNING, LEVEL_DEBUG, "channel=%d, note=%d: Voice is already OFF", ch, note);
        return -1;
    }
    return vidq_tail[i]++;
}

// Once a channel's notes have been ended together, their ids must not wait for note-offs. With
// overlap on, a late note-off then finds equal counters and is ignored.
static void clear_vidq(int ch) {
    memset(vidq_head + (ch & 31) * 128, 0, 128);
    memset(vidq_tail + (ch & 31) * 128, 0, 128);
}

// Frees the whole table, including slots above upper_voices, without display events.
void reset_voices(void) {
    for (int i = 0; i < MAX_VOICES; i++) {
        voice[i].status = VOICE_FREE;
        voice[i].cache = nullptr;
    }
    upper_voices = 0;
    memset(vidq_head, 0, sizeof vidq_head);
    memset(vidq_tail, 0, sizeof vidq_tail);
}

void voices_reset(void) {
    reset_voices();
    voices = DEFAULT_VOICES;
    prescanning_flag = 0;
    cut_notes = lost_notes = 0;
    memset(cpan, 0, sizeof cpan);
    portamento_pitch_update = recompute_freq;
}

// The voice is dying, not free: its slot stays occupied until it is freed elsewhere or taken by a
// voice cutter.
void kill_note(int i) {
    voice[i].status = VOICE_DIE;
    if (!prescanning_flag) ctl_note_event(i);
}

// Voices already dying are left out, so they are not reported twice.
void kill_all_voices(void) {
    for (int i = 0; i < upper_voices; i++)
        if (voice[i].status & (VOICE_ON | VOICE_SUSTAINED | VOICE_OFF)) kill_note(i);
    memset(vidq_head, 0, sizeof vidq_head);
    memset(vidq_tail, 0, sizeof vidq_tail);
}

// Quietest non-free voice below upper_voices that passes the test; lowest
// slot on a tie; -1 when none.
template <class Pred>
static int quietest_voice(Pred pred) {
    int best = -1, lv = 0x7FFFFFFF;
    for (int j = 0; j < upper_voices; j++) {
        const Voice *vp = &voice[j];
        // Free slots are rejected before the test runs, so the tests need not check for them.
        // Dying voices do reach the test.
        if (vp->status == VOICE_FREE || !pred(vp)) continue;
        int v = voice_loudness(vp);
        if (v < lv) {
            lv = v;
            best = j;
        }
    }
    return best;
}

// Frees the slot with its event and returns its number. The caller must mark it used before the
// next search, or the same slot could be handed out again.
static int take_slot(int j) {
    voice[j].status = VOICE_FREE;
    if (!prescanning_flag) ctl_note_event(j);
    return j;
}

// Frees a slot by searching the whole table once per class, so class outranks loudness: a loud
// released voice goes before a quiet held one. The order is released, dying, sustained, chorus
// copy, then whatever sounds. The early classes count as cut notes, the final one as a lost note.
int reduce_voice(void) {
    int j;
    if ((j = quietest_voice([](const Voice *vp) { return (vp->status & VOICE_OFF) && !protected_voice(vp); })) >= 0 ||
        (j = quietest_voice([](const Voice *vp) { return (vp->status & VOICE_DIE) != 0; })) >= 0 ||
        (j = quietest_voice([](const Voice *vp) { return (vp->status & VOICE_SUSTAINED) != 0; })) >= 0) {
        cut_notes++;
        return take_slot(j);
    }
    // start_note sets the delay to 0 and the chorus functions raise it in stereo, so a positive
    // delay without a cache marks a chorus copy.
    j = quietest_voice([](const Voice *vp) { return vp->cache == nullptr && vp->delay > 0; });
    if (j >= 0) {
        cut_notes++;
        // The copy goes; the voice it was made from takes its loudness.
        for (int i = 0; i < upper_voices; i++) {
            Voice *vp = &voice[i];
            if (i != j && vp->status != VOICE_FREE && vp->channel == voice[j].channel &&
                vp->note == voice[j].note) {
                // The gains double but stop at 8191: 3000 becomes 6000, while 5000 becomes 8191.
                // The loop ends at the first voice of the same channel and note, so one voice is
                // raised even when the note has several.
                vp->left_mix = vp->left_mix * 2 > 8191 ? 8191 : vp->left_mix * 2;
                vp->right_mix = vp->right_mix * 2 > 8191 ? 8191 : vp->right_mix * 2;
                break;
            }
        }
        return take_slot(j);
    }
    lost_notes++;
    // Held notes are at stake from here on. Pre-resampled drums are spared first and considered
    // only when nothing else sounds.
    j = quietest_voice([](const Voice *vp) { return !protected_voice(vp); });
    if (j < 0) j = quietest_voice([](const Voice *) { return true; });
    if (j < 0) j = 0;  // no voice sounds: slot 0 is free to take
    return take_slot(j);
}

// Follows the order of reduce_voice but passes over cached voices. It returns -1 when no voice
// qualifies, so the caller must test the result before using it as a slot.
int reduce_voice_CPU(void) {
    // Only voices that resample on the fly cost time; cached ones stay.
    int j;
    // Each search runs only if the ones before it found nothing. The whole condition holds when
    // all four fail, which leads to a lost note; a success at an earlier step goes to the else
    // branch as a cut note.
    if ((j = quietest_voice([](const Voice *vp) {
             return !vp->cache && (vp->status & VOICE_OFF) && !protected_voice(vp);
         })) < 0 &&
        (j = quietest_voice([](const Voice *vp) { return !vp->cache && (vp->status & VOICE_DIE); })) < 0 &&
        (j = quietest_voice([](const Voice *vp) { return !vp->cache && (vp->status & VOICE_SUSTAINED); })) < 0 &&
        (j = quietest_voice([](const Voice *vp) { return !vp->cache && vp->delay > 0; })) < 0) {
        j = quietest_voice([](const Voice *vp) { return !vp->cache && !protected_voice(vp); });
        if (j < 0) return -1;
        lost_notes++;
    } else {
        cut_notes++;
    }
    // The voice passes through the dying state so that the display is told of it before take_slot
    // frees the slot.
    voice[j].status = VOICE_DIE;
    ctl_note_event(j);
    return take_slot(j);
}

// Kills the voices that the new note replaces, then returns a slot for it. Killing only marks a
// voice as dying, so it opens no slot, and the free slot noted beforehand stays valid.
int find_voice(MidiEvent *e) {
    int ch = e->channel & 31, note = sounding_note(ch, e->a);
    const ChannelState *cp = &channel[ch];
    int lowest = -1;
    for (int i = 0; i < upper_voices; i++)
        if (voice[i].status == VOICE_FREE) {
            lowest = i;
            break;
        }
    AltAssign *alt = cp->altassign ? find_altassign(cp->altassign, note) : nullptr;
    // With overlap allowed, a repeated note replaces its sustained or released voices while a held
    // one sounds on. With overlap off the mask matches each status, so the held one goes too.
    int status_mask = opt_overlap_voice_allow ? (VOICE_SUSTAINED | VOICE_OFF) : 0xFF;
    for (int i = 0; i < upper_voices; i++) {
        Voice *vp = &voice[i];
        if (vp->status == VOICE_FREE || vp->status == VOICE_DIE || vp->channel != ch) continue;
        bool same = vp->note == note;
        // A voice gives way when it has the same note and a status in the mask, when the channel
        // is mono, or when the channel has alternate groups and the voice has the same note or
        // belongs to the new note's group.
        if (((vp->status & status_mask) && same) || cp->mono ||
            (cp->altassign && (same || (alt && find_altassign(alt, vp->note)))))
            kill_note(i);
    }
    if (lowest >= 0) return lowest;
    // The limit is held between 1 and the table size: 0 counts as 1 and 1000 as 256. While
    // upper_voices is below it, the next slot up is taken before a sounding voice is cut.
    int lim = voices < 1 ? 1 : (voices > MAX_VOICES ? MAX_VOICES : voices);
    if (upper_voices < lim) return upper_voices++;
    return reduce_voice();
}

// Finds a slot for a chorus copy, which matters less than a note: with the table full it takes a
// sustained or released voice but not a held one. It returns -1 when there is none, and the copy
// is then dropped.
int find_free_voice(void) {
    int lim = voices < 1 ? 1 : (voices > MAX_VOICES ? MAX_VOICES : voices);
    for (int i = 0; i < lim; i++)
        if (voice[i].status == VOICE_FREE) {
            // The slot may lie above the range searched elsewhere, so the range grows to include
            // it; otherwise the copy would never be found and released.
            if (upper_voices <= i) upper_voices = i + 1;
            return i;
        }
    upper_voices = lim;
    if (prescanning_flag) return -1;  // the prescan frees no voice for a copy
    int j = quietest_voice([](const Voice *vp) {
        return (vp->status & (VOICE_SUSTAINED | VOICE_OFF)) && !protected_voice(vp);
    });
    return j < 0 ? -1 : take_slot(j);
}

// Claims the slot at once by setting VOICE_ON, so that the next layer of the same note does not
// find it free. The caller keeps the count within the list, which holds MAX_SAMPLES_PER_NOTE
// entries.
static void allocate_voice(MidiEvent *e, Sample *sp, int32 freq, int *vlist, int *nv) {
    int j = find_voice(e);
    Voice *vp = &voice[j];
    vp->orig_frequency = freq;
    vp->sample = sp;
    vp->status = VOICE_ON;
    vp->cache = nullptr;
    vlist[(*nv)++] = j;
}

// A lone sample plays whatever its ranges say. Of several, each one whose velocity and frequency
// ranges cover the note gets its own voice. Returns the number of voices claimed, 0 for an empty
// list.
int select_play_sample(Sample *splist, int nsp, int note, int *vlist, MidiEvent *e) {
    int32 f = freq_table[note & 127];
    int nv = 0;
    if (nsp <= 0 || !splist) return 0;
    if (nsp == 1) {
        allocate_voice(e, splist, f, vlist, &nv);
        return nv;
    }
    int vel = e->b;
    for (int i = 0; i < nsp && nv < MAX_SAMPLES_PER_NOTE; i++) {
        Sample *sp = &splist[i];
        if (sp->low_velocity <= vel && vel <= sp->high_velocity && sp->low_freq <= f && f <= sp->high_freq)
            allocate_voice(e, sp, f, vlist, &nv);
    }
    // No range matched, so the sample with the nearest root frequency plays instead of silence.
    // For a note at 440 and roots of 262 and 523 the distances are 178 and 83, and the second is
    // chosen. On a tie the earlier sample wins.
    if (nv == 0) {
        int best = 0;
        int64 cdiff = INT64_MAX;
        for (int i = 0; i < nsp; i++) {
            int64 d = static_cast<int64>(splist[i].root_freq) - f;
            if (d < 0) d = -d;
            if (d < cdiff) {
                cdiff = d;
                best = i;
            }
        }
        allocate_voice(e, &splist[best], f, vlist, &nv);
    }
    return nv;
}

// Fills vlist with claimed slots and returns their count; 0 means that the note stays silent. The
// channel's special patch comes first, then its drum set, then its program.
int find_samples(MidiEvent *e, int *vlist) {
    int ch = e->channel & 31;
    ChannelState *cp = &channel[ch];
    int nv;
    if (cp->special_sample) {
        SpecialPatch *s = special_patch[cp->special_sample];
        if (!s) {
            ctl->cmsg(MSG_WARNING, LEVEL_VERBOSE, "Strange: Special patch %d is not installed", cp->special_sample);
            return 0;
        }
        // A special patch plays at the key as sent, without the key offset or the channel's key
        // shift.
        nv = select_play_sample(s->sample, s->samples, e->a & 127, vlist, e);
        for (int i = 0; i < nv; i++) voice[vlist[i]].cache = nullptr;
        return nv;
    }
    Instrument *ip;
    if (is_drum_channel(ch)) {
        int bank = cp->bank, note = e->a & 127;
        instrument_map(cp->mapID, &bank, &note);
        ip = play_midi_load_instrument(1, bank, note);
        if (!ip || ip->samples <= 0 || !ip->sample) return 0;
        if (ip->type == INSTRUMENT_GUS && ip->samples != 1)
            ctl->cmsg(MSG_WARNING, LEVEL_VERBOSE, "Strange: percussion instrument with %d samples!", ip->samples);
        nv = 0;
        auto start = [&](Sample *sp) {
            // The pitch comes from the key as played, not from the key the instrument map may have
            // put in its place, unless the sample fixes its own note.
            int n = e->a & 127;
            if (sp->note_to_use) n = sp->note_to_use < 0 ? 0 : sp->note_to_use;  // int8: at most 127
            allocate_voice(e, sp, freq_table[n], vlist, &nv);
        };
        // A SoundFont drum key holds every zone that covers it: the ones
        // for this velocity all sound, as layers do.
        if (ip->type == INSTRUMENT_SOUNDFONT)
            for (int i = 0; i < ip->samples && nv < MAX_SAMPLES_PER_NOTE; i++) {
                Sample *sp = &ip->sample[i];
                if (sp->low_velocity <= e->b && e->b <= sp->high_velocity) start(sp);
            }
        // Reached by instruments other than SoundFont ones and by a SoundFont key with no zone for
        // this velocity; the first sample then sounds.
        if (nv == 0) start(ip->sample);
        return nv;
    }
    if (cp->program == -1) {
        ip = default_instrument;
    } else {
        int bank = cp->bank, prog = cp->program;
        instrument_map(cp->mapID, &bank, &prog);
        ip = play_midi_load_instrument(0, bank, prog);
    }
    if (!is_real_instrument(ip) || ip->samples <= 0 || !ip->sample) return 0;
    // The channel's key shift moves the pitch as well as the note number, so
    // a part's key shift transposes what it plays.
    int base = ip->sample->note_to_use ? ip->sample->note_to_use : (e->a & 127);
    int note = base + note_key_offset + cp->key_shift;
    // Clamped so that a large shift stays at the end of the range: 120 shifted by 12 plays as 127.
    // The voice's own number comes from sounding_note, which wraps instead.
    note = note < 0 ? 0 : (note > 127 ? 127 : note);
    nv = select_play_sample(ip->sample, ip->samples, note, vlist, e);
    if (!prescanning_flag) {
        int key = ip->sample->note_to_use ? sounding_note(ch, e->a) : note;
        for (int i = 0; i < nv; i++) {
            Voice *vp = &voice[vlist[i]];
            vp->cache = nullptr;
            // A cached sample was resampled for one fixed pitch, so it is no use to a channel
            // whose notes glide. When one is found, the voice plays the resampled data in place of
            // the original.
            if (!opt_realtime_playing && allocate_cache_size > 0 && !cp->portamento) {
                vp->cache = resamp_cache_fetch(vp->sample, key);
                if (vp->cache) vp->sample = vp->cache->resampled;
            }
        }
    }
    return nv;
}

// Returns a loaded instrument or null, loading on first use. Each tone slot remembers its outcome,
// so later notes cost one lookup. A bank that does not exist is read as bank 0.
Instrument *play_midi_load_instrument(int dr, int bk, int prog) {
    ToneBank **bank = dr ? drumset : tonebank;
    bk &= 127;
    prog &= 127;
    if (!bank[bk]) bk = 0;
    if (!bank[0]) return nullptr;
    bool loaded = false;
    Instrument *ip = bank[bk]->tone[prog].instrument;
    if (ip == INSTRUMENT_FAILED) return nullptr;
    if (ip == INSTRUMENT_PENDING) {
        ip = bank[bk]->tone[prog].instrument = load_instrument(dr, bk, prog);
        loaded = true;
    }
    // The bank lacks this program, so bank 0 is asked for the same one. Its instrument is stored
    // in both slots, which then share one pointer; code that frees instruments has to allow for
    // that.
    if (!ip && bk != 0) {
        Instrument *ip0 = bank[0]->tone[prog].instrument;
        if (ip0 == INSTRUMENT_PENDING) {
            ip0 = bank[0]->tone[prog].instrument = load_instrument(dr, 0, prog);
            loaded = true;
        }
        if (is_real_instrument(ip0)) ip = bank[bk]->tone[prog].instrument = ip0;
        else if (!ip0) bank[0]->tone[prog].instrument = INSTRUMENT_FAILED;
    }
    if (loaded) aq_add(nullptr, 0);
    if (!ip) {
        // Remembers the failure, so the next note with this program returns at once instead of
        // trying the load again.
        bank[bk]->tone[prog].instrument = INSTRUMENT_FAILED;
        return nullptr;
    }
    return is_real_instrument(ip) ? ip : nullptr;
}

// Derives the voice's frequency from pitch bend, tuning and portamento, then its step through the
// sample. It must run again whenever one of these changes. Where the pitch may differ from the
// cached one, it drops the voice's cache.
void recompute_freq(int v) {
    Voice *vp = &voice[v];
    const Sample *sp = vp->sample;
    if (!sp || sp->sample_rate == 0) return;
    ChannelState *cp = &channel[vp->channel & 31];
    if (!opt_modulation_wheel) vp->modulation_wheel = 0;
    if (!opt_portamento) vp->porta_control_ratio = 0;
    vp->vibrato_control_ratio = vp->orig_vibrato_control_ratio;
    if (vp->vibrato_control_ratio || vp->modulation_wheel > 0) {
        if (vp->modulation_wheel > 0) {
            // The modulation wheel sets its own vibrato rate, from the output rate: 44100 / 384
            // gives 114. The floor of 1 keeps a low output rate from giving 0, which would mean no
            // vibrato.
            vp->vibrato_control_ratio = output_rate() / 384;
            if (vp->vibrato_control_ratio < 1) vp->vibrato_control_ratio = 1;
            vp->vibrato_delay = 0;
        }
        // The table holds steps worked out for the earlier pitch, so it is emptied to be filled
        // anew.
        memset(vp->vibrato_sample_increment, 0, sizeof vp->vibrato_sample_increment);
        vp->cache = nullptr;
    }
    // With both tuning values centred at 64 the sum is 64 + 64 * 64 - 4160 = 0. One step of coarse
    // tuning adds 64 * 128 = 8192, which is one entry of bend_coarse.
    int32 tuning = (static_cast<int32>(cp->rpnmap[RPN_ADDR_0001]) + 64 * cp->rpnmap[RPN_ADDR_0002] - 4160) * 128;
    int32 range = cp->rpnmap[RPN_ADDR_0000];
    // Bits 5 to 12 pick the fine factor and the bits above them the coarse one. The tables are
    // read for the size of the bend alone, and a downward bend takes the reciprocal: -8192 gives 1
    // / (bend_fine[0] * bend_coarse[1]).
    auto factor_of = [](int64 i) {
        int64 a = i < 0 ? -i : i;
        double f = bend_fine[(a >> 5) & 255] * bend_coarse[(a >> 13) & 127];
        return i < 0 ? 1.0 / f : f;
    };
    if (!vp->porta_control_ratio) {
        if (tuning == 0 && cp->pitchbend == 0x2000) {
            vp->frequency = vp->orig_frequency;
        } else {
            // The factor is shared by the channel's voices and worked out once; 0 means not yet
            // known. A change of bend or tuning has to set it back to 0, or the old factor stays
            // in use.
            if (cp->pitchfactor == 0)
                cp->pitchfactor = factor_of(static_cast<int64>(cp->pitchbend - 0x2000) * range + tuning);
            vp->frequency = static_cast<int32>(cp->pitchfactor * vp->orig_frequency);
            if (vp->frequency != vp->orig_frequency) vp->cache = nullptr;
        }
    } else {
        // The glide differs from voice to voice, so this factor is not stored in the channel.
        // porta_pb counts 256 to a note, and times 32 that makes 8192, the same scale as bend and
        // tuning.
        int64 i = static_cast<int64>(cp->pitchbend - 0x2000) * range + static_cast<int64>(vp->porta_pb) * 32 + tuning;
        vp->frequency = static_cast<int32>(factor_of(i) * vp->orig_frequency);
        vp->cache = nullptr;
    }
    int32 inc = compute_increment(vp, 1.0);
    // A negative step means that the voice is running backwards through its sample; keeping the
    // sign stops a pitch change from turning it round.
    vp->sample_increment = vp->sample_increment < 0 ? -inc : inc;
}

// Sets the pan mode and gains from master volume, velocity, sample volume and the channel's
// controllers. The voice must have its sample, velocity and panning by now, and the envelope must
// be applied again afterwards for the new gains to reach the mix.
void recompute_amp(int v) {
    Voice *vp = &voice[v];
    const ChannelState *cp = &channel[vp->channel & 31];
    double a = master_volume * vp->velocity * vp->sample->volume * cp->volume * cp->expression;
    if (output_channels() == 1) {
        vp->panned = PANNED_CENTER;
        vp->left_amp = a * (1.0 / (1 << 21));
        return;
    }
    int p = vp->panning;
    // Positions 61 to 67 count as centre, up to 4 as left and from 124 as right, so that these
    // voices need a single gain.
    if (p >= 61 && p <= 67) {
        vp->panned = PANNED_CENTER;
        vp->left_amp = a * (1.0 / (1 << 21));
    } else if (p <= 4) {
        vp->panned = PANNED_LEFT;
        vp->left_amp = a * (1.0 / (1 << 20));
    } else if (p >= 124) {
        vp->panned = PANNED_RIGHT;
        vp->left_amp = a * (1.0 / (1 << 20));
    } else {
        vp->panned = PANNED_MYSTERY;
        // The scales meet at the band edges: 64 / 2^27 equals the centre's 1 / 2^21, and 128 /
        // 2^27 equals the sides' 1 / 2^20.
        vp->left_amp = a * (1.0 / (1 << 27)) * (127 - p);
        vp->right_amp = a * (1.0 / (1 << 27)) * p;
    }
}

// Fills a claimed slot from the event, the channel and the sample. cnt is the number of the note's
// voices still to come. A sample without data, or an offset past its end, leaves the slot free,
// which the caller must check.
void start_note(MidiEvent *e, int i, int vid, int cnt) {
    Voice *vp = &voice[i];
    int ch = e->channel & 31;
    ChannelState *cp = &channel[ch];
    Sample *sp = vp->sample;
    vp->channel = static_cast<uint8>(ch);
    vp->envelope_rate_override = channel[ch & 31].envelope_rate;
    vp->note = static_cast<uint8>(sounding_note(ch, e->a));
    vp->velocity = e->b;
    vp->vid = vid;
    if (!sp || !sp->data || sp->data_length <= 0) {
        vp->status = VOICE_FREE;
        return;
    }
    vp->sample_offset = 0;
    if (cp->special_sample && special_patch[cp->special_sample]) {
        // Sample positions carry 12 fraction bits, so an offset of 100 becomes 409600. A looping
        // sample started beyond its loop end begins at the loop start instead; one without a loop
        // would have nothing to play.
        int64 ofs = static_cast<int64>(special_patch[cp->special_sample]->sample_offset) << 12;
        bool looping = (sp->modes & SMODE_LOOPING) && loop_fits(sp);
        if (!looping && sp->data_length < ofs) {
            vp->status = VOICE_FREE;
            return;
        }
        if (looping && sp->loop_end < ofs) ofs = sp->loop_start;
        vp->sample_offset = static_cast<int32>(ofs);
    }
    // Zero makes recompute_freq choose a forward step, whatever direction the slot's last voice
    // had.
    vp->sample_increment = 0;
    vp->modulation_wheel = cp->modulation_wheel;
    vp->delay = 0;
    vp->tremolo_phase = 0;
    vp->tremolo_sweep_position = 0;
    vp->tremolo_phase_increment = sp->tremolo_phase_increment;
    vp->tremolo_sweep = sp->tremolo_sweep_increment;
    vp->tremolo_volume = 1.0;
    vp->vibrato_sweep_position = 0;
    vp->vibrato_sweep = sp->vibrato_sweep_increment;
    // The channel's NRPN vibrato applies when its rate and depth are set.
    if (opt_nrpn_vibrato && cp->vibrato_ratio && cp->vibrato_depth > 0) {
        vp->vibrato_control_ratio = cp->vibrato_ratio;
        vp->vibrato_depth = cp->vibrato_depth;
        vp->vibrato_delay = cp->vibrato_delay;
    } else {
        vp->vibrato_control_ratio = sp->vibrato_control_ratio;
        vp->vibrato_depth = sp->vibrato_depth;
        vp->vibrato_delay = 0;
    }
    vp->orig_vibrato_control_ratio = sp->vibrato_control_ratio;
    vp->vibrato_phase = 0;
    vp->vibrato_control_counter = 0;
    memset(vp->vibrato_sample_increment, 0, sizeof vp->vibrato_sample_increment);
    const DrumNoteParams *dp = is_drum_channel(ch) ? cp->drums[e->a & 127] : nullptr;
    // The drum key's panning goes before the channel's, and the channel's before the sample's; a
    // negative value means not set.
    if (dp && dp->panning >= 0) vp->panning = dp->panning;
    else if (cp->panning >= 0) vp->panning = cp->panning;
    else vp->panning = sp->panning;
    vp->panning &= 127;
    vp->porta_control_ratio = 0;
    vp->porta_control_counter = 0;
    vp->porta_pb = 0;
    vp->porta_dpb = 0;
    if (cp->portamento && !cp->porta_control_ratio) update_portamento_controls(ch);
    if (cp->porta_control_ratio) {
        // With no earlier note there is nothing to glide from, so this note starts at its own
        // pitch and only leaves its position for the next.
        if (cp->last_note_fine == -1) {
            cp->last_note_fine = vp->note * 256;
            cp->porta_control_ratio = 0;
        } else {
            vp->porta_control_ratio = cp->porta_control_ratio;
            vp->porta_dpb = cp->porta_dpb;
            // The glide starts at the earlier note's pitch. From note 60 to 64 this gives 15360 -
            // 16384 = -1024, four notes below the target.
            vp->porta_pb = cp->last_note_fine - vp->note * 256;
            if (vp->porta_pb == 0) vp->porta_control_ratio = 0;
        }
    }
    // Stored with the last voice alone, so that the layers of one note glide from the same earlier
    // note.
    if (cnt == 0) cp->last_note_fine = vp->note * 256;
    recompute_freq(i);
    recompute_amp(i);
    vp->left_mix = vp->right_mix = 0;
    if (sp->modes & SMODE_ENVELOPE) {
        vp->envelope_stage = 0;
        vp->envelope_volume = 0;
        vp->control_counter = 0;
        recompute_envelope(i);
        apply_envelope_to_amp(i);
    } else {
        vp->envelope_increment = 0;
        apply_envelope_to_amp(i);
    }
    vp->timeout = -1;
    if (!prescanning_flag) ctl_note_event(i);
}

// Shares the loudness between the pair: velocity 127 becomes 88 for the original and 76 for the
// copy. The copy keeps the note and the id, so one note-off ends both. The caller must recompute
// both gains.
static void make_chorus_copy(int v, int w) {
    voice[w] = voice[v];
    int vel = voice[v].velocity;
    voice[v].velocity = static_cast<uint8>(vel * 0.7);
    voice[w].velocity = static_cast<uint8>(vel * 0.6);
    voice[w].cache = nullptr;
}

void new_chorus_voice(int v, int level) {
    int w = find_free_voice();
    if (w < 0) return;
    make_chorus_copy(v, w);
    Voice *wp = &voice[w];
    if (level > 42) level = 42;
    if (level < 0) level = 0;
    // The copy is tuned up when the bend is far enough below centre, otherwise down. At centre,
    // 8192 + 10 exceeds 0x1FFF, so level 10 lowers it.
    if (level + channel[wp->channel & 31].pitchbend <= 0x1FFF)
        wp->orig_frequency = static_cast<int32>(bend_fine[level] * wp->orig_frequency);
    else
        wp->orig_frequency = static_cast<int32>(wp->orig_frequency / bend_fine[level]);
    if (output_channels() == 1) {
        wp->delay = 0;
    } else {
        double delay;
        if (wp->panned == PANNED_CENTER) {
            int ch = wp->channel & 31;
            wp->panning = cpan[ch] + 32;
            cpan[ch] = (cpan[ch] + 1) & 63;
            delay = 0.003;
        } else {
            int p = wp->panning;
            // Near either edge the copy goes to the opposite side with 20 ms of delay. Nearer the
            // middle it goes to the edge of its own side with 3 ms.
            if (p < 32) { wp->panning = 127; delay = 0.02; }
            else if (p > 95) { wp->panning = 0; delay = 0.02; }
            else if (p > 63) { wp->panning = 127; delay = 0.003; }
            else { wp->panning = 0; delay = 0.003; }
        }
        wp->delay = static_cast<int32>(output_rate() * delay);
    }
    recompute_amp(v);
    apply_envelope_to_amp(v);
    recompute_amp(w);
    apply_envelope_to_amp(w);
    recompute_freq(w);
}

void new_chorus_voice_alternate(int v, int level) {
    int w = find_free_voice();
    if (w < 0) return;
    make_chorus_copy(v, w);
    Voice *wp = &voice[w];
    if (output_channels() == 1) {
        wp->delay = 0;
    } else {
        int p = voice[v].panning;
        // The level is cut so that neither pan position leaves 0 to 127. At panning 100 a level of
        // 40 becomes 27, which puts the pair at 73 and 127.
        if (level > p) level = p;
        if (level + p > 127) level = 127 - p;
        voice[v].panning = p - level;
        wp->panning = p + level;
        wp->delay = static_cast<int32>(output_rate() * 0.003);
    }
    recompute_amp(v);
    apply_envelope_to_amp(v);
    recompute_amp(w);
    apply_envelope_to_amp(w);
}

void note_on(MidiEvent *e) {
    int vlist[MAX_SAMPLES_PER_NOTE];
    int n = find_samples(e, vlist);
    notes_asked++;
    if (n == 0) return;
    notes_sounded++;
    int ch = e->channel & 31;
    ChannelState *cp = &channel[ch];
    // One id serves all layers of the note. It is taken after samples were found, so a silent note
    // leaves no id waiting.
    int vid = new_vidq(ch, sounding_note(ch, e->a));
    for (int i = 0; i < n; i++) {
        int v = vlist[i];
        DrumNoteParams *dp = is_drum_channel(ch) ? cp->drums[e->a & 127] : nullptr;
        if (dp && dp->random_pan) {
            // Drawn anew for each voice, so layers can land in different places. It is stored
            // where start_note looks for panning and must be set before that call.
            dp->panning = int_rand(128);
        } else if (cp->random_pan) {
            cp->panning = static_cast<int8>(int_rand(128));
            ctl_mode_event(EV_PANNING, 1, ch, cp->panning);
        }
        start_note(e, v, vid, n - i - 1);
        if (voice[v].status == VOICE_FREE) continue;
        int level = cp->chorus_level < 0 ? -cp->chorus_level : cp->chorus_level;
        if (level && voice[v].sample->sample_rate) {
            if (opt_surround_chorus) new_chorus_voice_alternate(v, level);
            else new_chorus_voice(v, level);
        }
    }
}

// Releases a voice. One with an envelope moves to stage 3 and plays on from there. If either
// envelope step ends it, that end has already been reported and no further event is due.
void finish_note(int i) {
    Voice *vp = &voice[i];
    if (vp->sample->modes & SMODE_ENVELOPE) {
        vp->status = VOICE_OFF;
        vp->envelope_stage = 3;
        if (recompute_envelope(i)) return;
        if (apply_envelope_to_amp(i)) return;
        ctl_note_event(i);
    } else if (vp->status != VOICE_OFF) {
        vp->status = VOICE_OFF;
        ctl_note_event(i);
    }
}

// Works out the frame at which a sustained voice ends: 2 seconds at 44100 and a time scale of 1
// lie 88200 frames ahead. Without a positive limit the voice keeps the -1 from start_note.
void set_voice_timeout(Voice *vp, int ch, int note) {
    const ChannelState *cp = &channel[ch & 31];
    if (cp->special_sample) return;
    const ToneSlot *slot;
    if (is_drum_channel(ch)) {
        int b = cp->bank & 127;
        ToneBank *bk = drumset[b] ? drumset[b] : drumset[0];
        if (!bk) return;
        slot = &bk->tone[note & 127];
    } else {
        if (cp->program == -1) return;
        int b = cp->bank & 127;
        ToneBank *bk = tonebank[b] ? tonebank[b] : tonebank[0];
        if (!bk) return;
        slot = &bk->tone[cp->program & 127];
    }
    if (slot->timeout > 0)
        vp->timeout = static_cast<int32>(slot->timeout * output_rate() * midi_time_ratio + current_sample);
}

static void sustain_voice(int i) {
    Voice *vp = &voice[i];
    vp->status = VOICE_SUSTAINED;
    set_voice_timeout(vp, vp->channel, vp->note);
    ctl_note_event(i);
}

// Ends the held voices of one note-on, all layers and chorus copies with its id. With the pedal
// down they become sustained instead.
void note_off(MidiEvent *e) {
    int ch = e->channel & 31, note = sounding_note(ch, e->a);
    int vid = last_vidq(ch, note);
    if (vid == -1) return;
    for (int i = 0; i < upper_voices; i++) {
        Voice *vp = &voice[i];
        if (vp->status == VOICE_ON && vp->channel == ch && vp->note == note && vp->vid == vid) {
            if (channel[ch].sustain) sustain_voice(i);
            else finish_note(i);
        }
    }
}

// Acts like a note-off for each held note of the channel, so the pedal still keeps them as
// sustained voices.
void all_notes_off(int c) {
    c &= 31;
    ctl->cmsg(MSG_INFO, LEVEL_DETAIL, "All notes off on channel %d", c);
    for (int i = 0; i < upper_voices; i++)
        if (voice[i].status == VOICE_ON && voice[i].channel == c) {
            if (channel[c].sustain) sustain_voice(i);
            else finish_note(i);
        }
    clear_vidq(c);
}

// Ignores the pedal: held, sustained and released voices alike are marked as dying.
void all_sounds_off(int c) {
    c &= 31;
    for (int i = 0; i < upper_voices; i++)
        if (voice[i].channel == c && (voice[i].status & (VOICE_ON | VOICE_SUSTAINED | VOICE_OFF))) kill_note(i);
    clear_vidq(c);
}
