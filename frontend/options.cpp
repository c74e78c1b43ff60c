// Option dispatch and the value routines behind it.  Every message is an
// error at the normal level; the interface is not open yet, so it goes to
// standard error.
#include "frontend/options.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "frontend/config_reader.h"
#include "player/instruments/instrument.h"
#include "player/instruments/soundfont.h"
#include "player/song/freq_table_loader.h"
#include "player/reading/read_song.h"
#include "player/song/smf_reader.h"
#include "player/output/effects.h"
#include "player/dispatch/event_dispatch.h"
#include "player/synth/mixer.h"
#include "player/dispatch/song_loop.h"
#include "player/synth/resample.h"
#include "player/synth/sample_processing.h"
#include "frontend/version.h"
#include "streams/input_file.h"
#include "support/manufacturer_id.h"
#include "support/memory.h"

// Applies options one letter at a time. set_lrk_opt either changes an engine setting on the spot
// or passes the text to a routine with its own small syntax, and numbers go through int_value
// before set_value checks their range. What cannot be applied yet is parked in the variables below
// for the start-up code to read. The range-checking routines return -1 on failure, the device,
// interface, tracer and effect routines return 1, and set_extension_modes returns a count of
// errors, so callers may test only for nonzero.
char *program_name = nullptr;
int32 got_a_configuration = 0;
int32 try_config_again = 0;
StringTable opt_config_string;
std::vector<int> opt_config_trust;
std::vector<int> opt_config_from_command_line;
char *opt_output_name = nullptr;
int32 opt_output_rate = 0;
// -1 lies outside the 0..1000 that -B accepts, so it still tells "not given" from an explicit 0.
// The zeros in opt_output_rate and opt_control_ratio work the same way, as -s and -C both refuse
// 0.
int32 opt_buffer_fragments = -1;
char *opt_aq_max_buff = nullptr;
char *opt_aq_fill_buff = nullptr;
char *wrdt_open_opts = nullptr;
char def_instr_name[256] = "";
int32 opt_control_ratio = 0;

// ctl is read at each use, so once set_ctl has switched interfaces, later errors go through the
// new one.
#define ERR(...) ctl->cmsg(MSG_ERROR, LEVEL_NORMAL, __VA_ARGS__)

// Both bounds are inclusive. On failure *param keeps its old value, so callers that pass an
// uninitialised temporary must not read it unless 0 came back.
int set_value(int32 *param, int32 value, int32 low, int32 high, const char *name) {
    if (value < low || value > high) {
        ERR("%s must be between %ld and %ld", name, static_cast<long>(low), static_cast<long>(high));
        return -1;
    }
    *param = value;
    return 0;
}

// Channels count from 1 and the sign picks the action: 10 sets bit 9 (0x200), -10 clears that bit,
// and 0 clears the whole set.
int set_channel_flag(uint32 *flags, int32 n, const char *name) {
    if (n == 0) {
        *flags = 0;
        return 0;
    }
    if (n > 32 || n < -32) {
        ERR("%s must be between 1 and %d, or between -1 and -%d, or 0\n", name, 32, 32);
        return -1;
    }
    // The range check above keeps the shift count within 0..31, and the unsigned 1 keeps the shift
    // for channel 32 defined.
    if (n > 0)
        *flags |= 1u << (n - 1);
    else
        *flags &= ~(1u << (-n - 1));
    return 0;
}

// The text is "program" or "program/channel". atoi stops at the slash, so "40/10" stores 40 in
// default_program[9], while "40" alone stores it for all 32 channels. Text without a leading
// number counts as program 0.
int set_default_prog(char *text) {
    int prog = atoi(text);
    if (prog < 0 || prog > 127) {
        ERR("Default program must be between 0 and 127");
        return -1;
    }
    char *slash = strchr(text, '/');
    if (slash == nullptr) {
        for (int i = 0; i < 32; i++) default_program[i] = prog;
        return 0;
    }
    int ch = atoi(slash + 1);
    if (ch < 1 || ch > 32) {
        ERR("Default program channel must be between 1 and %d", 32);
        return -1;
    }
    default_program[ch - 1] = prog;
    return 0;
}

