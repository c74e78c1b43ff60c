// The prescan: the song's events replayed through the dispatch without
// sound, so the resample cache learns which (sample, note) pairs play and
// for how long, then makes its copies.
#include "player/dispatch/prescan.h"

#include "player/dispatch/event_dispatch.h"
#include "player/reading/read_song.h"
#include "player/synth/sample_processing.h"
#include "player/synth/voices.h"

// Replays a song's events up to ME_EOT to tell the resample cache which notes it holds. A note-on
// starts its voices, registers them and frees them at once; note-offs and channel-wide changes
// close those references at the event's time. Program, bank, key shift and drum state are followed
// so that notes start under the settings the song gives them. The channels are left as the song's
// end set them, so the caller must reset them before playing.
void play_midi_prescan(MidiEvent *ev) {
    if (!ev) return;
    prescanning_flag = 1;
    change_system_mode(0);
    reset_midi(0);
    resamp_cache_reset();
    if (!resamp_cache_has_store()) {
        prescanning_flag = 0;
        return;
    }
    int vlist[MAX_SAMPLES_PER_NOTE];
    for (; ev->type != ME_EOT; ev++) {
        int ch = ev->channel & 31;
        switch (ev->type) {
        case ME_NOTEON: {
            // A gliding note has no fixed pitch to make a copy for. Portamento with a time of 0
            // still counts as a plain note.
            if (channel[ch].portamento && (channel[ch].porta_time_msb || channel[ch].porta_time_lsb)) break;
            int nv = find_samples(ev, vlist);
            for (int i = 0; i < nv; i++) {
                int v = vlist[i];
                // The last argument counts the voices still to come: 2, 1, 0 for nv = 3.
                start_note(ev, v, 0, nv - i - 1);
                if (voice[v].status != VOICE_FREE) resamp_cache_refer_on(&voice[v], ev->time);
                free_voice(v);
                voice[v].cache = nullptr;
            }
            break;
        }
        case ME_NOTEOFF: resamp_cache_refer_off(ch, sounding_note(ch, ev->a), ev->time); break;
        case ME_PITCHWHEEL: case ME_ALL_SOUNDS_OFF: case ME_ALL_NOTES_OFF: case ME_MONO: case ME_POLY:
            resamp_cache_refer_alloff(ch, ev->time);
            break;
        case ME_RESET_CONTROLLERS:
            reset_controllers(ch);
            resamp_cache_refer_alloff(ch, ev->time);
            break;
        case ME_KEYSHIFT:
            resamp_cache_refer_alloff(ch, ev->time);
            channel[ch].key_shift = static_cast<int8>(ev->a - 64);
            break;
        case ME_PORTAMENTO_TIME_MSB: channel[ch].porta_time_msb = ev->a; break;
        case ME_PORTAMENTO_TIME_LSB: channel[ch].porta_time_lsb = ev->a; break;
        case ME_PORTAMENTO: channel[ch].portamento = ev->a > 63; break;
        case ME_TONE_BANK_MSB: channel[ch].bank_msb = static_cast<int8>(ev->a); break;
        case ME_TONE_BANK_LSB: channel[ch].bank_lsb = static_cast<int8>(ev->a); break;
        case ME_PROGRAM: midi_program_change(ch, ev->a); break;
        case ME_DRUMPART:
            if (midi_drumpart_change(ch, ev->a)) midi_program_change(ch, channel[ch].program);
            break;
        case ME_RESET:
            change_system_mode(ev->a);
            reset_midi(0);
            break;
        default: break;
        }
    }
    // ev now points at ME_EOT, so notes still open are closed at the song's end, before the copies
    // are made.
    for (int ch = 0; ch < MAX_CHANNELS; ch++) resamp_cache_refer_alloff(ch, ev->time);
    resamp_cache_create();
    prescanning_flag = 0;
}
