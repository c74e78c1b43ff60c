// The engine's central instrument data: loaded instruments and their
// samples, tracker-module samples, and the operations that load the
// instruments a song needs, release them and supply the default one.
#pragma once
#include "player/common/engine_options.h"
#include "player/common/instrument_records.h"
#include "support/shared_tables.h"

extern SpecialPatch *special_patch[256];
extern Instrument *default_instrument;
extern int32 progbase;
extern int32 antialiasing_allowed;
extern int32 fast_decay;
extern int32 default_program[32];  // per channel; -1: the default instrument
extern int32 modify_release;

Instrument *load_gus_instrument(char *name, ToneBank *bank, int dr, int prog, const char *infomsg);
Instrument *load_instrument(int dr, int b, int prog);
int fill_bank(int dr, int b, int *rc);
int load_missing_instruments(int *rc);
void free_instrument(Instrument *ip);
void free_instruments(int reload_default_inst);
void free_special_patch(int id);
void clear_magic_instruments(void);
int set_default_instrument(char *name);
ToneBank *alloc_instrument_bank(int dr, int bankset);
// Gives every sample a serial number (loaders call it once per sample).
uint32 next_sample_serial(void);

// Instrument maps and exclusive note groups.
void set_instrument_map(int mapID, int set_from, int elem_from, int set_to, int elem_to);
int instrument_map(int mapID, int *set_in_out, int *elem_in_out);
AltAssign *add_altassign_string(AltAssign *old, char **params, int n);
AltAssign *find_altassign(AltAssign *altassign, int note);

// Unit conversions of the patch loader, also used by the SoundFont loader,
// at output_rate() and output_control_ratio().
int32 convert_envelope_rate(uint8 rate);
int32 convert_envelope_offset(uint8 offset);
int32 to_offset(int offset);
int32 calc_rate(int diff, double msec);
int32 convert_tremolo_sweep(uint8 sweep);
int32 convert_tremolo_rate(uint8 rate);
int32 convert_vibrato_sweep(uint8 sweep, int32 vib_control_ratio);
int32 convert_vibrato_rate(uint8 rate);

// The patch-file extensions tried after the name itself, in order.
extern const char *const patch_ext[];