// The first character picks the device and the rest modify that device's own encoding. The device
// is switched before the modifiers are read, so an unknown modifier returns 1 with the new device
// and the earlier modifiers already in force.
int set_play_mode(char *text) {
    PlayMode *pmp = nullptr;
    for (int i = 0; play_mode_list[i]; i++)
        if (play_mode_list[i]->id_character == text[0]) {
            pmp = play_mode_list[i];
            break;
        }
    if (pmp == nullptr) {
        ERR("Playmode `%c' is not compiled in.", text[0]);
        return 1;
    }
    play_mode = pmp;
    // Modifiers act from left to right and each clears the bits it cannot live with, so order
    // matters. "1U" ends as U-law because U drops the 16-bit flag; "U1" ends as 16-bit unsigned
    // because 1 drops U-law but does not bring back the signed flag that U removed.
    for (const char *p = text + 1; *p; p++) {
        switch (*p) {
        case '8': pmp->encoding &= ~ENC_16BIT; break;
        case '1': pmp->encoding |= ENC_16BIT; pmp->encoding &= ~(ENC_ULAW | ENC_ALAW); break;
        case 'U':
            pmp->encoding |= ENC_ULAW;
            pmp->encoding &= ~(ENC_SIGNED | ENC_16BIT | ENC_ALAW | ENC_BYTESWAP);
            break;
        case 'A':
            pmp->encoding |= ENC_ALAW;
            pmp->encoding &= ~(ENC_SIGNED | ENC_16BIT | ENC_ULAW | ENC_BYTESWAP);
            break;
        case 'l': pmp->encoding &= ~(ENC_ULAW | ENC_ALAW); break;
        case 'M': pmp->encoding |= ENC_MONO; break;
        case 'S': pmp->encoding &= ~ENC_MONO; break;
        case 's': pmp->encoding |= ENC_SIGNED; pmp->encoding &= ~(ENC_ULAW | ENC_ALAW); break;
        case 'u': pmp->encoding &= ~(ENC_SIGNED | ENC_ULAW | ENC_ALAW); break;
        // Byte swapping is toggled rather than set, so a second x cancels the first.
        case 'x': pmp->encoding ^= ENC_BYTESWAP; pmp->encoding &= ~(ENC_ULAW | ENC_ALAW); break;
        default:
            ERR("Unknown format modifier `%c'", *p);
            return 1;
        }
    }
    return 0;
}

// Works like set_play_mode: the interface becomes current before its option letters are read, so a
// complaint about a bad letter already appears through the new interface.
int set_ctl(char *text) {
    ControlMode *cmp = nullptr;
    for (int i = 0; ctl_list[i]; i++)
        if (ctl_list[i]->id_character == text[0]) {
            cmp = ctl_list[i];
            break;
        }
    if (cmp == nullptr) {
        ERR("Interface `%c' is not compiled in.", text[0]);
        return 1;
    }
    ctl = cmp;
    // Letters add up on the interface's record: "vv" raises verbosity by two, and a flag letter
    // given twice restores the flag.
    for (const char *p = text + 1; *p; p++) {
        switch (*p) {
        case 'v': cmp->verbosity++; break;
        case 'q': cmp->verbosity--; break;
        case 't': cmp->trace_playing = !cmp->trace_playing; break;
        case 'l': cmp->flags ^= CTLF_LIST_LOOP; break;
        case 'r': cmp->flags ^= CTLF_LIST_RANDOM; break;
        case 's': cmp->flags ^= CTLF_LIST_SORT; break;
        case 'a': cmp->flags ^= 0x08; break;
        case 'x': cmp->flags ^= 0x10; break;
        case 'd': cmp->flags ^= 0x20; break;
        case 'u': cmp->flags ^= 0x40; break;
        case 'R': cmp->flags ^= 0x80; break;
        case 'C': cmp->flags ^= 0x100; break;
        default:
            ERR("Unknown interface option `%c'", *p);
            return 1;
        }
    }
    return 0;
}

// A leading R does not select a tracer; the rest of the text is added to wrd_read_opts and the
// current tracer stays. Any other first character is looked up in wrdt_list.
int set_wrd(char *text) {
    if (text[0] == 'R') {
        put_string_table(&wrd_read_opts, text + 1, static_cast<int>(strlen(text + 1)));
        return 0;
    }
    WrdtMode *wmp = nullptr;
    for (int i = 0; wrdt_list[i]; i++)
        if (wrdt_list[i]->id_character == text[0]) {
            wmp = wrdt_list[i];
            break;
        }
    if (wmp == nullptr) {
        ERR("WRD Tracer `%c' is not compiled in.", text[0]);
        return 1;
    }
    wrdt = wmp;
    free(wrdt_open_opts);
    // Empty text has nothing after its terminator, so text + 1 is used only when there is an id
    // character. The copy replaces the one just freed, so the last -W wins.
    wrdt_open_opts = safe_strdup(text[0] ? text + 1 : "");
    return 0;
}

