// Tone banks and drum sets: loading the instruments their slots ask for
// (SoundFont presets before or after GUS patches), falling back to bank 0,
// releasing instruments between songs, the default instrument and the
// tracker-module samples.
#include <cstdlib>
#include <string>

#include "player/instruments/instrument.h"
#include "player/instruments/instrument_cache.h"
#include "player/instruments/soundfont.h"
#include "player/common/hooks.h"
#include "support/memory.h"

// Fills slots marked INSTRUMENT_PENDING: load_missing_instruments walks the banks, fill_bank the
// slots of one bank, and load_instrument tries the sources for a slot. Ownership is split:
// free_bank releases SoundFont instruments through their slots, while patches from
// load_gus_instrument are left to the instrument cache. free_instruments therefore empties the
// banks before it clears the cache, as free_bank still reads the type of each instrument.
SpecialPatch *special_patch[256];
Instrument *default_instrument = nullptr;
int32 progbase = 0;
int32 antialiasing_allowed = 0;
int32 fast_decay = 0;
int32 default_program[32];
int32 modify_release = 0;

static uint32 sample_serial = 0;
// Counting starts at 1, so 0 comes back only after the 32-bit counter wraps.
uint32 next_sample_serial(void) { return ++sample_serial; }

// The remembered default-instrument name, copied: callers pass buffers they
// reuse.
static std::string default_instrument_name;
static bool default_instrument_named = false;

static const char *const note_name[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};

// Creates the bank on first use and returns the same one afterwards. Freeing instruments empties
// the slots but leaves the bank itself in place.
ToneBank *alloc_instrument_bank(int dr, int b) {
    if (b < 0 || b > 127) return nullptr;
    ToneBank **banks = dr ? drumset : tonebank;
    if (!banks[b]) banks[b] = new ToneBank{};
    return banks[b];
}

// Takes NULL but not the PENDING and FAILED markers, which are no real instruments. Sample data
// goes only where the sample owns it, and all blocks must come from malloc, as they go to free.
void free_instrument(Instrument *ip) {
    if (!ip) return;
    for (int i = 0; i < ip->samples; i++)
        if (ip->sample[i].owns_data) free(ip->sample[i].data);
    free(ip->sample);
    free(ip);
}

Instrument *load_instrument(int dr, int b, int prog) {
    if (b < 0 || b > 127 || prog < 0 || prog > 127) return nullptr;
    ToneBank *bank = dr ? drumset[b] : tonebank[b];
    if (!bank) return nullptr;
    ToneSlot *t = &bank->tone[prog];
    // A slot tied to a font file has no fallback: if the preset cannot be extracted, the result is
    // NULL.
    if (t->sf_flag == 1) {
        Instrument *ip = extract_soundfont(t->name, t->sf_bank, t->sf_preset, t->note);
        // An amp of -1 keeps the volumes from the font; otherwise it is a percentage, so 50 sets
        // 0.5 on every sample.
        if (ip && t->amp != -1)
            for (int i = 0; i < ip->samples; i++) ip->sample[i].volume = t->amp / 100.0;
        return ip;
    }
    // Fonts keep drums in bank 128, with the set as preset and the program as key: set 3, program
    // 38 asks for 128, 3, 38. Melodic slots pass -1 as the key.
    int sb = dr ? 128 : b, sp = dr ? b : prog, sk = dr ? prog : -1;
    if (Instrument *ip = load_soundfont_inst(0, sb, sp, sk)) return ip;
    char info[64];
    if (dr)
        snprintf(info, sizeof info, "Drumset %d %d(%s)", b + progbase, prog, note_name[prog % 12]);
    else
        snprintf(info, sizeof info, "Tonebank %d %d", b, prog + progbase);
    if (Instrument *ip = load_gus_instrument(t->name, bank, dr, prog, info)) return ip;
    return load_soundfont_inst(1, sb, sp, sk);
}