// Returns 0 when the effect is accepted. An unknown effect name returns 1 without a message of its
// own; set_extension_modes reports it.
int parse_effect_option(char *effect_opt) {
    if (strncmp(effect_opt, "delay=", 6) == 0) {
        switch (effect_opt[6]) {
        case 'l': effect_lr_mode = 0; break;
        case 'r': effect_lr_mode = 1; break;
        case 'b': effect_lr_mode = 2; break;
        // Switching the delay off returns at once, so a time after "delay=0" is not read.
        case '0': effect_lr_mode = -1; return 0;
        default: break;
        }
        // Testing [6] first keeps the read of [7] inside the string when the text is just
        // "delay=".
        if (effect_opt[6] && effect_opt[7] == ',') {
            char *end;
            errno = 0;
            long ms = strtol(effect_opt + 8, &end, 10);
            if (end == effect_opt + 8 || errno == ERANGE) {
                ERR("Invalid -EFdelay parameter.");
                return 1;
            }
            // A negative time turns the delay off, and large ones are capped: "delay=r,250000"
            // stores 100000 ms.
            if (ms < 0) {
                effect_lr_delay_msec = 0;
                effect_lr_mode = -1;
            } else {
                effect_lr_delay_msec = static_cast<int>(ms > 100000 ? 100000 : ms);
            }
        }
        return 0;
    }
    if (strncmp(effect_opt, "reverb=", 7) == 0) {
        switch (effect_opt[7]) {
        case '0': opt_reverb_control = 0; break;
        // A level is stored negated to tell it from the plain modes: "1" gives 1, "1,64" gives
        // -64. Only the low seven bits count, so "1,200" gives -72 and "1,128" gives 0, the same
        // as off.
        case '1':
            if (effect_opt[8] == ',')
                opt_reverb_control = -(atoi(effect_opt + 9) & 0x7f);
            else
                opt_reverb_control = 1;
            break;
        case '2': opt_reverb_control = 2; break;
        default:
            ERR("Invalid -EFreverb parameter.");
            return 1;
        }
        return 0;
    }
    if (strncmp(effect_opt, "chorus=", 7) == 0) {
        switch (effect_opt[7]) {
        case '0':
            opt_chorus_control = 0;
            opt_surround_chorus = 0;
            break;
        // Both use the level coding of reverb; 2 also turns surround chorus on, and 1 turns it
        // off.
        case '1':
        case '2':
            opt_surround_chorus = effect_opt[7] == '2';
            if (effect_opt[8] == ',')
                opt_chorus_control = -(atoi(effect_opt + 9) & 0x7f);
            else
                opt_chorus_control = 1;
            break;
        default:
            ERR("Invalid -EFchorus parameter.");
            return 1;
        }
        return 0;
    }
    if (strncmp(effect_opt, "ns=", 3) == 0) {
        int n = atoi(effect_opt + 3);
        if (n < 0 || n > 4) {
            ERR("-EFns argument range is 0 to 4");
            return 1;
        }
        noise_sharp_type = n;
        return 0;
    }
    return 1;
}

// The decimal number at p, masked to 0..127; sets *end past it.
static int masked_number(const char *p, const char **end, int none) {
    // Without a digit nothing is consumed, so the caller reads the same character as its next mode
    // letter.
    if (!isdigit(static_cast<unsigned char>(*p))) {
        *end = p;
        return none;
    }
    // The mask keeps v below 2^23, so v * 10 + 9 fits even a 32-bit long however many digits
    // follow. The low seven bits stay exact because 2^23 is a multiple of 128: "300" gives 300 &
    // 127 = 44.
    long v = 0;
    while (isdigit(static_cast<unsigned char>(*p))) v = (v * 10 + (*p++ - '0')) & 0x7fffff;
    *end = p;
    return static_cast<int>(v & 127);
}

// Reads a run of mode letters, some followed by a value, as in "wPb12v". A bad letter is reported
// and counted but does not stop the scan, so the valid letters around it still take effect.
int set_extension_modes(char *flag) {
    int err = 0;
    const char *p = flag;
    while (*p) {
        char c = *p++;
        switch (c) {
        case 'w': opt_modulation_wheel = 1; break;
        case 'W': opt_modulation_wheel = 0; break;
        case 'p': opt_portamento = 1; break;
        case 'P': opt_portamento = 0; break;
        case 'v': opt_nrpn_vibrato = 1; break;
        case 'V': opt_nrpn_vibrato = 0; break;
        case 's': opt_channel_pressure = 1; break;
        case 'S': opt_channel_pressure = 0; break;
        case 't': opt_trace_text_meta_event = 1; break;
        case 'T': opt_trace_text_meta_event = 0; break;
        case 'o': opt_overlap_voice_allow = 1; break;
        case 'O': opt_overlap_voice_allow = 0; break;
        case 'm':
        case 'M': {
            // str2mID is called only when two characters are there to read. A missing or unknown
            // id counts as an error and changes neither setting.
            int id = (p[0] && p[1]) ? str2mID(p) : 0;
            if (id == 0) {
                ERR(c == 'm' ? "-Em: Illegal value" : "-EM: Illegal value");
                err++;
            } else if (c == 'm') {
                opt_default_mid = id;
            } else {
                opt_system_mid = id;
            }
            // The id's characters are skipped even when it was refused, otherwise they would be
            // taken for mode letters. The test of *p stops the skip at the end of a short text.
            for (int k = 0; k < 2 && *p; k++) p++;
            break;
        }
        case 'b': default_tonebank = masked_number(p, &p, 0); break;
        // Without a number this stores -1, which no masked number can equal, whereas b falls back
        // to bank 0.
        case 'B': special_tonebank = masked_number(p, &p, -1); break;
        case 'F':
            // F takes the whole rest of the text as one effect, so it has to come last. p - 1
            // starts the message at the F itself.
            if (parse_effect_option(const_cast<char *>(p))) {
                ERR("-E%s: unsupported effect", p - 1);
                return err + 1;
            }
            return err;
        case 'R': ERR("-ER option is obsoleted.  Please use -EFreverb=0"); err++; break;
        case 'r': ERR("-Er option is obsoleted.  Please use -EFreverb=2"); err++; break;
        case 'C': ERR("-EC option is obsoleted.  Please use -EFchorus=0"); err++; break;
        case 'c': ERR("-Ec option is obsoleted.  Please use -EFchorus (toggle on/off)"); err++; break;
        default: ERR("-E: Illegal mode `%c'", c); err++; break;
        }
    }
    return err;
}

// Integer value of a text as atoi reads it, without its undefined overflow.
static int32 int_value(const char *s) {
    // strtoll saturates and the result is then clamped, so "99999999999" becomes INT32_MAX and
    // fails a later range check instead of wrapping into range.
    long long v = strtoll(s, nullptr, 10);
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return static_cast<int32>(v);
}