// Returns the number of slots that failed. rc may be NULL, which turns off polling for user
// commands.
int fill_bank(int dr, int b, int *rc) {
    if (rc) *rc = 0;
    if (b < 0 || b > 127) return 0;
    ToneBank *bank = dr ? drumset[b] : tonebank[b];
    if (!bank) return 0;
    const char *kind = dr ? "drum set" : "tone bank";
    int set_no = b + (dr ? progbase : 0);
    int errors = 0;
    for (int i = 0; i < 128; i++) {
        ToneSlot *t = &bank->tone[i];
        if (t->instrument != INSTRUMENT_PENDING) continue;
        int prog_no = i + (dr ? 0 : progbase);
        if (!t->name) {
            t->instrument = load_instrument(dr, b, i);
            if (!t->instrument) {
                ctl->cmsg(MSG_WARNING, b ? LEVEL_VERBOSE : LEVEL_NORMAL, "No instrument mapped to %s %d, program %d%s",
                          kind, set_no, prog_no, b ? "" : " - this instrument will not be heard");
                if (b) {
                    ToneBank *bank0 = dr ? drumset[0] : tonebank[0];
                    // Hands the program to bank 0, unless its slot there is already loaded or
                    // marked. Bank 0 must exist by now, and must be filled after this bank for the
                    // mark to take effect.
                    if (!bank0->tone[i].instrument) bank0->tone[i].instrument = INSTRUMENT_PENDING;
                    t->instrument = nullptr;
                } else {
                    // In bank 0 there is nowhere left to fall back to. The marker keeps the slot
                    // from being pending again until clear_magic_instruments resets it.
                    t->instrument = INSTRUMENT_FAILED;
                }
                errors++;
            }
        } else {
            if (rc) {
                *rc = poll_user_command();
                // The slots not reached stay pending, so a later call can go on from here.
                if (is_stop_code(*rc)) return errors;
            }
            t->instrument = load_instrument(dr, b, i);
            if (!t->instrument) {
                ctl->cmsg(MSG_ERROR, LEVEL_NORMAL, "Couldn't load instrument %s (%s %d, program %d)", t->name, kind,
                          set_no, prog_no);
                errors++;
            }
        }
    }
    return errors;
}

int load_missing_instruments(int *rc) {
    if (rc) *rc = 0;
    int errors = 0;
    // Runs downwards so that bank 0 comes last and picks up the programs the higher banks have
    // handed to it.
    for (int i = 127; i >= 0; i--) {
        if (tonebank[i]) errors += fill_bank(0, i, rc);
        if (rc && is_stop_code(*rc)) return errors;
        if (drumset[i]) errors += fill_bank(1, i, rc);
        if (rc && is_stop_code(*rc)) return errors;
    }
    return errors;
}

void clear_magic_instruments(void) {
    for (int i = 0; i < 128; i++)
        for (ToneBank *bank : {tonebank[i], drumset[i]})
            if (bank)
                for (auto &t : bank->tone)
                    if (t.instrument == INSTRUMENT_PENDING || t.instrument == INSTRUMENT_FAILED)
                        t.instrument = nullptr;
}

// Releases the SoundFont instruments a bank's slots own and forgets every
// slot's instrument; a font instrument that bank 0 also holds is released
// with bank 0, which comes last.
static void free_bank(int dr, int b) {
    ToneBank *bank = dr ? drumset[b] : tonebank[b];
    if (!bank) return;
    ToneBank *bank0 = dr ? drumset[0] : tonebank[0];
    for (int i = 127; i >= 0; i--) {
        Instrument *ip = bank->tone[i].instrument;
        if (!is_real_instrument(ip)) continue;
        // The same font instrument may sit in this slot and in the same slot of bank 0. Freeing it
        // here would leave bank 0 with a dangling pointer and free it twice.
        if (ip->type == INSTRUMENT_SOUNDFONT && !(b != 0 && bank0->tone[i].instrument == ip)) free_instrument(ip);
        bank->tone[i].instrument = nullptr;
    }
}

void free_instruments(int reload_default_inst) {
    clear_magic_instruments();
    for (int i = 127; i >= 0; i--) {
        free_bank(0, i);
        free_bank(1, i);
    }
    if (reload_default_inst) {
        instrument_cache_clear(nullptr);
        // The cache has just released the old default. Were the pointer kept,
        // set_default_instrument would release it a second time.
        default_instrument = nullptr;
        set_default_instrument(nullptr);
    } else {
        instrument_cache_clear(default_instrument);
    }
}

int set_default_instrument(char *name) {
    std::string n;
    if (name) {
        n = name;
    } else {
        // NULL asks for the remembered default again; if none was ever set, that counts as
        // success.
        if (!default_instrument_named) return 0;
        n = default_instrument_name;
    }
    // Loaded before the old default is touched, so a failure leaves the default, its name and
    // default_program as they were.
    Instrument *ip = load_gus_instrument(n.data(), nullptr, 0, 0, nullptr);
    if (!ip) return -1;
    // The cache owns the default; replacing it releases the old one there,
    // unless the load found the very same cached instrument.
    if (default_instrument && default_instrument != ip) instrument_cache_release(default_instrument);
    default_instrument = ip;
    for (auto &p : default_program) p = -1;
    default_instrument_name = n;
    default_instrument_named = true;
    return 0;
}

void free_special_patch(int id) {
    // A negative id means all 256 patches; an id above 255 does nothing.
    int from = id < 0 ? 0 : id, to = id < 0 ? 255 : id;
    if (to > 255) return;
    for (int i = from; i <= to; i++) {
        SpecialPatch *p = special_patch[i];
        if (!p) continue;
        free(p->name);
        if (p->sample) {
            for (int k = 0; k < p->samples; k++)
                if (p->sample[k].owns_data) free(p->sample[k].data);
            free(p->sample);
        }
        free(p);
        special_patch[i] = nullptr;
    }
}