// Options such as 4, F, f and j flip their setting, so giving one twice cancels it, while a and U
// only switch on. Ranged values land in tmp first and reach the setting after the check has
// passed.
int set_lrk_opt(int c, char *optarg) {
    int32 tmp;
    switch (c) {
    case '4': no_4point_interpolation = !no_4point_interpolation; return 0;
    case 'A':
        if (set_value(&tmp, int_value(optarg), 0, 800, "Amplification")) return 1;
        amplification = tmp;
        return 0;
    case 'a': antialiasing_allowed = 1; return 0;
    case 'B':
        if (set_value(&tmp, int_value(optarg), 0, 1000, "Buffer fragments")) return 1;
        opt_buffer_fragments = tmp;
        return 0;
    case 'b': ERR("-b option is obsoleted.  Please use -EFdelay=b"); return 1;
    case 'C':
        if (set_value(&tmp, int_value(optarg), 1, 255, "Control ratio")) return 1;
        control_ratio = opt_control_ratio = tmp;
        return 0;
    case 'c':
        if (read_config_file(optarg, 0)) return 1;
        got_a_configuration = 1;
        return 0;
    case 'D': {
        int32 n = int_value(optarg);
        if (set_channel_flag(&default_drumchannels, n, "Drum channel")) return 1;
        // The mask records which channels were named, whichever way they were set: -10 clears bit
        // 9 of default_drumchannels but sets bit 9 here. Negating n cannot overflow, since the
        // first call has refused everything outside -32..32.
        return set_channel_flag(&default_drumchannel_mask, n < 0 ? -n : n, "Drum channel") ? 1 : 0;
    }
    case 'd': ctl->cmsg(MSG_WARNING, LEVEL_PROGRESS, "-d option is not supported"); return 0;
    case 'E': return set_extension_modes(optarg);
    case 'e': ERR("-e option is not supported"); return 1;
    case 'F': adjust_panning_immediately = !adjust_panning_immediately; return 0;
    case 'f': fast_decay = !fast_decay; return 0;
    case 'g': ERR("-g option is not supported"); return 1;
    case 'h':
        help();
        exit(0);
    case 'I': return set_default_prog(optarg) ? 1 : 0;
    case 'i': return set_ctl(optarg);
    case 'j': opt_realtime_playing = !opt_realtime_playing; return 0;
    case 'k': reduce_voice_threshold = int_value(optarg); return 0;
    case 'L':
        add_to_pathlist(optarg);
        try_config_again = 1;
        return 0;
    case 'n': ERR("-n option is obsoleted.  Please use -EFns=<n>"); return 1;
    case 'O': return set_play_mode(optarg);
    case 'o':
        free(opt_output_name);
        opt_output_name = safe_strdup(url_expand_home_dir(optarg));
        return 0;
    case 'P':
        // strncpy leaves no terminator when the name fills the space, so the last byte is set by
        // hand; longer names are cut at 255 characters.
        strncpy(def_instr_name, optarg, sizeof def_instr_name - 1);
        def_instr_name[sizeof def_instr_name - 1] = '\0';
        return 0;
    case 'p':
        // An 'a' anywhere flips the automatic reduction: "a" does only that, and "64a" also sets
        // 64 voices.
        if (strchr(optarg, 'a')) auto_reduce_polyphony = !auto_reduce_polyphony;
        if (optarg[0] == 'a') return 0;
        if (set_value(&tmp, int_value(optarg), 1, 256, "Polyphony")) return 1;
        voices = tmp;
        return 0;
    case 'Q': return set_channel_flag(&quietchannels, int_value(optarg), "Quiet channel") ? 1 : 0;
    case 'q': {
        char *slash = strchr(optarg, '/');
        // The text is "max", "max/fill" or "/fill", and a part that is left out keeps its earlier
        // value: "5" leaves the fill text alone and "/2" leaves the maximum alone. Both parts stay
        // text here.
        if (slash == nullptr) {
            free(opt_aq_max_buff);
            opt_aq_max_buff = safe_strdup(optarg);
        } else {
            if (slash != optarg) {
                free(opt_aq_max_buff);
                opt_aq_max_buff = static_cast<char *>(safe_malloc(static_cast<size_t>(slash - optarg) + 1));
                memcpy(opt_aq_max_buff, optarg, static_cast<size_t>(slash - optarg));
                opt_aq_max_buff[slash - optarg] = '\0';
            }
            free(opt_aq_fill_buff);
            opt_aq_fill_buff = safe_strdup(slash + 1);
        }
        return 0;
    }
    case 'R':
        if (set_value(&tmp, int_value(optarg), 0, 5000, "Modify Release")) return 1;
        modify_release = tmp == 0 ? 800 : tmp;
        return 0;
    case 'r': ERR("-r option is obsoleted.  Please use -EFreverb=1"); return 1;
    case 'S': {
        size_t len = strlen(optarg);
        char last = len ? optarg[len - 1] : '\0';
        double v = atof(optarg);
        // atof stops at the suffix, so "512k" gives 524288 and "2m" gives 2097152. The -1 marks a
        // text without a suffix, which is then read as a plain number.
        double bytes = (last == 'k' || last == 'K') ? v * 1024 : (last == 'm' || last == 'M') ? v * 1048576 : -1;
        if (bytes >= 0)
            allocate_cache_size = bytes > INT32_MAX ? INT32_MAX : static_cast<int32>(bytes);
        else
            allocate_cache_size = int_value(optarg);
        return 0;
    }
    case 's': {
        int32 rate = int_value(optarg);
        // Values below 100 are read again as kilohertz with their fraction: "44.1" first yields
        // 44, then 44100. Negative input becomes -1 and fails the range check below.
        if (rate < 100) {
            // Kilohertz; a value no int holds (or not a number) is out of range.
            double hz = atof(optarg) * 1000.0 + 0.5;
            rate = hz >= 0 && hz < INT32_MAX ? static_cast<int32>(hz) : -1;
        }
        if (set_value(&tmp, rate, 4000, 65000, "Resampling frequency")) return 1;
        opt_output_rate = tmp;
        return 0;
    }
    case 't':
        // The code text is ours once set here or by the defaults.
        free(const_cast<char *>(output_text_code));
        output_text_code = safe_strdup(optarg);
        return 0;
    case 'U': free_instruments_afterwards = 1; return 0;
    case 'W': return set_wrd(optarg);
    case 'w': ERR("-w option is not supported"); return 1;
    case 'x': {
        // The table entry and the two pushes belong together: the vectors are matched to the texts
        // by position.
        StringTableEntry *e = put_string_table(&opt_config_string, optarg, static_cast<int>(strlen(optarg)));
        expand_escape_string(e->string);
        opt_config_trust.push_back(config_trusted);
        opt_config_from_command_line.push_back(config_reading == 0);
        return 0;
    }
    case 'Z': return load_table(optarg) ? 1 : 0;
    default: return 1;
    }
}
